// The desktop shell under Xvfb servers the benchmark starts itself, with the program's own
// configuration and start page:
// - a call's round trip, page `invoke` to resolved promise with an inline answer, over 1,000
//   calls made back to back;
// - a 100 MB JSON answer reaching the page as a parsed object through the call transport, and
//   the same text sent by evaluating it as a script literal;
// - the real program's start, from the fork to the first frame on screen that shows the page.
#include <benchmark/benchmark.h>
#include <gtk/gtk.h>
#include <stdlib.h>
#include <webkit2/webkit2.h>
// After the benchmark header: Xlib's macros would break others.
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <unordered_set>
#include <vector>

#include "config/app_context.hpp"
#include "desktop_page_assets.hpp"
#include "process_group.hpp"
#include "shell/shell.hpp"
#include "temporary_home.hpp"
#include "xvfb_server.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

constexpr std::string_view kProgram = TOVRIN_PROGRAM;
constexpr int kCalls = 1000;
constexpr std::size_t kLargeAnswerBytes = 100'000'000;
constexpr auto kPageLimit = std::chrono::seconds(30);
constexpr auto kLargeLimit = std::chrono::minutes(2);
// The script way grows much faster than the text: past this the run stops waiting and reports
// lower bounds.
constexpr auto kScriptLimit = std::chrono::seconds(120);
constexpr auto kStartLimit = std::chrono::seconds(30);
// Anti-aliased text gives a frame many colours; the window before the page paints has one.
constexpr std::size_t kPageColours = 16;

double milliseconds(Clock::duration span) {
  return std::chrono::duration<double, std::milli>(span).count();
}

double percentile(std::vector<double> values, double fraction) {
  const auto rank = static_cast<std::size_t>(fraction * double(values.size() - 1));
  std::nth_element(values.begin(), values.begin() + rank, values.end());
  return values[rank];
}

// Puts the variables back as they were when it goes.
class ScopedEnvironment {
 public:
  explicit ScopedEnvironment(std::initializer_list<const char*> names) {
    for (const char* name : names) {
      const char* value = getenv(name);
      saved_.emplace_back(name,
                          value != nullptr ? std::optional<std::string>(value) : std::nullopt);
    }
  }
  ~ScopedEnvironment() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// Runs the main loop as the program's own loop does, waking for each event, until `done` or
// `limit`; a short timer keeps the limit checked when nothing happens.
bool run_until(const std::function<bool()>& done, Clock::duration limit) {
  const auto give_up = Clock::now() + limit;
  const guint ticker = g_timeout_add(
      50, [](gpointer) -> gboolean { return G_SOURCE_CONTINUE; }, nullptr);
  while (!done() && Clock::now() < give_up) g_main_context_iteration(nullptr, TRUE);
  g_source_remove(ticker);
  return done();
}

// The program's shell, built once, answering two commands: "bench.echo" inline, noting when
// each call arrived, and "bench.large" with the answer prepared for it.
struct BenchShell {
  shell::Shell* shell = nullptr;  // left to the process's end, as the program leaves it
  std::string failure;
  std::vector<Clock::time_point> arrivals;
  std::string large_answer;

  std::expected<std::string, std::string> evaluate(const std::string& body, Clock::duration limit) {
    std::optional<std::expected<std::string, std::string>> result;
    shell->evaluate(
        body, [&](std::expected<std::string, std::string> value) { result = std::move(value); });
    if (!run_until([&] { return result.has_value(); }, limit)) {
      return std::unexpected(std::string("the page did not answer in time"));
    }
    return *result;
  }

  bool wait_for_page() {
    const auto give_up = Clock::now() + kPageLimit;
    while (Clock::now() < give_up) {
      auto answer =
          evaluate("return !!window.__TOVRIN__ && document.readyState === 'complete';", kPageLimit);
      if (answer && *answer == "true") return true;
      run_until([] { return false; }, std::chrono::milliseconds(20));
    }
    return false;
  }
};

// The state the command handler reaches: the page calls while the shell is still being made
// ready, inside `bench_shell`, so the handler must not enter it.
BenchShell* current = nullptr;

BenchShell build_bench_shell() {
  BenchShell built;
  static win32_tests::XvfbServer server;
  static e2e::TemporaryHome home("tovrin-bench");
  if (!server.running()) {
    built.failure = server.failure();
    return built;
  }
  e2e::use_display(server.display());
  home.use();
  auto config = config::build_app_context(app::kPageAssets);
  if (!config) {
    built.failure = config.error();
    return built;
  }
  shell::Builder builder;
  builder.command_handler([](shell::App&, shell::Call call) {
    if (call.name() == "bench.echo") {
      current->arrivals.push_back(Clock::now());
      call.answer("{}");
      return true;
    }
    if (call.name() == "bench.large") {
      call.answer(std::move(current->large_answer));
      return true;
    }
    return false;
  });
  auto shell = builder.build(std::move(*config));
  if (!shell) {
    built.failure = shell.error();
    return built;
  }
  built.shell = shell->release();
  return built;
}

BenchShell& bench_shell() {
  static BenchShell bench = build_bench_shell();
  if (current == nullptr && bench.failure.empty()) {
    current = &bench;
    bench.shell->start();
    if (!bench.wait_for_page()) bench.failure = "the page did not load";
  }
  return bench;
}

// Back to back, the time from one call reaching the program to the next one reaching it is
// one whole round trip: the answer's way back, the promise resolving in the page and the next
// call's way in. The page's own clock is too coarse for a call (1 ms), so it gives the mean.
void BM_InvokeRoundTrip(benchmark::State& state) {
  BenchShell& bench = bench_shell();
  if (!bench.failure.empty()) {
    state.SkipWithError(bench.failure.c_str());
    return;
  }
  std::vector<double> round_trips_us;
  double page_mean_us = 0;
  for (auto _ : state) {
    bench.arrivals.clear();
    bench.arrivals.reserve(kCalls + 1);
    const auto answer = bench.evaluate(R"(
      const start = performance.now();
      for (let i = 0; i <= )" + std::to_string(kCalls) +
                                           R"(; ++i) {
        await __TOVRIN__.invoke('bench.echo', {});
      }
      return performance.now() - start;)",
                                       kPageLimit);
    if (!answer || bench.arrivals.size() != kCalls + 1) {
      state.SkipWithError(answer ? "calls went missing" : answer.error().c_str());
      return;
    }
    page_mean_us = std::stod(*answer) * 1000 / (kCalls + 1);
    for (int i = 0; i < kCalls; ++i) {
      round_trips_us.push_back(
          std::chrono::duration<double, std::micro>(bench.arrivals[i + 1] - bench.arrivals[i])
              .count());
    }
  }
  state.counters["p50_us"] = percentile(round_trips_us, 0.50);
  state.counters["p99_us"] = percentile(round_trips_us, 0.99);
  state.counters["page_mean_us"] = page_mean_us;
}
BENCHMARK(BM_InvokeRoundTrip)->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);

// Records shaped like a capture's input events, about `bytes` of JSON in all.
std::string large_json(std::size_t bytes) {
  std::string text = "[";
  text.reserve(bytes + 128);
  for (std::uint64_t i = 0; text.size() < bytes; ++i) {
    if (i != 0) text += ',';
    text += R"({"t":)" + std::to_string(1'700'000'000'000'000 + i * 997) + R"(,"key":")" +
            "WASD"[i % 4] + R"(","down":)" + (i % 2 == 0 ? "true" : "false") + R"(,"travel":0.)" +
            std::to_string(100 + i % 900) + "}";
  }
  text += ']';
  return text;
}

// The same text both ways in one run: as a call's answer, timed in the page from `invoke` to
// the parsed value; and as a script literal, timed from the evaluation's start to its end.
void BM_LargeAnswer(benchmark::State& state) {
  BenchShell& bench = bench_shell();
  if (!bench.failure.empty()) {
    state.SkipWithError(bench.failure.c_str());
    return;
  }
  static const std::string payload = large_json(kLargeAnswerBytes);
  const std::size_t records = std::count(payload.begin(), payload.end(), '{');
  double transport_ms = 0;
  double script_ms = 0;
  bool script_done = false;
  for (auto _ : state) {
    bench.large_answer = payload;
    const auto via_call = bench.evaluate(R"(
      const start = performance.now();
      const value = await __TOVRIN__.invoke('bench.large', {});
      return {ms: performance.now() - start, records: value.length};)",
                                         kLargeLimit);
    if (!via_call || json::parse(*via_call)["records"] != records) {
      state.SkipWithError(via_call ? "the answer arrived incomplete" : via_call.error().c_str());
      return;
    }
    transport_ms = json::parse(*via_call)["ms"];

    const std::string script = "globalThis.viaScript = " + payload + ";\nviaScript.length;";
    // Shared with the callback, which may come after this run has given up.
    auto script_result = std::make_shared<std::optional<std::string>>();
    const auto started = Clock::now();
    webkit_web_view_evaluate_javascript(
        WEBKIT_WEB_VIEW(bench.shell->native_view()), script.c_str(),
        static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer sink) {
          std::unique_ptr<std::shared_ptr<std::optional<std::string>>> owner(
              static_cast<std::shared_ptr<std::optional<std::string>>*>(sink));
          GError* error = nullptr;
          JSCValue* value =
              webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (value == nullptr) {
            **owner = std::string("failed: ") + (error != nullptr ? error->message : "");
            g_clear_error(&error);
            return;
          }
          char* number = jsc_value_to_string(value);
          **owner = number;
          g_free(number);
          g_object_unref(value);
        },
        new std::shared_ptr<std::optional<std::string>>(script_result));
    script_done = run_until([&] { return script_result->has_value(); }, kScriptLimit);
    script_ms = milliseconds(Clock::now() - started);
    if (script_done && **script_result != std::to_string(records)) {
      const std::string why = "the script did not give the whole value: " + **script_result;
      state.SkipWithError(why.c_str());
      return;
    }
    if (script_done) {
      bench.evaluate("delete globalThis.viaScript; return true;", kPageLimit);
    } else {
      // The page is still parsing: end its process and load it anew for what follows.
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(bench.shell->native_view()));
      webkit_web_view_reload(WEBKIT_WEB_VIEW(bench.shell->native_view()));
      if (!bench.wait_for_page()) {
        state.SkipWithError("the page did not load again");
        return;
      }
    }
  }
  if (!script_done) {
    const std::string label = "script unfinished after " + std::to_string(kScriptLimit.count()) +
                              " s: its time and the ratio are lower bounds";
    state.SetLabel(label);
  }
  state.counters["MB"] = double(payload.size()) / 1e6;
  state.counters["transport_ms"] = transport_ms;
  state.counters["script_ms"] = script_ms;
  state.counters["script_over_transport"] = script_ms / transport_ms;
}
// One repetition whatever the command line asks: the script way alone takes minutes.
BENCHMARK(BM_LargeAnswer)
    ->Iterations(1)
    ->Repetitions(1)
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// How many colours the screen's top-left `width` x `height` holds, counting up to `enough`.
std::size_t colours_on_screen(Display* display, int width, int height, std::size_t enough) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), 0, 0, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> seen;
  for (int y = 0; y < height && seen.size() < enough; y += 2) {
    for (int x = 0; x < width && seen.size() < enough; ++x) seen.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return seen.size();
}

// The real program on a server of its own with nothing else on it: from the fork to the window
// being mapped, and to the first frame on screen in which the page's text is drawn (a screen
// read every few milliseconds, so the figure is late by at most one read).
void BM_StartToFirstFrame(benchmark::State& state) {
  static win32_tests::XvfbServer server;
  if (!server.running()) {
    state.SkipWithError(server.failure().c_str());
    return;
  }
  std::unique_ptr<Display, int (*)(Display*)> display(XOpenDisplay(server.display().c_str()),
                                                      XCloseDisplay);
  if (!display) {
    state.SkipWithError("no connection to the benchmark's X server");
    return;
  }
  Display* x = display.get();
  const int width = std::min(DisplayWidth(x, DefaultScreen(x)), 1060);
  const int height = std::min(DisplayHeight(x, DefaultScreen(x)), 620);
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  std::vector<double> mapped_ms;
  std::vector<double> frame_ms;
  for (auto _ : state) {
    e2e::TemporaryHome home("tovrin-bench");
    std::optional<desktop_tests::ProcessGroup> program;
    Clock::time_point started;
    {
      // The child takes this server and a home of its own.
      const ScopedEnvironment scoped({"DISPLAY", "WAYLAND_DISPLAY",
                                      "WEBKIT_DISABLE_DMABUF_RENDERER", "HOME", "XDG_DATA_HOME",
                                      "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
      home.use();
      e2e::use_display(server.display());
      started = Clock::now();
      program.emplace(std::vector<std::string>{std::string(kProgram)}, home.path() / "program.log");
    }

    std::optional<Clock::time_point> mapped;
    std::optional<Clock::time_point> frame;
    const auto give_up = started + kStartLimit;
    while (!frame && Clock::now() < give_up && program->leader_running()) {
      while (!mapped && XPending(x) > 0) {
        XEvent event;
        XNextEvent(x, &event);
        if (event.type == MapNotify) {
          XWindowAttributes attributes;
          if (XGetWindowAttributes(x, event.xmap.window, &attributes) && attributes.width >= 860) {
            mapped = Clock::now();
          }
        }
      }
      if (mapped && colours_on_screen(x, width, height, kPageColours) >= kPageColours) {
        frame = Clock::now();
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
      }
    }
    if (!frame) {
      state.SkipWithError("the program showed no page");
      return;
    }
    mapped_ms.push_back(milliseconds(*mapped - started));
    frame_ms.push_back(milliseconds(*frame - started));
  }
  state.counters["mapped_p50_ms"] = percentile(mapped_ms, 0.5);
  state.counters["frame_p50_ms"] = percentile(frame_ms, 0.5);
  state.counters["frame_max_ms"] = *std::max_element(frame_ms.begin(), frame_ms.end());
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The shell's page process ends with the benchmark instead of finding its connection gone.
  if (current != nullptr && current->shell != nullptr) {
    webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(current->shell->native_view()));
  }
  return 0;
}
