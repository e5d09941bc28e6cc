// Poll pacing on the real clock: ten seconds of the analog poller of a running engine reading
// the stand-in library at its 1,000 µs interval, then, in the same run, ten seconds of a bare
// clock_nanosleep loop with the same period (with the same 1 ns timer slack the poller's
// high-resolution timer gives its thread). Reports the p50, p99 and largest spacing of both,
// in microseconds, and the ratio of the two p99 figures.
#include <benchmark/benchmark.h>
#include <sys/prctl.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <string_view>
#include <thread>
#include <vector>

#include "capture/analog_sdk.hpp"
#include "capture/engine.hpp"
#include "tovrin_testing/analog_sdk_stand_in.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

constexpr auto kRunTime = std::chrono::seconds(10);
constexpr std::int64_t kPeriodNs = 1'000'000;
constexpr std::size_t kRoom = 12'000;  // spacings of ten seconds at 1 ms, with margin
constexpr std::uint64_t kWootingDeviceId = 42;

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return std::int64_t(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

// The times of the stand-in's reads, written by the poller thread only.
struct ReadTimes {
  std::vector<std::int64_t> ns = std::vector<std::int64_t>(kRoom);
  std::atomic<std::size_t> count{0};
};

void note_read(const char* entry_point, void* context) {
  if (std::string_view(entry_point) != "wooting_analog_read_full_buffer_device") return;
  auto& times = *static_cast<ReadTimes*>(context);
  const std::size_t i = times.count.load(std::memory_order_relaxed);
  if (i >= times.ns.size()) return;
  times.ns[i] = monotonic_ns();
  times.count.store(i + 1, std::memory_order_release);
}

struct Spacing {
  double p50_us = 0;
  double p99_us = 0;
  double max_us = 0;
};

Spacing spacing_of(const std::vector<std::int64_t>& times) {
  std::vector<double> gaps;
  for (std::size_t i = 1; i < times.size(); ++i)
    gaps.push_back(double(times[i] - times[i - 1]) / 1e3);
  if (gaps.empty()) return {};
  std::sort(gaps.begin(), gaps.end());
  const auto at = [&](double fraction) {
    return gaps[static_cast<std::size_t>(fraction * double(gaps.size() - 1))];
  };
  return {at(0.50), at(0.99), gaps.back()};
}

std::vector<std::int64_t> poller_read_times() {
  win32::testing::SimScope scope;
  win32::testing::plug({reinterpret_cast<HANDLE>(1), RIM_TYPEKEYBOARD,
                        u"\\\\?\\HID#VID_31E3&PID_1310&MI_00#1", u"Wooting 60HE"});
  win32::testing::plug(
      {reinterpret_cast<HANDLE>(2), RIM_TYPEMOUSE, u"\\\\?\\HID#VID_046D&PID_C08B#0", u"G502"});
  tovrin_analog_stand_in_reset();
  tovrin_analog_stand_in_set_initialise_result(1);
  const TovrinStandInDevice keyboard{0x31E3, 0x1310, "Wooting 60HE", kWootingDeviceId};
  tovrin_analog_stand_in_set_devices(&keyboard, 1);
  const std::uint16_t codes[] = {0x11, 0x1E};
  const float values[] = {0.4f, 0.0f};
  tovrin_analog_stand_in_set_buffer(codes, values, 2);
  capture::set_analog_sdk_locations({TOVRIN_ANALOG_STAND_IN, "/nonexistent/libsdk.so"});

  ReadTimes times;
  tovrin_analog_stand_in_set_hook(note_read, &times);
  std::vector<std::int64_t> result;
  {
    auto engine = capture::start_engine(std::nullopt);
    if (!engine) return result;
    // The poller accepts the keyboard at once, then naps 200 ms before it looks for recordings.
    for (int i = 0; i < 100; ++i) {
      auto status = capture::status_snapshot(**engine);
      if (status && status->analog.capability == capture::AnalogCapability::PolledAnalog) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (!capture::begin_recording(**engine, "cs2")) return result;
    std::this_thread::sleep_for(kRunTime);
    (void)capture::finish_capture(**engine);
  }
  tovrin_analog_stand_in_set_hook(nullptr, nullptr);
  capture::set_analog_sdk_locations(capture::default_analog_sdk_locations());
  result.assign(times.ns.begin(),
                times.ns.begin() + std::ptrdiff_t(times.count.load(std::memory_order_acquire)));
  return result;
}

std::vector<std::int64_t> bare_loop_times() {
  std::vector<std::int64_t> times;
  std::thread loop([&times] {
    prctl(PR_SET_TIMERSLACK, 1UL);
    const std::size_t n = std::chrono::nanoseconds(kRunTime).count() / kPeriodNs;
    times.reserve(n);
    std::int64_t next = monotonic_ns();
    for (std::size_t i = 0; i < n; ++i) {
      next += kPeriodNs;
      const timespec due{static_cast<time_t>(next / 1'000'000'000),
                         static_cast<long>(next % 1'000'000'000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &due, nullptr) != 0) {
      }
      times.push_back(monotonic_ns());
    }
  });
  loop.join();
  return times;
}

void BM_PollSpacing(benchmark::State& state) {
  Spacing poller;
  Spacing bare;
  std::size_t polls = 0;
  for (auto _ : state) {
    const auto reads = poller_read_times();
    polls = reads.size();
    poller = spacing_of(reads);
    bare = spacing_of(bare_loop_times());
  }
  state.counters["polls"] = double(polls);
  state.counters["poller_p50_us"] = poller.p50_us;
  state.counters["poller_p99_us"] = poller.p99_us;
  state.counters["poller_max_us"] = poller.max_us;
  state.counters["bare_p50_us"] = bare.p50_us;
  state.counters["bare_p99_us"] = bare.p99_us;
  state.counters["bare_max_us"] = bare.max_us;
  state.counters["p99_ratio"] = bare.p99_us > 0 ? poller.p99_us / bare.p99_us : 0;
}
// Twenty seconds of wall time per run: once is enough, whatever repetitions are asked for.
BENCHMARK(BM_PollSpacing)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
