# Cross-building for arm64 with Debian's cross toolchain (crossbuild-essential-arm64) against the
# :arm64 libraries installed through multiarch (scripts/build-arm64).
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
set(CMAKE_C_COMPILER aarch64-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER aarch64-linux-gnu-g++)
# Test binaries run under qemu-user-static: test discovery at build time and ctest alike.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-aarch64-static)
set(CPACK_DEBIAN_PACKAGE_ARCHITECTURE arm64)
