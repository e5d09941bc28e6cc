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

#include "capture/analog_sdk.hpp"
#include "capture/engine.hpp"
#include "tovrin_testing/analog_sdk_stand_in.hpp"
#include "tovrin_testing/engine_release.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

namespace t = win32::testing;
using nlohmann::json;

struct ScriptError {
  std::size_t line;
  std::string text;
};

struct Plug {
  bool keyboard;
  std::uint64_t device;
  std::u16string path;
  std::optional<std::u16string> product;
};
struct Unplug {
  std::uint64_t device;
};
struct Key {
  std::uint64_t device;
  USHORT code;
  bool up, e0, e1;
  DWORD age_ms;
};
struct Buttons {
  std::uint64_t device;
  USHORT flags;
};
struct Fail {
  std::string function;
  DWORD error;
};
struct Frequency {
  std::int64_t value;
};
struct Command {
  std::string name;
  std::string game;
};

struct SdkDevice {
  std::uint16_t vendor;
  std::uint16_t product;
  std::optional<std::string> name;
  std::uint64_t id;
};
struct SdkAnswers {
  std::int32_t version;
  std::int32_t initialise;
  std::int32_t keycode_mode;
  std::vector<SdkDevice> devices;
};
enum class SdkPlace { Absent, Unloadable };
struct Sdk {
  std::variant<SdkPlace, SdkAnswers> what;
};
struct AnalogBuffer {
  std::vector<std::uint16_t> codes;
  std::vector<float> values;
};
struct ReadError {
  std::int32_t code;
  std::int32_t count;
};

using Action = std::variant<Plug, Unplug, Key, Buttons, Fail, Frequency, Command, Sdk, AnalogBuffer,
                            ReadError>;

struct Step {
  std::uint64_t at;
  Action action;
};

std::u16string to_utf16(const std::string& s) {
  std::u16string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    char32_t cp;
    std::size_t len;
    if (b < 0x80) {
      cp = b;
      len = 1;
    } else if ((b >> 5) == 0x6) {
      cp = b & 0x1F;
      len = 2;
    } else if ((b >> 4) == 0xE) {
      cp = b & 0x0F;
      len = 3;
    } else {
      cp = b & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < s.size(); ++k)
      cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return out;
}

HANDLE device_handle(std::uint64_t n) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(n));
}

template <class T>
T get(const json& line, const char* key) {
  if (!line.contains(key)) throw std::runtime_error(std::string("\"") + key + "\" is missing");
  return line.at(key).get<T>();
}

template <class T>
T get_or(const json& line, const char* key, T fallback) {
  return line.contains(key) ? line.at(key).get<T>() : fallback;
}

Sdk parse_sdk(const json& value) {
  if (value.is_string()) {
    const auto place = value.get<std::string>();
    if (place == "absent") return {SdkPlace::Absent};
    if (place == "unloadable") return {SdkPlace::Unloadable};
    throw std::runtime_error("\"sdk\" must be \"absent\", \"unloadable\" or an object");
  }
  if (!value.is_object()) throw std::runtime_error("\"sdk\" must be a text or an object");
  SdkAnswers answers{get_or<std::int32_t>(value, "version", 0),
                     0,
                     get_or<std::int32_t>(value, "keycode_mode", 1),
                     {}};
  for (const json& d : get_or<json>(value, "devices", json::array())) {
    std::optional<std::string> name;
    if (d.contains("name") && !d.at("name").is_null()) name = d.at("name").get<std::string>();
    answers.devices.push_back({get<std::uint16_t>(d, "vendor"), get<std::uint16_t>(d, "product"),
                               name, get_or<std::uint64_t>(d, "id", 0)});
  }
  answers.initialise =
      get_or<std::int32_t>(value, "initialise", static_cast<std::int32_t>(answers.devices.size()));
  return {answers};
}

AnalogBuffer parse_analog(const json& value) {
  constexpr std::array<std::pair<const char*, std::uint16_t>, 4> kCodes = {
      {{"W", 0x11}, {"A", 0x1E}, {"S", 0x1F}, {"D", 0x20}}};
  if (!value.is_object()) throw std::runtime_error("\"analog\" must be an object");
  AnalogBuffer buffer;
  for (const auto& [key, travel] : value.items()) {
    const auto known = std::find_if(kCodes.begin(), kCodes.end(),
                                    [&](const auto& entry) { return key == entry.first; });
    if (known == kCodes.end()) throw std::runtime_error("\"analog\" knows only W, A, S and D");
  }
  for (const auto& [control, code] : kCodes) {
    if (!value.contains(control)) continue;
    buffer.codes.push_back(code);
    buffer.values.push_back(value.at(control).get<float>());
  }
  return buffer;
}

Action parse_action(const json& line) {
  if (line.contains("sdk")) return parse_sdk(line.at("sdk"));
  if (line.contains("analog")) return parse_analog(line.at("analog"));
  if (line.contains("read_error"))
    return ReadError{get<std::int32_t>(line, "read_error"), get_or<std::int32_t>(line, "count", 1)};
  if (line.contains("plug")) {
    const auto kind = get<std::string>(line, "plug");
    if (kind != "keyboard" && kind != "mouse")
      throw std::runtime_error("\"plug\" must be \"keyboard\" or \"mouse\"");
    Plug p{kind == "keyboard", get<std::uint64_t>(line, "device"), u"", std::nullopt};
    const std::string path =
        get_or<std::string>(line, "path", "\\\\?\\HID#SIM_" + std::to_string(p.device) + "#0");
    p.path = to_utf16(path);
    if (!line.contains("product"))
      p.product = to_utf16(kind == "keyboard" ? "Simulated Keyboard" : "Simulated Mouse");
    else if (!line.at("product").is_null())
      p.product = to_utf16(line.at("product").get<std::string>());
    return p;
  }
  if (line.contains("unplug")) return Unplug{get<std::uint64_t>(line, "unplug")};
  if (line.contains("key"))
    return Key{get<std::uint64_t>(line, "device"), get<USHORT>(line, "key"),
               get_or(line, "up", false),          get_or(line, "e0", false),
               get_or(line, "e1", false),          get_or<DWORD>(line, "age_ms", 0)};
  if (line.contains("buttons"))
    return Buttons{get<std::uint64_t>(line, "device"), get<USHORT>(line, "buttons")};
  if (line.contains("fail")) return Fail{get<std::string>(line, "fail"), get<DWORD>(line, "error")};
  if (line.contains("frequency")) return Frequency{get<std::int64_t>(line, "frequency")};
  if (line.contains("command")) {
    Command c{get<std::string>(line, "command"), get_or<std::string>(line, "game", "unknown")};
    if (c.name != "start_capture" && c.name != "capture_status" && c.name != "stop_capture")
      throw std::runtime_error("unknown command \"" + c.name + "\"");
    return c;
  }
  throw std::runtime_error("no known action");
}

std::vector<Step> read_script(std::istream& in) {
  std::vector<Step> steps;
  std::string text;
  std::size_t number = 0;
  std::uint64_t previous = 0;
  while (std::getline(in, text)) {
    ++number;
    if (!text.empty() && text.back() == '\r') text.pop_back();
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      const json line = json::parse(text);
      if (!line.is_object()) throw std::runtime_error("not a JSON object");
      const auto at = get<std::uint64_t>(line, "at");
      if (at < previous) throw std::runtime_error("\"at\" goes back in time");
      previous = at;
      steps.push_back({at, parse_action(line)});
    } catch (const std::exception& e) {
      throw ScriptError{number, e.what()};
    }
  }
  return steps;
}

bool is_scene(const Action& a) {
  return std::holds_alternative<Plug>(a) || std::holds_alternative<Fail>(a) ||
         std::holds_alternative<Frequency>(a) || std::holds_alternative<Sdk>(a) ||
         std::holds_alternative<AnalogBuffer>(a) || std::holds_alternative<ReadError>(a);
}

// Where the loader looks for the analog library, in a folder of the run's own.
class SdkPlaces {
 public:
  SdkPlaces() {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "tovrin-replay-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    tovrin_analog_stand_in_reset();
    place(SdkPlace::Absent);
  }
  ~SdkPlaces() {
    capture::set_analog_sdk_locations(capture::default_analog_sdk_locations());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  SdkPlaces(const SdkPlaces&) = delete;
  SdkPlaces& operator=(const SdkPlaces&) = delete;

  void place(SdkPlace p) {
    std::error_code ec;
    std::filesystem::remove(second(), ec);
    if (p == SdkPlace::Unloadable) std::ofstream(second()) << "not a library\n";
    capture::set_analog_sdk_locations({folder_ / "missing" / "libsdk.so", second()});
  }

  void answer(const SdkAnswers& a) {
    tovrin_analog_stand_in_set_version(a.version);
    tovrin_analog_stand_in_set_initialise_result(a.initialise);
    tovrin_analog_stand_in_set_keycode_mode_result(a.keycode_mode);
    std::vector<TovrinStandInDevice> devices;
    for (const SdkDevice& d : a.devices)
      devices.push_back({d.vendor, d.product, d.name ? d.name->c_str() : nullptr, d.id});
    tovrin_analog_stand_in_set_devices(devices.data(), static_cast<std::int32_t>(devices.size()));
    capture::set_analog_sdk_locations({TOVRIN_ANALOG_STAND_IN, second()});
  }

 private:
  std::filesystem::path second() const { return folder_ / "libwooting_analog_sdk.so"; }
  std::filesystem::path folder_;
};

void print_line(const json& line) {
  std::cout << line.dump() << '\n' << std::flush;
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

void apply(const Action& action, SdkPlaces& places) {
  if (const auto* sdk = std::get_if<Sdk>(&action)) {
    if (const auto* p = std::get_if<SdkPlace>(&sdk->what))
      places.place(*p);
    else
      places.answer(std::get<SdkAnswers>(sdk->what));
  } else if (const auto* b = std::get_if<AnalogBuffer>(&action)) {
    tovrin_analog_stand_in_set_buffer(b->codes.data(), b->values.data(),
                                      static_cast<std::int32_t>(b->codes.size()));
  } else if (const auto* r = std::get_if<ReadError>(&action)) {
    tovrin_analog_stand_in_fail_reads(r->code, r->count);
  } else if (const auto* p = std::get_if<Plug>(&action)) {
    t::plug({device_handle(p->device),
             static_cast<DWORD>(p->keyboard ? RIM_TYPEKEYBOARD : RIM_TYPEMOUSE), p->path,
             p->product});
  } else if (const auto* u = std::get_if<Unplug>(&action)) {
    t::unplug(device_handle(u->device));
  } else if (const auto* k = std::get_if<Key>(&action)) {
    USHORT flags = 0;
    if (k->up) flags |= RI_KEY_BREAK;
    if (k->e0) flags |= RI_KEY_E0;
    if (k->e1) flags |= RI_KEY_E1;
    t::key(device_handle(k->device), k->code, flags, k->age_ms);
  } else if (const auto* b = std::get_if<Buttons>(&action)) {
    t::mouse(device_handle(b->device), b->flags);
  } else if (const auto* f = std::get_if<Fail>(&action)) {
    t::fail_next(f->function, 1, f->error);
  } else if (const auto* q = std::get_if<Frequency>(&action)) {
    t::set_counter_frequency(q->value);
  }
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
    if (const auto* c = std::get_if<Command>(&step.action)) {
      run_command(engine.get(), start_error, step.at, *c);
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
  std::ifstream in(*script);
  if (!in) {
    std::cerr << "The script " << *script << " could not be opened.\n";
    return 2;
  }
  std::vector<Step> steps;
  try {
    steps = read_script(in);
  } catch (const ScriptError& e) {
    std::cerr << "Line " << e.line << " of the script is malformed: " << e.text << ".\n";
    return 2;
  }
  return run(steps, sessions);
}
