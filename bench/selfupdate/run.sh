#!/usr/bin/env bash
# The hand-over to a new launcher build in a release build of its own: the
# shipped program (Linux) applies an update that brings a new build of itself,
# on a private Xvfb display against nginx on 127.0.0.1. Prints, per round and
# as medians, the time from the old program's record (tmpLauncher.ini) to the
# new program's answer and to its window on the screen.
#
#   bash bench/selfupdate/run.sh [rounds]      (default 7)
#   bash bench/selfupdate/run.sh <rounds> --windows <Windows build tree> <unrar.dll> <port>
#       the Windows program under Wine (the tree's qlx-launcher-e2e.exe, asking 127.0.0.1:<port>)
set -euo pipefail
cd "$(dirname "$0")/../.."
BUILD=${QLX_BENCH_BUILD:-build/bench-release}
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target swap_bench >/dev/null
"$BUILD/bench/selfupdate/swap_bench" "$@"
