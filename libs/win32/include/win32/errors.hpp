// The calling thread's last error code and the system's message texts.
#pragma once

#include "win32/types.hpp"

// Per thread, as on Windows. Functions of the layer set it when they fail and leave it alone when
// they succeed (unless their documentation says otherwise).
DWORD GetLastError();
void SetLastError(DWORD dwErrCode);

// Only the system-message form is provided: dwFlags must be
// FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, lpSource and Arguments are ignored,
// the caller passes its own buffer (FORMAT_MESSAGE_ALLOCATE_BUFFER is refused with
// ERROR_INVALID_PARAMETER). Every code the layer sets has its English text, which ends in ".\r\n"
// as on Windows; the result is the number of WCHARs stored without the terminating NUL. An
// unknown code gives 0 with ERROR_MR_MID_NOT_FOUND, a buffer too small for the text and its NUL
// 0 with ERROR_INSUFFICIENT_BUFFER.
DWORD FormatMessageW(DWORD dwFlags, LPCVOID lpSource, DWORD dwMessageId, DWORD dwLanguageId,
                     LPWSTR lpBuffer, DWORD nSize, va_list* Arguments);
