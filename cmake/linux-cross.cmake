# What the Linux cross toolchain files share; each sets the target triplet
# and processor, then includes this. They use Debian's cross compilers
# (apt-get install g++-TRIPLET), and programs built with them run here under
# qemu's user-mode emulator (apt-get install qemu-user), which finds the
# target's C library under /usr/TRIPLET.
set(CMAKE_SYSTEM_NAME Linux)

set(CMAKE_C_COMPILER ${QUILTAVO_LINUX_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILTAVO_LINUX_TRIPLET}-g++)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILTAVO_LINUX_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUILTAVO_QEMU qemu-${QUILTAVO_QEMU_ARCH})
if(QUILTAVO_QEMU)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILTAVO_QEMU} -L /usr/${QUILTAVO_LINUX_TRIPLET})
endif()
