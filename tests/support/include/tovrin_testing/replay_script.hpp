// The script lines shared by the replay programs: the scene (devices, failures, the counter's
// frequency, the stand-in analog library) and the input over time, on the platform layer's
// simulated devices and manual clock. A line none of these claims is the program's own (an
// `Extra`). Test support only.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "capture/analog_sdk.hpp"
#include "tovrin_testing/analog_sdk_stand_in.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

#ifndef TOVRIN_ANALOG_STAND_IN
#error "TOVRIN_ANALOG_STAND_IN names the stand-in analog library's file"
#endif

namespace tovrin_testing::replay {

namespace t = win32::testing;
// Script lines keep their keys in the order written, so a call's arguments reach the program
// as the script gives them.
using json = nlohmann::ordered_json;

// Carries a malformed line's number, counted from 1 over every line read including blank ones, and
// the reason; read_script throws it and load_script prints it.
struct ScriptError {
  std::size_t line;
  std::string text;
};

// keyboard is true for "plug": "keyboard" and false for "mouse". product is none only when the
// script gives null for it; when absent it takes a simulated keyboard or mouse name.
struct Plug {
  bool keyboard;
  std::uint64_t device;
  std::u16string path;
  std::optional<std::u16string> product;
};
struct Unplug {
  std::uint64_t device;
};
// up, e0 and e1 each add one flag in apply; age_ms defaults to 0 and goes to t::key unchanged.
struct Key {
  std::uint64_t device;
  USHORT code;
  bool up, e0, e1;
  DWORD age_ms;
};
// flags goes to t::mouse as the script wrote it.
struct Buttons {
  std::uint64_t device;
  USHORT flags;
};
// function and error go to t::fail_next with a count of 1.
struct Fail {
  std::string function;
  DWORD error;
};
struct Frequency {
  std::int64_t value;
};
// A line none of the shared actions claims: the program's own (a command, a call...).
struct Extra {
  // The whole script line, "at" included, for the program to read itself.
  json line;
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
// Absent leaves no library file to find; Unloadable leaves a file that is not a library.
enum class SdkPlace { Absent, Unloadable };
struct Sdk {
  std::variant<SdkPlace, SdkAnswers> what;
};
// Parallel lists: codes[i] pairs with values[i], both always the same length and in the order W,
// A, S, D.
struct AnalogBuffer {
  std::vector<std::uint16_t> codes;
  std::vector<float> values;
};
// code and count go to tovrin_analog_stand_in_fail_reads; count defaults to 1.
struct ReadError {
  std::int32_t code;
  std::int32_t count;
};

using Action =
    std::variant<Plug, Unplug, Key, Buttons, Fail, Frequency, Extra, Sdk, AnalogBuffer, ReadError>;

// at never decreases across the steps read_script returns; equal times are allowed.
struct Step {
  std::uint64_t at;
  Action action;
};

// Decodes UTF-8 into UTF-16: the lead byte gives the sequence length and its payload bits, each
// following byte adds six bits, and code points from 0x10000 up become a surrogate pair. E.g. C3
// A9 gives 0x03, then (0x03<<6)|0x29 = 0xE9; U+1F600 less 0x10000 is 0xF600, giving 0xD800+0x3D =
// 0xD83D and 0xDC00+0x200 = 0xDE00.
inline std::u16string to_utf16(const std::string& s) {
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
    // The bound stops at the end of the string, so a sequence cut short there uses only the bytes
    // present.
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

// The script's device number is the handle value itself, so the script and the simulated devices
// name devices alike.
inline HANDLE device_handle(std::uint64_t n) {
  return reinterpret_cast<HANDLE>(static_cast<std::uintptr_t>(n));
}

// A missing key throws with the key named; read_script adds the line number.
template <class T>
T get(const json& line, const char* key) {
  if (!line.contains(key)) throw std::runtime_error(std::string("\"") + key + "\" is missing");
  return line.at(key).get<T>();
}

// Only absence takes the fallback: a key present with null or the wrong type still throws from
// nlohmann's get.
template <class T>
T get_or(const json& line, const char* key, T fallback) {
  return line.contains(key) ? line.at(key).get<T>() : fallback;
}

inline Sdk parse_sdk(const json& value) {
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
  // Each device needs vendor and product; a device missing either makes the whole line malformed.
  for (const json& d : get_or<json>(value, "devices", json::array())) {
    std::optional<std::string> name;
    if (d.contains("name") && !d.at("name").is_null()) name = d.at("name").get<std::string>();
    answers.devices.push_back({get<std::uint16_t>(d, "vendor"), get<std::uint16_t>(d, "product"),
                               name, get_or<std::uint64_t>(d, "id", 0)});
  }
  // Filled after the devices because its default is their count: two devices and no "initialise"
  // give 2.
  answers.initialise =
      get_or<std::int32_t>(value, "initialise", static_cast<std::int32_t>(answers.devices.size()));
  return {answers};
}

inline AnalogBuffer parse_analog(const json& value) {
  constexpr std::array<std::pair<const char*, std::uint16_t>, 4> kCodes = {
      {{"W", 0x11}, {"A", 0x1E}, {"S", 0x1F}, {"D", 0x20}}};
  if (!value.is_object()) throw std::runtime_error("\"analog\" must be an object");
  AnalogBuffer buffer;
  // All keys are checked before any value is taken, so one unknown key rejects the whole object.
  for (const auto& [key, travel] : value.items()) {
    const auto known = std::find_if(kCodes.begin(), kCodes.end(),
                                    [&](const auto& entry) { return key == entry.first; });
    if (known == kCodes.end()) throw std::runtime_error("\"analog\" knows only W, A, S and D");
  }
  // Values go in table order, not script order: {"D":0.5,"W":1} gives the code for W then the one
  // for D, with values 1 and 0.5.
  for (const auto& [control, code] : kCodes) {
    if (!value.contains(control)) continue;
    buffer.codes.push_back(code);
    buffer.values.push_back(value.at(control).get<float>());
  }
  return buffer;
}

// The first key found in this order decides the action, so a line with both "sdk" and "key" is an
// Sdk step; a line with none of them is an Extra.
inline Action parse_action(const json& line) {
  if (line.contains("sdk")) return parse_sdk(line.at("sdk"));
  if (line.contains("analog")) return parse_analog(line.at("analog"));
  if (line.contains("read_error"))
    return ReadError{get<std::int32_t>(line, "read_error"), get_or<std::int32_t>(line, "count", 1)};
  if (line.contains("plug")) {
    const auto kind = get<std::string>(line, "plug");
    if (kind != "keyboard" && kind != "mouse")
      throw std::runtime_error("\"plug\" must be \"keyboard\" or \"mouse\"");
    Plug p{kind == "keyboard", get<std::uint64_t>(line, "device"), u"", std::nullopt};
    // Without a "path" the device gets one from its number: device 3 gives \\?\HID#SIM_3#0.
    const std::string path =
        get_or<std::string>(line, "path", "\\\\?\\HID#SIM_" + std::to_string(p.device) + "#0");
    p.path = to_utf16(path);
    // An absent product takes a default name by kind, a null one leaves none, and a text one is
    // used as given.
    if (!line.contains("product"))
      p.product = to_utf16(kind == "keyboard" ? "Simulated Keyboard" : "Simulated Mouse");
    else if (!line.at("product").is_null())
      p.product = to_utf16(line.at("product").get<std::string>());
    return p;
  }
  if (line.contains("unplug")) return Unplug{get<std::uint64_t>(line, "unplug")};
  // Only "device" and "key" are required; up, e0 and e1 default to false and age_ms to 0.
  if (line.contains("key"))
    return Key{get<std::uint64_t>(line, "device"), get<USHORT>(line, "key"),
               get_or(line, "up", false),          get_or(line, "e0", false),
               get_or(line, "e1", false),          get_or<DWORD>(line, "age_ms", 0)};
  if (line.contains("buttons"))
    return Buttons{get<std::uint64_t>(line, "device"), get<USHORT>(line, "buttons")};
  if (line.contains("fail")) return Fail{get<std::string>(line, "fail"), get<DWORD>(line, "error")};
  if (line.contains("frequency")) return Frequency{get<std::int64_t>(line, "frequency")};
  return Extra{line};
}

// `check_extra` refuses (by throwing) a program line it does not know, so the script's line
// number goes with the message.
inline std::vector<Step> read_script(std::istream& in,
                                     const std::function<void(const json&)>& check_extra = {}) {
  std::vector<Step> steps;
  std::string text;
  // Counts every line, blank ones too, so the reported number matches the file.
  std::size_t number = 0;
  std::uint64_t previous = 0;
  while (std::getline(in, text)) {
    ++number;
    // Drops the CR left by CRLF line ends before parsing.
    if (!text.empty() && text.back() == '\r') text.pop_back();
    // Lines of only spaces and tabs are skipped, though still counted.
    if (text.find_first_not_of(" \t") == std::string::npos) continue;
    try {
      const json line = json::parse(text);
      if (!line.is_object()) throw std::runtime_error("not a JSON object");
      const auto at = get<std::uint64_t>(line, "at");
      // Equal times pass; only an "at" smaller than the line before is refused.
      if (at < previous) throw std::runtime_error("\"at\" goes back in time");
      previous = at;
      Action action = parse_action(line);
      // check_extra runs inside the try, so what it throws is reported with this line's number
      // like any other error.
      if (std::holds_alternative<Extra>(action) && check_extra) check_extra(line);
      steps.push_back({at, std::move(action)});
    } catch (const std::exception& e) {
      // Any std::exception, nlohmann's parse and type errors included, becomes a ScriptError, and
      // no steps are returned.
      throw ScriptError{number, e.what()};
    }
  }
  return steps;
}

// The script at `path`, or nothing once the reason has been printed.
inline std::optional<std::vector<Step>> load_script(
    const std::string& path, const std::function<void(const json&)>& check_extra) {
  std::ifstream in(path);
  if (!in) {
    std::cerr << "The script " << path << " could not be opened.\n";
    return std::nullopt;
  }
  try {
    return read_script(in, check_extra);
  } catch (const ScriptError& e) {
    std::cerr << "Line " << e.line << " of the script is malformed: " << e.text << ".\n";
    return std::nullopt;
  }
}

// The scene actions are Plug, Fail, Frequency, Sdk, AnalogBuffer and ReadError; Unplug, Key,
// Buttons and Extra are not.
inline bool is_scene(const Action& a) {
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
  // Puts back the default locations, then removes the folder; the error_code form keeps a failed
  // removal from throwing out of the destructor.
  ~SdkPlaces() {
    capture::set_analog_sdk_locations(capture::default_analog_sdk_locations());
    std::error_code ec;
    std::filesystem::remove_all(folder_, ec);
  }
  // Not copyable: a copy would remove the same folder and reset the locations a second time.
  SdkPlaces(const SdkPlaces&) = delete;
  SdkPlaces& operator=(const SdkPlaces&) = delete;

  // Any earlier file at second() is removed first, so going from Unloadable to Absent leaves
  // nothing there. The first location lies in a subfolder this class never creates, so the loader
  // finds nothing there.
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

// One compact JSON line per call, flushed at once so a reader of the output gets it without
// waiting for the buffer.
inline void print_line(const json& line) {
  std::cout << line.dump() << '\n' << std::flush;
}

inline void apply(const Action& action, SdkPlaces& places) {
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
    // E.g. up and e0 set give RI_KEY_BREAK | RI_KEY_E0.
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

}  // namespace tovrin_testing::replay
