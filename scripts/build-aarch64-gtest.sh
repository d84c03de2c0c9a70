#!/usr/bin/env bash
# Cross-builds GoogleTest for ARM64 from Debian's sources (libgtest-dev puts them in
# /usr/src/googletest) into build/aarch64-gtest, where the aarch64 preset looks for it.
# The system's GoogleTest is built for the machine itself, so it cannot be linked in.
set -euo pipefail
cd "$(dirname "$0")/.."
prefix=$PWD/build/aarch64-gtest
if [[ -f $prefix/lib/cmake/GTest/GTestConfig.cmake ]]; then
  exit 0
fi
work=$PWD/build/aarch64-gtest-build
cmake -S /usr/src/googletest -B "$work" -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/aarch64-linux-gnu.cmake" \
  -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_INSTALL_LIBDIR=lib
cmake --build "$work" -j "$(nproc)"
cmake --install "$work"
