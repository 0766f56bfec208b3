/* Configuration of python.org's 64-bit CPython 3.12 for Windows, as the interpreter's public
 * headers (Include/) consult it, for cross-compiling extension modules with GCC or clang against
 * the mingw-w64 headers. Include/ is the same on every platform; only this file differs.
 *
 * Every line states a fact of that build (an MSVC-built python312.dll on x86-64, LLP64), so that
 * what the headers declare matches what the interpreter DLL exports and expects. */
#ifndef ZORVEX_CROSS_PYCONFIG_H
#define ZORVEX_CROSS_PYCONFIG_H

#if defined(_MSC_VER)
#error "MSVC builds use the pyconfig.h installed with Python, not this one"
#endif
#if !defined(_WIN64) || !defined(__x86_64__)
#error "this configuration describes 64-bit x86 Windows only"
#endif

/* The platform. */
#define MS_WINDOWS
#define MS_WIN32
#define MS_WIN64
#define NT_THREADS
#define PLATFORM "win32"

/* The interpreter is a DLL (python312.dll): public functions and data are imported from it
 * with __declspec(dllimport), and PyMODINIT_FUNC is exported. A data symbol reached without
 * dllimport fails to link when auto-import is off, as it would with MSVC. */
#define Py_ENABLE_SHARED 1
#define MS_COREDLL 1
#define HAVE_DECLSPEC_DLL

/* A release build: never Py_DEBUG, whose object layout differs. */
#undef Py_DEBUG
#undef Py_REF_DEBUG
#undef Py_TRACE_REFS

/* Sizes and alignments of the LLP64 model: long is 32 bits, pointers and size_t 64. */
#define SIZEOF_SHORT 2
#define SIZEOF_INT 4
#define SIZEOF_LONG 4
#define SIZEOF_LONG_LONG 8
#define SIZEOF_FLOAT 4
#define SIZEOF_DOUBLE 8
#define SIZEOF_VOID_P 8
#define SIZEOF_SIZE_T 8
#define SIZEOF_UINTPTR_T 8
#define SIZEOF_TIME_T 8
#define SIZEOF_OFF_T 4
#define SIZEOF_FPOS_T 8
#define SIZEOF_HKEY 8
#define SIZEOF_WCHAR_T 2
#define SIZEOF__BOOL 1
#define SIZEOF_PID_T SIZEOF_INT
#define ALIGNOF_LONG 4
#define ALIGNOF_SIZE_T 8
#define LONG_BIT 32

/* wchar_t is UTF-16 on Windows. */
#define HAVE_USABLE_WCHAR_T

/* Numbers: IEEE 754 doubles, little-endian; 30-bit digits of ints (the default). */
#define DOUBLE_IS_LITTLE_ENDIAN_IEEE754 1
#undef WORDS_BIGENDIAN

/* Features of the interpreter that its headers look at. */
#define WITH_PYMALLOC 1
#define WITH_DOC_STRINGS 1
#define HAVE_DYNAMIC_LOADING
#define HAVE_LARGEFILE_SUPPORT

/* Headers of the C runtime that exist on Windows; the POSIX ones (unistd.h, sys/time.h,
 * sys/select.h, pthread.h) are left undefined, as in the interpreter's own build. */
#define HAVE_STDDEF_H 1
#define HAVE_STDLIB_H 1
#define HAVE_STRING_H 1
#define HAVE_WCHAR_H 1
#define HAVE_ERRNO_H 1
#define HAVE_SIGNAL_H 1
#define HAVE_FCNTL_H 1
#define HAVE_SYS_STAT_H 1
#define HAVE_SYS_TYPES_H 1
#define HAVE_IO_H 1
#define HAVE_PROCESS_H 1
#define HAVE_DIRECT_H 1
#define HAVE_CONIO_H 1

#endif /* ZORVEX_CROSS_PYCONFIG_H */
