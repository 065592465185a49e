#!/usr/bin/env bash
# Resume benchmark in a release build of its own: the update run of the signing
# and the unsigned launcher fetching one 256 MiB archive from nginx on
# 127.0.0.1, whole and after a start closed at 90 % of it; once at loopback
# speed and once on a link of 50 MiB/s (nginx limit_rate). Prints the share of
# the archive the resumed start transferred and its time against a whole
# download, beside the goals (<= 11 %, <= 0.2 x).
#
#   bash bench/resume/run.sh [rounds]      (default 3)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS=${1:-3}
BUILD=build/bench-release
cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target resume_bench >/dev/null
PORT=$(cmake -L -N "$BUILD" 2>/dev/null | sed -n 's/^QLX_RESUME_BENCH_PORT:STRING=//p')
WORK=$(mktemp -d /tmp/qlx-resume-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT
"$BUILD/bench/resume/resume_bench" "$WORK/loopback" "${PORT:-18419}" "$ROUNDS"
"$BUILD/bench/resume/resume_bench" "$WORK/link" "${PORT:-18419}" "$ROUNDS" 50m
