# Cross-builds the Linux tool for 32-bit ARM with hardware floating point
# (armhf, as Raspberry Pi OS runs) with Debian's cross compiler
# (apt-get install g++-arm-linux-gnueabihf).
set(QUILTAVO_LINUX_TRIPLET arm-linux-gnueabihf)
set(QUILTAVO_QEMU_ARCH arm)
set(CMAKE_SYSTEM_PROCESSOR arm)
# Debian's C library for armhf has no start file for a static PIE (rcrt1.o),
# so its static tool is a static executable at a fixed address.
set(QUILTAVO_STATIC_PIE OFF)
include(${CMAKE_CURRENT_LIST_DIR}/linux-cross.cmake)
