// The analysis runs under the capture engine's state lock for every input change and every
// analog frame, and build_summary runs under it once at the stop. These figures show what each
// costs and that the per-event calls do not allocate once the recording is under way.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <utility>
#include <vector>

#include "alloc_counter.hpp"
#include "capture/analyze/analyzer.hpp"
#include "capture/analyze/summary.hpp"

namespace {

using capture::Analyzer;
using capture::Control;

constexpr std::uint64_t kStart = 1'000'000;
constexpr std::uint64_t kFrameSpacingUs = 1'000;
// 250,000 changes over 45 minutes.
constexpr std::uint64_t kChangeSpacingUs = 10'800;
constexpr std::uint64_t kRecordingUs = 2'700'000'000;
// Enough calls before measuring for every queue to reach its working size.
constexpr int kWarmUpCalls = 20'000;

struct Change {
  Control control;
  bool pressed;
};

// Reversals and overlaps on both axes.
constexpr std::array<Change, 8> kMovement = {{{Control::A, true},
                                              {Control::D, true},
                                              {Control::A, false},
                                              {Control::D, false},
                                              {Control::W, true},
                                              {Control::W, false},
                                              {Control::S, true},
                                              {Control::S, false}}};

// Runs `call` until every queue has its working size, then measures it, with the allocations
// made per call.
template <class Call>
void measure_steady_state(benchmark::State& state, Call call) {
  for (int k = 0; k < kWarmUpCalls; ++k) call();
  const std::uint64_t before = tovrin_bench::allocation_count();
  for (auto _ : state) call();
  state.counters["allocs_per_call"] =
      benchmark::Counter(static_cast<double>(tovrin_bench::allocation_count() - before),
                         benchmark::Counter::kAvgIterations);
}

void BM_OnInputMovementChange(benchmark::State& state) {
  Analyzer analyzer;
  analyzer.begin(kStart);
  std::uint64_t t = kStart;
  std::size_t i = 0;
  const auto change = [&] {
    t += kChangeSpacingUs;
    const Change& c = kMovement[i++ % kMovement.size()];
    analyzer.on_input(t, c.control, c.pressed);
  };
  measure_steady_state(state, change);
}
BENCHMARK(BM_OnInputMovementChange);

// Presses 6 s apart, so that each one opens a new engagement (and the drain replays the last).
void BM_OnInputClickOpensEngagement(benchmark::State& state) {
  constexpr std::uint64_t kApartUs = 6'000'000;
  Analyzer analyzer;
  analyzer.begin(kStart);
  std::uint64_t t = kStart;
  const auto click = [&] {
    t += kApartUs;
    analyzer.on_input(t, Control::Mouse1, true);
  };
  measure_steady_state(state, click);
}
BENCHMARK(BM_OnInputClickOpensEngagement);

// Four values a frame, with W falling and A rising, so that every frame measures a release.
void BM_OnAnalogFrame(benchmark::State& state) {
  Analyzer analyzer;
  analyzer.begin(kStart);
  std::uint64_t t = kStart;
  std::size_t i = 0;
  std::array<std::pair<Control, float>, 4> frame = {
      {{Control::W, 0.0f}, {Control::A, 0.0f}, {Control::S, 0.0f}, {Control::D, 0.5f}}};
  const auto poll = [&] {
    t += kFrameSpacingUs;
    const float ramp = static_cast<float>(i++ % 100) / 100.0f;
    frame[0].second = 1.0f - ramp;
    frame[1].second = ramp;
    analyzer.on_analog_frame(t, frame);
  };
  measure_steady_state(state, poll);
}
BENCHMARK(BM_OnAnalogFrame);

// A 45-minute recording: a frame every millisecond and a change every 10.8 ms, the keys moving
// through kMovement with their travel following them, and a click every 10.8 s (one engagement
// each, so the engagement rules see about half of the recording).
struct Recording {
  struct Event {
    std::uint64_t t;
    bool is_frame;
    Change change;
    std::array<std::pair<Control, float>, 4> frame;
  };
  std::vector<Event> events;
  std::size_t changes = 0;
  std::size_t frames = 0;
};

Recording make_recording() {
  constexpr std::size_t kClickEvery = 1'000;  // changes
  constexpr float kTravelPerFrame = 0.25f;
  Recording r;
  std::array<bool, 4> held{};
  std::array<float, 4> travel{};
  std::uint64_t next_change = kStart + kChangeSpacingUs / 2;
  std::size_t movement = 0;
  for (std::uint64_t t = kStart; t < kStart + kRecordingUs; t += kFrameSpacingUs) {
    while (next_change <= t) {
      Change c = kMovement[movement % kMovement.size()];
      if (r.changes % kClickEvery == 0 || r.changes % kClickEvery == 1) {
        c = Change{Control::Mouse1, r.changes % kClickEvery == 0};
      } else {
        ++movement;
        held[capture::index_of(c.control)] = c.pressed;
      }
      r.events.push_back({next_change, false, c, {}});
      ++r.changes;
      next_change += kChangeSpacingUs;
    }
    Recording::Event f{t, true, {}, {}};
    for (Control c : capture::kAnalogControls) {
      float& v = travel[capture::index_of(c)];
      v = held[capture::index_of(c)] ? std::min(1.0f, v + kTravelPerFrame)
                                     : std::max(0.0f, v - kTravelPerFrame);
      f.frame[capture::index_of(c)] = {c, v};
    }
    r.events.push_back(f);
    ++r.frames;
  }
  return r;
}

const Recording& recording() {
  static const Recording r = make_recording();
  return r;
}

void play(Analyzer& analyzer, const Recording& r) {
  analyzer.begin(kStart);
  for (const Recording::Event& e : r.events) {
    if (e.is_frame)
      analyzer.on_analog_frame(e.t, e.frame);
    else
      analyzer.on_input(e.t, e.change.control, e.change.pressed);
  }
}

// The whole recording fed through one Analyzer; items_per_second counts its calls.
void BM_FeedRecording(benchmark::State& state) {
  const Recording& r = recording();
  Analyzer analyzer;
  play(analyzer, r);  // the queues reach their working size
  const std::uint64_t before = tovrin_bench::allocation_count();
  for (auto _ : state) play(analyzer, r);
  // begin() builds the histograms afresh once per recording; that is not a per-call cost.
  state.counters["allocs_per_recording"] =
      benchmark::Counter(static_cast<double>(tovrin_bench::allocation_count() - before),
                         benchmark::Counter::kAvgIterations);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(r.events.size()));
  state.counters["changes"] = static_cast<double>(r.changes);
  state.counters["frames"] = static_cast<double>(r.frames);
}
BENCHMARK(BM_FeedRecording)->Unit(benchmark::kMillisecond);

void BM_BuildSummary(benchmark::State& state) {
  static const Analyzer recorded = [] {
    Analyzer a;
    play(a, recording());
    a.stop_at(kStart + kRecordingUs);
    return a;
  }();
  for (auto _ : state) {
    state.PauseTiming();
    Analyzer analyzer = recorded;
    state.ResumeTiming();
    benchmark::DoNotOptimize(capture::build_summary(analyzer));
  }
}
BENCHMARK(BM_BuildSummary)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
