// The platform layer's speed: the time from a sim injection to the WM_INPUT reaching the window
// procedure of a receiver thread, the cost of QueryPerformanceCounter, and the cost of one
// firing of the manual clock (which bounds how fast a virtual recording runs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using Clock = std::chrono::steady_clock;

const HANDLE kKeyboard = reinterpret_cast<HANDLE>(0x1001);

// When the receiver's procedure got the last WM_INPUT (steady clock, ns), and how many it got.
std::atomic<std::int64_t> handled_at{0};
std::atomic<std::uint64_t> handled{0};

LRESULT CALLBACK receiver_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  if (message == WM_INPUT) {
    const auto now = Clock::now().time_since_epoch().count();
    alignas(8) BYTE buffer[48] = {};
    UINT size = sizeof buffer;
    GetRawInputData(reinterpret_cast<HRAWINPUT>(lparam), RID_INPUT, buffer, &size,
                    sizeof(RAWINPUTHEADER));
    handled_at.store(now, std::memory_order_relaxed);
    handled.fetch_add(1, std::memory_order_release);
  }
  if (message == WM_DESTROY) PostQuitMessage(0);
  return DefWindowProcW(window, message, wparam, lparam);
}

// A receiver thread as the capture engine runs it: a message-only window registered for
// background keyboard input, in a GetMessageW loop.
class ReceiverThread {
 public:
  ReceiverThread() {
    std::promise<HWND> ready;
    auto window = ready.get_future();
    thread_ = std::thread([&ready] {
      WNDCLASSW window_class{};
      window_class.lpfnWndProc = receiver_procedure;
      window_class.lpszClassName = u"bench-receiver";
      RegisterClassW(&window_class);
      HWND handle = CreateWindowExW(0, u"bench-receiver", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE,
                                    nullptr, nullptr, nullptr);
      const RAWINPUTDEVICE keyboard{0x01, 0x06, RIDEV_INPUTSINK, handle};
      RegisterRawInputDevices(&keyboard, 1, sizeof keyboard);
      ready.set_value(handle);
      MSG message{};
      while (GetMessageW(&message, nullptr, 0, 0) > 0) DispatchMessageW(&message);
    });
    window_ = window.get();
  }
  ~ReceiverThread() {
    PostMessageW(window_, WM_CLOSE, 0, 0);
    thread_.join();
  }

 private:
  std::thread thread_;
  HWND window_ = nullptr;
};

double percentile(std::vector<double>& values, double fraction) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

void BM_InjectionToWindowProcedure(benchmark::State& state) {
  win32::testing::SimScope scope;
  std::vector<double> latencies_us;
  {
    ReceiverThread receiver;
    latencies_us.reserve(1 << 20);
    for (auto _ : state) {
      const std::uint64_t before = handled.load(std::memory_order_acquire);
      const auto injected = Clock::now().time_since_epoch().count();
      win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE);
      while (handled.load(std::memory_order_acquire) == before) {
      }
      latencies_us.push_back(double(handled_at.load(std::memory_order_relaxed) - injected) / 1000);
    }
  }
  state.counters["p50_us"] = percentile(latencies_us, 0.50);
  state.counters["p99_us"] = percentile(latencies_us, 0.99);
}
BENCHMARK(BM_InjectionToWindowProcedure)->UseRealTime();

void BM_QueryPerformanceCounter(benchmark::State& state) {
  win32::testing::reset();
  LARGE_INTEGER counter{};
  for (auto _ : state) {
    QueryPerformanceCounter(&counter);
    benchmark::DoNotOptimize(counter.QuadPart);
  }
}
BENCHMARK(BM_QueryPerformanceCounter);

// One advance of 1 ms that fires a poller's high-resolution timer and waits for the poller to
// wait again: the cost per poll of a virtual recording.
void BM_ManualClockPollerFiring(benchmark::State& state) {
  win32::testing::SimScope scope;
  win32::testing::use_manual_clock();
  std::atomic<bool> stop{false};
  std::thread poller([&] {
    HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                          TIMER_ALL_ACCESS);
    LARGE_INTEGER due{};
    due.QuadPart = -10'000;
    while (!stop) {
      SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
      WaitForSingleObject(timer, 1000);
    }
    CloseHandle(timer);
  });
  win32::testing::await_threads(1);
  for (auto _ : state) win32::testing::advance_by(std::chrono::milliseconds(1));
  stop = true;
  win32::testing::advance_by(std::chrono::milliseconds(1));
  poller.join();
}
BENCHMARK(BM_ManualClockPollerFiring)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
