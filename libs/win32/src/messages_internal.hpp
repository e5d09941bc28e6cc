// What the rest of the layer needs from the window registry. Layer mutex held for each call.
#pragma once

#include "layer.hpp"

namespace win32::detail {

bool is_window(const Lock& lock, HWND window);
// The thread that owns the window; null if `window` is no window.
const ThreadRecord* window_owner(const Lock& lock, HWND window);
// Appends the message to the queue of the window's thread and wakes it; false if `window` is no
// window.
bool post_to_window(const Lock& lock, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                    DWORD time);
// The ending thread's windows go, without messages (their procedures may no longer be callable).
void forget_thread_windows(const Lock& lock, ThreadRecord& thread);
// The procedure of a window of the calling thread, for DispatchMessageW; null with `error` set
// for a handle that is no window or a window of another thread. Takes the layer mutex itself.
WNDPROC procedure_for_dispatch(HWND window, DWORD& error);
// Forgets every class and window (reset).
void clear_windows(const Lock& lock);

}  // namespace win32::detail
