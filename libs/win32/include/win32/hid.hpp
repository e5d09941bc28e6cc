// Opening an input device by its raw-input device path and reading its HID product string.
#pragma once

#include "win32/types.hpp"

// Opens only the paths of present input devices (compared case-insensitively, ASCII); any other
// path gives INVALID_HANDLE_VALUE with ERROR_FILE_NOT_FOUND. Access, sharing and flags are not
// checked; dwCreationDisposition must be OPEN_EXISTING (ERROR_INVALID_PARAMETER otherwise).
HANDLE CreateFileW(LPCWSTR lpFileName, DWORD dwDesiredAccess, DWORD dwShareMode,
                   LPSECURITY_ATTRIBUTES lpSecurityAttributes, DWORD dwCreationDisposition,
                   DWORD dwFlagsAndAttributes, HANDLE hTemplateFile);
// Copies the product string (UTF-16) into Buffer, with a terminating NUL when it fits; a string
// longer than the buffer fills it without one. FALSE with ERROR_GEN_FAILURE when the device has no
// product string, ERROR_DEVICE_NOT_CONNECTED once it was unplugged, ERROR_INVALID_HANDLE for a
// handle that is no open device.
BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength);
// Closes a device or a waitable timer; ERROR_INVALID_HANDLE for anything else.
BOOL CloseHandle(HANDLE hObject);
