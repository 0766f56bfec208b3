@echo off
rem Installs the Zorvex strategy into a host, or upgrades it there:
rem
rem     install HOSTFOLDER [--python PATH]
rem
rem HOSTFOLDER holds the host's page (index.html, scripts.js), itself or in its _internal folder;
rem PATH is the python.exe of a host run by CPython 3.12. INSTALL.txt says what each step does.
rem zorvex-setup.exe, beside this file, does the checks that cmd cannot do; this file does the
rem copying, so that every change is one command that can be read here.
setlocal
set "ZX_HERE=%~dp0"
rem Started from Explorer, with no folder: say how, and keep the window open to be read.
if not "%~1"=="" goto start
echo usage: install HOSTFOLDER [--python PATH]  (in a Command Prompt in this folder; see INSTALL.txt)
pause
exit /b 2

:start
set "ZX_SET=%TEMP%\zorvex-install-%RANDOM%%RANDOM%.cmd"
"%ZX_HERE%zorvex-setup.exe" inspect-install "%ZX_SET%" %*
if errorlevel 1 goto refused
call "%ZX_SET%"
del "%ZX_SET%"

rem The original page is saved once and never replaced.
if not "%ZX_SAVE%"=="1" goto modules
if exist "%ZX_PAGE%\index.html.before-zorvex" goto save_js
call :copy "%ZX_PAGE%\index.html" "%ZX_PAGE%\index.html.before-zorvex"
if errorlevel 1 goto failed
:save_js
if exist "%ZX_PAGE%\scripts.js.before-zorvex" goto modules
call :copy "%ZX_PAGE%\scripts.js" "%ZX_PAGE%\scripts.js.before-zorvex"
if errorlevel 1 goto failed

:modules
call :copy "%ZX_HERE%Zorvex.cp312-win_amd64.pyd" "%ZX_PAGE%"
if errorlevel 1 goto failed
call :copy "%ZX_HERE%Add_strategy_Zorvex.cp312-win_amd64.pyd" "%ZX_PAGE%"
if errorlevel 1 goto failed
set "ZX_DONE=both modules copied to %ZX_PAGE%"

if not "%ZX_PIP%"=="1" goto register
set "ZX_LINE=install: the packages Zorvex needs, into %ZX_PYTHON% with pip ..."
call :say
"%ZX_PYTHON%" -B -m pip install --disable-pip-version-check --no-cache-dir --no-warn-script-location -q -r "%ZX_HERE%requirements.txt"
if errorlevel 1 goto pip_failed
set "ZX_DONE=%ZX_DONE%, the packages it needs installed by pip"

:register
rem Imported from the page's folder, the installer registers the page there.
if "%ZX_PYTHON%"=="" goto next_start
pushd "%ZX_PAGE%"
"%ZX_PYTHON%" -E -s -B -c "import Add_strategy_Zorvex"
popd
"%ZX_HERE%zorvex-setup.exe" registered "%ZX_PAGE%"
if errorlevel 1 goto not_registered
set "ZX_DONE=%ZX_DONE%, the page registered"
goto saved

:next_start
set "ZX_DONE=%ZX_DONE%; the host's next start registers the page"

:saved
if "%ZX_PATCHED%"=="1" goto patched
if "%ZX_SAVED_BEFORE%"=="1" goto kept
set "ZX_LINE=install: done: %ZX_DONE%; the original page is saved as %ZX_PAGE%\index.html.before-zorvex and scripts.js.before-zorvex"
call :say
exit /b 0

:kept
set "ZX_LINE=install: done: %ZX_DONE%; the original page stays saved as %ZX_PAGE%\index.html.before-zorvex and scripts.js.before-zorvex (from the first install, never replaced)"
call :say
exit /b 0

:patched
set "ZX_LINE=install: done: %ZX_DONE%; no original saved: the page already held the strategy before this install (uninstall will say how to take it out)"
call :say
exit /b 0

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
set "ZX_LINE=install: stopped: a copy into %ZX_PAGE% failed (see the line above); the saved page, if any, is untouched"
call :say
exit /b 1

:pip_failed
set "ZX_LINE=install: stopped: pip could not install what Zorvex needs into %ZX_PYTHON% (see above); the modules are copied, the page is not registered"
call :say
exit /b 1

:not_registered
set "ZX_LINE=install: stopped: the modules are copied, but the page in %ZX_PAGE% is not registered (see the installer's lines above)"
call :say
exit /b 1
