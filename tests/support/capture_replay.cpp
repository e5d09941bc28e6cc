// capture-replay [--sessions DIR] SCRIPT
//
// Runs the real capture engine, its threads included, on the platform layer's simulated
// devices and manual clock, and prints one line per command of an NDJSON script. Each script
// line has "at" (virtual µs since the engine's start, never decreasing). Lines at 0 before the
// first other line set the scene before the engine starts; every later line happens once the
// clock has been advanced to its time. Test support only; never installed.
//
// The analog keyboard library is the stand-in (linked here, so its answers are set directly):
//   {"at":T,"sdk":"absent"}       no library at either location (the default)
//   {"at":T,"sdk":"unloadable"}   a file at the second location that cannot be loaded
//   {"at":T,"sdk":{"version":0,"initialise":1,"keycode_mode":1,
//                  "devices":[{"vendor":12771,"product":4880,"name":"Wooting 60HE","id":42}]}}
//                                 the stand-in answers so from T on; "version" and
//                                 "keycode_mode" default to 0 and 1, "initialise" to the number
//                                 of devices, "name" may be null
//   {"at":T,"analog":{"W":0.4,"A":0.0}}   the buffer every read returns from T on; a control
//                                 left out is not in the buffer
//   {"at":T,"read_error":-1998,"count":500}   the next reads fail ("count" defaults to 1)
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/engine.hpp"
#include "tovrin_testing/engine_release.hpp"
#include "tovrin_testing/replay_script.hpp"

namespace {

namespace t = win32::testing;
using namespace tovrin_testing::replay;

struct Command {
  std::string name;
  std::string game;
};

Command read_command(const json& line) {
  if (!line.contains("command")) throw std::runtime_error("no known action");
  Command c{get<std::string>(line, "command"), get_or<std::string>(line, "game", "unknown")};
  if (c.name != "start_capture" && c.name != "capture_status" && c.name != "stop_capture")
    throw std::runtime_error("unknown command \"" + c.name + "\"");
  return c;
}

void print_answer(std::uint64_t at, const std::string& command, std::string answer_or_error,
                  bool ok) {
  std::string line = "{\"at\":" + std::to_string(at) + ",\"command\":" + json(command).dump();
  if (ok)
    line += ",\"ok\":" + answer_or_error + "}";
  else
    line += ",\"error\":" + json(answer_or_error).dump() + "}";
  std::cout << line << '\n' << std::flush;
}

void run_command(capture::CaptureEngine* engine, const std::string& start_error, std::uint64_t at,
                 const Command& c) {
  if (engine == nullptr) return print_answer(at, c.name, start_error, false);
  if (c.name == "start_capture") {
    auto r = capture::begin_recording(*engine, c.game);
    return r ? print_answer(at, c.name, "null", true) : print_answer(at, c.name, r.error(), false);
  }
  if (c.name == "capture_status") {
    auto r = capture::status_snapshot(*engine);
    return r ? print_answer(at, c.name, capture::to_json_text(*r), true)
             : print_answer(at, c.name, r.error(), false);
  }
  auto r = capture::finish_capture(*engine);
  r ? print_answer(at, c.name, capture::to_json_text(*r), true)
    : print_answer(at, c.name, r.error(), false);
}

int run(const std::vector<Step>& steps, const std::optional<std::filesystem::path>& sessions) {
  t::SimScope scope;
  t::use_manual_clock();
  SdkPlaces places;

  std::size_t next = 0;
  for (; next < steps.size() && steps[next].at == 0 && is_scene(steps[next].action); ++next)
    apply(steps[next].action, places);

  auto started = capture::start_engine(sessions);
  std::unique_ptr<capture::CaptureEngine> engine;
  std::string start_error;
  if (started) {
    engine = std::move(*started);
    t::await_threads(sessions ? 3 : 2);
  } else {
    start_error = started.error();
    print_line({{"at", 0}, {"start_error", start_error}});
  }

  for (; next < steps.size(); ++next) {
    const Step& step = steps[next];
    t::advance_to(std::chrono::microseconds(step.at));
    if (const auto* extra = std::get_if<Extra>(&step.action)) {
      run_command(engine.get(), start_error, step.at, read_command(extra->line));
    } else {
      apply(step.action, places);
    }
    t::settle();
  }
  tovrin_testing::release_on_manual_clock(engine);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::optional<std::filesystem::path> sessions;
  std::optional<std::string> script;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--sessions" && i + 1 < argc) {
      sessions = argv[++i];
    } else if (!script) {
      script = arg;
    } else {
      std::cerr << "usage: capture-replay [--sessions DIR] SCRIPT\n";
      return 2;
    }
  }
  if (!script) {
    std::cerr << "usage: capture-replay [--sessions DIR] SCRIPT\n";
    return 2;
  }
  const auto steps = load_script(*script, [](const json& line) { read_command(line); });
  if (!steps) return 2;
  return run(*steps, sessions);
}
