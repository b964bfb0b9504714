# Cross-builds quiltavo.exe for 32-bit Windows (x86) with Debian's MinGW-w64
# (apt-get install g++-mingw-w64-i686).
set(QUILTAVO_MINGW_TRIPLET i686-w64-mingw32)
set(CMAKE_SYSTEM_PROCESSOR x86)
include(${CMAKE_CURRENT_LIST_DIR}/mingw-w64.cmake)
