// Costs of the recording calls that run under the capture engine's state lock.
#include <benchmark/benchmark.h>

#include <array>

#include "alloc_counter.hpp"
#include "capture/analog_recorder.hpp"
#include "capture/event_recorder.hpp"
#include "capture/histogram.hpp"

namespace {

using namespace capture;

// Reports the allocations made inside the timed loop, per iteration.
class AllocationScope {
 public:
  explicit AllocationScope(benchmark::State& state)
      : state_(state), before_(tovrin_bench::allocation_count()) {}
  ~AllocationScope() {
    const auto made = tovrin_bench::allocation_count() - before_;
    state_.counters["allocs_per_call"] =
        benchmark::Counter(static_cast<double>(made) /
                           static_cast<double>(std::max<std::int64_t>(state_.iterations(), 1)));
  }

 private:
  benchmark::State& state_;
  std::uint64_t before_;
};

void BM_RecordInput_StoredChange(benchmark::State& state) {
  EventRecorder rec(kEventCapacity);
  (void)rec.begin("cs2", 0);
  std::uint64_t t = 1;
  bool pressed = true;
  {
    AllocationScope allocs(state);
    for (auto _ : state) {
      benchmark::DoNotOptimize(rec.record_input(t++, 1, Control::A, pressed, 0));
      pressed = !pressed;
    }
  }
  state.SetLabel("queue wraps at 250,000 events");
}
BENCHMARK(BM_RecordInput_StoredChange);

void BM_RecordInput_Repeat(benchmark::State& state) {
  EventRecorder rec(kEventCapacity);
  (void)rec.begin("cs2", 0);
  rec.record_input(1, 1, Control::W, true, 0);
  std::uint64_t t = 2;
  AllocationScope allocs(state);
  for (auto _ : state) benchmark::DoNotOptimize(rec.record_input(t++, 1, Control::W, true, 0));
}
BENCHMARK(BM_RecordInput_Repeat);

void BM_RecordPoll_FourValuesStored(benchmark::State& state) {
  AnalogRecorder rec(kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs);
  rec.reset(0);
  const std::array<std::pair<Control, float>, 4> a = {
      {{Control::W, 0.2f}, {Control::A, 0.4f}, {Control::S, 0.6f}, {Control::D, 0.8f}}};
  const std::array<std::pair<Control, float>, 4> b = {
      {{Control::W, 0.3f}, {Control::A, 0.5f}, {Control::S, 0.7f}, {Control::D, 0.9f}}};
  // Fill the queue first so the timed polls run at capacity, where no growth happens.
  std::uint64_t t = 1;
  for (; rec.sample_count() < kSampleCapacity; ++t) rec.record_poll(t, t % 2 ? a : b);
  AllocationScope allocs(state);
  for (auto _ : state) {
    rec.record_poll(t, t % 2 ? a : b);
    t += 1'000;
  }
}
BENCHMARK(BM_RecordPoll_FourValuesStored);

void BM_RecordPoll_NoneStored(benchmark::State& state) {
  AnalogRecorder rec(kSampleCapacity, kAnalogDeadband, kAnalogPollIntervalUs);
  rec.reset(0);
  const std::array<std::pair<Control, float>, 4> held = {
      {{Control::W, 0.5f}, {Control::A, 0.0f}, {Control::S, 0.0f}, {Control::D, 0.0f}}};
  rec.record_poll(1, held);
  std::uint64_t t = 1'000;
  AllocationScope allocs(state);
  for (auto _ : state) {
    rec.record_poll(t, held);
    t += 1'000;
  }
}
BENCHMARK(BM_RecordPoll_NoneStored);

void BM_HistogramRecord(benchmark::State& state) {
  Histogram h(kPollSpacingBins, 1);
  std::uint64_t v = 0;
  AllocationScope allocs(state);
  for (auto _ : state) {
    h.record(v);
    v = (v + 997) % 25'000;
  }
  benchmark::DoNotOptimize(h.count);
}
BENCHMARK(BM_HistogramRecord);

void BM_LatencyStatsFromHistogram(benchmark::State& state) {
  Histogram h(kPollSpacingBins, 1);
  for (std::uint64_t i = 0; i < 2'700'000; ++i) h.record(900 + (i * 7919) % 300);
  h.record(19'999);
  for (auto _ : state) benchmark::DoNotOptimize(latency_stats_from_histogram(h));
  state.SetLabel("20,001 bins, 2.7M values");
}
BENCHMARK(BM_LatencyStatsFromHistogram);

}  // namespace

BENCHMARK_MAIN();
