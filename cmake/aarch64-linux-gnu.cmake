# Cross-build for Linux on ARM64 with Debian's cross compiler (g++-aarch64-linux-gnu).
# Test programs run under qemu-user; qemu-aarch64 finds the target's libraries through -L.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)

set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)

set(VOK_AARCH64_SYSROOT /usr/aarch64-linux-gnu)
set(CMAKE_FIND_ROOT_PATH ${VOK_AARCH64_SYSROOT})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Test discovery and test runs start the target's programs through the emulator. The cross
# sysroot has no character set converters; libc6:arm64 installs the target's own, which the
# Shift-JIS console needs. With libc6:arm64 installed, the target's loader also finds that
# package's libc through /etc/ld.so.cache, a build other than the sysroot's own loader, and the
# pair hangs in the first pthread_create: the library path keeps loader and libc together.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64 -L ${VOK_AARCH64_SYSROOT}
    -E LD_LIBRARY_PATH=${VOK_AARCH64_SYSROOT}/lib
    -E GCONV_PATH=/usr/lib/aarch64-linux-gnu/gconv)
