// Window classes, message-only windows and the per-thread message queues.
//
// Every thread that calls into these functions gets its own queue. A window belongs to the thread
// that created it; its procedure runs only on that thread (from CreateWindowExW, DestroyWindow and
// DispatchMessageW). On Linux no window ever has the focus: every window behaves as a message-only
// window, whatever its parent.
#pragma once

#include "win32/types.hpp"

// The program itself for a null name; any other name is looked up among loaded libraries
// (ERROR_MOD_NOT_FOUND if it is not loaded).
HMODULE GetModuleHandleW(LPCWSTR lpModuleName);

// Class names compare case-insensitively (ASCII) and are process-wide. Fails with
// ERROR_CLASS_ALREADY_EXISTS, or ERROR_INVALID_PARAMETER without a name or procedure.
ATOM RegisterClassW(const WNDCLASSW* lpWndClass);
// ERROR_CLASS_DOES_NOT_EXIST, or ERROR_CLASS_HAS_WINDOWS while a window of the class exists.
BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE hInstance);

// Sends WM_NCCREATE (FALSE from the procedure fails the creation) and WM_CREATE (-1 fails it,
// after WM_DESTROY and WM_NCDESTROY) with a CREATESTRUCTW before it returns, so the procedure sees
// messages before the caller could set GWLP_USERDATA. ERROR_CANNOT_FIND_WND_CLASS for an unknown
// class.
HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam);
// Sends WM_DESTROY, then WM_NCDESTROY; afterwards the handle is invalid. Only the owner thread
// may destroy a window (ERROR_ACCESS_DENIED otherwise); ERROR_INVALID_WINDOW_HANDLE for a handle
// that is no window. When a thread ends, its windows go without any message.
BOOL DestroyWindow(HWND hWnd);
// WM_CLOSE destroys the window; WM_NCCREATE answers TRUE; everything else 0.
LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
// Only GWLP_USERDATA (ERROR_INVALID_INDEX otherwise). The result is the previous value; a
// previous value of 0 gives 0 without touching the last error, as on Windows.
LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong);
LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex);

// Waits until a message for the calling thread is posted (hWnd and the range filter as on
// Windows). Posted messages come first, in posting order; WM_QUIT comes when PostQuitMessage was
// called and no other matching message waits, and makes the result 0. -1 on failure.
BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax);
// Nothing to translate on Linux: always FALSE.
BOOL TranslateMessage(const MSG* lpMsg);
// Calls the procedure of lpMsg->hwnd, which must belong to the calling thread; 0 for a thread
// message or a destroyed window (ERROR_INVALID_WINDOW_HANDLE).
LRESULT DispatchMessageW(const MSG* lpMsg);
// From any thread, to the queue of the window's thread (a null hWnd posts to the calling thread).
// The message's time is the tick count now. ERROR_INVALID_WINDOW_HANDLE for a dead window.
BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam);
void PostQuitMessage(int nExitCode);
// The time field (tick count in milliseconds, low 32 bits) of the message the calling thread
// retrieved last with GetMessageW.
LONG GetMessageTime();
