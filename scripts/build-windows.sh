#!/usr/bin/env bash
# Builds the 32-bit Windows build on Debian: installs what is missing (the
# MinGW-w64 cross compiler, Wine for its tests), then cross-compiles into
# build/windows. Extra arguments go to CMake's configure step, e.g. the
# operator's settings: bash scripts/build-windows.sh -DQLX_UPDATE_BASE_URL=...
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake \
      -DCMAKE_BUILD_TYPE=Release -DQLX_BUILD_BENCH=OFF "$@"
cmake --build build/windows -j "$(nproc)"
echo "Windows build in build/windows (run its tests under Wine: ctest --test-dir build/windows)" >&2
