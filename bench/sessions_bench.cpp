// Opening a full capture (250,000 events and 1,000,000 samples, written by the session writer)
// against Python's standard json module doing the same work in the same run: read the manifest
// and both streams, parse each line, build the capture object and write it with sorted keys.
// Also the peak memory of one opening (in a fresh process) against the answer's size, and
// listing the library over 20 full captures.
//
// Targets: at most 300 ms and at least 40 times faster than Python; peak memory at most 1.5
// times the answer; the list of 20 in at most 20 ms.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "full_capture.hpp"
#include "load_average.hpp"
#include "sessions/capture_library.hpp"
#include "tovrin_testing/command_output.hpp"

namespace {

namespace fs = std::filesystem;
using namespace capture;
using tovrin_testing::shell_quote;

constexpr std::uint32_t kEvents = bench_capture::kFullEvents;
constexpr std::uint32_t kSamples = bench_capture::kFullSamples;
constexpr int kLibrarySize = 20;
constexpr std::string_view kPeakFlag = "--measure-peak";

// The capture object built the way the program builds it, in Python's standard library only.
constexpr const char* kPythonOpen = R"PY(
import json, os, resource, sys, time

def read_stream(path):
    try:
        with open(path, "rb") as f:
            text = f.read().decode("utf-8")
    except (OSError, UnicodeDecodeError):
        return []
    values = []
    for line in text.split("\n"):
        if line.endswith("\r"):
            line = line[:-1]
        if not line.strip():
            continue
        try:
            values.append(json.loads(line))
        except ValueError:
            pass
    return values

folder = sys.argv[1]
began = time.perf_counter()
with open(os.path.join(folder, "session.json"), "rb") as f:
    manifest = json.loads(f.read().decode("utf-8"))
events = read_stream(os.path.join(folder, "events.ndjson"))
samples = read_stream(os.path.join(folder, "analog.ndjson"))
session = manifest.get("session") if isinstance(manifest, dict) else None
if not isinstance(session, dict):
    session = {}
top = manifest if isinstance(manifest, dict) else {}
analog = None
if samples:
    a = session.get("analog")
    d = a.get("diagnostics", {}) if isinstance(a, dict) else {}
    analog = {"diagnostics": d, "samples": samples, "unit": "NORMALIZED"}
capture = {
    "analog": analog,
    "diagnostics": session.get("diagnostics", {}),
    "durationUs": session.get("durationUs", top.get("durationUs")),
    "events": events,
    "game": session.get("game", top.get("game")),
    "summary": session.get("summary"),
    "transitionIntervals": session.get("transitionIntervals"),
}
text = json.dumps(capture, sort_keys=True, separators=(",", ":"), ensure_ascii=False)
elapsed = time.perf_counter() - began
print(elapsed, len(text), resource.getrusage(resource.RUSAGE_SELF).ru_maxrss * 1024)
)PY";

struct Library {
  fs::path root;
  fs::path sessions;
  std::string full_id;  // the capture written by the session writer
};

// Writes one full capture with the session writer, then 19 more folders whose streams are hard
// links to its streams, so the library holds 20 full captures at the disk cost of one.
Library make_library() {
  Library lib;
  char pattern[] = "/tmp/tovrin-bench-sessions-XXXXXX";
  if (::mkdtemp(pattern) == nullptr) std::abort();
  lib.root = pattern;
  lib.sessions = lib.root / "sessions";

  auto id = bench_capture::write_full_capture(lib.sessions);
  if (!id) std::abort();
  lib.full_id = *id;

  const fs::path full = lib.sessions / lib.full_id;
  for (int i = 1; i < kLibrarySize; ++i) {
    const fs::path copy = lib.sessions / ("session-" + std::to_string(1'000 + i));
    fs::create_directory(copy);
    fs::create_hard_link(full / "events.ndjson", copy / "events.ndjson");
    fs::create_hard_link(full / "analog.ndjson", copy / "analog.ndjson");
    fs::copy_file(full / "session.json", copy / "session.json");
  }
  return lib;
}

Library& library() {
  static Library lib = make_library();
  return lib;
}

std::vector<double> g_fast_ms, g_python_ms, g_list_ms;
std::size_t g_answer_bytes = 0;

double ms_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t).count();
}

void BM_OpenCaptureText(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto text = sessions::read_capture_text(lib.sessions, lib.full_id);
    g_fast_ms.push_back(ms_since(began));
    if (!text) {
      state.SkipWithError(text.error().c_str());
      return;
    }
    g_answer_bytes = text->size();
    benchmark::DoNotOptimize(text->data());
  }
  state.counters["answer_MB"] = double(g_answer_bytes) / 1e6;
}
BENCHMARK(BM_OpenCaptureText)->Unit(benchmark::kMillisecond)->Iterations(3);

// The generic path (every line a generic value, then written), for comparison only.
void BM_OpenCaptureGeneric(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    auto capture = sessions::read_capture(lib.sessions, lib.full_id);
    if (!capture) {
      state.SkipWithError(capture.error().c_str());
      return;
    }
    auto text = capture->dump();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_OpenCaptureGeneric)->Unit(benchmark::kMillisecond)->Iterations(1);

void BM_OpenCapturePython(benchmark::State& state) {
  const Library& lib = library();
  const std::string command = "python3 -c " + shell_quote(kPythonOpen) + " " +
                              shell_quote((lib.sessions / lib.full_id).string());
  for (auto _ : state) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    double seconds = 0, bytes = 0, peak = 0;
    const bool read = pipe && std::fscanf(pipe, "%lf %lf %lf", &seconds, &bytes, &peak) == 3;
    if (pipe) ::pclose(pipe);
    if (!read) {
      state.SkipWithError("python3 did not report its figures");
      return;
    }
    state.SetIterationTime(seconds);
    g_python_ms.push_back(seconds * 1e3);
    state.counters["answer_MB"] = bytes / 1e6;
    state.counters["python_peak_MB"] = peak / 1e6;
  }
}
BENCHMARK(BM_OpenCapturePython)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(1);

void BM_RecentCaptures(benchmark::State& state) {
  const Library& lib = library();
  for (auto _ : state) {
    const auto began = std::chrono::steady_clock::now();
    auto list = sessions::list_captures(lib.sessions, sessions::kCapturesKept);
    g_list_ms.push_back(ms_since(began));
    if (list.size() != kLibrarySize) {
      state.SkipWithError("the library does not list 20 captures");
      return;
    }
    benchmark::DoNotOptimize(list.data());
  }
}
BENCHMARK(BM_RecentCaptures)->Unit(benchmark::kMillisecond);

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::nth_element(v.begin(), v.begin() + static_cast<std::ptrdiff_t>(v.size() / 2), v.end());
  return v[v.size() / 2];
}

std::uint64_t status_bytes(const char* field) {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with(field)) return std::stoull(line.substr(std::strlen(field))) * 1024;
  return 0;
}

// Run in a fresh process: the memory one opening adds at its peak, and the answer's size.
int measure_peak(const char* folder, const char* id) {
  const std::uint64_t before = status_bytes("VmRSS:");
  auto text = sessions::read_capture_text(folder, id);
  if (!text) return 1;
  std::printf("%llu %zu\n", static_cast<unsigned long long>(status_bytes("VmHWM:") - before),
              text->size());
  return 0;
}

// The peak as the child reports it: bytes added, and the answer's bytes.
std::pair<double, double> peak_of_one_opening(const char* self) {
  const Library& lib = library();
  const std::string command = shell_quote(self) + " " + std::string(kPeakFlag) + " " +
                              shell_quote(lib.sessions.string()) + " " + lib.full_id;
  std::FILE* pipe = ::popen(command.c_str(), "r");
  double peak = 0, answer = 0;
  if (pipe) {
    if (std::fscanf(pipe, "%lf %lf", &peak, &answer) != 2) peak = answer = 0;
    ::pclose(pipe);
  }
  return {peak, answer};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && argv[1] == kPeakFlag) return measure_peak(argv[2], argv[3]);

  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();

  const double fast = median(g_fast_ms), python = median(g_python_ms);
  // The shell that popen starts would read its own /proc/self/exe.
  const auto [peak, answer] = peak_of_one_opening(fs::read_symlink("/proc/self/exe").c_str());
  const std::string load = tovrin_bench::load_average_text();
  std::printf("\nopen_capture of a full capture (%u events, %u samples, answer %.1f MB), %s:\n",
              kEvents, kSamples, double(g_answer_bytes) / 1e6, load.c_str());
  std::printf("  this program  %9.1f ms (target at most 300)\n  python json   %9.1f ms\n", fast,
              python);
  std::printf("  faster by     %9.2f times (target at least 40)\n", fast > 0 ? python / fast : 0);
  std::printf("  peak memory   %9.1f MB, %.2f times the answer (target at most 1.5)\n", peak / 1e6,
              answer > 0 ? peak / answer : 0);
  std::printf("recent_captures over %d full captures: %.3f ms (target at most 20), %s\n",
              kLibrarySize, median(g_list_ms), load.c_str());

  std::error_code ec;
  fs::remove_all(library().root, ec);
  return 0;
}
