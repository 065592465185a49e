#!/usr/bin/env bash
# Configures the project with each update-signing setting and checks which
# ones configure and which are refused. Usage: configure_test.sh SOURCE_DIR
set -uo pipefail
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail=0

openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/priv.pem" 2>/dev/null
openssl pkey -in "$work/priv.pem" -pubout -out "$work/pub.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$work/priv2.pem" 2>/dev/null
openssl pkey -in "$work/priv2.pem" -pubout -out "$work/pub2.pem" 2>/dev/null
openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$work/p384.pem" 2>/dev/null
openssl pkey -in "$work/p384.pem" -pubout -out "$work/p384-pub.pem" 2>/dev/null

# expect NAME ok|refused EXPECTED_KEY_TEXT_OR_EMPTY ARGS...
n=0
expect() {
  local what=$1 outcome=$2 key=$3; shift 3
  n=$((n + 1))
  local dir="$work/b$n"
  cmake -S "$src" -B "$dir" -G Ninja -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF "$@" >"$dir.log" 2>&1
  local rc=$?
  if [ "$outcome" = ok ] && [ $rc -ne 0 ]; then echo "FAIL: $what: refused"; cat "$dir.log"; fail=1; return; fi
  if [ "$outcome" = refused ] && [ $rc -eq 0 ]; then echo "FAIL: $what: configured"; fail=1; return; fi
  if [ "$outcome" = refused ] && ! grep -qE 'QLX_UPDATE_PUBLIC_KEY|QLX_EXTRA_ROOT_KEYS|QLX_ROOT_THRESHOLD' "$dir.log"; then
    echo "FAIL: $what: refused for another reason"; cat "$dir.log"; fail=1; return
  fi
  if [ "$outcome" = ok ]; then
    local header="$dir/generated/core/update_key.h"
    if [ "$key" = none ]; then
      grep -q 'R"pem()pem"' "$header" || { echo "FAIL: $what: a key was built in"; fail=1; return; }
    else
      grep -qF "$(sed -n 2p "$key")" "$header" || { echo "FAIL: $what: not the expected key"; fail=1; return; }
    fi
  fi
  echo "ok: $what"
}

expect "default: the demo key made in the build tree" ok "$work/b1/demo-keys/update-public.pem"
if [ -e "$work/b1/demo-keys/update-private.pem" ]; then
  mode=$(stat -c %a "$work/b1/demo-keys")
  [ "$mode" = 700 ] || { echo "FAIL: demo-keys folder mode $mode"; fail=1; }
fi
expect "an operator's key" ok "$work/pub.pem" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem"
expect "no key" refused "" -DQLX_UPDATE_PUBLIC_KEY=
expect "no key, unsigned allowed" ok none -DQLX_UPDATE_PUBLIC_KEY= -DQLX_ALLOW_UNSIGNED_UPDATES=ON
expect "a key and unsigned allowed" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" -DQLX_ALLOW_UNSIGNED_UPDATES=ON
expect "the private key given" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/priv.pem"
expect "a missing file" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/nope.pem"
expect "a folder" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work"
expect "a relative path" refused "" -DQLX_UPDATE_PUBLIC_KEY=pub.pem
# Root keys beside the first, and the threshold of roots that sign the keys file.
expect "a second root key and a threshold of 2" ok "$work/pub2.pem" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" \
  -DQLX_EXTRA_ROOT_KEYS="$work/pub2.pem" -DQLX_ROOT_THRESHOLD=2
grep -q 'kRootThreshold = 2;' "$work/b$n/generated/core/update_key.h" || { echo "FAIL: threshold not built in"; fail=1; }
expect "a threshold above the number of root keys" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" -DQLX_ROOT_THRESHOLD=2
expect "a threshold of 0" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" -DQLX_ROOT_THRESHOLD=0
expect "a private key as a second root" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" -DQLX_EXTRA_ROOT_KEYS="$work/priv2.pem"
expect "the first root given again" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" \
  "-DQLX_EXTRA_ROOT_KEYS=$work/pub2.pem;$work/pub.pem" -DQLX_ROOT_THRESHOLD=3
# One key in another text counts once too: its base64 on one line, or with CR LF and blanks.
{ echo "-----BEGIN PUBLIC KEY-----"; sed '1d;$d' "$work/pub.pem" | tr -d '\n'; echo; echo "-----END PUBLIC KEY-----"; } \
  >"$work/pub-one-line.pem"
sed 's/$/\r/; 2s/^/  /' "$work/pub2.pem" >"$work/pub2-crlf.pem"
expect "the first root again, its base64 on one line" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" \
  "-DQLX_EXTRA_ROOT_KEYS=$work/pub-one-line.pem" -DQLX_ROOT_THRESHOLD=2
grep -q 'given already' "$work/b$n.log" || { echo "FAIL: one line: refused for another reason"; fail=1; }
expect "the second root again, with CR LF and blanks" refused "" -DQLX_UPDATE_PUBLIC_KEY="$work/pub.pem" \
  "-DQLX_EXTRA_ROOT_KEYS=$work/pub2.pem;$work/pub2-crlf.pem" -DQLX_ROOT_THRESHOLD=3
grep -q 'given already' "$work/b$n.log" || { echo "FAIL: CR LF: refused for another reason"; fail=1; }
expect "a second root on one line" ok "$work/pub.pem" \
  "-DQLX_EXTRA_ROOT_KEYS=$work/pub-one-line.pem" -DQLX_UPDATE_PUBLIC_KEY="$work/pub2.pem" -DQLX_ROOT_THRESHOLD=2
expect "a second root in an unsigned build" refused "" -DQLX_UPDATE_PUBLIC_KEY= -DQLX_ALLOW_UNSIGNED_UPDATES=ON \
  -DQLX_EXTRA_ROOT_KEYS="$work/pub2.pem"
# A P-384 key is a well-formed PEM public key: configure takes it, and the
# BuiltInKey test of that build refuses it. Only the form is checked here.
exit $fail
