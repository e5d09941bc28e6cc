// The desktop shell under Xvfb servers the benchmark starts itself, with the program's own
// configuration and start page:
// - a call's round trip, page `invoke` to resolved promise with an inline answer, over 1,000
//   calls made back to back;
// - a 100 MB JSON answer reaching the page as a parsed object through the call transport (the
//   shell's web-process extension), beside the engine's own JSON.parse of the same text in the
//   same page and the way a shell without the extension takes (the call's response body);
// - the real program's start, from the fork to the first frame on screen that shows the page,
//   and to the first that shows its workspace drawn, beside a bare GTK + WebKitGTK window
//   started the same way that shows a one-line page from a scheme of its own.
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
constexpr std::string_view kBareWindow = TOVRIN_BARE_WINDOW;
constexpr const char* kWebExtensions = TOVRIN_WEB_EXTENSION_DIR;
constexpr int kCalls = 1000;
constexpr std::size_t kLargeAnswerBytes = 100'000'000;
constexpr auto kPageLimit = std::chrono::seconds(30);
constexpr auto kLargeLimit = std::chrono::minutes(2);
constexpr auto kStartLimit = std::chrono::seconds(30);
// Anti-aliased text gives a frame many colours; the window before the page paints has one.
constexpr std::size_t kPageColours = 16;

// The system's load average over the last minute, printed beside each figure.
double load_average() {
  double load[1] = {0};
  return getloadavg(load, 1) == 1 ? load[0] : -1;
}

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

// Builds the shell and waits for its page; a failure is kept in `failure`. The handler reaches
// the shell through its own pointer: the page calls while the shell is still being made ready.
std::unique_ptr<BenchShell> build_bench_shell(bool with_extension) {
  auto built = std::make_unique<BenchShell>();
  static win32_tests::XvfbServer server;
  static e2e::TemporaryHome home("tovrin-bench");
  if (!server.running()) {
    built->failure = server.failure();
    return built;
  }
  e2e::use_display(server.display());
  home.use();
  auto config = config::build_app_context(app::kPageAssets);
  if (!config) {
    built->failure = config.error();
    return built;
  }
  shell::Folders folders;
  folders.web_extensions = with_extension ? std::optional<std::filesystem::path>(kWebExtensions)
                                          : std::optional<std::filesystem::path>();
  shell::Builder builder;
  builder.folders(folders).command_handler([self = built.get()](shell::App&, shell::Call call) {
    if (call.name() == "bench.echo") {
      self->arrivals.push_back(Clock::now());
      call.answer("{}");
      return true;
    }
    if (call.name() == "bench.large") {
      call.answer(std::move(self->large_answer));
      return true;
    }
    return false;
  });
  auto shell = builder.build(std::move(*config));
  if (!shell) {
    built->failure = shell.error();
    return built;
  }
  built->shell = shell->release();
  built->shell->start();
  if (!built->wait_for_page()) built->failure = "the page did not load";
  return built;
}

// The shells the benchmarks share, each built at its first use and left to the process's end.
std::vector<BenchShell*> shells;

BenchShell& bench_shell() {
  static BenchShell* bench = shells.emplace_back(build_bench_shell(true).release());
  return *bench;
}

BenchShell& bench_shell_without_extension() {
  static BenchShell* bench = shells.emplace_back(build_bench_shell(false).release());
  return *bench;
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

// A large answer's way to a parsed value in the page, from `invoke` to the value, and its
// number of records; or why it failed.
std::expected<std::pair<double, std::size_t>, std::string> invoke_large(BenchShell& bench,
                                                                        std::string answer) {
  bench.large_answer = std::move(answer);
  const auto via_call = bench.evaluate(R"(
    const start = performance.now();
    const value = await __TOVRIN__.invoke('bench.large', {});
    const ms = performance.now() - start;
    const records = value.length;
    if (typeof value === 'string') globalThis.largeText = value;
    return {ms, records};)",
                                       kLargeLimit);
  if (!via_call) return std::unexpected(via_call.error());
  const json figures = json::parse(*via_call);
  return std::pair{figures["ms"].get<double>(), figures["records"].get<std::size_t>()};
}

// In one run, the same text: as a call's answer through the extension and through a shell
// without it, each timed in the page from `invoke` to the parsed value; and the engine's own
// JSON.parse of it in the page, the text having been handed over as one string first.
void BM_LargeAnswer(benchmark::State& state) {
  BenchShell& bench = bench_shell();
  BenchShell& plain = bench_shell_without_extension();
  for (BenchShell* shell : {&bench, &plain}) {
    if (!shell->failure.empty()) {
      state.SkipWithError(shell->failure.c_str());
      return;
    }
  }
  static const std::string payload = large_json(kLargeAnswerBytes);
  const std::size_t records = std::count(payload.begin(), payload.end(), '{');
  std::vector<double> transport_ms, plain_ms, parse_ms;
  for (auto _ : state) {
    const auto through_extension = invoke_large(bench, payload);
    const auto through_response = invoke_large(plain, payload);
    for (const auto* way : {&through_extension, &through_response}) {
      if (!*way) {
        state.SkipWithError(way->error().c_str());
        return;
      }
      if ((*way)->second != records) {
        state.SkipWithError("the answer arrived incomplete");
        return;
      }
    }
    transport_ms.push_back(through_extension->first);
    plain_ms.push_back(through_response->first);

    const auto text = invoke_large(bench, json(payload).dump());
    if (!text || text->second != payload.size()) {
      state.SkipWithError("the text did not reach the page whole");
      return;
    }
    const auto parsed = bench.evaluate(R"(
      const start = performance.now();
      const value = JSON.parse(largeText);
      const ms = performance.now() - start;
      delete globalThis.largeText;
      return {ms, records: value.length};)",
                                       kLargeLimit);
    if (!parsed || json::parse(*parsed)["records"] != records) {
      state.SkipWithError(parsed ? "JSON.parse gave another value" : parsed.error().c_str());
      return;
    }
    parse_ms.push_back(json::parse(*parsed)["ms"].get<double>());
  }
  state.counters["MB"] = double(payload.size()) / 1e6;
  state.counters["transport_ms"] = percentile(transport_ms, 0.5);
  state.counters["json_parse_ms"] = percentile(parse_ms, 0.5);
  state.counters["transport_over_parse"] =
      percentile(transport_ms, 0.5) / percentile(parse_ms, 0.5);
  state.counters["no_extension_ms"] = percentile(plain_ms, 0.5);
  state.counters["load_1min"] = load_average();
}
BENCHMARK(BM_LargeAnswer)->Iterations(3)->UseRealTime()->Unit(benchmark::kMillisecond);

// How many colours the screen's `width` x `height` at `left`, `top` holds, counting up to
// `enough`.
std::size_t colours_on_screen(Display* display, int left, int top, int width, int height,
                              std::size_t enough) {
  XImage* image =
      XGetImage(display, DefaultRootWindow(display), left, top, width, height, AllPlanes, ZPixmap);
  if (image == nullptr) return 0;
  std::unordered_set<unsigned long> seen;
  for (int y = 0; y < height && seen.size() < enough; y += 2) {
    for (int x = 0; x < width && seen.size() < enough; ++x) seen.insert(XGetPixel(image, x, y));
  }
  XDestroyImage(image);
  return seen.size();
}

// When a program started on `x`'s server showed its page: the window's mapping (a window at
// least as wide as the program's minimum) and the first frame on screen in which the page's
// text is drawn (a screen read every few milliseconds, so the figure is late by at most one
// read). The program's window frame (sidebar and title bar) can come before its workspace, so
// for it the first frame with text in the workspace is timed too. Nothing when it showed no
// page within the limit.
struct StartTimes {
  double mapped_ms;
  double frame_ms;
  std::optional<double> workspace_ms;
};

// The program's workspace: right of its 148 px sidebar, below its 32 px title bar.
constexpr int kWorkspaceLeft = 160;
constexpr int kWorkspaceTop = 40;

std::optional<StartTimes> start_times(Display* x, const std::string& display,
                                      const std::string& program, bool with_workspace) {
  const int width = std::min(DisplayWidth(x, DefaultScreen(x)), 1060);
  const int height = std::min(DisplayHeight(x, DefaultScreen(x)), 620);
  e2e::TemporaryHome home("tovrin-bench");
  std::optional<desktop_tests::ProcessGroup> started_program;
  Clock::time_point started;
  {
    // The child takes this server and a home of its own.
    const ScopedEnvironment scoped({"DISPLAY", "WAYLAND_DISPLAY", "WEBKIT_DISABLE_DMABUF_RENDERER",
                                    "HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"});
    home.use();
    e2e::use_display(display);
    started = Clock::now();
    started_program.emplace(std::vector<std::string>{program}, home.path() / "program.log");
  }
  std::optional<Clock::time_point> mapped;
  std::optional<Clock::time_point> frame;
  std::optional<Clock::time_point> workspace;
  const auto done = [&] { return frame && (!with_workspace || workspace); };
  const auto give_up = started + kStartLimit;
  while (!done() && Clock::now() < give_up && started_program->leader_running()) {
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
    if (mapped && !frame &&
        colours_on_screen(x, 0, 0, width, height, kPageColours) >= kPageColours) {
      frame = Clock::now();
    }
    if (frame && with_workspace && !workspace &&
        colours_on_screen(x, kWorkspaceLeft, kWorkspaceTop, width - kWorkspaceLeft,
                          height - kWorkspaceTop, kPageColours) >= kPageColours) {
      workspace = Clock::now();
    }
    if (!done()) std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  // Events of this start left unread would count for the next one.
  while (XPending(x) > 0) {
    XEvent event;
    XNextEvent(x, &event);
  }
  if (!done()) return std::nullopt;
  return StartTimes{milliseconds(*mapped - started), milliseconds(*frame - started),
                    workspace ? std::optional(milliseconds(*workspace - started)) : std::nullopt};
}

// The real program and the bare window, each on a server of its own with nothing else on it,
// started in turn the same way: a fork into a process group with a fresh home.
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
  XSelectInput(x, DefaultRootWindow(x), SubstructureNotifyMask);
  std::vector<double> mapped_ms, frame_ms, workspace_ms, bare_mapped_ms, bare_frame_ms;
  for (auto _ : state) {
    const auto program = start_times(x, server.display(), std::string(kProgram), true);
    if (!program) {
      state.SkipWithError("the program showed no page");
      return;
    }
    mapped_ms.push_back(program->mapped_ms);
    frame_ms.push_back(program->frame_ms);
    workspace_ms.push_back(*program->workspace_ms);
    const auto bare = start_times(x, server.display(), std::string(kBareWindow), false);
    if (!bare) {
      state.SkipWithError("the bare window showed no page");
      return;
    }
    bare_mapped_ms.push_back(bare->mapped_ms);
    bare_frame_ms.push_back(bare->frame_ms);
  }
  state.counters["mapped_p50_ms"] = percentile(mapped_ms, 0.5);
  state.counters["frame_p50_ms"] = percentile(frame_ms, 0.5);
  state.counters["frame_max_ms"] = *std::max_element(frame_ms.begin(), frame_ms.end());
  state.counters["bare_mapped_p50_ms"] = percentile(bare_mapped_ms, 0.5);
  state.counters["bare_frame_p50_ms"] = percentile(bare_frame_ms, 0.5);
  state.counters["frame_over_bare"] = percentile(frame_ms, 0.5) / percentile(bare_frame_ms, 0.5);
  state.counters["workspace_p50_ms"] = percentile(workspace_ms, 0.5);
  state.counters["workspace_over_bare"] =
      percentile(workspace_ms, 0.5) / percentile(bare_frame_ms, 0.5);
  state.counters["load_1min"] = load_average();
}
BENCHMARK(BM_StartToFirstFrame)->Iterations(5)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  // The shells' page processes end with the benchmark instead of finding their connection gone.
  for (BenchShell* bench : shells) {
    if (bench->shell != nullptr) {
      webkit_web_view_terminate_web_process(WEBKIT_WEB_VIEW(bench->shell->native_view()));
    }
  }
  return 0;
}
