// The session writer's cost to the recorders: with full queues (250,000 events, 1,000,000
// samples) and 1,000 new records per pass, how long a pass holds the state lock to copy the
// unwritten tail, next to a copy of the whole queues; and how fast event lines are encoded
// (target above 3 M lines/s).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <vector>

#include "capture/engine.hpp"
#include "capture/session_files.hpp"
#include "load_average.hpp"
#include "session_writer.hpp"

namespace {

using namespace capture;
using Clock = std::chrono::steady_clock;

double percentile_us(std::vector<double> v, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * double(v.size() - 1));
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(rank), v.end());
  return v[rank];
}

// A state whose queues are full, held behind the same mutex the engine uses.
std::unique_ptr<Guarded<CaptureState>> full_state() {
  auto guarded = std::make_unique<Guarded<CaptureState>>();
  auto s = guarded->lock();
  CaptureState& state = **s;
  (void)state.event_recorder.begin("cs2", 0);
  state.analog_recorder.reset(0);
  for (std::uint64_t i = 0; i < kEventCapacity; ++i)
    state.event_recorder.record_input(i, 1, Control::A, i % 2 == 0, 0);
  const std::pair<Control, float> up[] = {{Control::W, 1.0f}};
  const std::pair<Control, float> down[] = {{Control::W, 0.0f}};
  for (std::uint64_t i = 0; i < kSampleCapacity; ++i)
    state.analog_recorder.record_poll(i, i % 2 == 0 ? AnalogReading(up) : AnalogReading(down));
  return guarded;
}

void BM_WriterPassLockHold(benchmark::State& state) {
  auto guarded = full_state();
  std::vector<InputEvent> events;
  std::vector<AnalogSample> samples;
  std::vector<double> tail_us, whole_us;
  std::uint64_t t = kSampleCapacity;
  for (auto _ : state) {
    std::optional<std::uint32_t> last_event, last_sample;
    {
      auto s = guarded->lock();
      CaptureState& st = **s;
      // 1,000 new records since the last pass: 500 events and 500 samples.
      for (int i = 0; i < 500; ++i, ++t) {
        st.event_recorder.record_input(t, 1, Control::A, t % 2 == 0, 0);
        const std::pair<Control, float> v[] = {{Control::W, t % 2 ? 1.0f : 0.0f}};
        st.analog_recorder.record_poll(t, v);
      }
      last_event = st.event_recorder.next_sequence() - 501;
      last_sample = st.analog_recorder.next_sequence() - 501;
    }
    const auto began = Clock::now();
    {
      auto s = guarded->lock();
      copy_unwritten(**s, last_event, last_sample, events, samples);
    }
    tail_us.push_back(std::chrono::duration<double, std::micro>(Clock::now() - began).count());
    benchmark::DoNotOptimize(events.data());

    const auto whole_began = Clock::now();
    {
      auto s = guarded->lock();
      copy_unwritten(**s, std::nullopt, std::nullopt, events, samples);
    }
    whole_us.push_back(
        std::chrono::duration<double, std::micro>(Clock::now() - whole_began).count());
  }
  state.counters["copied_per_pass"] = 1'000;
  state.counters["tail_p50_us"] = percentile_us(tail_us, 0.50);
  state.counters["tail_p99_us"] = percentile_us(tail_us, 0.99);
  state.counters["whole_copy_p50_us"] = percentile_us(whole_us, 0.50);
  state.counters["shorter_by"] = percentile_us(whole_us, 0.50) / percentile_us(tail_us, 0.99);
  state.counters["load_1m"] = tovrin_bench::load_average_1m();
}
BENCHMARK(BM_WriterPassLockHold)->Iterations(200)->Repetitions(1)->Unit(benchmark::kMillisecond);

void BM_EncodeEventLines(benchmark::State& state) {
  const auto folder =
      std::filesystem::temp_directory_path() / ("tovrin-bench-" + std::to_string(::getpid()));
  std::vector<InputEvent> events;
  for (std::uint32_t i = 0; i < kEventCapacity; ++i)
    events.push_back(InputEvent{i * 137ull, i, 3, InputEventKind::Input, Control::D, i % 2 == 0});
  std::uint64_t lines = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto files = create_session_files(folder, "cs2");
    state.ResumeTiming();
    if (!files) {
      state.SkipWithError(files.error().c_str());
      break;
    }
    (void)write_session_lines(*files, events, {});
    lines += files->eventCount;
  }
  std::filesystem::remove_all(folder);
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsRate);
  state.counters["load_1m"] = tovrin_bench::load_average_1m();
}
BENCHMARK(BM_EncodeEventLines)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
