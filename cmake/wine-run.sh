#!/usr/bin/env bash
# Runs a Windows program of the Windows build under Wine and returns its exit
# status: cmake/wine-run.sh PREFIX PROGRAM [ARGUMENTS...]
#
# PREFIX is the build tree's own Wine prefix, made once (wineboot takes some
# seconds) under a lock so that parallel tests do not make it twice. The Wine
# server is started here, persistent for a minute after its last program, with
# its output sent to /dev/null: a server that Wine starts by itself inherits the
# caller's pipes and keeps a caller that reads the program's output (ctest)
# waiting until the server ends. Every run is bounded by `timeout`
# (QLX_WINE_TIMEOUT seconds, 600 unless set); the program's output is shown
# when it has ended.
set -uo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 PREFIX PROGRAM [ARGUMENTS...]" >&2
  exit 2
fi
prefix=$1
shift

export WINEPREFIX="$prefix"
export WINEDEBUG=-all
# No .NET or HTML engine: Wine would offer to download them while the prefix is made.
export WINEDLLOVERRIDES="mscoree,mshtml="

mkdir -p "$(dirname "$prefix")"
{
  flock 9
  if [ ! -e "$prefix/.qlx-ready" ]; then
    rm -rf "$prefix"
    if ! timeout -k 5 180 wineboot --init </dev/null >/dev/null 2>&1 9>&-; then
      echo "wine-run: cannot make the Wine prefix $prefix" >&2
      exit 125
    fi
    timeout -k 5 60 wineserver --wait </dev/null >/dev/null 2>&1 9>&-
    touch "$prefix/.qlx-ready"
  fi
  # Exits at once (status 2) when the prefix's server already runs.
  wineserver -p60 </dev/null >/dev/null 2>&1 9>&-
} 9>"$prefix.lock"

# The program's output goes through files, not the caller's pipes: Wine's own
# helper processes (services, the desktop window's explorer) start with the
# first program that needs them, inherit its handles and outlive it.
out=$(mktemp "${TMPDIR:-/tmp}/wine-run.XXXXXX")
trap 'rm -f "$out" "$out.err"' EXIT
timeout -k 5 "${QLX_WINE_TIMEOUT:-600}" wine "$@" </dev/null >"$out" 2>"$out.err"
status=$?
cat "$out"
cat "$out.err" >&2
exit $status
