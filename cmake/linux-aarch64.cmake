# Cross-builds the Linux tool for 64-bit ARM (arm64) with Debian's cross
# compiler (apt-get install g++-aarch64-linux-gnu).
set(QUILTAVO_LINUX_TRIPLET aarch64-linux-gnu)
set(QUILTAVO_QEMU_ARCH aarch64)
set(CMAKE_SYSTEM_PROCESSOR aarch64)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
