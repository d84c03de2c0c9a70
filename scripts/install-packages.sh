#!/usr/bin/env bash
# Installs what a fresh Debian machine lacks for every build and test that CI runs, and makes
# the Shift-JIS locale that the console tests use. The one list of the packages CI needs.
set -euo pipefail

packages=(
  # The native builds, their tests, the benchmarks, style and fuzzing.
  cmake g++ clang clang-format clang-tidy libclang-rt-14-dev libgtest-dev libgmock-dev
  libbenchmark-dev locales python3 strace e2fsprogs
  # The install, the manual page and the Debian package.
  dpkg-dev groff-base man-db lintian file
  # Linux on ARM64: the cross compiler, the emulator, and the target's own libraries (its
  # Shift-JIS converters, and those that dpkg-shlibdeps reads the arm64 package's Depends from).
  g++-aarch64-linux-gnu qemu-user libc6:arm64 libstdc++6:arm64
  # Windows: MinGW-w64 with std::thread, and Wine to run what it builds.
  g++-mingw-w64-x86-64-posix wine wine64
)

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

if ! locale -a 2>/dev/null | grep -qi '^ja_JP\.sjis$'; then
  localedef --no-warnings=ascii -i ja_JP -f SHIFT_JIS ja_JP.SJIS
fi
