# Link check for 64-bit Windows with Debian's mingw-w64 GCC. Auto-import and runtime pseudo
# relocations are off, so a C-API data symbol used without __declspec(dllimport) fails to link,
# as it does with MSVC. The C++ runtime is linked statically. Never shipped.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR AMD64)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_MODULE_LINKER_FLAGS_INIT "-static -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "-static -Wl,--disable-auto-import,--disable-runtime-pseudo-reloc")
