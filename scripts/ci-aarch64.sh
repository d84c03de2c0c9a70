#!/usr/bin/env bash
# CI for Linux on ARM64, on an x86-64 Debian machine: cross-builds the program and its tests,
# runs the whole suite under qemu-user (no binfmt handler needed: the tests start the
# emulator themselves), checks that the ARM64 program gives the native program's bytes with
# every kernel it has, and makes the arm64 .deb and has lintian check it (packaging_deb).
# The tests that meet qemu's own limits are listed, with the reasons, in tests/qemu_limits.cmake.
set -euo pipefail
cd "$(dirname "$0")/.."

# The target's libraries as multiarch packages: the Shift-JIS converters of libc6:arm64, and
# the libraries that dpkg-shlibdeps reads the arm64 package's Depends from.
packages=(cmake g++ libgtest-dev dpkg-dev file lintian locales g++-aarch64-linux-gnu qemu-user
          libc6:arm64 libstdc++6:arm64)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  dpkg --print-foreign-architectures | grep -qx arm64 || dpkg --add-architecture arm64
  apt-get update -qq
  apt-get install -y -qq "${missing[@]}"
fi
# The Shift-JIS console output is tested under a Shift-JIS locale.
if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.sjis$'; then
  localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS ja_JP.SJIS
fi

scripts/build-aarch64-gtest.sh
# The preset's -O2 without -g: the same code (debug information never changes it), which
# nothing reads under the emulator, and 40% less build time on two processors.
cmake --preset aarch64 -DVOK_PACKAGING_TESTS=ON -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -DNDEBUG"
cmake --build --preset aarch64
# clang-tidy over what only this target compiles (the NEON kernel) as well.
scripts/check-style.sh build/aarch64
# Most of the tests' time is the emulator's: CPU-bound, one job a processor and a few more for
# the tests that wait on the program.
ctest --test-dir build/aarch64 -j $(($(nproc) + 2)) --timeout 600 --output-on-failure

# The bytes of the ARM64 program (through its launcher, under qemu) against a native build.
cmake --preset program
cmake --build --preset program
scripts/compare-bytes.sh build/program/vok build/aarch64/tests/e2e/vok
