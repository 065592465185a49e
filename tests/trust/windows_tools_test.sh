#!/usr/bin/env bash
# The operator's tools of the Windows build under Wine, beside the Linux ones:
# keys made on either platform sign on the other, and what one signs the
# other's check (the launcher's own signature check: OpenSSL here, CNG there)
# accepts; the Windows qlx-publish lists archives through the real unrar.dll
# and refuses what the Windows launcher would.
# Usage: windows_tools_test.sh LINUX_TOOLS_DIR WINDOWS_BUILD UNRAR_DLL WINE_RUN
# Exits 77 (skipped) when the Windows build or unrar.dll is not there.
set -uo pipefail
abs() { printf '%s/%s' "$(cd "$(dirname "$1")" && pwd)" "$(basename "$1")"; }
linux=$(abs "$1") windows=$(abs "$2") unrar=$3 wine_run=$(abs "$4")
win_tools=$windows/tools/publish
for f in "$win_tools/qlx-publish.exe" "$win_tools/qlx-keygen.exe" "$win_tools/qlx-check.exe" \
         "$windows/tools/mkrar/mkrar.exe" "$unrar"; do
  if [ ! -f "$f" ]; then
    echo "skipped: $f is not there (build the Windows tools: qlx-publish qlx-keygen qlx-check mkrar)"
    exit 77
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/qlx-wintools.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# The Windows tools in a folder of their own beside unrar.dll, as an operator has them.
mkdir "$dir/bin" "$dir/site" "$dir/site-ação"
cp "$win_tools"/qlx-publish.exe "$win_tools"/qlx-keygen.exe "$win_tools"/qlx-check.exe \
   "$windows/tools/mkrar/mkrar.exe" "$unrar" "$dir/bin/"
printf 'correct horse\n' >"$dir/pass"
printf 'wrong horse\n' >"$dir/wrong"

failures=0
wine() { bash "$wine_run" "$windows/wine-prefix" "$dir/bin/$1" "${@:2}"; }
expect() {  # expect STATUS WHAT COMMAND...
  local want=$1 what=$2
  shift 2
  "$@" >"$dir/out" 2>&1
  local got=$?
  if [ "$got" != "$want" ]; then
    echo "FAILED: $what: exit $got, expected $want"
    sed 's/^/  | /' "$dir/out"
    failures=$((failures + 1))
  else
    echo "ok: $what"
  fi
}
expect_line() {  # expect_line WHAT TEXT: the last command printed TEXT
  if grep -qF -- "$2" "$dir/out"; then echo "ok: $1"; else
    echo "FAILED: $1: no line with: $2"
    sed 's/^/  | /' "$dir/out"
    failures=$((failures + 1))
  fi
}
Z() { printf 'Z:%s' "$1"; }

# A key made on Windows (CNG, encrypted); archives made by mkrar.exe.
expect 0 "qlx-keygen.exe makes an encrypted key" \
  wine qlx-keygen.exe --passphrase-file "$(Z "$dir/pass")" "$(Z "$dir/win-private.pem")" "$(Z "$dir/win-public.pem")"
grep -q "BEGIN ENCRYPTED PRIVATE KEY" "$dir/win-private.pem" || { echo "FAILED: the Windows key is not encrypted PKCS#8"; failures=$((failures + 1)); }
expect 0 "mkrar.exe makes an archive" wine mkrar.exe "$(Z "$dir/site/u1.rar")" --text data/a.txt "first"
expect 0 "mkrar.exe makes another" wine mkrar.exe "$(Z "$dir/site/u2.rar")" --text notes.txt "second"

# The Windows key signs on Linux; the Windows check accepts it.
expect 0 "Linux qlx-publish signs with the Windows key" \
  "$linux/qlx-publish" --passphrase-file "$dir/pass" --public-key "$dir/win-public.pem" "$dir/site" "$dir/win-private.pem" QS417
expect 0 "qlx-check.exe (CNG) accepts what Linux signed" \
  wine qlx-check.exe --public-key "$(Z "$dir/win-public.pem")" --status-token QS417 "$(Z "$dir/site")"
expect_line "qlx-check.exe says so" "2 update(s); signature, sizes, digests and every archive's entries are what launchers accept"

# The Windows tool signs with its own key; the Linux check accepts it.
expect 1 "qlx-publish.exe refuses a wrong passphrase" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/wrong")" "$(Z "$dir/site")" "$(Z "$dir/win-private.pem")" QS417
expect_line "and says why" "cannot read the private key (wrong passphrase"
expect 0 "qlx-publish.exe signs with the Windows key" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --public-key "$(Z "$dir/win-public.pem")" \
  "$(Z "$dir/site")" "$(Z "$dir/win-private.pem")" QS417
expect 0 "Linux qlx-check (OpenSSL) accepts what Windows signed" \
  "$linux/qlx-check" --public-key "$dir/win-public.pem" --status-token QS417 "$dir/site"

# A key made on Linux (OpenSSL, encrypted) signs on Windows.
expect 0 "Linux qlx-keygen makes an encrypted key" \
  "$linux/qlx-keygen" --passphrase-file "$dir/pass" "$dir/linux-private.pem" "$dir/linux-public.pem"
cp "$dir/site/u1.rar" "$dir/site/u2.rar" "$dir/site-ação/"
expect 0 "qlx-publish.exe signs with the Linux key" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --public-key "$(Z "$dir/linux-public.pem")" \
  "$(Z "$dir/site-ação")" "$(Z "$dir/linux-private.pem")" QS417
expect 0 "Linux qlx-check accepts it" "$linux/qlx-check" --public-key "$dir/linux-public.pem" "$dir/site-ação"
expect 0 "qlx-check.exe accepts it" wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" "$(Z "$dir/site-ação")"
expect 1 "qlx-check.exe refuses it with the Windows key" \
  wine qlx-check.exe --public-key "$(Z "$dir/win-public.pem")" "$(Z "$dir/site-ação")"
expect_line "and says why" "the manifest signature does not match with the launchers' key"

# The Windows qlx-check fetches a served copy through WinHTTP, as the Windows
# launcher does: a Python file server on 127.0.0.1 that ends by itself.
timeout 60 python3 -u -m http.server 0 --bind 127.0.0.1 --directory "$dir" >"$dir/server.log" 2>&1 &
server=$!
trap 'kill "$server" 2>/dev/null; rm -rf "$dir"' EXIT
for _ in $(seq 50); do grep -q "port" "$dir/server.log" && break; sleep 0.1; done
port=$(sed -n 's/.* port \([0-9][0-9]*\) .*/\1/p' "$dir/server.log" | head -n1)
if [ -n "$port" ]; then
  expect 0 "qlx-check.exe accepts the served copy" \
    wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" --expect "$(Z "$dir/site-ação")" \
    "http://127.0.0.1:$port/site-a%C3%A7%C3%A3o/"
  expect_line "fetched from the server" "qlx-check: http://127.0.0.1:$port/site-a%C3%A7%C3%A3o/: 2 update(s)"
  # A release published since (site gets a third update): the server's copy is stale.
  cp "$dir/site-ação/u1.rar" "$dir/site/u3.rar"
  "$linux/qlx-publish" --passphrase-file "$dir/pass" "$dir/site" "$dir/win-private.pem" QS417 >/dev/null 2>&1
  expect 1 "qlx-check.exe refuses a stale served manifest" \
    wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" --expect "$(Z "$dir/site")" \
    "http://127.0.0.1:$port/site-a%C3%A7%C3%A3o/"
  expect_line "and says so" "refused: Atualizar.txt: not the manifest published in Z:$dir/site (a stale or changed copy)"
else
  echo "FAILED: the file server did not start"; cat "$dir/server.log"; failures=$((failures + 1))
fi

# What the Windows launcher refuses, the Windows qlx-publish names.
expect 0 "mkrar.exe makes a hostile archive" \
  wine mkrar.exe "$(Z "$dir/site-ação/u3.rar")" --text con.txt x --text Readme.txt a --text README.txt b
expect 1 "qlx-publish.exe refuses it" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "$(Z "$dir/site-ação")" "$(Z "$dir/linux-private.pem")" QS417
expect_line "the Windows name" 'refused: u3.rar: "con.txt": a name Windows cannot hold: the Windows launcher refuses the update'
expect_line "the case collision" 'refused: u3.rar: "README.txt": it and "Readme.txt" of this archive are one in a folder that ignores letter case'

# An update published ahead of its release by the Windows tool; qlx-check.exe reports it.
mkdir "$dir/site-ahead"
cp "$dir/site/u1.rar" "$dir/site-ahead/u1.rar"
expect 0 "qlx-publish.exe publishes update 1" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "$(Z "$dir/site-ahead")" "$(Z "$dir/linux-private.pem")" QS417
cp "$dir/site/u2.rar" "$dir/site-ahead/u2.rar"
at=$(date -u -d "@$(( $(date +%s) + 86400 ))" +%Y-%m-%dT%H:%M:%SZ)
expect 0 "qlx-publish.exe --release-at publishes update 2 ahead" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --release-at "$at" "$(Z "$dir/site-ahead")" \
  "$(Z "$dir/linux-private.pem")" QS417
expect_line "and says when it is released" "update 2: published ahead, released at $at"
expect 0 "qlx-check.exe accepts it" wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" "$(Z "$dir/site-ahead")"
expect_line "one update released" "1 update(s)"
expect_line "the other reported with its time" "qlx-check: update 2 (u2.rar) is published ahead: released at $at"

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
