# What the two MinGW-w64 toolchain files share; each sets the target triplet
# and processor, then includes this. Programs built with them run here under
# Wine (apt-get install wine; for 32-bit programs also wine32, see README).
set(CMAKE_SYSTEM_NAME Windows)

set(CMAKE_C_COMPILER ${QUILTAVO_MINGW_TRIPLET}-gcc)
set(CMAKE_CXX_COMPILER ${QUILTAVO_MINGW_TRIPLET}-g++)
set(CMAKE_RC_COMPILER ${QUILTAVO_MINGW_TRIPLET}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${QUILTAVO_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QUILTAVO_WINE NAMES wine wine64)
if(QUILTAVO_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QUILTAVO_WINE})
endif()
