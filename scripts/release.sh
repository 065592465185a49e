#!/usr/bin/env bash
# The release packages an operator hands out, in one command:
#
#   bash scripts/release.sh VERSION [-DNAME=value ...]
#   bash scripts/release.sh VERSION --from-builds LINUX_BUILD WINDOWS_BUILD
#
# The first form builds the launcher and the operator's tools for Linux
# (build/release-linux) and 32-bit Windows (build/release-windows), Release,
# without tests, with the operator's settings given as -DNAME=value (the
# README's build settings); the Windows launcher trusts the same public key as
# the Linux one. The second packages two existing build trees (the tests do).
# Into dist/VERSION/ it writes:
#   qlx-launcher-VERSION-windows.zip          the players' Windows package: the stripped
#                                             qlx-launcher.exe, unrar.dll, the UnRAR
#                                             licence, a player's README (LEIAME.txt)
#   qlx-launcher-VERSION-linux-x86_64.tar.gz  the launcher for Linux, alike
#   qlx-operator-tools-VERSION-windows.zip    qlx-keygen, qlx-publish, qlx-check, qlx-keys, mkrar
#   qlx-operator-tools-VERSION-linux-x86_64.tar.gz
#   SHA256SUMS                                the SHA-256 of each package
# Each package holds one folder named like it, with a SHA256SUMS of its files.
# The UnRAR library comes from ../shared/vendor/unrar (QLX_SHARED_DIR).
# QLX_DIST_DIR puts the packages elsewhere than dist/ (dist/VERSION/ then DIR/VERSION/).
# QLX_JOBS sets the build's parallel jobs (default: the number of cores).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: bash scripts/release.sh VERSION [-DNAME=value ...]" >&2
  echo "       bash scripts/release.sh VERSION --from-builds LINUX_BUILD WINDOWS_BUILD" >&2
  exit 2
}
[ $# -ge 1 ] || usage
version=$1
shift
[[ $version =~ ^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)$ ]] || usage
shared=${QLX_SHARED_DIR:-$(cd .. && pwd)/shared}
unrar_license=$shared/vendor/unrar/license.txt
for f in "$shared/vendor/unrar/win32/unrar.dll" "$shared/vendor/unrar/linux-x86_64/libunrar.so" "$unrar_license"; do
  [ -f "$f" ] || { echo "release: $f is missing (the UnRAR library ships in the packages)" >&2; exit 1; }
done
tools=(qlx-keygen qlx-publish qlx-check qlx-keys mkrar)

if [ "${1:-}" = "--from-builds" ]; then
  [ $# -eq 3 ] || usage
  linux=$2 windows=$3
else
  linux=build/release-linux windows=build/release-windows
  jobs=${QLX_JOBS:-$(nproc)}
  common=(-G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=OFF -DQLX_BUILD_BENCH=OFF -DQLX_VERSION="$version")
  start=$SECONDS
  cmake -S . -B "$linux" "${common[@]}" "$@" >/dev/null
  cmake --build "$linux" -j "$jobs" --target qlx-launcher "${tools[@]}"
  # The Windows launcher trusts the Linux build's key (the operator's, or its demo key).
  key=$(cmake -L -N "$linux" | sed -n 's/^QLX_UPDATE_PUBLIC_KEY:[A-Z]*=//p')
  cmake -S . -B "$windows" "${common[@]}" -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake "$@" \
        -DQLX_UPDATE_PUBLIC_KEY="$key" >/dev/null
  cmake --build "$windows" -j "$jobs" --target qlx-launcher "${tools[@]}"
  echo "release: built in $((SECONDS - start)) s" >&2
  case $key in
    "$PWD/$linux/demo-keys/"*) echo "release: WARNING: the launchers trust the demo key $key; give -DQLX_UPDATE_PUBLIC_KEY=... for players" >&2 ;;
  esac
fi
for f in "$linux/app/qlx-launcher" "$windows/app/qlx-launcher.exe"; do
  [ -f "$f" ] || { echo "release: $f is missing" >&2; exit 1; }
done
built_version=$(cmake -L -N "$windows" | sed -n 's/^QLX_VERSION:[A-Z]*=//p')
if [ "$built_version" != "$version" ]; then
  echo "release: $windows was built as version '${built_version}', not $version (its version resource)" >&2
  exit 1
fi

out=${QLX_DIST_DIR:-dist}/$version
rm -rf "$out"
mkdir -p "$out/stage"
out=$(cd "$out" && pwd)

# A text file from scripts/release/ with the version put in; CR LF for Windows.
text() {  # text TEMPLATE DEST PLATFORM UNRAR_NAME CRLF
  sed -e "s/@VERSION@/$version/g" -e "s/@PLATFORM@/$3/g" -e "s/@UNRAR@/$4/g" "scripts/release/$1" >"$2"
  if [ "$5" = crlf ]; then sed -i 's/$/\r/' "$2"; fi
}
# The package folder's SHA256SUMS, then the archive.
pack() {  # pack NAME zip|tar.gz
  (cd "$out/stage/$1" && sha256sum -- * >SHA256SUMS)
  if [ "$2" = zip ]; then
    (cd "$out/stage" && cmake -E tar cf "$out/$1.zip" --format=zip "$1")
  else
    (cd "$out/stage" && cmake -E tar czf "$out/$1.tar.gz" "$1")
  fi
}

p=qlx-launcher-$version-windows
mkdir "$out/stage/$p"
i686-w64-mingw32-strip -o "$out/stage/$p/qlx-launcher.exe" "$windows/app/qlx-launcher.exe"
cp "$shared/vendor/unrar/win32/unrar.dll" "$out/stage/$p/"
sed 's/\r*$/\r/' "$unrar_license" >"$out/stage/$p/unrar-license.txt"
text LEIAME-windows.txt "$out/stage/$p/LEIAME.txt" Windows unrar.dll crlf
pack "$p" zip

p=qlx-launcher-$version-linux-x86_64
mkdir "$out/stage/$p"
strip -o "$out/stage/$p/qlx-launcher" "$linux/app/qlx-launcher"
cp "$shared/vendor/unrar/linux-x86_64/libunrar.so" "$unrar_license" "$out/stage/$p/"
mv "$out/stage/$p/license.txt" "$out/stage/$p/unrar-license.txt"
text LEIAME-linux.txt "$out/stage/$p/LEIAME.txt" Linux libunrar.so lf
pack "$p" tar.gz

p=qlx-operator-tools-$version-windows
mkdir "$out/stage/$p"
for t in "${tools[@]}"; do
  dir=$windows/tools/publish
  [ "$t" = mkrar ] && dir=$windows/tools/mkrar
  i686-w64-mingw32-strip -o "$out/stage/$p/$t.exe" "$dir/$t.exe"
done
cp "$shared/vendor/unrar/win32/unrar.dll" "$out/stage/$p/"
sed 's/\r*$/\r/' "$unrar_license" >"$out/stage/$p/unrar-license.txt"
text OPERATOR.txt "$out/stage/$p/README.txt" "32-bit Windows" "unrar.dll  " crlf
pack "$p" zip

p=qlx-operator-tools-$version-linux-x86_64
mkdir "$out/stage/$p"
for t in "${tools[@]}"; do
  dir=$linux/tools/publish
  [ "$t" = mkrar ] && dir=$linux/tools/mkrar
  strip -o "$out/stage/$p/$t" "$dir/$t"
done
cp "$shared/vendor/unrar/linux-x86_64/libunrar.so" "$out/stage/$p/"
cp "$unrar_license" "$out/stage/$p/unrar-license.txt"
text OPERATOR.txt "$out/stage/$p/README.txt" "Linux x86-64" "libunrar.so" lf
pack "$p" tar.gz

rm -rf "$out/stage"
(cd "$out" && sha256sum -- *.zip *.tar.gz >SHA256SUMS)
echo "release: $out" >&2
(cd "$out" && for f in *.zip *.tar.gz; do
  printf '%s  %s bytes\n' "$f" "$(stat -c %s "$f")"
  if [[ $f == *.zip ]]; then unzip -l "$f" | awk '$1 ~ /^[0-9]+$/ && $2 ~ /^[0-9]/ && $4 !~ /\/$/ {print "    " $4 "  " $1}'
  else tar tvzf "$f" | awk '$1 !~ /^d/ {print "    " $6 "  " $3}'; fi
done)
