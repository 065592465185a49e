#!/usr/bin/env bash
# Configures the project with operator settings of the right and the wrong form:
# a wrong one must refuse to configure, naming the setting; a right one must
# reach the launcher's built-in values. Usage: configure_settings_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0
n=0

# expect WHAT ok|refused SETTING ARGS...
expect() {
  local what=$1 outcome=$2 setting=$3; shift 3
  n=$((n + 1))
  local dir="$work/b$n"
  cmake -S "$src" -B "$dir" -G Ninja -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF \
    -DQLX_UPDATE_PUBLIC_KEY= -DQLX_ALLOW_UNSIGNED_UPDATES=ON "$@" >"$dir.log" 2>&1
  local rc=$?
  if [ "$outcome" = ok ] && [ $rc -ne 0 ]; then echo "FAIL: $what: refused"; cat "$dir.log"; fail=1; return; fi
  if [ "$outcome" = refused ]; then
    if [ $rc -eq 0 ]; then echo "FAIL: $what: configured"; fail=1; return; fi
    grep -q "$setting" "$dir.log" || { echo "FAIL: $what: refused for another reason"; cat "$dir.log"; fail=1; return; }
  fi
  echo "ok: $what"
}

expect "lower-case status token" refused QLX_STATUS_TOKEN -DQLX_STATUS_TOKEN=qs417
expect "status token of four digits" refused QLX_STATUS_TOKEN -DQLX_STATUS_TOKEN=Q4171
expect "launch token too long" refused QLX_LAUNCH_TOKEN -DQLX_LAUNCH_TOKEN=TV5820
expect "launch token empty" refused QLX_LAUNCH_TOKEN -DQLX_LAUNCH_TOKEN=
expect "address without the update folder" refused QLX_UPDATE_BASE_URL -DQLX_UPDATE_BASE_URL=http://127.0.0.1:8080/
expect "address of another scheme" refused QLX_UPDATE_BASE_URL -DQLX_UPDATE_BASE_URL=ftp://example.org/updateqlx/
expect "a list with an empty address" refused QLX_UPDATE_BASE_URL "-DQLX_UPDATE_BASE_URL=https://a.example.org/updateqlx/;;https://b.example.org/updateqlx/"
expect "a list with one address of another form" refused QLX_UPDATE_BASE_URL "-DQLX_UPDATE_BASE_URL=https://a.example.org/updateqlx/;https://b.example.org/"
expect "an operator's settings" ok "" -DQLX_STATUS_TOKEN=ZK901 -DQLX_LAUNCH_TOKEN=AB123 \
  "-DQLX_UPDATE_BASE_URL=https://updates.example.org/updateqlx/;http://mirror.example.net:8080/updateqlx/"
config="$work/b$n/generated/core/build_config.h"
for value in ZK901 AB123 "https://updates.example.org/updateqlx/;http://mirror.example.net:8080/updateqlx/"; do
  grep -qF "\"$value\"" "$config" || { echo "FAIL: $value is not built in"; fail=1; }
done
exit $fail
