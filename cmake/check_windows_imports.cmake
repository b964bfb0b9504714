# Checks what quiltavo.exe imports: KERNEL32, msvcrt and USER32 (for
# wsprintfA) and nothing else, so no DLL of the compiler's runtime is needed
# and the .exe runs on a plain Windows machine alone.
#   cmake -DOBJDUMP=... -DEXE=... -P check_windows_imports.cmake
# objdump -p lists each DLL's imports under its "DLL Name:" line, one a line,
# ending in the name; older binutils print "e6fa  958  wsprintfA", newer ones
# "0000e3d0  <none>  03bd  wsprintfA".
execute_process(COMMAND ${OBJDUMP} -p ${EXE} OUTPUT_VARIABLE dump RESULT_VARIABLE failed)
if(failed)
  message(FATAL_ERROR "${OBJDUMP} could not read ${EXE}")
endif()
string(REGEX MATCHALL "DLL Name: [^\n]+" lines "${dump}")
set(dlls "")
foreach(line IN LISTS lines)
  string(REGEX REPLACE "^DLL Name: ([^ \t\r]+).*" "\\1" dll "${line}")
  string(TOLOWER "${dll}" dll)
  list(APPEND dlls ${dll})
endforeach()
list(SORT dlls)
message(STATUS "${EXE} imports from: ${dlls}")
if(NOT dlls STREQUAL "kernel32.dll;msvcrt.dll;user32.dll")
  message(FATAL_ERROR "${EXE} imports from ${dlls}, not just KERNEL32, msvcrt and USER32")
endif()
# USER32's block runs from its "DLL Name:" line to the next blank line.
string(REGEX MATCH "DLL Name: [Uu][Ss][Ee][Rr]32\\.[Dd][Ll][Ll]\n([^\n]+\n)*" user32 "${dump}")
if(NOT user32 MATCHES "[ \t]wsprintfA\n")
  message(FATAL_ERROR "wsprintfA is not imported from USER32.dll:\n${user32}")
endif()
