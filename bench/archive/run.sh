#!/usr/bin/env bash
# Extraction benchmark: a 256 MiB store-only RAR 5 archive of several files,
# made with mkrar, extracted by the launcher's ExtractArchive and by
# `bsdtar -xf` in turns; then archives of 2,500, 5,000 and 10,000 one-line
# files in one folder (the time must grow with the count, not its square).
# Prints each run, the best and median times and their ratio. With the real
# UnRAR library beside the checkout (../shared/vendor/unrar), each archive is
# extracted through it as well.
#
#   bash bench/archive/run.sh [rounds]      (default 9)
set -euo pipefail
cd "$(dirname "$0")/../.."
ROUNDS=${1:-9}
BUILD=build/bench-release

cmake -S . -B "$BUILD" -G Ninja -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_TESTS=ON -DQLX_BUILD_BENCH=ON >/dev/null
cmake --build "$BUILD" -j2 --target archive_bench mkrar >/dev/null

WORK=$(mktemp -d /tmp/qlx-archive-bench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

# Eight files of 31 MiB, one of 8 MiB and a few small ones in folders: 256 MiB of data.
mkdir -p "$WORK/src/Data/Maps" "$WORK/src/Data/Sons" "$WORK/src/Docs"
for i in 1 2 3 4 5 6 7 8; do
  head -c $((31 * 1024 * 1024)) /dev/urandom > "$WORK/src/Data/Maps/mapa$i.pak"
done
head -c $((8 * 1024 * 1024 - 3 * 4096)) /dev/urandom > "$WORK/src/Data/Sons/sons.pak"
for n in a b c; do head -c 4096 /dev/urandom > "$WORK/src/Docs/$n.txt"; done
"$BUILD/tools/mkrar/mkrar" "$WORK/upd.rar" -C "$WORK/src" Data Docs
LC_ALL=C.UTF-8 "$BUILD/bench/archive/archive_bench" "$WORK/upd.rar" "$WORK/out" "$ROUNDS"
diff -r "$WORK/src" "$WORK/out/launcher"
diff -r "$WORK/src" "$WORK/out/bsdtar"
echo "both extractions equal the source files"

UNRAR=$(realpath -q ../shared/vendor/unrar/linux-x86_64/libunrar.so || true)
if [ -n "$UNRAR" ] && [ -f "$UNRAR" ]; then
  echo "== the same archive through $UNRAR"
  LC_ALL=C.UTF-8 "$BUILD/bench/archive/archive_bench" "$WORK/upd.rar" "$WORK/out" "$ROUNDS" "$UNRAR"
else
  echo "(no UnRAR library at ../shared/vendor/unrar: its runs are left out)"
  UNRAR=
fi

for count in 2500 5000 10000; do
  "$BUILD/tools/mkrar/mkrar" "$WORK/many$count.rar" --many "$count" many
  echo "== $count one-line files in one folder"
  LC_ALL=C.UTF-8 "$BUILD/bench/archive/archive_bench" "$WORK/many$count.rar" "$WORK/out" 5
  diff -r "$WORK/out/launcher" "$WORK/out/bsdtar"
  if [ -n "$UNRAR" ]; then
    LC_ALL=C.UTF-8 "$BUILD/bench/archive/archive_bench" "$WORK/many$count.rar" "$WORK/out" 5 "$UNRAR"
  fi
done
