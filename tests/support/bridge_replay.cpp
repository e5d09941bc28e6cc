// bridge-replay [--data DIR | --no-data] [--resources DIR] [--exe-dir DIR]
//               [--auth-url URL --api-url URL --api-key KEY] [--ca-file FILE]
//               [--update-endpoint URL] [--update-pubkey KEY] [--update-ca FILE]
//               [--memory-headroom MIB] SCRIPT
//
// Runs the program's real command handler, managed states and setup step on a headless shell
// (no window), with the capture engine on the platform layer's simulated devices and manual
// clock, and prints one line per call of an NDJSON script. The scene and input lines are those
// of capture-replay; in place of its commands:
//   {"at":T,"call":NAME,"args":{...}}    a call; the arguments reach the program as the JSON
//                                        text of "args" with its keys in script order
//   {"at":T,"call":NAME,"args_text":"..."}   the arguments' text handed over verbatim
//   {"at":T,"dialog":PATH|null|{"fail":TEXT}}   the answer of the next file dialog (a dialog
//                                        with none queued is cancelled)
// Each call is answered before the next line runs and prints {"at":T,"call":NAME,"ok":V} with
// V the answer's text as the program wrote it, {"at":T,"call":NAME,"error":TEXT}, or, for a
// name the program does not handle, {"at":T,"call":NAME,"refused":TEXT}. An engine that failed
// to start prints {"at":0,"start_error":TEXT} first; "restart_app" prints
// {"at":T,"call":"restart_app","restart":true} and ends the program with exit code 0; an event
// prints {"event":NAME,"payload":V}.
//
// --data names the data folder (not created here), --no-data makes it unknown; without
// --resources or --exe-dir the shell cannot resolve that folder. Autostart uses
// $XDG_CONFIG_HOME, and so does the stored sign-in's protection key. --auth-url, --api-url and
// --api-key (all three together) stand in for the build's account and analysis services;
// without them the build's own settings apply (none by default). --ca-file makes HTTPS trust only
// the authorities in that file. --update-endpoint replaces the built-in update endpoint (without it
// there is none, so no check leaves the machine), --update-pubkey the update public key, and
// --update-ca names the CA bundle the update requests trust. --memory-headroom lets the program,
// once set up, take at most MIB mebibytes of address space more than it holds then (a machine
// short of memory, whatever its number of cores). Test support only; never installed.
#include <sys/resource.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "bridge/dispatch.hpp"
#include "config/app_context.hpp"
#include "main/app_main.hpp"
#include "main/engine_slot.hpp"
#include "shell/shell.hpp"
#include "tovrin_testing/engine_release.hpp"
#include "tovrin_testing/replay_script.hpp"
#include "tovrin_testing/service_options.hpp"

namespace {

namespace t = win32::testing;
namespace fs = std::filesystem;
using namespace tovrin_testing::replay;

constexpr const char* kUsage =
    "usage: bridge-replay [--data DIR | --no-data] [--resources DIR] [--exe-dir DIR]\n"
    "                     [--auth-url URL --api-url URL --api-key KEY] [--ca-file FILE]\n"
    "                     [--update-endpoint URL] [--update-pubkey KEY] [--update-ca FILE]\n"
    "                     [--memory-headroom MIB] SCRIPT\n";

// Lets the process grow by at most `mib` MiB of address space from what it holds now.
bool limit_address_space(std::uint64_t mib) {
  std::ifstream statm("/proc/self/statm");
  std::uint64_t pages = 0;
  if (!(statm >> pages)) return false;
  const auto now = pages * static_cast<std::uint64_t>(::sysconf(_SC_PAGESIZE));
  const rlim_t limit = now + (mib << 20);
  const struct rlimit bound { limit, limit };
  return ::setrlimit(RLIMIT_AS, &bound) == 0;
}

struct CallLine {
  std::string name;
  std::string args;
};

struct DialogLine {
  shell::DialogOutcome outcome;
};

std::variant<CallLine, DialogLine> read_line(const json& line) {
  if (line.contains("call")) {
    CallLine call{get<std::string>(line, "call"), "{}"};
    if (line.contains("args_text")) {
      call.args = get<std::string>(line, "args_text");
    } else if (line.contains("args")) {
      call.args = line.at("args").dump();
    }
    return call;
  }
  if (line.contains("dialog")) {
    const json& answer = line.at("dialog");
    if (answer.is_null()) return DialogLine{std::optional<fs::path>()};
    if (answer.is_string()) return DialogLine{std::optional<fs::path>(answer.get<std::string>())};
    if (answer.is_object() && answer.contains("fail")) {
      return DialogLine{std::unexpected(get<std::string>(answer, "fail"))};
    }
    throw std::runtime_error("\"dialog\" must be a path, null or {\"fail\":TEXT}");
  }
  throw std::runtime_error("no known action");
}

std::string call_prefix(std::uint64_t at, const std::string& name) {
  return "{\"at\":" + std::to_string(at) + ",\"call\":" + json(name).dump();
}

int run(const std::vector<Step>& steps, const shell::Folders& folders,
        const tovrin_testing::ServiceOptions& services,
        std::optional<std::uint64_t> memory_headroom_mib) {
  t::SimScope scope;
  t::use_manual_clock();
  SdkPlaces places;

  std::size_t next = 0;
  for (; next < steps.size() && steps[next].at == 0 && is_scene(steps[next].action); ++next) {
    apply(steps[next].action, places);
  }

  auto config = app::app_context_thread_body();
  if (!config) {
    std::cerr << config.error() << "\n";
    return 1;
  }
  services.apply_to(*config);
  shell::UpdaterOptions updater;
  services.apply_to(updater);
  auto dialogs = std::make_shared<shell::QueuedDialogs>();
  shell::Builder builder;
  builder.opener(true).dialogs(dialogs).autostart({}).updater(updater);
  builder.setup(app::setup).command_handler(bridge::dispatch_command).folders(folders);
  auto shell = builder.build_headless(std::move(*config));

  std::uint64_t now = 0;
  shell->app().on_emit = [](std::string event, std::string payload) {
    std::cout << "{\"event\":" << json(event).dump() << ",\"payload\":" << payload << "}\n"
              << std::flush;
  };
  shell->app().on_restart = [&now] {
    std::cout << call_prefix(now, "restart_app") << ",\"restart\":true}\n" << std::flush;
    std::fflush(nullptr);
    std::_Exit(0);
  };

  shell->start();
  auto* slot = shell->app().state<app::EngineSlot>();
  if (slot != nullptr && slot->start_error() != nullptr) {
    print_line({{"at", 0}, {"start_error", *slot->start_error()}});
  } else if (slot != nullptr) {
    t::await_threads(shell->app().data_folder() ? 3 : 2);
  }

  if (memory_headroom_mib && !limit_address_space(*memory_headroom_mib)) {
    std::cerr << "bridge-replay: the address space could not be limited\n";
    return 1;
  }

  for (; next < steps.size(); ++next) {
    const Step& step = steps[next];
    t::advance_to(std::chrono::microseconds(step.at));
    now = step.at;
    const auto* extra = std::get_if<Extra>(&step.action);
    if (extra == nullptr) {
      apply(step.action, places);
      t::settle();
      continue;
    }
    auto line = read_line(extra->line);
    if (auto* dialog = std::get_if<DialogLine>(&line)) {
      dialogs->queue(std::move(dialog->outcome));
      continue;
    }
    const auto& call = std::get<CallLine>(line);
    auto result = shell->call(call.name, call.args);
    using Kind = shell::HeadlessShell::Result::Kind;
    std::string printed = call_prefix(step.at, call.name);
    switch (result.kind) {
      case Kind::Answer:
        printed += ",\"ok\":" + result.body + "}";
        break;
      case Kind::Error:
        printed += ",\"error\":" + json(result.body).dump() + "}";
        break;
      case Kind::Refused:
        printed += ",\"refused\":" + json(result.body).dump() + "}";
        break;
    }
    std::cout << printed << '\n' << std::flush;
    shell->pump();
    t::settle();
  }

  // The engine's threads nap on the virtual clock, so it is released while time moves on.
  if (slot != nullptr) {
    if (auto* engine = std::get_if<std::unique_ptr<capture::CaptureEngine>>(&slot->engine)) {
      tovrin_testing::release_on_manual_clock(*engine);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  shell::remember_arguments(argc, argv);
  shell::Folders folders;
  folders.resources = std::optional<fs::path>();
  folders.executable_dir = std::optional<fs::path>();
  tovrin_testing::ServiceOptions services;
  std::optional<std::string> script;
  std::optional<std::uint64_t> memory_headroom_mib;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (services.take(argc, argv, i)) continue;
    if (arg == "--data" && i + 1 < argc) {
      folders.data = std::optional<fs::path>(argv[++i]);
    } else if (arg == "--no-data") {
      folders.data = std::optional<fs::path>();
    } else if (arg == "--resources" && i + 1 < argc) {
      folders.resources = std::optional<fs::path>(argv[++i]);
    } else if (arg == "--exe-dir" && i + 1 < argc) {
      folders.executable_dir = std::optional<fs::path>(argv[++i]);
    } else if (arg == "--memory-headroom" && i + 1 < argc) {
      memory_headroom_mib = std::stoull(argv[++i]);
    } else if (!script) {
      script = arg;
    } else {
      std::cerr << kUsage;
      return 2;
    }
  }
  if (!script || !services.complete()) {
    std::cerr << kUsage;
    return 2;
  }
  services.apply_to_cloud();
  const auto steps = load_script(*script, [](const json& line) { read_line(line); });
  if (!steps) return 2;
  return run(*steps, folders, services, memory_headroom_mib);
}
