// What the installed program costs the machine while it runs beside a game: the CPU time and
// resident memory of its process tree (tovrin and WebKit's web and network processes, read from
// /proc), under Xvfb, with the stand-in analog SDK so that a capture can be started. The program
// is started twice: with the full capture (250,000 events, 1,000,000 samples) as the newest in
// its library, which start-up opens, and with an empty library, the floor. Each start is measured
// over the 20 s after the page is ready (the full capture's timeline drawn; the empty Dashboard
// drawn), waiting on the Dashboard after that, and recording after "Start Capture", one minute
// and five minutes in. Nothing is asked of the page while a figure is taken, so that the driver
// costs no more than it does for the floor.
//
//   installed_rest_bench [--one-minute]   (--one-minute: the recording's first minute only)
//
// The build tree this was built in is installed into a temporary prefix first.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "full_capture.hpp"
#include "installed_program.hpp"
#include "load_average.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kAfterReady = 20s;
constexpr auto kDashboardIdle = 30s;
constexpr auto kFirstRecordingPoint = 60s;
constexpr auto kLastRecordingPoint = 300s;
// The goals: the full capture's start may cost this many core-seconds more than the floor's in
// the 20 s after ready, and hold this many times its memory while recording.
constexpr double kExtraCoreSecondsGoal = 2.0;
constexpr double kRecordingMemoryGoal = 1.15;

// The program's processes, by the name the kernel keeps (at most 15 characters), and as printed.
struct ProcessKind {
  const char* comm;
  const char* shown;
};
constexpr ProcessKind kKinds[] = {{"tovrin", "tovrin"},
                                  {"WebKitWebProces", "WebKitWebProcess"},
                                  {"WebKitNetworkPr", "WebKitNetworkProcess"}};

struct Usage {
  double cpu_s = 0;
  double resident_mb = 0;
};

// One process's CPU time (user and system) in seconds and resident memory in MB; zero for a
// process that has gone.
Usage process_usage(pid_t pid) {
  Usage usage;
  const std::string folder = "/proc/" + std::to_string(pid);
  std::ifstream stat(folder + "/stat");
  std::string line;
  if (std::getline(stat, line)) {
    // Fields after the name, which ends at the last ')': state is the 3rd field, utime the 14th.
    const auto close_paren = line.rfind(')');
    if (close_paren != std::string::npos) {
      unsigned long utime = 0, stime = 0;
      if (std::sscanf(line.c_str() + close_paren + 1,
                      " %*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime,
                      &stime) == 2) {
        usage.cpu_s = double(utime + stime) / double(sysconf(_SC_CLK_TCK));
      }
    }
  }
  std::ifstream status(folder + "/status");
  for (std::string field; std::getline(status, field);) {
    if (field.rfind("VmRSS:", 0) == 0) {
      usage.resident_mb = std::stod(field.substr(6)) / 1024.0;
      break;
    }
  }
  return usage;
}

// Every process of the tree at one moment, by pid, with its kind's index.
struct Snapshot {
  Clock::time_point at;
  std::map<pid_t, std::pair<std::size_t, Usage>> processes;
};

Snapshot snapshot(const e2e::ProgramDriver& p) {
  Snapshot taken{Clock::now(), {}};
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    for (const pid_t pid : p.processes(kKinds[k].comm)) {
      taken.processes[pid] = {k, process_usage(pid)};
    }
  }
  return taken;
}

// What the tree used between two snapshots: CPU per kind (a process that appeared in between
// counts from nothing) and the resident memory at the later one; the tree's last.
struct Figures {
  double wall_s = 0;
  Usage kinds[std::size(kKinds)];
  Usage tree;
  std::string load;
};

Figures between(const Snapshot& before, const Snapshot& after) {
  Figures figures;
  figures.wall_s = std::chrono::duration<double>(after.at - before.at).count();
  for (const auto& [pid, entry] : after.processes) {
    const auto& [kind, usage] = entry;
    const auto earlier = before.processes.find(pid);
    const double start = earlier == before.processes.end() ? 0 : earlier->second.second.cpu_s;
    figures.kinds[kind].cpu_s += usage.cpu_s - start;
    figures.kinds[kind].resident_mb += usage.resident_mb;
  }
  for (const Usage& usage : figures.kinds) {
    figures.tree.cpu_s += usage.cpu_s;
    figures.tree.resident_mb += usage.resident_mb;
  }
  figures.load = tovrin_bench::load_average_text();
  return figures;
}

// The figures of one start, by state.
struct StartFigures {
  Figures after_ready, dashboard, recording_first, recording_last;
  bool last_point = false;
};

void print_state(const char* state, const Figures& figures) {
  std::printf("  %-34s over %5.1f s, %s\n", state, figures.wall_s, figures.load.c_str());
  for (std::size_t k = 0; k < std::size(kKinds); ++k) {
    std::printf("    %-22s %7.2f core-s (%5.1f %% of a core)  %7.0f MB resident\n", kKinds[k].shown,
                figures.kinds[k].cpu_s, 100 * figures.kinds[k].cpu_s / figures.wall_s,
                figures.kinds[k].resident_mb);
  }
  std::printf("    %-22s %7.2f core-s (%5.1f %% of a core)  %7.0f MB resident\n", "the tree",
              figures.tree.cpu_s, 100 * figures.tree.cpu_s / figures.wall_s,
              figures.tree.resident_mb);
}

// Waits `length` from `since`, asking nothing of the page.
void rest_until(Clock::time_point since, Clock::duration length) {
  std::this_thread::sleep_until(since + length);
}

StartFigures measure_start(const std::string& display, const e2e::Installation& installation,
                           bool full_capture, bool last_point) {
  e2e::ProgramDriver p(display);
  if (full_capture && !bench_capture::write_full_capture(p.data_folder() / "sessions")) {
    throw e2e::DriveError("the full capture could not be written");
  }
  e2e::Launch launch;
  launch.program = installation.program().string();
  p.start(launch);
  // Ready: what start-up shows drawn, and the capture button usable.
  const std::string ready =
      std::string(
          "const ready = () => document.querySelector('.capture-button')?.disabled === "
          "false && ") +
      (full_capture ? "document.querySelector('.timeline .input-span') !== null;"
                    : "document.querySelector('.timeline.timeline-empty') !== null;");
  const e2e::json drawn =
      p.async_script(ready + installed_bench::kAfterFramesOnceReady + "return true;");
  if (drawn != true) throw e2e::DriveError("the page was not ready: " + drawn.dump());

  StartFigures figures;
  figures.last_point = last_point;
  const Snapshot ready_at = snapshot(p);
  rest_until(ready_at.at, kAfterReady);
  const Snapshot rested = snapshot(p);
  figures.after_ready = between(ready_at, rested);
  rest_until(rested.at, kDashboardIdle);
  figures.dashboard = between(rested, snapshot(p));

  p.click_named("Start Capture");
  p.wait_until(
      "return document.querySelector('.capture-button')?.innerText.trim() === 'Stop Capture' && "
      "document.querySelector('.timeline')?.getAttribute('aria-label') === "
      "'Timeline hidden during recording.';",
      "the recording to start");
  const Snapshot recording = snapshot(p);
  rest_until(recording.at, kFirstRecordingPoint);
  const Snapshot first = snapshot(p);
  figures.recording_first = between(recording, first);
  if (last_point) {
    rest_until(recording.at, kLastRecordingPoint);
    figures.recording_last = between(first, snapshot(p));
  }
  if (!p.running()) throw e2e::DriveError("the program ended while it was measured");
  return figures;
}

void print_start(const char* title, const StartFigures& figures) {
  std::printf("%s\n", title);
  print_state("the 20 s after ready", figures.after_ready);
  print_state("idle on the Dashboard", figures.dashboard);
  print_state("recording, the first minute", figures.recording_first);
  if (figures.last_point) print_state("recording, minutes 1 to 5", figures.recording_last);
}

void print_memory_goal(const char* point, const Figures& full, const Figures& empty) {
  std::printf("%-48s %.0f MB against %.0f MB: %.2f times  (goal at most %.2f times)\n", point,
              full.tree.resident_mb, empty.tree.resident_mb,
              full.tree.resident_mb / empty.tree.resident_mb, kRecordingMemoryGoal);
}

}  // namespace

int main(int argc, char** argv) {
  const bool last_point = !(argc > 1 && std::strcmp(argv[1], "--one-minute") == 0);
  return installed_bench::run_installed(
      "installed rest benchmark", [&](const std::string& display, const e2e::Installation& i) {
        const StartFigures full = measure_start(display, i, true, last_point);
        const StartFigures empty = measure_start(display, i, false, last_point);

        std::printf("installed rest benchmark: the program's tree beside a game\n");
        print_start("with the full capture newest in the library", full);
        print_start("with an empty library (the floor)", empty);
        std::printf("%-48s %.2f against %.2f core-s: %+.2f  (goal at most %+.2f)\n",
                    "CPU of the tree, the 20 s after ready", full.after_ready.tree.cpu_s,
                    empty.after_ready.tree.cpu_s,
                    full.after_ready.tree.cpu_s - empty.after_ready.tree.cpu_s,
                    kExtraCoreSecondsGoal);
        print_memory_goal("resident memory of the tree, recording 1 min", full.recording_first,
                          empty.recording_first);
        if (last_point) {
          print_memory_goal("resident memory of the tree, recording 5 min", full.recording_last,
                            empty.recording_last);
        }
      });
}
