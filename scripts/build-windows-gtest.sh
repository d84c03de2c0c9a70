#!/usr/bin/env bash
# Cross-builds GoogleTest for 64-bit Windows (MinGW-w64) from Debian's sources (libgtest-dev
# puts them in /usr/src/googletest) into build/windows-gtest, where the windows preset looks
# for it. The system's GoogleTest is built for the machine itself, so it cannot be linked in.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/windows-gtest
if [[ -f $prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  exit 0
fi
work=$PWD/build/windows-gtest-build
cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/windows-mingw.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib \
  -Dgtest_disable_pthreads=OFF
cmake --build "$work" -j "$(( $(nproc) < 8 ? $(nproc) : 8 ))"
cmake --install "$work"
