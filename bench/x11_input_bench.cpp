// The x11 input driver's delay: from an XTest key press sent to an Xvfb server of the
// benchmark's own to its WM_INPUT reaching the window procedure of a receiver thread registered
// as the capture engine registers (background input), over 1,000 presses.
#include <benchmark/benchmark.h>
// After the benchmark header: Xlib's macros would break others.
#include <X11/Xlib.h>
#include <X11/extensions/XTest.h>
#include <linux/input-event-codes.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tovrin_windows.h"
#include "win32/testing.hpp"
#include "xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr int kPresses = 1000;
constexpr unsigned kKeycodeOfW = KEY_W + 8;
constexpr auto kDeliveryLimit = std::chrono::seconds(5);

// Steady-clock time (ns) of the last WM_INPUT the procedure got, and how many it got.
std::atomic<std::int64_t> delivered_at{0};
std::atomic<std::uint64_t> delivered{0};

LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INPUT) {
    delivered_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    alignas(8) BYTE record[48] = {};
    UINT size = sizeof record;
    GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, record, &size,
                    sizeof(RAWINPUTHEADER));
    delivered.fetch_add(1, std::memory_order_release);
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

// The receiving thread: a message-only window in a GetMessageW loop until WM_CLOSE.
std::jthread start_receiver(std::promise<HWND>& ready) {
  return std::jthread([&ready] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = procedure;
    window_class.lpszClassName = u"x11-bench-receiver";
    RegisterClassW(&window_class);
    HWND window = CreateWindowExW(0, window_class.lpszClassName, nullptr, 0, 0, 0, 0, 0,
                                  HWND_MESSAGE, nullptr, nullptr, nullptr);
    const RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY, window};
    RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
    ready.set_value(window);
    MSG message{};
    while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
  });
}

// Sends one key event and waits for its WM_INPUT; the delay in microseconds, or a negative
// value when it did not come.
double send_and_wait(Display* input, bool press) {
  const std::uint64_t before = delivered.load(std::memory_order_acquire);
  const auto sent = Clock::now();
  XTestFakeKeyEvent(input, kKeycodeOfW, press, CurrentTime);
  XFlush(input);
  while (delivered.load(std::memory_order_acquire) == before) {
    if (Clock::now() - sent > kDeliveryLimit) return -1;
  }
  const auto delay_ns =
      delivered_at.load(std::memory_order_relaxed) - sent.time_since_epoch().count();
  return double(delay_ns) / 1000;
}

double percentile(std::vector<double> values, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

void BM_XTestKeyPressToWindowProcedure(benchmark::State& state) {
  static win32_tests::XvfbServer server;
  if (!server.running()) {
    state.SkipWithError(server.failure().c_str());
    return;
  }
  win32::testing::reset();
  win32::testing::use_x11_driver(server.display());
  std::unique_ptr<Display, int (*)(Display*)> input(XOpenDisplay(server.display().c_str()),
                                                    XCloseDisplay);
  std::vector<double> delays_us;
  delays_us.reserve(kPresses);
  {
    std::promise<HWND> ready;
    std::jthread receiver = start_receiver(ready);
    HWND window = ready.get_future().get();
    for (auto _ : state) {
      const double press = send_and_wait(input.get(), true);
      const double release = send_and_wait(input.get(), false);
      if (press < 0 || release < 0) {
        state.SkipWithError("a key event did not arrive");
        break;
      }
      delays_us.push_back(press);
    }
    PostMessageW(window, WM_CLOSE, 0, 0);
  }
  win32::testing::reset();
  if (delays_us.empty()) return;
  state.counters["p50_us"] = percentile(delays_us, 0.50);
  state.counters["p99_us"] = percentile(delays_us, 0.99);
}
BENCHMARK(BM_XTestKeyPressToWindowProcedure)->Iterations(kPresses)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
