// A receiver thread for the tests: a message-only window on a thread of its own, running the
// message loop as the capture engine does, and recording every message its procedure gets.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_windows.h"

namespace win32_tests {

struct Seen {
  UINT message = 0;
  WPARAM wparam = 0;
  LPARAM lparam = 0;
  LONG time = 0;         // GetMessageTime while handling it
  LONGLONG counter = 0;  // QueryPerformanceCounter while handling it
  UINT data_result = 0;  // WM_INPUT: GetRawInputData(RID_INPUT) into 48 bytes
  RAWINPUT data{};       // WM_INPUT: what that read gave

  bool operator==(const Seen& other) const {
    return message == other.message && wparam == other.wparam && lparam == other.lparam &&
           time == other.time && counter == other.counter && data_result == other.data_result;
  }
};

class Receiver {
 public:
  // `setup` runs on the receiver thread once the window exists and its user data is set, before
  // the loop (e.g. to register for raw input).
  explicit Receiver(std::function<void(HWND)> setup = {}) : class_name_(next_class_name()) {
    std::promise<HWND> ready;
    auto started = ready.get_future();
    thread_ = std::thread([this, setup = std::move(setup), &ready] { run(setup, ready); });
    window_ = started.get();
    thread_id_ = thread_.get_id();
  }

  ~Receiver() { stop(); }
  Receiver(const Receiver&) = delete;
  Receiver& operator=(const Receiver&) = delete;

  HWND window() const { return window_; }
  std::thread::id thread_id() const { return thread_id_; }

  // WM_CLOSE as the engine's shutdown posts it, then the join.
  void stop() {
    if (!thread_.joinable()) return;
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

  std::vector<Seen> seen() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }

  std::vector<Seen> seen(UINT message) const {
    std::vector<Seen> matching;
    for (const Seen& s : seen()) {
      if (s.message == message) matching.push_back(s);
    }
    return matching;
  }

  BOOL loop_result() const { return loop_result_; }
  WPARAM quit_code() const { return quit_code_; }

 private:
  static std::u16string next_class_name() {
    static std::atomic<int> counter{0};
    std::u16string name = u"tovrin-test-receiver-";
    for (char c : std::to_string(counter++)) name += static_cast<char16_t>(c);
    return name;
  }

  void run(const std::function<void(HWND)>& setup, std::promise<HWND>& ready) {
    HINSTANCE instance = GetModuleHandleW(nullptr);
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = &Receiver::procedure;
    window_class.hInstance = instance;
    window_class.lpszClassName = class_name_.c_str();
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, class_name_.c_str(), class_name_.c_str(), 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, instance, nullptr);
    SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    if (setup) setup(window);
    ready.set_value(window);
    MSG message{};
    BOOL result = 0;
    while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
    loop_result_ = result;
    quit_code_ = message.wParam;
    if (result < 0) DestroyWindow(window);
    UnregisterClassW(class_name_.c_str(), instance);
  }

  static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<Receiver*>(GetWindowLongPtrW(window, GWLP_USERDATA));
    if (self == nullptr) return DefWindowProcW(window, message, wparam, lparam);
    Seen seen{message, wparam, lparam, GetMessageTime()};
    LARGE_INTEGER counter{};
    QueryPerformanceCounter(&counter);
    seen.counter = counter.QuadPart;
    if (message == WM_INPUT) {
      UINT size = sizeof seen.data;
      seen.data_result = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, &seen.data,
                                         &size, sizeof(RAWINPUTHEADER));
    }
    {
      std::lock_guard lock(self->mutex_);
      self->seen_.push_back(seen);
    }
    if (message == WM_DESTROY) {
      PostQuitMessage(0);
      return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
  }

  std::u16string class_name_;
  std::thread thread_;
  HWND window_ = nullptr;
  std::thread::id thread_id_;
  mutable std::mutex mutex_;
  std::vector<Seen> seen_;
  std::atomic<BOOL> loop_result_{0};
  std::atomic<WPARAM> quit_code_{0};
};

// Registers the window for keyboard and mouse input with `flags`, as the capture engine does.
inline BOOL register_keyboard_and_mouse(HWND window, DWORD flags) {
  const std::array<RAWINPUTDEVICE, 2> entries{
      {{0x01, 0x06, flags, window}, {0x01, 0x02, flags, window}}};
  return RegisterRawInputDevices(entries.data(), entries.size(), sizeof(RAWINPUTDEVICE));
}

}  // namespace win32_tests
