# Checks what quiltavo.exe imports: wsprintfA from USER32, and no DLL of the
# compiler's runtime, so the .exe runs on a plain Windows machine alone.
#   cmake -DOBJDUMP=... -DEXE=... -P check_windows_imports.cmake
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" dlls "${dump}")
message(STATUS "${EXE} imports: ${dlls}")
if(NOT dump MATCHES "DLL Name: USER32\\.dll\n[^D]*[0-9a-f]+[ \t]+[0-9]+[ \t]+wsprintfA")
  message(FATAL_ERROR "wsprintfA is not imported from USER32.dll")
endif()
foreach(dll IN LISTS dlls)
  if(dll MATCHES "libgcc|libstdc|libwinpthread|mingw")
    message(FATAL_ERROR "the compiler's runtime is not linked in: ${dll}")
  endif()
endforeach()
