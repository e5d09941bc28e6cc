#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <vector>

#include "capture/device_names.hpp"
#include "capture/receiver_probe.hpp"
#include "receiver.hpp"

namespace capture {

namespace {

constexpr char kThreadName[] = "tovrin-raw-input";
constexpr std::string_view kLostConnection = "Input receiver lost its connection. Restart tovrin.";

constexpr USHORT kUsagePageGeneric = 0x01;
constexpr USHORT kUsageMouse = 0x02;
constexpr USHORT kUsageKeyboard = 0x06;

// A RAWINPUTHEADER followed by the largest device part the receiver reads (a mouse record).
constexpr UINT kRawBufferSize = 48;
constexpr UINT kKeyboardRecordSize = 40;
constexpr UINT kMouseRecordSize = 48;
constexpr UINT kReadFailed = static_cast<UINT>(-1);

std::vector<WCHAR> wide_ascii(std::string_view text) {
  std::vector<WCHAR> out(text.begin(), text.end());
  out.push_back(0);
  return out;
}

std::array<RAWINPUTDEVICE, 2> registrations(DWORD flags, HWND target) {
  return {{{kUsagePageGeneric, kUsageKeyboard, flags, target},
           {kUsagePageGeneric, kUsageMouse, flags, target}}};
}

std::atomic<ReceiverProbe> g_probe{nullptr};

std::uint64_t steady_ns() {
  return static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch() /
                                    std::chrono::nanoseconds(1));
}

void count_read_error(ReceiverContext& context) {
  if (auto s = context.state->lock()) (*s)->event_recorder.count_read_error();
}

struct Change {
  Control control;
  bool pressed;
};

void handle_input(ReceiverContext& context, LPARAM lparam) {
  const std::uint64_t t = context.now_us();
  const ReceiverProbe probe = g_probe.load(std::memory_order_relaxed);
  const std::uint64_t began = probe ? steady_ns() : 0;

  alignas(8) std::array<unsigned char, kRawBufferSize> buffer{};
  UINT size = kRawBufferSize;
  const UINT r = GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, buffer.data(),
                                 &size, sizeof(RAWINPUTHEADER));
  RAWINPUTHEADER header;
  std::memcpy(&header, buffer.data(), sizeof header);

  std::array<Change, 2> changes{};
  std::size_t change_count = 0;
  if (header.dwType == RIM_TYPEKEYBOARD) {
    if (r == kReadFailed || r < kKeyboardRecordSize) return count_read_error(context);
    RAWKEYBOARD keyboard;
    std::memcpy(&keyboard, buffer.data() + sizeof(RAWINPUTHEADER), sizeof keyboard);
    if (keyboard.Flags & (RI_KEY_E0 | RI_KEY_E1)) return;
    const auto control = control_from_scan_code(keyboard.MakeCode);
    if (!control) return;
    changes[change_count++] = {*control, (keyboard.Flags & RI_KEY_BREAK) == 0};
  } else if (header.dwType == RIM_TYPEMOUSE) {
    if (r == kReadFailed || r < kMouseRecordSize) return count_read_error(context);
    RAWMOUSE mouse;
    std::memcpy(&mouse, buffer.data() + sizeof(RAWINPUTHEADER), sizeof mouse);
    const USHORT flags = mouse.usButtonFlags;
    if (flags & RI_MOUSE_LEFT_BUTTON_DOWN) changes[change_count++] = {Control::Mouse1, true};
    if (flags & RI_MOUSE_LEFT_BUTTON_UP) changes[change_count++] = {Control::Mouse1, false};
    if (change_count == 0) return;
  } else {
    return;
  }

  const auto found = context.device_ids.find(header.hDevice);
  if (found == context.device_ids.end()) return count_read_error(context);
  const std::uint32_t id = found->second;
  const std::uint32_t queue_age_ms =
      static_cast<std::uint32_t>(GetTickCount64()) - static_cast<std::uint32_t>(GetMessageTime());

  std::uint64_t locked_at = 0;
  {
    auto locked = context.state->lock();
    if (!locked) return;
    if (probe) locked_at = steady_ns();
    CaptureState& s = **locked;
    enforce_capture_limit(s, t);
    for (std::size_t i = 0; i < change_count; ++i) {
      const Change& c = changes[i];
      if (s.event_recorder.record_input(t, id, c.control, c.pressed, queue_age_ms))
        s.analyzer.on_input(t, c.control, c.pressed);
    }
  }
  if (probe) {
    const std::uint64_t done = steady_ns();
    probe(ReceiverTiming{done - locked_at, done - began});
  }
}

void handle_device_change(ReceiverContext& context, WPARAM wparam, LPARAM lparam) {
  if (wparam == GIDC_REMOVAL) {
    const auto handle = reinterpret_cast<HANDLE>(lparam);
    context.known_keyboards.erase(handle);
    if (auto found = context.device_ids.find(handle); found != context.device_ids.end()) {
      const std::uint32_t id = found->second;
      context.device_ids.erase(found);
      if (auto s = context.state->lock()) {
        const std::uint64_t t = context.now_us();
        enforce_capture_limit(**s, t);
        record_device_removal(**s, t, id);
      }
    }
  }
  if (auto listed = enumerate_input_devices(context, true); !listed) {
    if (auto s = context.state->lock()) {
      (*s)->receiver_error = listed.error();
      (*s)->event_recorder.count_read_error();
    }
  }
}

}  // namespace

void set_receiver_probe(ReceiverProbe probe) {
  g_probe.store(probe);
}

std::string last_os_error_context(std::string_view step) {
  const DWORD code = GetLastError();
  std::array<WCHAR, 512> message{};
  const DWORD length =
      FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                     message.data(), static_cast<DWORD>(message.size()), nullptr);
  std::vector<char16_t> units(message.begin(),
                              message.begin() + std::min<std::size_t>(length, message.size()));
  const std::string text = trim_trailing_white_space(utf16_to_text(units));
  return std::string(step) + ": " + text + " (os error " + std::to_string(code) + ")";
}

void raw_input_thread_main(ReceiverContext& context, ReceiverReport& report) {
  const std::vector<WCHAR> name = wide_ascii(kThreadName);
  const HINSTANCE module = GetModuleHandleW(nullptr);

  WNDCLASSW window_class{};
  window_class.lpfnWndProc = raw_input_wnd_proc;
  window_class.hInstance = module;
  window_class.lpszClassName = name.data();
  if (RegisterClassW(&window_class) == 0) {
    report.set_value(std::unexpected(last_os_error_context("RegisterClassW")));
    return;
  }
  const HWND window = CreateWindowExW(0, name.data(), name.data(), 0, 0, 0, 0, 0, HWND_MESSAGE,
                                      nullptr, module, nullptr);
  if (window == nullptr) {
    report.set_value(std::unexpected(last_os_error_context("CreateWindowExW")));
    UnregisterClassW(name.data(), module);
    return;
  }
  SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&context));

  const auto wanted = registrations(RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window);
  if (!RegisterRawInputDevices(wanted.data(), static_cast<UINT>(wanted.size()),
                               sizeof(RAWINPUTDEVICE))) {
    report.set_value(std::unexpected(last_os_error_context("RegisterRawInputDevices")));
    DestroyWindow(window);
    UnregisterClassW(name.data(), module);
    return;
  }
  if (auto listed = enumerate_input_devices(context, false); !listed) {
    report.set_value(std::unexpected(listed.error()));
    const auto removal = registrations(RIDEV_REMOVE, nullptr);
    RegisterRawInputDevices(removal.data(), static_cast<UINT>(removal.size()),
                            sizeof(RAWINPUTDEVICE));
    DestroyWindow(window);
    UnregisterClassW(name.data(), module);
    return;
  }
  if (auto s = context.state->lock()) (*s)->receiver_ready = true;
  try {
    report.set_value(window);
  } catch (const std::future_error&) {
  }

  MSG message;
  BOOL result = 0;
  try {
    while ((result = GetMessageW(&message, nullptr, 0, 0)) > 0) {
      TranslateMessage(&message);
      DispatchMessageW(&message);
    }
  } catch (...) {
    // A failure inside a handler ends the loop; the receiver still leaves as on shutdown, so it
    // no longer reads as ready and its registrations are removed.
  }
  if (result < 0) {
    const std::string failure = last_os_error_context("GetMessageW");
    if (auto s = context.state->lock()) (*s)->receiver_error = failure;
  }
  if (auto s = context.state->lock()) {
    (*s)->receiver_ready = false;
    if ((*s)->event_recorder.recording()) {
      // Counted first: the recorder counts read errors only while it records.
      (*s)->event_recorder.count_read_error();
      (*s)->event_recorder.stop_at(context.now_us());
    }
  }
  const auto removal = registrations(RIDEV_REMOVE, nullptr);
  RegisterRawInputDevices(removal.data(), static_cast<UINT>(removal.size()),
                          sizeof(RAWINPUTDEVICE));
  UnregisterClassW(name.data(), module);
}

LRESULT CALLBACK raw_input_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  auto* context = reinterpret_cast<ReceiverContext*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (context == nullptr) return DefWindowProcW(window, message, wparam, lparam);
  switch (message) {
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_DESTROY:
      PostQuitMessage(0);
      return 0;
    case WM_INPUT:
      handle_input(*context, lparam);
      break;
    case WM_INPUT_DEVICE_CHANGE:
      handle_device_change(*context, wparam, lparam);
      break;
    default:
      break;
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

std::expected<void, std::string> check_input_registration(const CaptureEngine& engine) {
  const auto lost = [] { return std::unexpected(std::string(kLostConnection)); };
  UINT count = 0;
  if (GetRegisteredRawInputDevices(nullptr, &count, sizeof(RAWINPUTDEVICE)) == kReadFailed &&
      GetLastError() != ERROR_INSUFFICIENT_BUFFER)
    return std::unexpected(last_os_error_context("Read input registration"));
  if (count == 0) return lost();
  std::vector<RAWINPUTDEVICE> entries(count);
  UINT capacity = count;
  const UINT read = GetRegisteredRawInputDevices(entries.data(), &capacity, sizeof(RAWINPUTDEVICE));
  if (read == kReadFailed) return std::unexpected(last_os_error_context("Read input registration"));
  if (read == 0) return lost();
  entries.resize(std::min<std::size_t>(read, count));

  const auto window = reinterpret_cast<HWND>(engine.receiver_window);
  const auto targets_receiver = [&](USHORT usage) {
    for (const RAWINPUTDEVICE& e : entries)
      if (e.usUsagePage == kUsagePageGeneric && e.usUsage == usage && e.hwndTarget == window &&
          (e.dwFlags & RIDEV_INPUTSINK))
        return true;
    return false;
  };
  if (!targets_receiver(kUsageMouse) || !targets_receiver(kUsageKeyboard)) return lost();
  return {};
}

}  // namespace capture
