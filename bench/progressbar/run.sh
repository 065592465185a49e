#!/usr/bin/env bash
# Progress bar benchmark: one redraw of the launcher's progress bar, through
# Google Benchmark (its options pass through, e.g. --benchmark_filter=REGEX).
#
#   bash bench/progressbar/run.sh [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-release

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_progressbar >/dev/null
"$BUILD/bench/progressbar/bench_progressbar" "$@"
