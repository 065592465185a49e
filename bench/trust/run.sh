#!/usr/bin/env bash
# Update-check benchmark: hashing a 64 MiB archive from disk, checking a
# manifest signature, and the start-up cost of the lasting trust (the snapshot
# check with 3 roots and a threshold of 2; reading and recording Confianca.ini),
# through Google Benchmark (its options pass through), e.g.
#   bash bench/trust/run.sh --benchmark_filter='Startup|Kept' 
#
#   bash bench/trust/run.sh [benchmark options]
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-release

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target bench_trust >/dev/null
"$BUILD/bench/trust/bench_trust" "$@"
