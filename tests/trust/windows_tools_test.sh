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
         "$win_tools/qlx-keys.exe" "$windows/tools/mkrar/mkrar.exe" "$unrar"; do
  if [ ! -f "$f" ]; then
    echo "skipped: $f is not there (build the Windows tools: qlx-publish qlx-keygen qlx-check qlx-keys mkrar)"
    exit 77
  fi
done

dir=$(mktemp -d "${TMPDIR:-/tmp}/qlx-wintools.XXXXXX")
trap 'rm -rf "$dir"' EXIT
# The Windows tools in a folder of their own beside unrar.dll, as an operator has them.
mkdir "$dir/bin" "$dir/site" "$dir/site-ação"
cp "$win_tools"/qlx-publish.exe "$win_tools"/qlx-keygen.exe "$win_tools"/qlx-check.exe "$win_tools"/qlx-keys.exe \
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

# The trust the Windows tools hold to, as the Linux ones: a sequence launchers
# cannot read is refused by name with nothing written; a keys file the roots
# did not sign is not signed against; combine needs the launchers' threshold;
# qlx-check.exe names a keys file without its roots' signatures.
cp "$win_tools/qlx-keys.exe" "$dir/bin/"
mkdir "$dir/site-trust"
cp "$dir/site/u1.rar" "$dir/site-trust/"
nothing_written() {  # nothing_written FILE WHAT
  if [ -e "$1" ]; then echo "FAILED: $2: $1 was written"; failures=$((failures + 1)); else echo "ok: $2: nothing written"; fi
}
expect 1 "qlx-publish.exe refuses a sequence launchers cannot read" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --sequence 9223372036854775808 "$(Z "$dir/site-trust")" \
  "$(Z "$dir/linux-private.pem")" QS417
expect_line "and says why" "sequence 9223372036854775808 is above 9223372036854775807, the highest launchers read"
nothing_written "$dir/site-trust/Atualizar.txt" "the sequence"
expect 0 "qlx-keys.exe makes a keys file naming the Windows key" \
  wine qlx-keys.exe make "$(Z "$dir/site-trust")" "$(Z "$dir/win-public.pem")"
expect 1 "qlx-publish.exe does not sign against it before the root does" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --root "$(Z "$dir/linux-public.pem")" \
  "$(Z "$dir/site-trust")" "$(Z "$dir/win-private.pem")" QS417
expect_line "and says why" "is signed by 0 of the launchers' key where launchers need 1"
nothing_written "$dir/site-trust/Atualizar.txt" "the unsigned keys file"
expect 0 "qlx-keys.exe signs it with the root" \
  wine qlx-keys.exe sign --passphrase-file "$(Z "$dir/pass")" "$(Z "$dir/site-trust/Chaves.txt")" \
  "$(Z "$dir/linux-private.pem")" "$(Z "$dir/root.sig")"
expect 1 "qlx-keys.exe combine refuses two roots without a threshold" \
  wine qlx-keys.exe combine --root "$(Z "$dir/linux-public.pem")" --root "$(Z "$dir/win-public.pem")" \
  "$(Z "$dir/site-trust")" "$(Z "$dir/root.sig")"
expect_line "and says why" "2 root keys and no --threshold"
nothing_written "$dir/site-trust/Chaves.txt.sig" "combine"
expect 0 "qlx-keys.exe combines the root's signature" \
  wine qlx-keys.exe combine --root "$(Z "$dir/linux-public.pem")" "$(Z "$dir/site-trust")" "$(Z "$dir/root.sig")"
expect 0 "qlx-publish.exe signs against the keys file the root signed" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" --root "$(Z "$dir/linux-public.pem")" \
  "$(Z "$dir/site-trust")" "$(Z "$dir/win-private.pem")" QS417
rm -f "$dir/site-trust/Chaves.txt.sig"
expect 1 "qlx-check.exe refuses the keys file without its root's signature" \
  wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" "$(Z "$dir/site-trust")"
expect_line "and names the cause and the file" \
  "refused: Chaves.txt.sig: Chaves.txt (version 1) is signed by 0 of the launchers' key where launchers need 1"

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

# The year's steps with the Windows tools in a folder whose names have accents:
# every file they read or write there goes through the launcher's UTF-8 to
# UTF-16 rule, so the folder's own keys file and manifest are read.
acc="$dir/Operação Tirvalo/atualizações"
mkdir -p "$acc"
cp "$dir/site/u1.rar" "$dir/site/u2.rar" "$acc/"
has() {  # has WHAT FILE LINE: FILE holds the line LINE (CR LF or LF ends)
  if tr -d '\r' <"$2" | grep -qxF -- "$3"; then echo "ok: $1"; else
    echo "FAILED: $1: $2 has no line $3"; failures=$((failures + 1)); fi
}
fp="sha256:$(sed '/-----/d' "$dir/linux-public.pem" | tr -d '\r\n' | sha256sum | cut -c1-64)"
expect 0 "qlx-keys.exe makes a keys file in the accented folder" \
  wine qlx-keys.exe make "$(Z "$acc")" "$(Z "$dir/linux-public.pem")"
expect 0 "qlx-keys.exe sign" wine qlx-keys.exe sign --passphrase-file "$(Z "$dir/pass")" "$(Z "$acc/Chaves.txt")" \
  "$(Z "$dir/linux-private.pem")" "$(Z "$dir/acc-root-1.sig")"
expect 0 "qlx-keys.exe combine" wine qlx-keys.exe combine --root "$(Z "$dir/linux-public.pem")" "$(Z "$acc")" \
  "$(Z "$dir/acc-root-1.sig")"
# The launchers' root, for every publish against the folder's keys file.
root=(--root "$(Z "$dir/linux-public.pem")")
expect 0 "qlx-publish.exe publishes the accented folder with a mirror" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" --mirror https://cdn.example.net/updateqlx/ \
  "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect 0 "qlx-publish.exe publishes it again" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
has "the next sequence" "$acc/Atualizar.txt" "Sequencia=2"
has "the keys file's version" "$acc/Atualizar.txt" "Chaves=1"
has "the mirror kept" "$acc/Atualizar.txt" "Endereco1=https://cdn.example.net/updateqlx/"
expect 0 "qlx-keys.exe makes the next keys file" wine qlx-keys.exe make "$(Z "$acc")" "$(Z "$dir/linux-public.pem")"
expect_line "reading the folder's keys file for its version" "version 2, 1 signing key(s)"
expect 0 "qlx-keys.exe sign" wine qlx-keys.exe sign --passphrase-file "$(Z "$dir/pass")" "$(Z "$acc/Chaves.txt")" \
  "$(Z "$dir/linux-private.pem")" "$(Z "$dir/acc-root.sig")"
expect_line "shows the version it signs" "keys file version 2, expires "
expect_line "and the signing key's fingerprint" "signing key $fp"
expect 0 "qlx-keys.exe combine" wine qlx-keys.exe combine --root "$(Z "$dir/linux-public.pem")" "$(Z "$acc")" \
  "$(Z "$dir/acc-root.sig")"
expect 0 "qlx-publish.exe publishes under the new keys file" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
has "the sequence starting again under it" "$acc/Atualizar.txt" "Sequencia=1"
has "the keys file's new version" "$acc/Atualizar.txt" "Chaves=2"
has "the mirror still kept" "$acc/Atualizar.txt" "Endereco1=https://cdn.example.net/updateqlx/"
cp "$acc/Atualizar.txt" "$dir/published.txt"

# A launcher update let through once stays published.
expect 0 "mkrar.exe makes a launcher update" wine mkrar.exe "$(Z "$acc/u3.rar")" --text qlx-launcher.exe new
expect 1 "qlx-publish.exe wants --new-launcher for it" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect_line "and names it" 'refused: u3.rar: "qlx-launcher.exe": names the launcher'"'"'s own file'
expect 0 "qlx-publish.exe --new-launcher-as-is" wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" --new-launcher-as-is \
  "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect 0 "a later plain publish" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect 0 "qlx-check.exe accepts the folder" wine qlx-check.exe --public-key "$(Z "$dir/linux-public.pem")" "$(Z "$acc")"
cp "$acc/Atualizar.txt" "$dir/published.txt"

# A published archive with other bytes is refused by name; nothing is written.
cp "$acc/u2.rar" "$dir/u2-published.rar"
cp "$acc/u1.rar" "$acc/u2.rar"
expect 1 "qlx-publish.exe refuses a changed published archive" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect_line "and names it" "refused: u2.rar: update 2 was published with other bytes"
cmp -s "$acc/Atualizar.txt" "$dir/published.txt" && echo "ok: nothing written" || {
  echo "FAILED: the manifest changed"; failures=$((failures + 1)); }
cp "$dir/u2-published.rar" "$acc/u2.rar"

# Files that are no update are named, one line each.
printf 'zip' >"$acc/u4.zip"
expect 0 "qlx-publish.exe with a file that is no archive" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect_line "names it" "left out: u4.zip: not a RAR archive, so no update (only files ending in .rar are updates)"

# A lost manifest does not restart the sequence.
mv "$acc/Atualizar.txt" "$dir/kept.txt"
expect 1 "qlx-publish.exe refuses to start the sequence again" \
  wine qlx-publish.exe --passphrase-file "$(Z "$dir/pass")" "${root[@]}" "$(Z "$acc")" "$(Z "$dir/linux-private.pem")" QS417
expect_line "and says why" "Atualizar.txt is missing, but Atualizar.txt.sig shows this folder was published before"
[ ! -e "$acc/Atualizar.txt" ] && echo "ok: no manifest written" || { echo "FAILED: a manifest was written"; failures=$((failures + 1)); }
mv "$dir/kept.txt" "$acc/Atualizar.txt"

# What is live, at a glance.
expect 0 "qlx-check.exe --summary of the accented folder" wine qlx-check.exe --summary "$(Z "$acc")"
expect_line "the updates" "status \"QS417\", 3 update(s)"
expect_line "the sequence" "sequence 4, expires "
expect_line "the keys file" "keys file version 2, expires "
expect_line "the signer" "manifest signed by: signing key $fp"
expect_line "the mirrors" "mirrors: https://cdn.example.net/updateqlx/"

# qlx-publish.exe --new-launcher reads the new programs of both platforms
# without running them: the Windows build's program trusts its build's demo
# key and no other.
win_launcher=$windows/app/qlx-launcher.exe
win_demo_key=$windows/demo-keys/update-private.pem
if [ -f "$win_launcher" ] && [ -f "$win_demo_key" ]; then
  mkdir "$dir/site-launcher"
  cp "$dir/site/u1.rar" "$dir/site-launcher/"
  cp "$win_launcher" "$dir/qlx-launcher.exe"
  expect 0 "mkrar.exe makes an update bringing the Windows program" \
    wine mkrar.exe "$(Z "$dir/site-launcher/u2.rar")" --file qlx-launcher.exe "$(Z "$dir/qlx-launcher.exe")"
  expect 1 "qlx-publish.exe refuses a new launcher that does not trust the signing key" \
    wine qlx-publish.exe --new-launcher --passphrase-file "$(Z "$dir/pass")" "$(Z "$dir/site-launcher")" \
    "$(Z "$dir/win-private.pem")" QS417
  expect_line "and says what it compared" \
    'refused: u2.rar: "qlx-launcher.exe": it would trust no manifest of this folder: the key signing this folder is none of its 1 root key(s)'
  expect 0 "qlx-publish.exe takes one that fetches from its addresses and trusts the key" \
    wine qlx-publish.exe --new-launcher "$(Z "$dir/site-launcher")" "$(Z "$win_demo_key")" QS417
  expect_line "and says what it compared" \
    "new launcher: u2.rar: \"qlx-launcher.exe\": fetches from http://127.0.0.1:8080/updateqlx/ as this qlx-publish's build settings"
else
  echo "FAILED: no Windows launcher with its demo key at $win_launcher"; failures=$((failures + 1))
fi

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
