#!/usr/bin/env bash
# The program benchmark in a release build of its own: the signing and the
# unsigned launcher updating a demo folder with 4 archives (256 MiB) from nginx
# on 127.0.0.1, in rounds alternating with curl + bsdtar of the same archives;
# the same on a throttled link; where the launcher's time goes and the longest
# stretch without a message pump (probe launchers); peak RSS; start-up time.
# Prints the figures beside their goals, among them exactly one line
# "ratio (median) <r>x" (signing launcher / curl+bsdtar on 127.0.0.1) and one
# line "longest pump gap <g> ms". About 3 minutes with the default rounds.
#
#   bash bench/app/run.sh [rounds]      (default 9 on 127.0.0.1; 5 throttled)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=build/bench-release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target app_bench >/dev/null
"$BUILD/bench/app/app_bench" "$@"
