#include "scenario.hpp"

namespace capture::scenario {

Step press(Control c, std::uint64_t at) {
  return Step{at, Step::Kind::Input, c, true, {}};
}

Step release(Control c, std::uint64_t at) {
  return Step{at, Step::Kind::Input, c, false, {}};
}

Step click(std::uint64_t at) {
  return Step{at, Step::Kind::Click, Control::Mouse1, true, {}};
}

Step frame(std::uint64_t at, std::vector<std::pair<Control, float>> values) {
  return Step{at, Step::Kind::Frame, Control::W, false, std::move(values)};
}

void play(Analyzer& analyzer, const Steps& steps) {
  analyzer.begin(kStart);
  for (const Step& s : steps) {
    const std::uint64_t t = kStart + s.at;
    switch (s.kind) {
      case Step::Kind::Input:
        analyzer.on_input(t, s.control, s.pressed);
        break;
      case Step::Kind::Click:
        analyzer.on_input(t, Control::Mouse1, true);
        analyzer.on_input(t, Control::Mouse1, false);
        break;
      case Step::Kind::Frame:
        analyzer.on_analog_frame(t, s.frame);
        break;
    }
  }
}

AnalysisSummary summarize(const Steps& steps, std::uint64_t stop) {
  Analyzer analyzer;
  play(analyzer, steps);
  analyzer.stop_at(kStart + stop);
  return build_summary(analyzer);
}

namespace {

bool numbers_equal(const nlohmann::json& a, const nlohmann::json& b) {
  if (a.is_number_integer() && b.is_number_integer()) return a == b;
  return static_cast<float>(a.get<double>()) == static_cast<float>(b.get<double>());
}

const nlohmann::json* find_by_control(const nlohmann::json& array, const nlohmann::json& key) {
  for (const nlohmann::json& e : array)
    if (e.is_object() && e.contains("control") && e["control"] == key) return &e;
  return nullptr;
}

bool match(const nlohmann::json& actual, const nlohmann::json& expected, const std::string& path,
           std::string& why) {
  if (expected.is_object()) {
    if (!actual.is_object()) {
      why = path + " is " + actual.dump() + ", not an object";
      return false;
    }
    for (const auto& [key, value] : expected.items()) {
      if (!actual.contains(key)) {
        why = path + "/" + key + " is missing";
        return false;
      }
      if (!match(actual[key], value, path + "/" + key, why)) return false;
    }
    return true;
  }
  if (expected.is_array()) {
    if (!actual.is_array()) {
      why = path + " is " + actual.dump() + ", not an array";
      return false;
    }
    for (std::size_t i = 0; i < expected.size(); ++i) {
      const nlohmann::json& e = expected[i];
      if (e.is_object() && e.contains("control")) {
        const nlohmann::json* a = find_by_control(actual, e["control"]);
        const std::string here = path + "[" + e["control"].get<std::string>() + "]";
        if (a == nullptr) {
          why = here + " is missing";
          return false;
        }
        if (!match(*a, e, here, why)) return false;
      } else {
        if (i >= actual.size()) {
          why = path + " has no element " + std::to_string(i);
          return false;
        }
        if (!match(actual[i], e, path + "/" + std::to_string(i), why)) return false;
      }
    }
    return true;
  }
  const bool equal = expected.is_number() && actual.is_number() ? numbers_equal(actual, expected)
                                                                : actual == expected;
  if (!equal) why = path + " is " + actual.dump() + ", expected " + expected.dump();
  return equal;
}

}  // namespace

::testing::AssertionResult contains(const nlohmann::json& actual, const nlohmann::json& expected) {
  std::string why;
  if (match(actual, expected, "", why)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

void check_cases(const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    const nlohmann::json actual = serialize(summarize(c.steps, c.stop));
    EXPECT_TRUE(contains(actual, nlohmann::json::parse(c.expected))) << c.name;
  }
}

}  // namespace capture::scenario
