@echo off
rem Runs the quiltavo.exe beside this file with the given arguments and shows
rem its output. Sets ERRORLEVEL 0 only when the tool exited with status 0, its
rem output ends with the line "done" and holds no location line
rem ("quiltavo:NNN"), and every record file (EX00.KMV to EX62.KMV) in the
rem current folder was announced by this run; names the others on standard
rem error.
setlocal
set "tool=%~dp0quiltavo.exe"
rem The output goes to a folder of its own: mkdir fails on a name in use.
set "tries=0"
:name
set /a tries+=1
set "dir=%TEMP%\quiltavo-%RANDOM%%RANDOM%"
mkdir "%dir%" 2> nul
if not errorlevel 1 goto run
if %tries% lss 100 goto name
>&2 echo quiltavo-checked: cannot make a folder in %TEMP%
exit /b 1
:run
set "out=%dir%\output.txt"
"%tool%" %* > "%out%"
set "status=%ERRORLEVEL%"
type "%out%"
set "last="
for /f "usebackq delims=" %%L in ("%out%") do set "last=%%L"
rem A location line starts with "quiltavo:" and a digit; "quiltavo:" elsewhere
rem in a line is none.
set "found=1"
for /f "usebackq delims=" %%L in ("%out%") do (
  set "line=%%L"
  call :location
)
set "stray=0"
for %%A in (0 1 2 3 4 5) do for %%B in (0 1 2 3 4 5 6 7 8 9) do (
  if exist EX%%A%%B.KMV call :announced EX%%A%%B.KMV
)
for %%B in (0 1 2) do if exist EX6%%B.KMV call :announced EX6%%B.KMV
rmdir /s /q "%dir%"
if not "%status%"=="0" exit /b 1
if "%found%"=="0" exit /b 1
if not "%last%"=="done" exit /b 1
if not "%stray%"=="0" exit /b 1
exit /b 0
rem Whether the line read is a location line: found is then 0.
:location
if not "%line:~0,9%"=="quiltavo:" goto :eof
set "next=%line:~9,1%"
for %%D in (0 1 2 3 4 5 6 7 8 9) do if "%next%"=="%%D" set "found=0"
goto :eof
rem A record file here that the run did not announce is left from another;
rem a folder of the name is none.
:announced
if exist "%1\*" goto :eof
find " ex file=%1" "%out%" > nul
if not errorlevel 1 goto :eof
>&2 echo quiltavo-checked: %1 is not from this run
set "stray=1"
goto :eof
