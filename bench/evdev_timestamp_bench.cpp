// The evdev path's timestamp error: 10,000 key events written into a fake evdev node at 8,000 a
// second, each stamped with CLOCK_MONOTONIC as the kernel stamps its events, read by the real
// evdev driver (libevdev through the fake node's ioctl) into a running recording of the capture
// engine; against each, the time the engine stored for it. Every event is a stored change, so
// the receiver handles all of them, as with an 8 kHz keyboard.
//
// Beside it, the floor of any path with a thread between the kernel and the receiver: the same
// events written as their times into a pipe by one thread and taken by another waiting in epoll,
// which stamps each as it reads it. Target: the path's p99 within 1.5 times the floor's.
//
// And what the path allocates per event once warm, on whichever thread (the sender's own left
// out): nothing, is the receiver's rule.
#include <benchmark/benchmark.h>
#include <linux/input-event-codes.h>
#include <sys/epoll.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <thread>
#include <vector>

#include "capture/engine.hpp"
#include "capture/receiver_probe.hpp"
#include "evdev_driver.hpp"
#include "fake_evdev_node.hpp"
#include "input_driver.hpp"
#include "load_average.hpp"
#include "win32/testing.hpp"

// Allocations of every thread but those that opt out.
std::atomic<std::uint64_t> g_allocations{0};
thread_local bool t_uncounted = false;

void* operator new(std::size_t size) {
  if (!t_uncounted) g_allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* memory = std::malloc(size == 0 ? 1 : size)) return memory;
  throw std::bad_alloc();
}
// The replaced operators pair malloc with free, which GCC takes for a mismatch with new.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void operator delete(void* memory) noexcept {
  std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
  std::free(memory);
}
#pragma GCC diagnostic pop

namespace {

using Clock = std::chrono::steady_clock;
using win32::detail::NodeChange;
using win32::detail::NodeDescription;
using win32::detail::UniqueFd;

constexpr int kEvents = 10'000;
constexpr int kEventsPerSecond = 8'000;
constexpr auto kDeliveryLimit = std::chrono::seconds(5);
constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::int64_t kNanosPerMicro = 1'000;

// The one node of the machine, a keyboard and a mouse both (recording needs the two); nothing is
// plugged or unplugged.
class OneNode final : public win32::detail::NodeSource {
 public:
  explicit OneNode(win32_tests::FakeEvdevNode& node) : node_(node) {}
  std::vector<NodeDescription> present() override { return {description()}; }
  int changes_fd() const override { return -1; }
  std::optional<NodeChange> next_change() override { return std::nullopt; }
  std::expected<UniqueFd, int> open(const NodeDescription&) override { return node_.open(); }

 private:
  static NodeDescription description() {
    NodeDescription node;
    node.syspath = "/sys/devices/virtual/input/input1/event1";
    node.properties = {
        {"DEVNAME", "/dev/input/event1"}, {"ID_INPUT", "1"}, {"ID_INPUT_KEYBOARD", "1"},
        {"ID_INPUT_MOUSE", "1"},          {"ID_BUS", "usb"}, {"ID_VENDOR_ID", "31e3"},
        {"ID_MODEL_ID", "1322"}};
    node.usb_product = "Bench Board";
    return node;
  }

  win32_tests::FakeEvdevNode& node_;
};

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return now.tv_sec * kNanosPerSecond + now.tv_nsec;
}

double percentile(std::vector<double> values, double fraction) {
  if (values.empty()) return 0;
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(rank),
                   values.end());
  return values[rank];
}

// Sends kEvents at kEventsPerSecond, each through `send` with its CLOCK_MONOTONIC time in
// microseconds (as the kernel keeps it), and answers those times in nanoseconds.
template <class Send>
std::vector<std::int64_t> send_paced(Send send) {
  std::vector<std::int64_t> written_ns;
  written_ns.reserve(kEvents);
  const auto period = std::chrono::nanoseconds(kNanosPerSecond / kEventsPerSecond);
  auto next = Clock::now();
  for (int i = 0; i < kEvents; ++i) {
    std::this_thread::sleep_until(next);
    next += period;
    const std::int64_t now = monotonic_ns();
    const long sec = static_cast<long>(now / kNanosPerSecond);
    const long usec = static_cast<long>(now % kNanosPerSecond / kNanosPerMicro);
    written_ns.push_back(sec * kNanosPerSecond + usec * kNanosPerMicro);
    send(i, sec, usec);
  }
  return written_ns;
}

struct Figures {
  double p50_us = 0, p99_us = 0, max_us = 0;
};
Figures g_path, g_floor;

// The allocation count at the receiver's probe of event kWarmEvents and at its last one.
constexpr std::uint64_t kWarmEvents = 1'000;
std::atomic<std::uint64_t> g_probes{0};
std::atomic<std::uint64_t> g_warm_allocations{0};
std::atomic<std::uint64_t> g_last_allocations{0};

void count_receiver_allocations(const capture::ReceiverTiming&) {
  const std::uint64_t probe = g_probes.fetch_add(1, std::memory_order_relaxed) + 1;
  const std::uint64_t now = g_allocations.load(std::memory_order_relaxed);
  if (probe == kWarmEvents) g_warm_allocations.store(now, std::memory_order_relaxed);
  g_last_allocations.store(now, std::memory_order_relaxed);
}

double allocations_per_warm_event() {
  const std::uint64_t probes = g_probes.load();
  if (probes <= kWarmEvents) return 0;
  return double(g_last_allocations.load() - g_warm_allocations.load()) /
         double(probes - kWarmEvents);
}

void count_errors(benchmark::State& state, const std::vector<double>& errors_us, Figures& out) {
  out = {percentile(errors_us, 0.50), percentile(errors_us, 0.99), percentile(errors_us, 1.0)};
  state.counters["events"] = kEvents;
  state.counters["stored"] = static_cast<double>(errors_us.size());
  state.counters["lost"] = static_cast<double>(kEvents) - static_cast<double>(errors_us.size());
  state.counters["error_p50_us"] = out.p50_us;
  state.counters["error_p99_us"] = out.p99_us;
  state.counters["error_max_us"] = out.max_us;
  state.counters["load_1m"] = tovrin_bench::load_average_1m();
}

std::uint64_t stored_events(capture::CaptureEngine& engine) {
  auto status = capture::status_snapshot(engine);
  return status ? status->eventCount : 0;
}

void BM_EvdevTimestampErrorAt8000EventsPerSecond(benchmark::State& state) {
  for (auto _ : state) {
    // This thread sends the events and reads the results: its allocations are not the path's.
    t_uncounted = true;
    win32::testing::reset();
    capture::set_receiver_probe(count_receiver_allocations);
    win32_tests::FakeEvdevNode board({"Bench Board", {KEY_A, KEY_D, BTN_LEFT}, true});
    win32::detail::install_driver(
        std::make_unique<win32::detail::EvdevDriver>(std::make_unique<OneNode>(board)));
    auto engine = capture::start_engine(std::nullopt);
    if (!engine) {
      state.SkipWithError(engine.error().c_str());
      return;
    }
    if (auto begun = capture::begin_recording(**engine, "cs2"); !begun) {
      state.SkipWithError(begun.error().c_str());
      return;
    }

    // A and D pressed and released in turn, so that every event changes a key's state. The
    // kernel keeps event times in microseconds.
    const unsigned short codes[] = {KEY_A, KEY_D};
    const std::vector<std::int64_t> written_ns = send_paced([&](int i, long sec, long usec) {
      const int value = (i / 2) % 2 ? 0 : 1;
      board.send_all({win32_tests::make_event(EV_KEY, codes[i % 2], value, sec, usec),
                      win32_tests::make_event(EV_SYN, SYN_REPORT, 0, sec, usec)});
    });
    const auto give_up = Clock::now() + kDeliveryLimit;
    while (stored_events(**engine) < kEvents && Clock::now() < give_up) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }

    // Stored times count microseconds from the recording's start, which counts them from the
    // engine's counter reading at start.
    std::vector<double> errors_us;
    errors_us.reserve(kEvents);
    if (auto locked = (*engine)->state->lock()) {
      const capture::EventRecorder& recorder = (*locked)->event_recorder;
      const auto start_ns =
          static_cast<std::int64_t>(static_cast<__int128>((*engine)->clock_start) *
                                    kNanosPerSecond / (*engine)->clock_frequency);
      const auto& events = recorder.events();
      const std::size_t paired = std::min<std::size_t>(events.size(), written_ns.size());
      for (std::size_t i = 0; i < paired; ++i) {
        const auto stored_ns =
            start_ns +
            static_cast<std::int64_t>(recorder.start() + events[i].timestampUs) * kNanosPerMicro;
        errors_us.push_back(double(stored_ns - written_ns[i]) / double(kNanosPerMicro));
      }
    }
    count_errors(state, errors_us, g_path);
    state.counters["allocations_per_event"] = allocations_per_warm_event();
    capture::set_receiver_probe(nullptr);
    engine->reset();
    win32::testing::reset();  // stops the driver while the node still exists
  }
}
BENCHMARK(BM_EvdevTimestampErrorAt8000EventsPerSecond)
    ->Iterations(1)
    ->Repetitions(1)
    ->Unit(benchmark::kSecond);

// The floor: each event's time written into a pipe, taken by a thread waiting in epoll that
// stamps it when read.
void BM_BareHandOffFloor(benchmark::State& state) {
  for (auto _ : state) {
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) {
      state.SkipWithError("no pipe");
      return;
    }
    const UniqueFd read_end(pipe_ends[0]), write_end(pipe_ends[1]);
    const UniqueFd epoll(epoll_create1(EPOLL_CLOEXEC));
    epoll_event interest{};
    interest.events = EPOLLIN;
    epoll_ctl(epoll.get(), EPOLL_CTL_ADD, read_end.get(), &interest);
    std::vector<double> errors_us;
    errors_us.reserve(kEvents);
    std::thread receiver([&] {
      std::array<std::int64_t, 64> times{};
      while (errors_us.size() < static_cast<std::size_t>(kEvents)) {
        epoll_event ready{};
        if (epoll_wait(epoll.get(), &ready, 1, 1000) <= 0) return;
        const std::int64_t now = monotonic_ns();
        const ssize_t got = ::read(read_end.get(), times.data(), sizeof times);
        if (got <= 0) return;
        for (ssize_t i = 0; i < got / static_cast<ssize_t>(sizeof times[0]); ++i)
          errors_us.push_back(double(now - times[static_cast<std::size_t>(i)]) /
                              double(kNanosPerMicro));
      }
    });
    send_paced([&](int, long sec, long usec) {
      const std::int64_t time = sec * kNanosPerSecond + usec * kNanosPerMicro;
      // A pipe write of 8 bytes is whole.
      [[maybe_unused]] const auto written = ::write(write_end.get(), &time, sizeof time);
    });
    receiver.join();
    count_errors(state, errors_us, g_floor);
  }
}
BENCHMARK(BM_BareHandOffFloor)->Iterations(1)->Repetitions(1)->Unit(benchmark::kSecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::printf("\nevdev timestamp error at %d events/s, %s:\n", kEventsPerSecond,
              tovrin_bench::load_average_text().c_str());
  std::printf("  evdev path      p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", g_path.p50_us,
              g_path.p99_us, g_path.max_us);
  std::printf("  bare hand-off   p50 %8.1f us  p99 %8.1f us  max %8.1f us\n", g_floor.p50_us,
              g_floor.p99_us, g_floor.max_us);
  std::printf("  p99 over the floor's: %.2f times (target at most 1.5)\n",
              g_floor.p99_us > 0 ? g_path.p99_us / g_floor.p99_us : 0);
  std::printf("  allocations per event after the first %llu, the sender's left out: %.4f\n",
              static_cast<unsigned long long>(kWarmEvents), allocations_per_warm_event());
  return 0;
}
