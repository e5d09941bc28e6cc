// The receiver under load: 8,000 input records per second for 10 s of real time into a running
// recording (sim driver, real clock), with how long each WM_INPUT held the state lock and how
// long its whole handling took.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "capture/engine.hpp"
#include "capture/receiver_probe.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using Clock = std::chrono::steady_clock;
namespace sim = win32::testing;

constexpr int kRecordsPerSecond = 8'000;
constexpr int kSeconds = 10;

std::vector<std::uint64_t> g_lock_ns;
std::vector<std::uint64_t> g_handling_ns;

void record_timing(const capture::ReceiverTiming& t) {
  // Only the receiver thread calls this; the vectors are reserved up front.
  g_lock_ns.push_back(t.lock_hold_ns);
  g_handling_ns.push_back(t.handling_ns);
}

double percentile_us(std::vector<std::uint64_t> v, double fraction) {
  if (v.empty()) return 0;
  const auto rank = static_cast<std::size_t>(fraction * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(rank), v.end());
  return double(v[rank]) / 1000.0;
}

void BM_ReceiverAt8000RecordsPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    sim::SimScope scope;
    const HANDLE keyboard = reinterpret_cast<HANDLE>(1);
    sim::plug({keyboard, RIM_TYPEKEYBOARD, u"\\\\?\\HID#VID_31E3&PID_1322#0", u"Bench Board"});
    sim::plug({reinterpret_cast<HANDLE>(2), RIM_TYPEMOUSE, u"\\\\?\\HID#VID_046D&PID_C08B#0",
               u"Bench Mouse"});
    auto engine = capture::start_engine(std::nullopt);
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      return;
    }
    if (auto begun = capture::begin_recording(**engine, "cs2"); !begun) {
      state.SkipWithError(begun.error().c_str());
      return;
    }
    const int total = kRecordsPerSecond * kSeconds;
    g_lock_ns.clear();
    g_handling_ns.clear();
    g_lock_ns.reserve(total);
    g_handling_ns.reserve(total);
    capture::set_receiver_probe(record_timing);

    // Alternate press and release of A and D so every record is a stored change.
    const USHORT codes[] = {0x1E, 0x20};
    const auto period = std::chrono::nanoseconds(1'000'000'000 / kRecordsPerSecond);
    auto next = Clock::now();
    for (int i = 0; i < total; ++i) {
      std::this_thread::sleep_until(next);
      next += period;
      const USHORT flags = (i / 2) % 2 ? RI_KEY_BREAK : 0;
      sim::key(keyboard, codes[i % 2], flags);
    }
    sim::settle();
    capture::set_receiver_probe(nullptr);

    auto status = capture::status_snapshot(**engine);
    const auto& d = status->diagnostics;
    state.counters["records"] = total;
    state.counters["stored"] = static_cast<double>(status->eventCount);
    state.counters["read_errors"] = static_cast<double>(d.readErrors);
    state.counters["lost"] = static_cast<double>(total) - static_cast<double>(status->eventCount);
    state.counters["lock_p50_us"] = percentile_us(g_lock_ns, 0.50);
    state.counters["lock_p99_us"] = percentile_us(g_lock_ns, 0.99);
    state.counters["handling_p50_us"] = percentile_us(g_handling_ns, 0.50);
    state.counters["handling_p99_us"] = percentile_us(g_handling_ns, 0.99);
    engine->reset();
  }
}
BENCHMARK(BM_ReceiverAt8000RecordsPerSecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

}  // namespace

BENCHMARK_MAIN();
