# The 32-bit Windows build, cross-compiled on Debian with MinGW-w64:
#   cmake -S . -B build/windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw-i686.cmake
#
# The posix thread model compilers: the default (win32) model's libstdc++ has
# no std::thread or std::mutex. Everything is linked statically, so the
# executables import system DLLs only (tests/windows checks that).
# Tests run under Wine through cmake/wine-run.sh, on a Wine prefix of the
# build tree; ctest runs them as it runs the Linux ones.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86)

set(QLX_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_C_COMPILER ${QLX_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QLX_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${QLX_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QLX_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not hand the build the Linux machine's own libraries.
set(ENV{PKG_CONFIG_LIBDIR} /usr/${QLX_MINGW_TRIPLET}/lib/pkgconfig)
set(ENV{PKG_CONFIG_PATH} "")

foreach(kind EXE SHARED MODULE)
  set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
endforeach()

set(CMAKE_CROSSCOMPILING_EMULATOR ${CMAKE_CURRENT_LIST_DIR}/wine-run.sh ${CMAKE_BINARY_DIR}/wine-prefix)
