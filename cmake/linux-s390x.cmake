# Cross-builds the Linux tool for IBM Z (s390x), a big-endian 64-bit
# processor, with Debian's cross compiler (apt-get install g++-s390x-linux-gnu).
set(QUILTAVO_LINUX_TRIPLET s390x-linux-gnu)
set(QUILTAVO_QEMU_ARCH s390x)
set(CMAKE_SYSTEM_PROCESSOR s390x)
# Its programs read data such as locales in big-endian byte order.
set(QUILTAVO_BIG_ENDIAN ON)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
