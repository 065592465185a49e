#!/usr/bin/env bash
# The release packages (scripts/release.sh) made from this build and a Windows
# build: each package's files, its SHA-256 sums and the package sums, the
# version in the file names and in the Windows version resource, the stripped
# programs smaller than the built ones, and the stripped Windows launcher
# started under Wine (in a folder without Config.ini it ends with its
# reinstall message; without a display Wine writes the box's text out).
# Usage: release_test.sh SOURCE_DIR LINUX_BUILD WINDOWS_BUILD WINE_RUN
# Exits 77 (skipped) without the Windows build's programs or ../shared.
set -uo pipefail
abs() { (cd "$1" && pwd); }
source_dir=$(abs "$1") linux=$(abs "$2") windows=$(abs "$3") wine_run=$(abs "$(dirname "$4")")/$(basename "$4")
for f in "$windows/app/qlx-launcher.exe" "$windows/tools/publish/qlx-publish.exe" "$windows/tools/publish/qlx-keygen.exe" \
         "$windows/tools/publish/qlx-check.exe" "$windows/tools/publish/qlx-keys.exe" "$windows/tools/mkrar/mkrar.exe"; do
  [ -f "$f" ] || { echo "skipped: $f is not there (build qlx-launcher and the tools in the Windows build)"; exit 77; }
done
shared=${QLX_SHARED_DIR:-$(dirname "$source_dir")/shared}
[ -f "$shared/vendor/unrar/win32/unrar.dll" ] || { echo "skipped: no $shared/vendor/unrar (the packages ship it)"; exit 77; }
version=$(cmake -L -N "$windows" | sed -n 's/^QLX_VERSION:[A-Z]*=//p')

dir=$(mktemp -d "${TMPDIR:-/tmp}/qlx-release.XXXXXX")
trap 'rm -rf "$dir"' EXIT
failures=0
fail() { echo "FAILED: $*"; failures=$((failures + 1)); }

if ! QLX_DIST_DIR="$dir/dist" QLX_SHARED_DIR="$shared" bash "$source_dir/scripts/release.sh" "$version" \
     --from-builds "$linux" "$windows" >"$dir/log" 2>&1; then
  cat "$dir/log"
  fail "release.sh"
  exit 1
fi
cat "$dir/log"
out=$dir/dist/$version
(cd "$out" && sha256sum -c --quiet SHA256SUMS) || fail "the packages' sums"

# Each package: its files, as listed, and its own sums.
check() {  # check PACKAGE FILE...
  local package=$1
  shift
  mkdir -p "$dir/x"
  case $package in
    *.zip) (cd "$dir/x" && unzip -q "$out/$package") ;;
    *) tar xzf "$out/$package" -C "$dir/x" ;;
  esac
  local folder=${package%.zip}
  folder=${folder%.tar.gz}
  local got want
  got=$(cd "$dir/x/$folder" && ls | sort | tr '\n' ' ')
  want=$(printf '%s\n' "$@" SHA256SUMS | sort | tr '\n' ' ')
  [ "$got" = "$want" ] || fail "$package holds [$got], expected [$want]"
  (cd "$dir/x/$folder" && sha256sum -c --quiet SHA256SUMS) || fail "$package: its SHA256SUMS"
  echo "ok: $package: $got"
}
check "qlx-launcher-$version-windows.zip" qlx-launcher.exe unrar.dll unrar-license.txt LEIAME.txt
check "qlx-launcher-$version-linux-x86_64.tar.gz" qlx-launcher libunrar.so unrar-license.txt LEIAME.txt
check "qlx-operator-tools-$version-windows.zip" qlx-keygen.exe qlx-publish.exe qlx-check.exe qlx-keys.exe mkrar.exe unrar.dll \
  unrar-license.txt README.txt
check "qlx-operator-tools-$version-linux-x86_64.tar.gz" qlx-keygen qlx-publish qlx-check qlx-keys mkrar libunrar.so \
  unrar-license.txt README.txt

players=$dir/x/qlx-launcher-$version-windows
exe=$players/qlx-launcher.exe
[ "$(stat -c %s "$exe")" -lt "$(stat -c %s "$windows/app/qlx-launcher.exe")" ] || fail "the launcher is not stripped"
i686-w64-mingw32-objdump -h "$exe" | grep -q '\.debug_' && fail "the stripped launcher still has debugging sections"
resource=$(i686-w64-mingw32-windres -i "$exe" -O rc 2>/dev/null)
rc_version=${version//./, }
grep -q "FILEVERSION $rc_version, 0" <<<"$resource" || fail "no FILEVERSION $rc_version, 0 in the version resource"
grep -q "\"ProductVersion\", \"$version\"" <<<"$resource" || fail "no ProductVersion $version in the version resource"
grep -qF "QLX Launcher $version" "$players/LEIAME.txt" || fail "the player's README names no version"
echo "ok: the version resource says $version"

# The stripped launcher starts under Wine, from the players' folder.
started=$(cd "$players" && env -u DISPLAY QLX_WINE_TIMEOUT=60 bash "$wine_run" "$windows/wine-prefix" ./qlx-launcher.exe 2>&1)
if grep -q "instale novamente a aplica" <<<"$started"; then echo "ok: the stripped launcher started: $started"
else fail "the stripped launcher did not start: $started"; fi

if [ "$failures" -ne 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all checks passed"
