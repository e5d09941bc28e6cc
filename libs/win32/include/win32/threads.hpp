// Naming the calling thread.
#pragma once

#include "win32/types.hpp"

// The pseudo-handle of the calling thread, as on Windows.
HANDLE GetCurrentThread();
// Names a thread; on Linux only the calling thread's pseudo-handle is accepted and the name is
// cut to the 15 bytes the kernel keeps. S_OK, or E_INVALIDARG for another handle.
HRESULT SetThreadDescription(HANDLE hThread, PCWSTR lpThreadDescription);
