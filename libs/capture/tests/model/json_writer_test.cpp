#include "capture/json_writer.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include <nlohmann/json.hpp>

namespace capture {
namespace {

TEST(JsonFloat, ShortestFormThatReadsBackAsTheSameFloat) {
  struct Case {
    float value;
    const char* text;
  };
  const Case cases[] = {
      {0.01f, "0.01"},
      {1.0f, "1.0"},
      {0.0f, "0.0"},
      {0.5f, "0.5"},
      {0.505f, "0.505"},
      {-2.0f, "-2.0"},
      {100.0f, "100.0"},
      {0.1f, "0.1"},
      {std::numeric_limits<float>::quiet_NaN(), "null"},
      {INFINITY, "null"},
      {-INFINITY, "null"},
      // Decimal notation from 1e-5 up to 1e16, with the fewest significant digits.
      {1e-5f, "0.00001"},
      {-1.5e-5f, "-0.000015"},
      {100000.0f, "100000.0"},
      {123456792.0f, "123456790.0"},
      {1e15f, "1000000000000000.0"},
      {9.999999e15f, "9999999000000000.0"},
      // Exponent form outside it, the exponent unpadded.
      {1e-6f, "1e-6"},
      {-1.234e-7f, "-1.234e-7"},
      {1e16f, "1e16"},
      {std::numeric_limits<float>::max(), "3.4028235e38"},
      {std::numeric_limits<float>::denorm_min(), "1e-45"},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_float(out, c.value);
    EXPECT_EQ(out, c.text) << c.value;
    if (std::isfinite(c.value)) {
      EXPECT_EQ(std::strtof(out.c_str(), nullptr), c.value);
    }
  }
}

TEST(JsonFloat, ValueFormWidensToDouble) {
  EXPECT_EQ(json_float_value(0.01f).dump(), "0.009999999776482582");
  EXPECT_EQ(json_float_value(1.0f).dump(), "1.0");
  EXPECT_TRUE(json_float_value(NAN).is_null());
}

TEST(JsonString, EscapesControlsQuotesAndBrokenUtf8) {
  struct Case {
    std::string in;
    std::string out;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"a\"b\\c", "\"a\\\"b\\\\c\""},
      {"\n\r\t\b\f", "\"\\n\\r\\t\\b\\f\""},
      {std::string("\x01\x1f", 2), "\"\\u0001\\u001f\""},
      {"Gr\xC3\xBC\xC3\x9F", "\"Gr\xC3\xBC\xC3\x9F\""},
      {"\xF0\x9F\x8E\xAE", "\"\xF0\x9F\x8E\xAE\""},
      {"bad\xFFz", "\"bad\xEF\xBF\xBDz\""},
      {"cut\xE2\x82", "\"cut\xEF\xBF\xBD\xEF\xBF\xBD\""},
      {"\xED\xA0\x80", "\"\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\""},  // a UTF-16 surrogate
      // Runs of plain bytes between escapes and sequences, DEL among them.
      {"ab\x7f\"cd\xC3\xBC\tef\x80gh", "\"ab\x7f\\\"cd\xC3\xBC\\tef\xEF\xBF\xBDgh\""},
  };
  for (const Case& c : cases) {
    std::string out;
    append_json_string(out, c.in);
    EXPECT_EQ(out, c.out);
    EXPECT_TRUE(nlohmann::json::accept(out)) << out;
  }
}

void write_sample(JsonWriter& w) {
  w.begin_object();
  w.field("id", "session-1");
  w.field("count", std::uint64_t{3});
  w.field("missing", std::optional<std::uint64_t>{});
  w.key("list");
  w.begin_array();
  w.value(std::int64_t{-1});
  w.value(true);
  w.end_array();
  w.key("empty");
  w.begin_object();
  w.end_object();
  w.key("none");
  w.begin_array();
  w.end_array();
  w.key("session");
  w.value(nlohmann::json{{"b", 1}, {"a", {{"d", 0.01}, {"c", nullptr}}}});
  w.end_object();
}

TEST(JsonWriter, CompactKeepsDeclaredOrderAndEmbedsSortedValues) {
  std::string out;
  JsonWriter w(out);
  write_sample(w);
  EXPECT_EQ(out, R"({"id":"session-1","count":3,"missing":null,"list":[-1,true],"empty":{},)"
                 R"("none":[],"session":{"a":{"c":null,"d":0.01},"b":1}})");
}

TEST(JsonWriter, PrettyUsesTwoSpacesAndIndentsEmbeddedValues) {
  std::string out;
  JsonWriter w(out, JsonWriter::Style::Pretty);
  write_sample(w);
  EXPECT_EQ(out, R"({
  "id": "session-1",
  "count": 3,
  "missing": null,
  "list": [
    -1,
    true
  ],
  "empty": {},
  "none": [],
  "session": {
    "a": {
      "c": null,
      "d": 0.01
    },
    "b": 1
  }
})");
  // The pretty text is the same document as the compact one.
  std::string compact;
  JsonWriter c(compact);
  write_sample(c);
  EXPECT_EQ(nlohmann::json::parse(out), nlohmann::json::parse(compact));
}

}  // namespace
}  // namespace capture
