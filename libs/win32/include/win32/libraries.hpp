// Loading shared libraries at run time.
#pragma once

#include "win32/types.hpp"

// dlopen (RTLD_NOW | RTLD_LOCAL). A bare name (no '/' or '\\') maps to lib<name>.so, found on
// the usual library search path; a trailing ".dll" is dropped first ("x.dll" is libx.so). A
// name with a path is opened as it stands. hFile must be null and dwFlags 0
// (ERROR_INVALID_PARAMETER). Failure: ERROR_MOD_NOT_FOUND, or ERROR_BAD_EXE_FORMAT when a file
// with a path exists but is no loadable library.
HMODULE LoadLibraryExW(LPCWSTR lpLibFileName, HANDLE hFile, DWORD dwFlags);
// dlsym by name (ordinals are not provided); ERROR_PROC_NOT_FOUND when missing,
// ERROR_INVALID_HANDLE for a module this layer did not load. FARPROC is INT_PTR (*)() as on
// Windows: cast it to the entry point's type through void (*)(), which -Wcast-function-type
// accepts on both systems.
FARPROC GetProcAddress(HMODULE hModule, LPCSTR lpProcName);
// dlclose; ERROR_INVALID_HANDLE for a module this layer did not load (or already freed as often
// as it was loaded).
BOOL FreeLibrary(HMODULE hLibModule);
// Keeps the calling thread's mode (there are no error dialogs on Linux to suppress).
// ERROR_INVALID_PARAMETER for bits other than SEM_FAILCRITICALERRORS, SEM_NOGPFAULTERRORBOX and
// SEM_NOOPENFILEERRORBOX.
BOOL SetThreadErrorMode(DWORD dwNewMode, LPDWORD lpOldMode);
