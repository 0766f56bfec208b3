@echo off
rem Takes the Zorvex strategy out of a host again:
rem
rem     uninstall HOSTFOLDER
rem
rem puts back the page that install saved, byte for byte, then deletes both modules and the saved
rem copy. With no saved copy it changes nothing. INSTALL.txt says more.
setlocal
set "ZX_HERE=%~dp0"
rem Started from Explorer, with no folder: say how, and keep the window open to be read.
if not "%~1"=="" goto start
echo usage: uninstall HOSTFOLDER  (in a Command Prompt in this folder; see INSTALL.txt)
pause
exit /b 2

:start
set "ZX_SET=%TEMP%\zorvex-uninstall-%RANDOM%%RANDOM%.cmd"
"%ZX_HERE%zorvex-setup.exe" inspect-uninstall "%ZX_SET%" %*
if errorlevel 1 goto refused
call "%ZX_SET%"
del "%ZX_SET%"
if not "%ZX_SAVED_BEFORE%"=="1" goto no_saved_copy

rem The page first: until it is back, the saved copy stays.
call :copy "%ZX_PAGE%\index.html.before-zorvex" "%ZX_PAGE%\index.html"
if errorlevel 1 goto failed
call :copy "%ZX_PAGE%\scripts.js.before-zorvex" "%ZX_PAGE%\scripts.js"
if errorlevel 1 goto failed
rem del reports a failure but does not set an exit status: what is left tells.
for %%F in (Zorvex.cp312-win_amd64.pyd Add_strategy_Zorvex.cp312-win_amd64.pyd index.html.before-zorvex scripts.js.before-zorvex) do if exist "%ZX_PAGE%\%%F" del "%ZX_PAGE%\%%F"
for %%F in (Zorvex.cp312-win_amd64.pyd Add_strategy_Zorvex.cp312-win_amd64.pyd index.html.before-zorvex scripts.js.before-zorvex) do if exist "%ZX_PAGE%\%%F" goto failed
set "ZX_LINE=uninstall: done: index.html and scripts.js in %ZX_PAGE% are back as they were before the install; both modules and the saved copy deleted"
call :say
exit /b 0

:no_saved_copy
set "ZX_LINE=uninstall: nothing changed: %ZX_PAGE% has no saved page (index.html.before-zorvex, scripts.js.before-zorvex), either the strategy was never installed there or the page held it before the install; to take it out, put back index.html and scripts.js from the host's own files, then delete Zorvex.cp312-win_amd64.pyd and Add_strategy_Zorvex.cp312-win_amd64.pyd there"
call :say
exit /b 1

:say
rem Prints ZX_LINE as it stands: & ( ) in a folder's name are text here, not commands.
setlocal enabledelayedexpansion
echo !ZX_LINE!
endlocal
exit /b 0

:copy
rem Copies %1 to %2 with copy's own exit status (cmd may leave an earlier one after a success).
ver >nul
copy /y %1 %2 >nul
exit /b %errorlevel%

:refused
if exist "%ZX_SET%" del "%ZX_SET%"
exit /b 1

:failed
set "ZX_LINE=uninstall: stopped: a step in %ZX_PAGE% failed (see the line above); the saved copy is kept, run uninstall again once that is mended"
call :say
exit /b 1
