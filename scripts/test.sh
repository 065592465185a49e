#!/usr/bin/env bash
# The project's test command: installs what is missing, then builds and runs
# every test in a normal build and under AddressSanitizer +
# UndefinedBehaviorSanitizer, and the Windows build's tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

JOBS=$(nproc)
status=0
# The Windows build comes first: the normal build's end-to-end tests also run
# its launcher under Wine.
for variant in windows normal asan; do
  dir="build/test-$variant"
  flags=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DQLX_BUILD_BENCH=OFF)
  if [ "$variant" = asan ]; then flags+=(-DQLX_SANITIZE=ON); fi
  if [ "$variant" = normal ]; then flags+=(-DQLX_WINDOWS_BUILD="$PWD/build/test-windows"); fi
  # Cross-compiled for 32-bit Windows; ctest runs its tests under Wine.
  if [ "$variant" = windows ]; then flags+=(-DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake); fi
  echo "== $variant build" >&2
  cmake -S . -B "$dir" -G Ninja "${flags[@]}" >/dev/null
  if ! cmake --build "$dir" -j "$JOBS"; then
    # The other builds still run (the Windows end-to-end cases then skip).
    echo "== $variant build failed" >&2
    status=1
    continue
  fi
  echo "== $variant tests" >&2
  # The end-to-end cases run one at a time (one display, one port) and take
  # most of the run: the normal build runs them, with the Windows program too;
  # the sanitizer build runs every other test.
  skip=()
  if [ "$variant" = asan ]; then skip=(-E '^LauncherE2E\.'); fi
  if ! ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      ctest --test-dir "$dir" --output-on-failure -j "$JOBS" --timeout 600 "${skip[@]}"; then
    status=1
  fi
done
exit $status
