// Window classes and message-only windows: creation, destruction, the window procedure's default
// and the GWLP_USERDATA slot.
#include <algorithm>
#include <map>
#include <string>
#include <utility>

#include "failure_injection.hpp"
#include "input_waiters.hpp"
#include "layer.hpp"
#include "library_names.hpp"
#include "messages_internal.hpp"
#include "utf16.hpp"
#include "win32/errors.hpp"
#include "win32/messages.hpp"

namespace win32::detail {
namespace {

// What GetModuleHandleW(nullptr) gives: a fixed value standing for the program's own image.
const HINSTANCE kProgramModule = reinterpret_cast<HINSTANCE>(static_cast<UINT_PTR>(0x140000000));
// Handles are never reused in a process, so a stale handle never reaches a newer window.
constexpr UINT_PTR kFirstWindowHandle = 0x10010;
constexpr UINT_PTR kWindowHandleStep = 2;
constexpr ATOM kFirstClassAtom = 0xC000;

struct WindowClass {
  WNDPROC procedure = nullptr;
  HINSTANCE instance = nullptr;
  ATOM atom = 0;
  std::size_t windows = 0;
};

struct Window {
  std::u16string class_key;
  WNDPROC procedure = nullptr;
  LONG_PTR user_data = 0;
  ThreadRecord* owner = nullptr;
  bool destroying = false;
};

// Guarded by the layer mutex.
struct Registry {
  std::map<std::u16string, WindowClass> classes;
  std::map<HWND, Window> windows;
  UINT_PTR next_window = kFirstWindowHandle;
  ATOM next_atom = kFirstClassAtom;
};

Registry& registry() {
  static Registry instance;
  return instance;
}

// Window class names compare without regard to ASCII case.
std::u16string class_key(LPCWSTR name) {
  std::u16string key(name);
  std::transform(key.begin(), key.end(), key.begin(),
                 [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; });
  return key;
}

Window* find_window(HWND handle) {
  auto& windows = registry().windows;
  auto it = windows.find(handle);
  return it == windows.end() ? nullptr : &it->second;
}

// The window's GWLP_USERDATA, or null with the last error set. Layer mutex held.
LONG_PTR* user_data_slot(HWND handle, int index) {
  Window* window = find_window(handle);
  if (window == nullptr) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  if (index != GWLP_USERDATA) {
    SetLastError(ERROR_INVALID_INDEX);
    return nullptr;
  }
  return &window->user_data;
}

void erase_window(HWND handle) {
  Registry& all = registry();
  auto it = all.windows.find(handle);
  if (it == all.windows.end()) return;
  auto cls = all.classes.find(it->second.class_key);
  if (cls != all.classes.end()) --cls->second.windows;
  all.windows.erase(it);
}

}  // namespace

bool is_window(const Lock&, HWND window) {
  return find_window(window) != nullptr;
}

const ThreadRecord* window_owner(const Lock&, HWND window) {
  const Window* found = find_window(window);
  return found == nullptr ? nullptr : found->owner;
}

bool post_to_window(const Lock&, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                    DWORD time) {
  Window* target = find_window(window);
  if (target == nullptr) return false;
  target->owner->queue.push_back(MSG{window, message, wparam, lparam, time, POINT{0, 0}, 0});
  release(*target->owner);
  return true;
}

void forget_thread_windows(const Lock& lock, ThreadRecord& thread) {
  std::vector<HWND> owned;
  for (auto& [handle, window] : registry().windows) {
    if (window.owner == &thread) owned.push_back(handle);
  }
  for (HWND handle : owned) erase_window(handle);
  review_input_waiter(lock);
}

void clear_windows(const Lock& lock) {
  Registry& all = registry();
  all.windows.clear();
  all.classes.clear();
  review_input_waiter(lock);
}

}  // namespace win32::detail

using win32::detail::Lock;
using win32::detail::registry;

HMODULE GetModuleHandleW(LPCWSTR lpModuleName) {
  if (win32::detail::injected_failure("GetModuleHandleW")) return nullptr;
  if (lpModuleName == nullptr) return win32::detail::kProgramModule;
  HMODULE loaded = win32::detail::loaded_module(win32::detail::to_utf8(lpModuleName));
  if (loaded == nullptr) SetLastError(ERROR_MOD_NOT_FOUND);
  return loaded;
}

ATOM RegisterClassW(const WNDCLASSW* lpWndClass) {
  if (win32::detail::injected_failure("RegisterClassW")) return 0;
  if (lpWndClass == nullptr || lpWndClass->lpszClassName == nullptr ||
      lpWndClass->lpfnWndProc == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Lock lock(win32::detail::layer_mutex());
  auto& all = registry();
  auto key = win32::detail::class_key(lpWndClass->lpszClassName);
  if (all.classes.contains(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  const ATOM atom = all.next_atom++;
  all.classes.emplace(std::move(key), win32::detail::WindowClass{lpWndClass->lpfnWndProc,
                                                                 lpWndClass->hInstance, atom, 0});
  return atom;
}

BOOL UnregisterClassW(LPCWSTR lpClassName, HINSTANCE) {
  if (win32::detail::injected_failure("UnregisterClassW")) return FALSE;
  if (lpClassName == nullptr) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  Lock lock(win32::detail::layer_mutex());
  auto& classes = registry().classes;
  auto it = classes.find(win32::detail::class_key(lpClassName));
  if (it == classes.end()) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  if (it->second.windows > 0) {
    SetLastError(ERROR_CLASS_HAS_WINDOWS);
    return FALSE;
  }
  classes.erase(it);
  return TRUE;
}

HWND CreateWindowExW(DWORD dwExStyle, LPCWSTR lpClassName, LPCWSTR lpWindowName, DWORD dwStyle,
                     int X, int Y, int nWidth, int nHeight, HWND hWndParent, HMENU hMenu,
                     HINSTANCE hInstance, LPVOID lpParam) {
  if (win32::detail::injected_failure("CreateWindowExW")) return nullptr;
  if (lpClassName == nullptr) {
    SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
    return nullptr;
  }
  HWND handle = nullptr;
  WNDPROC procedure = nullptr;
  {
    Lock lock(win32::detail::layer_mutex());
    auto& all = registry();
    auto key = win32::detail::class_key(lpClassName);
    auto cls = all.classes.find(key);
    if (cls == all.classes.end()) {
      SetLastError(ERROR_CANNOT_FIND_WND_CLASS);
      return nullptr;
    }
    procedure = cls->second.procedure;
    ++cls->second.windows;
    handle = reinterpret_cast<HWND>(all.next_window);
    all.next_window += win32::detail::kWindowHandleStep;
    all.windows.emplace(handle, win32::detail::Window{std::move(key), procedure, 0,
                                                      &win32::detail::this_layer_thread(lock)});
  }
  // The procedure runs without the layer mutex: it may call back into the layer.
  CREATESTRUCTW create{lpParam, hInstance, hMenu,         hWndParent,   nHeight,     nWidth,
                       Y,       X,         LONG(dwStyle), lpWindowName, lpClassName, dwExStyle};
  if (procedure(handle, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&create)) == FALSE) {
    Lock lock(win32::detail::layer_mutex());
    win32::detail::erase_window(handle);
    return nullptr;
  }
  if (procedure(handle, WM_CREATE, 0, reinterpret_cast<LPARAM>(&create)) == -1) {
    DestroyWindow(handle);
    return nullptr;
  }
  return handle;
}

BOOL DestroyWindow(HWND hWnd) {
  if (win32::detail::injected_failure("DestroyWindow")) return FALSE;
  WNDPROC procedure = nullptr;
  {
    Lock lock(win32::detail::layer_mutex());
    win32::detail::Window* window = win32::detail::find_window(hWnd);
    if (window == nullptr) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
    if (window->owner != &win32::detail::this_thread(lock)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    if (window->destroying) return TRUE;
    window->destroying = true;
    procedure = window->procedure;
  }
  procedure(hWnd, WM_DESTROY, 0, 0);
  procedure(hWnd, WM_NCDESTROY, 0, 0);
  Lock lock(win32::detail::layer_mutex());
  win32::detail::erase_window(hWnd);
  win32::detail::review_input_waiter(lock);
  return TRUE;
}

LRESULT DefWindowProcW(HWND hWnd, UINT Msg, WPARAM, LPARAM) {
  switch (Msg) {
    case WM_CLOSE:
      DestroyWindow(hWnd);
      return 0;
    case WM_NCCREATE:
      return TRUE;
    default:
      return 0;
  }
}

LONG_PTR SetWindowLongPtrW(HWND hWnd, int nIndex, LONG_PTR dwNewLong) {
  if (win32::detail::injected_failure("SetWindowLongPtrW")) return 0;
  Lock lock(win32::detail::layer_mutex());
  LONG_PTR* slot = win32::detail::user_data_slot(hWnd, nIndex);
  return slot == nullptr ? 0 : std::exchange(*slot, dwNewLong);
}

LONG_PTR GetWindowLongPtrW(HWND hWnd, int nIndex) {
  if (win32::detail::injected_failure("GetWindowLongPtrW")) return 0;
  Lock lock(win32::detail::layer_mutex());
  LONG_PTR* slot = win32::detail::user_data_slot(hWnd, nIndex);
  return slot == nullptr ? 0 : *slot;
}

// Used by DispatchMessageW: the procedure of a window of the calling thread.
namespace win32::detail {
WNDPROC procedure_for_dispatch(HWND handle, DWORD& error) {
  Lock lock(layer_mutex());
  Window* window = find_window(handle);
  if (window == nullptr) {
    error = ERROR_INVALID_WINDOW_HANDLE;
    return nullptr;
  }
  if (window->owner != &this_thread(lock)) {
    error = ERROR_ACCESS_DENIED;
    return nullptr;
  }
  return window->procedure;
}
}  // namespace win32::detail
