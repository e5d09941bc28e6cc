#include <future>

#include "capture/engine.hpp"
#include "capture/mul_div.hpp"
#include "platform.hpp"
#include "receiver.hpp"
#include "threads.hpp"

namespace capture {

namespace {

constexpr std::string_view kClockUnavailable = "High-resolution clock unavailable.";
constexpr std::string_view kReceiverEndedEarly = "Native receiver ended during startup.";
constexpr std::string_view kAnalogThreadFailed = "The analog poller thread could not start.";
constexpr std::uint64_t kUsPerSecond = 1'000'000;

std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
  std::int64_t r;
  if (__builtin_sub_overflow(a, b, &r)) return b < 0 ? INT64_MAX : INT64_MIN;
  return r;
}

}  // namespace

std::uint64_t elapsed_us(std::int64_t clock_frequency, std::int64_t clock_start) {
  LARGE_INTEGER now;
  now.QuadPart = clock_start;
  QueryPerformanceCounter(&now);
  if (clock_frequency <= 0) return 0;
  const std::int64_t ticks = saturating_sub(now.QuadPart, clock_start);
  // The magnitude in 128 bits, then the sign as a two's-complement wrap, as a signed 128-bit
  // quotient truncated to 64 bits would give.
  const std::uint64_t magnitude =
      ticks < 0 ? 0 - static_cast<std::uint64_t>(ticks) : static_cast<std::uint64_t>(ticks);
  const std::uint64_t us =
      mul_div(magnitude, kUsPerSecond, static_cast<std::uint64_t>(clock_frequency)).quotient;
  return ticks < 0 ? 0 - us : us;
}

std::expected<std::unique_ptr<CaptureEngine>, std::string> start_engine(
    std::optional<std::filesystem::path> sessions_dir) {
  LARGE_INTEGER frequency{};
  LARGE_INTEGER start{};
  if (!QueryPerformanceFrequency(&frequency) || frequency.QuadPart <= 0 ||
      !QueryPerformanceCounter(&start))
    return std::unexpected(std::string(kClockUnavailable));

  auto engine = std::make_unique<CaptureEngine>();
  engine->clock_frequency = frequency.QuadPart;
  engine->clock_start = start.QuadPart;
  engine->state = std::make_shared<Guarded<CaptureState>>();
  if (auto s = engine->state->lock()) (*s)->sessions_dir = std::move(sessions_dir);

  ReceiverReport report;
  auto answer = report.get_future();
  auto context = std::make_unique<ReceiverContext>();
  context->state = engine->state;
  context->clock_frequency = engine->clock_frequency;
  context->clock_start = engine->clock_start;
  auto started = start_named_thread(
      "tovrin-raw-input", [context = std::move(context), report = std::move(report)]() mutable {
        try {
          raw_input_thread_main(*context, report);
        } catch (...) {
          // An abnormal end before the report drops the sending end unused; after it, the
          // receiver simply stops (a poisoned state lock tells the commands).
        }
      });
  if (!started) return std::unexpected("Cannot start native receiver: " + started.error());
  engine->receiver_thread = std::move(*started);

  std::expected<HWND, std::string> outcome = std::unexpected(std::string(kReceiverEndedEarly));
  try {
    outcome = answer.get();
  } catch (const std::future_error&) {
  }
  if (!outcome) {
    engine->receiver_thread.join();
    engine->state.reset();
    return std::unexpected(outcome.error());
  }
  engine->receiver_window = reinterpret_cast<void*>(*outcome);

  engine->analog_stop = std::make_shared<std::atomic<bool>>(false);
  auto analog =
      start_named_thread("tovrin-analog", [state = engine->state, stop = engine->analog_stop,
                                           f = engine->clock_frequency, s = engine->clock_start] {
        try {
          analog_poller_main(state, stop, f, s);
        } catch (...) {
        }
      });
  if (analog) {
    engine->analog_thread = std::move(*analog);
  } else if (auto s = engine->state->lock()) {
    (*s)->analog_reason = std::string(kAnalogThreadFailed);
  }

  engine->writer_folder = std::make_shared<Guarded<std::optional<std::filesystem::path>>>();
  engine->writer_session = std::make_shared<Guarded<WriterSession>>();
  engine->writer_stop = std::make_shared<std::atomic<bool>>(false);
  bool has_folder = false;
  if (auto s = engine->state->lock()) has_folder = (*s)->sessions_dir.has_value();
  if (has_folder) {
    auto writer = start_named_thread(
        "tovrin-session-writer",
        [state = engine->state, stop = engine->writer_stop, folder = engine->writer_folder,
         session = engine->writer_session, f = engine->clock_frequency, s = engine->clock_start] {
          try {
            session_writer_main(state, stop, folder, session, f, s);
          } catch (...) {
          }
        });
    if (writer) engine->writer_thread = std::move(*writer);
  }
  return engine;
}

void shutdown_engine(CaptureEngine& engine) {
  if (engine.writer_stop) engine.writer_stop->store(true);
  if (engine.writer_thread && engine.writer_thread->joinable()) engine.writer_thread->join();
  if (engine.analog_stop) engine.analog_stop->store(true);
  if (engine.analog_thread && engine.analog_thread->joinable()) engine.analog_thread->join();
  if (engine.receiver_thread.joinable()) {
    PostMessageW(reinterpret_cast<HWND>(engine.receiver_window), WM_CLOSE, 0, 0);
    engine.receiver_thread.join();
  }
}

CaptureEngine::~CaptureEngine() {
  shutdown_engine(*this);
}

}  // namespace capture
