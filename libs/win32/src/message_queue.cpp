// The per-thread message queues: posting, retrieving and dispatching messages.
#include <string_view>

#include "failure_injection.hpp"
#include "input_waiters.hpp"
#include "layer.hpp"
#include "messages_internal.hpp"
#include "raw_input_internal.hpp"
#include "virtual_clock.hpp"
#include "win32/errors.hpp"
#include "win32/messages.hpp"

namespace {

using win32::detail::Lock;

DWORD message_time_now() {
  return static_cast<DWORD>(win32::detail::tick_ms());
}

}  // namespace

BOOL GetMessageW(LPMSG lpMsg, HWND hWnd, UINT wMsgFilterMin, UINT wMsgFilterMax) {
  if (lpMsg == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (win32::detail::injected_failure("GetMessageW")) return -1;
  Lock lock(win32::detail::layer_mutex());
  win32::detail::ThreadRecord& thread = win32::detail::this_layer_thread(lock);
  if (thread.current_input != nullptr) {
    win32::detail::release_input(lock, thread.current_input);
    thread.current_input = nullptr;
  }
  const bool any_message = wMsgFilterMin == 0 && wMsgFilterMax == 0;
  auto matches = [&](const MSG& message) {
    return (hWnd == nullptr || message.hwnd == hWnd) &&
           (any_message || (message.message >= wMsgFilterMin && message.message <= wMsgFilterMax));
  };
  auto& queue = thread.queue;
  while (true) {
    std::size_t found = 0;
    auto ready = [&] {
      found = 0;
      while (found < queue.size() && !matches(queue[found])) ++found;
      return found < queue.size() || thread.quit_posted ||
             win32::detail::failure_armed("GetMessageW");
    };
    // A thread that receives input waits reading the input driver itself, when it may, so that
    // its WM_INPUT needs no other thread to wake it; otherwise it blocks until released.
    while (!ready()) {
      if (win32::detail::wait_reading_input(lock, thread)) continue;
      win32::detail::block(lock, thread, win32::detail::kGetMessageWait, [&] {
        return ready() || win32::detail::may_wait_reading_input(lock, thread);
      });
    }
    if (win32::detail::failure_armed("GetMessageW")) {
      if (win32::detail::injected_failure("GetMessageW")) return -1;
      continue;
    }
    if (found < queue.size()) {
      *lpMsg = queue.take(found);
      if (lpMsg->message == WM_INPUT) {
        thread.current_input = reinterpret_cast<HRAWINPUT>(lpMsg->lParam);
      }
    } else {
      // WM_QUIT comes only once nothing else waits, as on Windows.
      thread.quit_posted = false;
      *lpMsg =
          MSG{nullptr,     WM_QUIT, static_cast<WPARAM>(thread.quit_code), 0, message_time_now(),
              POINT{0, 0}, 0};
    }
    thread.message_time = static_cast<LONG>(lpMsg->time);
    return lpMsg->message == WM_QUIT ? 0 : TRUE;
  }
}

BOOL TranslateMessage(const MSG*) {
  return FALSE;
}

LRESULT DispatchMessageW(const MSG* lpMsg) {
  if (win32::detail::injected_failure("DispatchMessageW")) return 0;
  if (lpMsg == nullptr || lpMsg->hwnd == nullptr) return 0;
  DWORD error = ERROR_SUCCESS;
  WNDPROC procedure = win32::detail::procedure_for_dispatch(lpMsg->hwnd, error);
  if (procedure == nullptr) {
    SetLastError(error);
    return 0;
  }
  return procedure(lpMsg->hwnd, lpMsg->message, lpMsg->wParam, lpMsg->lParam);
}

BOOL PostMessageW(HWND hWnd, UINT Msg, WPARAM wParam, LPARAM lParam) {
  if (win32::detail::injected_failure("PostMessageW")) return FALSE;
  Lock lock(win32::detail::layer_mutex());
  if (hWnd == nullptr) {
    win32::detail::this_thread(lock).queue.push_back(
        MSG{nullptr, Msg, wParam, lParam, message_time_now(), POINT{0, 0}, 0});
    return TRUE;
  }
  if (!win32::detail::post_to_window(lock, hWnd, Msg, wParam, lParam, message_time_now())) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

void PostQuitMessage(int nExitCode) {
  Lock lock(win32::detail::layer_mutex());
  win32::detail::ThreadRecord& thread = win32::detail::this_layer_thread(lock);
  thread.quit_posted = true;
  thread.quit_code = nExitCode;
}

LONG GetMessageTime() {
  Lock lock(win32::detail::layer_mutex());
  return win32::detail::this_thread(lock).message_time;
}
