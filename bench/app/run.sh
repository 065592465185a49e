#!/usr/bin/env bash
# The program benchmark in a release build: the launcher updating a demo folder
# with 4 archives (256 MiB) from nginx on 127.0.0.1 beside curl + bsdtar, its
# peak RSS, and its start-up time with nothing to do. Prints the figures.
#
#   bash bench/app/run.sh
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target app_bench >/dev/null
"$BUILD/bench/app/app_bench"
