/*
 * Tests the capture library: which folder names are capture ids, how list entries are filled from
 * manifests, the sorting and limit of the list, pruning, reading manifests, the line-by-line
 * stream reader, and opening a capture as one JSON document. The fixture builds capture folders
 * under a temporary directory, each with a manifest, an events stream and an optional analog
 * stream. Parameterized suites write the files and compare the answer against expected JSON.
 * Opening is checked both for the merged document and for its two error texts.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sessions/capture_library.hpp"
#include "test_files.hpp"

namespace sessions {

void PrintTo(const CaptureListEntry& e, std::ostream* out) {
  *out << e.to_json();
}

namespace {

using namespace sessions::testing;
using nlohmann::json;

class CaptureLibrary : public ::testing::Test {
 protected:
  // session.json and events.ndjson are always written (events empty by default); analog.ndjson
  // only when a text is given.
  void capture(const std::string& id, const std::string& manifest, const std::string& events = "",
               const std::optional<std::string>& analog = std::nullopt) {
    write_file(dir_.path() / id / "session.json", manifest);
    write_file(dir_.path() / id / "events.ndjson", events);
    if (analog) write_file(dir_.path() / id / "analog.ndjson", *analog);
  }
  // A manifest holding nothing but the start time, used where only the sort order matters.
  void started(const std::string& id, std::uint64_t seconds) {
    capture(id, R"({"startedEpochS":)" + std::to_string(seconds) + "}");
  }
  std::vector<std::string> listed_ids(std::size_t limit = 20) const {
    std::vector<std::string> ids;
    for (const auto& e : list_captures(dir_.path(), limit)) ids.push_back(e.id);
    return ids;
  }
  const std::filesystem::path& folder() const { return dir_.path(); }

  TempDir dir_;
};

// Accepted ids are "session-" followed by one or more ASCII digits and nothing more; leading zeros
// pass, while signs, spaces, separators and other cases fail.
TEST(CaptureId, IsSessionAndDigitsOnly) {
  const struct {
    const char* id;
    bool accepted;
  } cases[] = {{"session-1700000000", true},
               {"session-007", true},
               {"session-0", true},
               {"session-", false},
               {"session-12a", false},
               {"Session-12", false},
               {"session-12 ", false},
               {" session-12", false},
               {"session--1", false},
               {"session-+1", false},
               {"session-1/..", false},
               {"../x", false},
               {"session-1\\x", false},
               {"session-\xD9\xA1", false},  // an Arabic-Indic digit is no ASCII digit
               {"", false}};
  for (const auto& c : cases) EXPECT_EQ(is_capture_id(c.id), c.accepted) << c.id;
}

// session-9 starts at 1 and session-5 at 0, so the empty manifest lists second, showing every
// default.
TEST_F(CaptureLibrary, AnEmptyManifestListsWithEveryDefault) {
  capture("session-5", "{}");
  started("session-9", 1);
  const auto list = list_captures(folder(), 20);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].to_json(),
            R"({"id":"session-5","startedEpochS":0,"game":"unknown","durationUs":0,)"
            R"("eventCount":0,"sampleCount":0,"complete":false,"analog":false})");
}

// The compact array keeps a fixed member order starting with id, not sorted keys. In these cases
// analog is true exactly where sampleCount is nonzero.
TEST_F(CaptureLibrary, TheListIsAnsweredAsACompactArray) {
  capture("session-2", R"({"startedEpochS":2,"game":"cs2","complete":true,"sampleCount":3})");
  capture("session-1", R"({"startedEpochS":1})");
  EXPECT_EQ(capture::to_json_text(list_captures(folder(), 20)),
            R"([{"id":"session-2","startedEpochS":2,"game":"cs2","durationUs":0,"eventCount":0,)"
            R"("sampleCount":3,"complete":true,"analog":true},{"id":"session-1","startedEpochS":1,)"
            R"("game":"unknown","durationUs":0,"eventCount":0,"sampleCount":0,"complete":false,)"
            R"("analog":false}])");
  EXPECT_EQ(capture::to_json_text(list_captures(folder() / "missing", 20)), "[]");
}

// A number counts only when it is a whole non-negative value within 64 bits: -1, 1.5, 1e3, 1.0,
// "4" and 2^64 all fall back to 0. An empty game is kept but null becomes "unknown", complete must
// be the boolean true, and a manifest that is not an object gives all the defaults.
TEST_F(CaptureLibrary, EntriesComeFromTheManifestByTheNumberRule) {
  const struct {
    const char* manifest;
    CaptureListEntry expected;
  } cases[] = {
      {R"({"startedEpochS":1700000000,"game":"cs2","durationUs":5000000,"eventCount":12,)"
       R"("sampleCount":40,"complete":true,"lostToWindow":0,"session":{}})",
       {"", 1700000000, "cs2", 5000000, 12, 40, true, true}},
      {R"({"startedEpochS":-1,"durationUs":1.5,"eventCount":1e3,"sampleCount":"4"})",
       {"", 0, "unknown", 0, 0, 0, false, false}},
      {R"({"startedEpochS":18446744073709551615,"durationUs":18446744073709551616})",
       {"", 18446744073709551615u, "unknown", 0, 0, 0, false, false}},
      {R"({"game":"","complete":"true","sampleCount":1.0})", {"", 0, "", 0, 0, 0, false, false}},
      {R"({"game":null,"complete":1})", {"", 0, "unknown", 0, 0, 0, false, false}},
      {R"([1,2])", {"", 0, "unknown", 0, 0, 0, false, false}},
      {R"({"sampleCount":0,"eventCount":-0})", {"", 0, "unknown", 0, 0, 0, false, false}}};
  for (const auto& c : cases) {
    auto expected = c.expected;
    expected.id = "session-1";
    EXPECT_EQ(CaptureListEntry::from_manifest("session-1", json::parse(c.manifest)), expected)
        << c.manifest;
  }
}

// Ties in start time put the larger id bytes first: "session-99" before "session-100" since '9' >
// '1', and "session-7" before "session-007". The limit of 2 takes the first two of that order.
TEST_F(CaptureLibrary, SortsNewestFirstThenByIdInByteOrder) {
  started("session-99", 100);
  started("session-100", 100);
  started("session-007", 50);
  started("session-7", 50);
  started("session-3", 300);
  capture("session-1", "{}");
  EXPECT_EQ(listed_ids(), (std::vector<std::string>{"session-3", "session-99", "session-100",
                                                    "session-7", "session-007", "session-1"}));
  EXPECT_EQ(listed_ids(2), (std::vector<std::string>{"session-3", "session-99"}));
}

// Each capture left out here fails one rule: the id form, a missing manifest, truncated JSON,
// invalid UTF-8, text after the value, a byte-order mark, or a file in place of a folder.
TEST_F(CaptureLibrary, LeavesOutWhatIsNoReadableCapture) {
  started("session-1", 1);
  started("Session-2", 2);
  started("session-3a", 3);
  started("session-", 4);
  write_file(folder() / "session-5" / "events.ndjson", "");  // no manifest
  capture("session-6", "{\"startedEpochS\":6");              // half written
  capture("session-7", "{\"game\":\"\xFF\"}");               // not UTF-8
  capture("session-8", "{} x");
  capture("session-9", "\xEF\xBB\xBF{}");
  write_file(folder() / "session-10", "{}");  // a file, not a folder
  EXPECT_EQ(listed_ids(), std::vector<std::string>{"session-1"});
}

TEST_F(CaptureLibrary, AFolderThatCannotBeListedGivesNothing) {
  EXPECT_TRUE(list_captures(folder() / "missing", 20).empty());
  write_file(folder() / "file", "");
  EXPECT_TRUE(list_captures(folder() / "file", 20).empty());
  EXPECT_EQ(prune_captures(folder() / "missing", 20), 0u);
}

// Twenty-five dated captures plus session-30 make 26 readable ones, so pruning to 20 removes
// sessions 1 to 6. session-0 has no manifest and notes is no id, so neither is counted or touched,
// and a second prune removes nothing.
TEST_F(CaptureLibrary, PruningKeepsTheNewestAndTouchesNothingElse) {
  for (int i = 1; i <= 25; ++i) started("session-" + std::to_string(i), i);
  capture("session-30", R"({"complete":false,"startedEpochS":30})");  // unfinished, newest
  write_file(folder() / "session-0" / "events.ndjson", "");           // no manifest
  write_file(folder() / "notes" / "session.json", "{}");
  EXPECT_EQ(listed_ids().size(), 20u);

  EXPECT_EQ(prune_captures(folder(), 20), 6u);
  std::vector<std::string> kept = {"notes", "session-0", "session-30"};
  for (int i = 7; i <= 25; ++i) kept.push_back("session-" + std::to_string(i));
  std::sort(kept.begin(), kept.end());
  EXPECT_EQ(names_in(folder()), kept);
  EXPECT_EQ(prune_captures(folder(), 20), 0u);
}

// Leading and trailing white space around the manifest are accepted.
TEST_F(CaptureLibrary, ManifestIsAnyJsonValue) {
  capture("session-1", " [1, \"a\"]\n");
  EXPECT_EQ(read_session_manifest(folder(), "session-1"), json::parse(R"([1,"a"])"));
  EXPECT_EQ(read_session_manifest(folder(), "session-2"), std::nullopt);
  // An id that fails the test is never looked up.
  write_file(folder() / "x" / "session.json", "{}");
  // y/../x would reach x/session.json, but the id fails the check, so nothing is read.
  EXPECT_EQ(read_session_manifest(folder() / "y", "../x"), std::nullopt);
}

// ---- Streams ----------------------------------------------------------------------------------

struct StreamCase {
  const char* name;
  std::string text;
  std::string values;  // the values read, as one JSON array
};

void PrintTo(const StreamCase& c, std::ostream* out) {
  *out << c.name;
}

class Stream : public ::testing::TestWithParam<StreamCase> {};

// Wrapping the vector in json makes an array, so the comparison covers order and count.
TEST_P(Stream, ReadsEachLineThatIsOneJsonValue) {
  TempDir dir;
  write_file(dir.path() / "s.ndjson", GetParam().text);
  EXPECT_EQ(json(read_ndjson(dir.path() / "s.ndjson")), json::parse(GetParam().values));
}

// A single invalid byte empties the whole result. A line with a byte-order mark, two values, a NUL
// after its value, or 1025 levels of nesting is skipped alone, while 1024 levels pass. Only one CR
// is removed, and "1\r" still parses because CR is JSON white space. The explicit length 30 keeps
// the embedded NULs in the string.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    ::testing::Values(
        StreamCase{"Lf", "{\"a\":1}\n{\"a\":2}\n", R"([{"a":1},{"a":2}])"},
        StreamCase{"CrLf", "{\"a\":1}\r\n{\"a\":2}\r\n", R"([{"a":1},{"a":2}])"},
        StreamCase{"NoFinalLineBreak", "{\"a\":1}\n{\"a\":2}", R"([{"a":1},{"a":2}])"},
        StreamCase{"BlankAndUnparsableLinesSkipped",
                   "\n{\"a\":1}\n   \n\t\r\nnot json\n{\"a\":\n\xC2\xA0\n{\"a\":2}\n",
                   R"([{"a":1},{"a":2}])"},
        StreamCase{"ScalarLines", "42\n\"text\"\nnull\n[1,2]\n", R"([42,"text",null,[1,2]])"},
        StreamCase{"HalfWrittenLastLine", "{\"a\":1}\n{\"timestampUs\":12", R"([{"a":1}])"},
        StreamCase{"OneInvalidByte", "{\"a\":1}\n{\"a\":\"\x80\"}\n{\"a\":2}\n", "[]"},
        StreamCase{"ByteOrderMarkLineSkipped", "\xEF\xBB\xBF{\"a\":1}\n{\"a\":2}\n",
                   R"([{"a":2}])"},
        StreamCase{"TwoValuesOnOneLineSkipped", "1 2\n3\n", "[3]"},
        StreamCase{"OnlyOneCrDropped", "1\r\r\n", "[1]"},
        StreamCase{"LastOfAKeyGivenTwice", "{\"a\":1,\"a\":2}\n", R"([{"a":2}])"},
        // A crash can leave a zero-filled tail: a NUL after a line's value makes it unreadable.
        StreamCase{"NulAfterTheValueSkipped",
                   std::string("{\"a\":1}\0\n{\"a\":2}\n[3] \0\0\n4\0x\n5\n", 30),
                   R"([{"a":2},5])"},
        StreamCase{"NestedToTheLimit",
                   std::string(1024, '[') + std::string(1024, ']') + "\n" + std::string(1025, '[') +
                       std::string(1025, ']') + "\n",
                   "[" + std::string(1024, '[') + std::string(1024, ']') + "]"},
        StreamCase{"Empty", "", "[]"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Stream, AMissingFileReadsAsEmpty) {
  TempDir dir;
  EXPECT_TRUE(read_ndjson(dir.path() / "missing.ndjson").empty());
  // A folder path also reads as empty instead of failing.
  EXPECT_TRUE(read_ndjson(dir.path()).empty());  // a folder
}

// ---- Opening ----------------------------------------------------------------------------------

constexpr const char* kEvent =
    R"({"timestampUs":10,"sequence":0,"deviceId":1,"kind":"input","control":"W","pressed":true,"source":"windows_raw_input"})";
constexpr const char* kSample = R"({"timestampUs":10000,"sequence":0,"control":"W","value":0.4})";

// The top-level game and durationUs differ from those in session, so the opened document shows
// which source wins.
constexpr const char* kCompleteManifest = R"({
  "id": "session-1",
  "startedEpochS": 1,
  "game": "valorant",
  "complete": true,
  "durationUs": 9,
  "eventCount": 1,
  "sampleCount": 1,
  "lostToWindow": 0,
  "session": {
    "analog": {"diagnostics": {"polls": 3, "deadband": 0.009999999776482582}, "unit": "NORMALIZED"},
    "diagnostics": {"readErrors": 0, "overflow": false},
    "durationUs": 5000000,
    "game": "cs2",
    "summary": {"durationUs": 5000000, "clicks": {"total": 0}},
    "transitionIntervals": null
  }
})";

// Keys come out sorted at every level, samples sit inside analog beside the session's analog
// members, and manifest-only members such as id and complete are absent.
TEST_F(CaptureLibrary, OpensACompleteCaptureWithSortedKeysAtEveryLevel) {
  capture("session-1", kCompleteManifest, std::string(kEvent) + "\n", std::string(kSample) + "\n");
  const auto opened = read_capture(folder(), "session-1");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ(
      opened->dump(),
      R"({"analog":{"diagnostics":{"deadband":0.009999999776482582,"polls":3},)"
      R"("samples":[{"control":"W","sequence":0,"timestampUs":10000,"value":0.4}],"unit":"NORMALIZED"},)"
      R"("diagnostics":{"overflow":false,"readErrors":0},"durationUs":5000000,)"
      R"("events":[{"control":"W","deviceId":1,"kind":"input","pressed":true,"sequence":0,)"
      R"("source":"windows_raw_input","timestampUs":10}],"game":"cs2",)"
      R"("summary":{"clicks":{"total":0},"durationUs":5000000},"transitionIntervals":null})");
}

struct OpenCase {
  const char* name;
  std::string manifest;
  std::optional<std::string> analog;  // none: no analog.ndjson
  std::string expected;               // every member but "events"
};

void PrintTo(const OpenCase& c, std::ostream* out) {
  *out << c.name;
}

class OpenCapture : public ::testing::TestWithParam<OpenCase> {};

// No events.ndjson is written, so events must be an empty array before it is erased for the
// comparison.
TEST_P(OpenCapture, TakesEachMemberFromTheSessionTheManifestOrNothing) {
  TempDir dir;
  write_file(dir.path() / "session-1" / "session.json", GetParam().manifest);
  if (GetParam().analog) write_file(dir.path() / "session-1" / "analog.ndjson", *GetParam().analog);
  auto opened = read_capture(dir.path(), "session-1");
  ASSERT_TRUE(opened.has_value()) << opened.error();
  EXPECT_EQ((*opened)["events"], json::array());  // no events.ndjson
  opened->erase("events");
  EXPECT_EQ(*opened, json::parse(GetParam().expected));
}

// Without a session object, durationUs and game come from the manifest or are null, and
// diagnostics default to {}. analog is null unless the stream has samples; an analog member that
// is not an object is ignored. Values in session are copied whatever their type, and they win over
// the manifest's.
INSTANTIATE_TEST_SUITE_P(
    Cases, OpenCapture,
    ::testing::Values(
        OpenCase{"Unfinished",
                 R"({"id":"session-1","startedEpochS":1,"game":"cs2","complete":false,)"
                 R"("durationUs":0,"eventCount":0,"sampleCount":0,"lostToWindow":0})",
                 "",
                 R"({"analog":null,"diagnostics":{},"durationUs":0,"game":"cs2",)"
                 R"("summary":null,"transitionIntervals":null})"},
        OpenCase{"EmptyManifest", "{}", std::nullopt,
                 R"({"analog":null,"diagnostics":{},"durationUs":null,"game":null,)"
                 R"("summary":null,"transitionIntervals":null})"},
        OpenCase{"SamplesWithoutSession", R"({"game":"valorant"})", std::string(kSample),
                 R"({"analog":{"diagnostics":{},"samples":[)" + std::string(kSample) +
                     R"(],"unit":"NORMALIZED"},"diagnostics":{},"durationUs":null,)"
                     R"("game":"valorant","summary":null,"transitionIntervals":null})"},
        OpenCase{"SessionAnalogButNoSamples",
                 R"({"session":{"analog":{"diagnostics":{"polls":1}},"game":"cs2"}})", "\n\n",
                 R"({"analog":null,"diagnostics":{},"durationUs":null,"game":"cs2",)"
                 R"("summary":null,"transitionIntervals":null})"},
        OpenCase{"SessionAnalogNotAnObject", R"({"session":{"analog":[1]}})", std::string(kSample),
                 R"({"analog":{"diagnostics":{},"samples":[)" + std::string(kSample) +
                     R"(],"unit":"NORMALIZED"},"diagnostics":{},"durationUs":null,"game":null,)"
                     R"("summary":null,"transitionIntervals":null})"},
        OpenCase{"SessionNotAnObject", R"({"session":5,"durationUs":7,"game":"x"})", std::nullopt,
                 R"({"analog":null,"diagnostics":{},"durationUs":7,"game":"x",)"
                 R"("summary":null,"transitionIntervals":null})"},
        OpenCase{"ValuesTakenOverWhateverTheirType",
                 R"({"durationUs":1,"session":{"diagnostics":"d","durationUs":"long",)"
                 R"("game":false,"summary":[],"transitionIntervals":{"minUs":1}}})",
                 std::nullopt,
                 R"({"analog":null,"diagnostics":"d","durationUs":"long","game":false,)"
                 R"("summary":[],"transitionIntervals":{"minUs":1}})"},
        OpenCase{"ManifestNotAnObject", "[1]", std::nullopt,
                 R"({"analog":null,"diagnostics":{},"durationUs":null,"game":null,)"
                 R"("summary":null,"transitionIntervals":null})"}),
    [](const auto& info) { return std::string(info.param.name); });

// An id that fails the check gets the first text, while a missing, truncated or non-UTF-8 manifest
// gets the second; read_capture and read_capture_text must agree on each.
TEST_F(CaptureLibrary, OpeningFailsWithItsTwoTexts) {
  write_file(folder() / "x" / "session.json", "{}");
  const struct {
    const char* id;
    const char* error;
  } cases[] = {{"../x", "That is not a capture tovrin recorded."},
               {"session-1/../../x", "That is not a capture tovrin recorded."},
               {"Session-1", "That is not a capture tovrin recorded."},
               {"session-1", "This capture could not be read."},
               {"session-2", "This capture could not be read."},
               {"session-3", "This capture could not be read."}};
  write_file(folder() / "session-2" / "session.json", "{\"a\":");
  write_file(folder() / "session-3" / "session.json", "\"\xC0\xAF\"");
  for (const auto& c : cases) {
    EXPECT_EQ(read_capture(folder(), c.id).error(), c.error) << c.id;
    EXPECT_EQ(read_capture_text(folder(), c.id).error(), c.error) << c.id;
  }
}

}  // namespace
}  // namespace sessions
