// The opened capture's text, built straight from the files, against the generic value's text:
// byte for byte the same on every fixture.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "opened_capture.hpp"
#include "sessions/capture_library.hpp"
#include "test_files.hpp"

namespace sessions {
namespace {

using namespace sessions::testing;
using nlohmann::json;

struct Fixture {
  const char* name;
  std::string manifest;
  std::optional<std::string> events;
  std::optional<std::string> analog;
};

void PrintTo(const Fixture& c, std::ostream* out) {
  *out << c.name;
}

std::string deep(int levels) {
  return std::string(levels, '[') + std::string(levels, ']');
}

// {"a":{"a":...1...}} with `levels` objects.
std::string objects(int levels) {
  std::string out;
  for (int i = 0; i < levels; ++i) out += "{\"a\":";
  return out + "1" + std::string(levels, '}');
}

class CaptureText : public ::testing::TestWithParam<Fixture> {};

TEST_P(CaptureText, IsTheGenericValuesTextByteForByte) {
  TempDir dir;
  const auto folder = dir.path() / "session-42";
  write_file(folder / "session.json", GetParam().manifest);
  if (GetParam().events) write_file(folder / "events.ndjson", *GetParam().events);
  if (GetParam().analog) write_file(folder / "analog.ndjson", *GetParam().analog);
  const auto generic = read_capture(dir.path(), "session-42");
  ASSERT_TRUE(generic.has_value()) << generic.error();
  const auto text = read_capture_text(dir.path(), "session-42");
  ASSERT_TRUE(text.has_value()) << text.error();
  EXPECT_EQ(*text, generic->dump());
  // Read in small pieces on several threads, every fixture's lines cross pieces' ends.
  EXPECT_EQ(read_capture_text(dir.path(), "session-42", {.piece_bytes = 100, .threads = 3}),
            generic->dump());
}

const std::string kEvents =
    R"({"timestampUs":10,"sequence":0,"deviceId":1,"kind":"input","control":"W","pressed":true,"source":"windows_raw_input"})"
    "\n"
    R"({"timestampUs":20,"sequence":1,"deviceId":1,"kind":"disconnected","control":null,"pressed":null,"source":"windows_raw_input"})"
    "\n";
const std::string kSamples =
    R"({"timestampUs":10000,"sequence":0,"control":"W","value":0.4})"
    "\n"
    R"({"timestampUs":11000,"sequence":1,"control":"A","value":1.0})"
    "\n"
    R"({"timestampUs":12000,"sequence":2,"control":"D","value":0.0099999997764825821})"
    "\n";
const std::string kManifest =
    R"({"id":"session-42","startedEpochS":42,"game":"cs2","complete":true,"durationUs":9,)"
    R"("eventCount":2,"sampleCount":3,"lostToWindow":0,"session":{"analog":{"diagnostics":)"
    R"({"deadband":0.009999999776482582,"lastError":"x\ny"},"unit":"NORMALIZED"},)"
    R"("diagnostics":{"readErrors":0},"durationUs":9,"game":"cs2","summary":{"z":1,"a":[1.5]},)"
    R"("transitionIntervals":{"minUs":1,"maxUs":2}}})";

INSTANTIATE_TEST_SUITE_P(
    Fixtures, CaptureText,
    ::testing::Values(
        Fixture{"Complete", kManifest, kEvents, kSamples},
        Fixture{"Unfinished", R"({"complete":false,"game":"valorant","durationUs":0})", kEvents,
                ""},
        Fixture{"NoStreams", "{}", std::nullopt, std::nullopt},
        Fixture{"CrLfAndJunk", kManifest,
                "\r\n" + kEvents + "not json\r\n\t \r\n{\"half\":", "42\r\n" + kSamples + "nul"},
        Fixture{"NotUtf8Streams", kManifest, kEvents + "\"\xFF\"\n", "\xED\xA0\x80\n" + kSamples},
        Fixture{"KeysGivenTwice", kManifest,
                "{\"b\":1,\"a\":2,\"b\":3,\"a\":{\"c\":1,\"c\":[2]}}\n", "{\"k\":1,\"k\":2}\n"},
        Fixture{"NumberForms", "{}",
                "[0,-0,-0.0,1.0,1e5,1E+2,0.1e-2,1e-400,-1e-400,5e-324,1.7976931348623157e308]\n"
                "[18446744073709551615,18446744073709551616,-9223372036854775808,"
                "-9223372036854775809,123456789012345678901234567890]\n"
                "[1e400]\n[0.30000000000000004,100,1e21,1e22,123456789.125]\n",
                std::nullopt},
        Fixture{"Strings", "{}",
                "[\"\\u00e9\\n\\t\\b\\f\\r\\u0001\\u001f\\u007f\\/\\\"\\\\\",\"\x7f\","
                "\"\\ud83d\\ude00\",\"\xF0\x9F\x98\x80\",\"\\u0000\",\"\\ud800\"]\n"
                "{\"\\u0000k\":1,\"\xC3\xA9\":2,\"e\":3,\"\\\"\":4}\n"
                "\"\t\"\n",
                std::nullopt},
        Fixture{"Literals", "{}", "true\nfalse\nnull\n[true,false,null]\n{\"a\":{}}\n[[],{}]\n",
                std::nullopt},
        Fixture{"ByteOrderMarks", "{}", "\xEF\xBB\xBF[1]\n[2]\n\xEF\xBB\xBF\n", std::nullopt},
        // Around the nesting limit, where the two parsers count a little differently: the
        // generic parser decides every line the fast one refuses.
        Fixture{"DeepNesting", "{}",
                deep(1023) + "\n" + deep(1024) + "\n" + deep(1025) + "\n" + objects(1023) + "\n" +
                    objects(1024) + "\n" + objects(1025) + "\n" + deep(100'000) + "\n",
                std::nullopt},
        // One-level objects, the form records are written in, at the edges of what is taken
        // from the text as it stands.
        Fixture{
            "FlatObjects", "{}",
            "{\"b\":-1,\"a\":0,\"c\":-0,\"\":007}\n{\"b\":-1,\"a\":0,\"c\":-0.0}\n"
            "{\"n\":9223372036854775807,\"m\":-9223372036854775808,\"o\":1234567890123456789}\n"
            "{\"n\":18446744073709551615,\"m\":99999999999999999999,\"o\":-999999999999999999}\n"
            "{\"x\":1e400,\"y\":1}\n{\"x\":1e-400,\"y\":5e-324}\n{\"x\":2.5E+3,\"y\":0.1e-2}\n"
            "{\"x\":1.,\"y\":1}\n{\"x\":.5}\n{\"x\":1e}\n{\"x\":+1}\n{\"x\":-}\n"
            "{\"k\":\"v\",\"k\":\"w\"}\n{\"k\":\"a\\\"b\",\"j\":\"\xC3\xA9\x7f\"}\n{\"k\\n\":1}\n"
            "{}\n{} \n{ }\n{\"a\": 1}\n{\"a\":1 }\n{\"a\":1}x\n{\"a\":1,}\n{\"a\"1}\n{\"a\":}\n"
            "{\"a\":tru}\n{\"a\":true,\"b\":false,\"c\":null,\"d\":nul}\n{\"a\":[1],\"b\":{}}\n"
            "{\"a\":\"\tb\"}\n{\"a\":\"unterminated}\n{\"a\":1\n{\"\n{\n"
            "{\"q\":1,\"p\":2,\"o\":3,\"n\":4,\"m\":5,\"l\":6,\"k\":7,\"j\":8,\"i\":9,\"h\":10,"
            "\"g\":11,\"f\":12,\"e\":13,\"d\":14,\"c\":15,\"b\":16,\"a\":17}\n",
            "{\"timestampUs\":1,\"sequence\":0,\"control\":\"W\",\"value\":0.00001}\n"
            "{\"timestampUs\":2,\"sequence\":1,\"control\":\"W\",\"value\":1e-6}\n"
            "{\"timestampUs\":3,\"sequence\":2,\"control\":\"W\",\"value\":3.4028235e38}\n"
            "{\"timestampUs\":4,\"sequence\":3,\"control\":\"W\",\"value\":0.1}\n"},
        Fixture{"ScalarManifest", "\"text\"", "1\n", "2\n"},
        Fixture{
            "NulAfterValues", "{}",
            std::string("[1]\0\n[2]\n{\"a\":1} \0x\n3\0\n", 23) + std::string("{\"a\":1}\0\n", 9),
            std::string("4\0\n", 3)}),
    [](const auto& info) { return std::string(info.param.name); });

// Both readers agree above; here what they agree on: a NUL after a line's value leaves the line
// out, as anything else after it does.
TEST(CaptureTextNul, ALineWithANulAfterItsValueIsSkipped) {
  TempDir dir;
  write_file(dir.path() / "session-1" / "session.json", "{}");
  write_file(dir.path() / "session-1" / "events.ndjson", std::string("[1]\0\n[2]\n3\0\0\n", 13));
  write_file(dir.path() / "session-1" / "analog.ndjson", std::string("4\0\n", 3));
  const auto text = read_capture_text(dir.path(), "session-1");
  ASSERT_TRUE(text.has_value()) << text.error();
  const json opened = json::parse(*text);
  EXPECT_EQ(opened["events"], json::parse("[[2]]"));
  EXPECT_EQ(opened["analog"], nullptr);
}

// Streams read in pieces of every size from a byte up, on one thread and on several: each line
// is read once, by the piece it starts in, whichever piece its line break, its carriage return
// or the rest of it falls in.
TEST(CaptureTextPieces, EveryWayOfCuttingGivesTheSameText) {
  std::string long_line = "[";
  for (int i = 0; i < 60'000; ++i) long_line += std::to_string(i) + ",";
  long_line += "0]";  // longer than the blocks a piece is read in
  struct Case {
    const char* name;
    std::string stream;
    std::vector<std::size_t> piece_sizes;
  };
  const std::vector<std::size_t> small = {1, 2, 3, 5, 8, 13, 64, 4096};
  const std::vector<Case> cases = {
      {"short lines", "[1]\n\n{\"b\":2,\"a\":1}\r\n\r\n\xEF\xBB\xBF[3]\n\"x\"\r\nnot json\n[4]",
       small},
      {"ending in a line break", "1\n22\n333\n4444\n", small},
      {"not UTF-8 near the end", "[1]\n[2]\n[3]\n[4]\n[5]\n\"\xFF\"\n[6]\n", small},
      {"empty", "", small},
      {"a long line",
       "[1]\n" + long_line + "\n[2]\r\n" + long_line + "\n[3]\n",
       {1000, 100'000, 300'000, 2 << 20}},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const auto folder = dir.path() / "session-3";
    write_file(folder / "session.json", "{}");
    write_file(folder / "events.ndjson", c.stream);
    write_file(folder / "analog.ndjson", c.stream);
    const auto generic = read_capture(dir.path(), "session-3");
    ASSERT_TRUE(generic.has_value()) << c.name;
    for (const std::size_t piece_bytes : c.piece_sizes) {
      for (const std::size_t threads : {1, 4}) {
        EXPECT_EQ(read_capture_text(dir.path(), "session-3",
                                    {.piece_bytes = piece_bytes, .threads = threads}),
                  generic->dump())
            << c.name << ", pieces of " << piece_bytes << ", " << threads << " threads";
      }
    }
  }
}

// A stream file longer than its bound is unreadable, as one that cannot be read: the other
// stream is read all the same, and a stream at the bound is read whole.
TEST(CaptureTextBound, AStreamPastItsBoundReadsAsEmpty) {
  TempDir dir;
  const auto folder = dir.path() / "session-9";
  write_file(folder / "session.json", "{}");
  write_file(folder / "events.ndjson", "[1]\n[2]\n[3]\n");  // 12 bytes
  write_file(folder / "analog.ndjson", "[4]\n[5]\n");       // 8 bytes
  struct Case {
    std::size_t file_limit;
    const char* events;
    const char* analog;
  };
  const Case cases[] = {
      {12, "[[1],[2],[3]]", R"({"diagnostics":{},"samples":[[4],[5]],"unit":"NORMALIZED"})"},
      {11, "[]", R"({"diagnostics":{},"samples":[[4],[5]],"unit":"NORMALIZED"})"},
      {7, "[]", "null"}};
  for (const Case& c : cases) {
    for (const std::size_t threads : {1, 3}) {
      const auto text =
          read_capture_text(dir.path(), "session-9",
                            {.piece_bytes = 5, .threads = threads, .file_limit = c.file_limit});
      ASSERT_TRUE(text.has_value()) << text.error();
      const json opened = json::parse(*text);
      EXPECT_EQ(opened["events"], json::parse(c.events)) << c.file_limit;
      EXPECT_EQ(opened["analog"], json::parse(c.analog)) << c.file_limit;
    }
  }
}

// Thousands of lines through one parser and one set of reused field lists.
TEST(CaptureTextLarge, ManyLinesGiveTheSameText) {
  TempDir dir;
  const auto folder = dir.path() / "session-7";
  std::string events, samples;
  for (int i = 0; i < 3'000; ++i) {
    events += R"({"timestampUs":)" + std::to_string(i * 137) + R"(,"sequence":)" +
              std::to_string(i) + R"(,"deviceId":3,"kind":"input","control":"D","pressed":)" +
              (i % 2 ? "true" : "false") + R"(,"source":"windows_raw_input"})" + "\n";
    samples += R"({"timestampUs":)" + std::to_string(i * 1000) + R"(,"sequence":)" +
               std::to_string(i) + R"(,"control":"W","value":)" +
               std::to_string(static_cast<float>(i % 100) / 100.0f) + "}\n";
  }
  write_file(folder / "session.json", kManifest);
  write_file(folder / "events.ndjson", events);
  write_file(folder / "analog.ndjson", samples);
  const auto generic = read_capture(dir.path(), "session-7");
  ASSERT_TRUE(generic.has_value());
  EXPECT_EQ((*generic)["events"].size(), 3'000u);
  EXPECT_EQ(read_capture_text(dir.path(), "session-7"), generic->dump());
}

}  // namespace
}  // namespace sessions
