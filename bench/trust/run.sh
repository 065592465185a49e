#!/usr/bin/env bash
# Update-check benchmark: hashing a 64 MiB archive from disk and checking a
# manifest signature, through Google Benchmark (its options pass through).
#
#   bash bench/trust/run.sh [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-release

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_trust >/dev/null
"$BUILD/bench/trust/bench_trust" "$@"
