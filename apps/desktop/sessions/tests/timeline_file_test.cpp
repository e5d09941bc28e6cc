/*
 * Tests exporting a capture to a timeline file and importing it back, each in its own TempDir.
 * Export wraps the capture as the session member beside kind "tovrin.timeline" and version 1, in
 * one compact line with every object's keys sorted. Import checks the kind first, then the
 * version, then that the session is an object. Each failure answers a fixed prefix naming its
 * step, followed by the cause. A dialog outcome, whether cancelled or failed, passes through both
 * functions unchanged.
 */
#include <gtest/gtest.h>

#include <string>
#include <system_error>

#include <nlohmann/json.hpp>

#include "sessions/timeline_file.hpp"
#include "test_files.hpp"

namespace sessions {
namespace {

using namespace sessions::testing;
using nlohmann::json;

// The system's words for the failures these tests provoke. Windows words its own failures
// (CreateFileW's, of a read) in the language of the installation, so they are taken from it.
#ifdef _WIN32
std::string windows_error_text(int code) {
  // Gives the same "message (os error N)" form as the fixed texts below; the message comes from
  // the system, so it matches whatever language the read failure is worded in.
  return std::system_category().message(code) + " (os error " + std::to_string(code) + ")";
}
const std::string kReadMissing = windows_error_text(2);  // ERROR_FILE_NOT_FOUND
const std::string kReadFolder = windows_error_text(5);   // ERROR_ACCESS_DENIED
// Unlike the two read texts, the write failure on Windows is compared as fixed English text.
const std::string kWriteFolder = "Permission denied (os error 13)";
#else
// Elsewhere all three are fixed texts, and reading or writing a folder both fail with error 21.
const std::string kReadMissing = "No such file or directory (os error 2)";
const std::string kReadFolder = "Is a directory (os error 21)";
const std::string kWriteFolder = "Is a directory (os error 21)";
#endif

// Keys are out of order at the top and in nested objects (summary's b before a, the event's
// sequence before control), and some members are null, so the export tests can show sorting at
// every depth and nulls kept.
const json kCapture = json::parse(
    R"({"game":"cs2","durationUs":5,"events":[{"sequence":0,"control":"W"}],"analog":null,)"
    R"("diagnostics":{},"summary":{"b":1,"a":2},"transitionIntervals":null})");

TEST(ExportTimeline, WritesOneCompactLineWithSortedKeys) {
  TempDir dir;
  const auto path = dir.path() / "capture.json";
  const auto written = export_timeline(path, kCapture);
  ASSERT_TRUE(written.has_value()) << written.error();
  EXPECT_EQ(*written, path.string());
  // The file has no trailing newline, and the wrapper's own keys are sorted too: kind, session,
  // version.
  EXPECT_EQ(read_file(path),
            R"({"kind":"tovrin.timeline","session":{"analog":null,"diagnostics":{},)"
            R"("durationUs":5,"events":[{"control":"W","sequence":0}],"game":"cs2",)"
            R"("summary":{"a":2,"b":1},"transitionIntervals":null},"version":1})");
}

TEST(ExportTimeline, ReplacesAnExistingFileAndKeepsAnyValueAsGiven) {
  TempDir dir;
  const auto path = dir.path() / "t.json";
  // A longer file already in place must be replaced whole, or its tail would follow the new text.
  write_file(path, std::string(1000, 'x'));
  // Export writes any value as the session, null included; only import refuses it.
  ASSERT_TRUE(export_timeline(path, nullptr).has_value());
  EXPECT_EQ(read_file(path), R"({"kind":"tovrin.timeline","session":null,"version":1})");
  EXPECT_EQ(import_timeline(path).error(), "This timeline file carries no capture.");
}

TEST(Timeline, AnExportedCaptureImportsWithItsMembers) {
  TempDir dir;
  const auto path = dir.path() / "round.json";
  ASSERT_TRUE(export_timeline(path, kCapture).has_value());
  const auto imported = import_timeline(path);
  ASSERT_TRUE(imported.has_value()) << imported.error();
  // JSON equality ignores key order, so the sorting on export does not break the round trip.
  EXPECT_EQ(*imported, kCapture);
}

TEST(Timeline, ACancelledDialogAnswersNoneAndTouchesNoFile) {
  TempDir dir;
  // An empty path stands for a cancelled dialog: both calls succeed holding nullopt, and the
  // folder stays empty.
  const auto exported = export_timeline(std::optional<std::filesystem::path>(), kCapture);
  ASSERT_TRUE(exported.has_value());
  EXPECT_EQ(*exported, std::nullopt);
  const auto imported = import_timeline(std::optional<std::filesystem::path>());
  ASSERT_TRUE(imported.has_value());
  EXPECT_EQ(*imported, std::nullopt);
  EXPECT_TRUE(names_in(dir.path()).empty());
}

TEST(Timeline, AFailedDialogGivesItsCause) {
  // The dialog's own cause is appended after the fixed prefix.
  const DialogOutcome failed = std::unexpected("the portal is not running");
  EXPECT_EQ(export_timeline(failed, kCapture).error(),
            "The file dialog could not be opened: the portal is not running");
  EXPECT_EQ(import_timeline(failed).error(),
            "The file dialog could not be opened: the portal is not running");
}

TEST(ExportTimeline, FailuresNameTheirStep) {
  TempDir dir;
  // Writing to the folder itself fails with the platform's text.
  EXPECT_EQ(export_timeline(dir.path(), kCapture).error(),
            "The file could not be written: " + kWriteFolder);
  // A missing parent folder is not created, so the write fails.
  EXPECT_EQ(export_timeline(dir.path() / "missing" / "t.json", kCapture).error(),
            "The file could not be written: No such file or directory (os error 2)");

  // 0xFF can never start a UTF-8 sequence; encoding fails before any file is opened, and no file
  // is left behind.
  const json not_utf8 = {{"game", "\xFF"}};
  const auto encoded = export_timeline(dir.path() / "t.json", not_utf8);
  EXPECT_EQ(encoded.error(),
            "The capture could not be encoded: invalid UTF-8 byte at index 0: 0xFF");
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "t.json"));
}

// A Linux file name is any bytes; a Windows one is UTF-16 and has no such bytes.
#ifndef _WIN32
TEST(ExportTimeline, AnswersThePathWithInvalidBytesReplaced) {
  TempDir dir;
  const auto path = dir.path() / "t\xFF.json";
  const auto written = export_timeline(path, kCapture);
  ASSERT_TRUE(written.has_value()) << written.error();
  // The answer carries U+FFFD (EF BF BD) in place of the bad byte, while the file is still created
  // under the original bytes.
  EXPECT_EQ(*written, (dir.path() / "t\xEF\xBF\xBD.json").string());
  EXPECT_TRUE(std::filesystem::exists(path));
}
#endif

struct CheckCase {
  const char* name;
  std::string text;
  // Compared with the dump of the imported session when import succeeds, and with the error text
  // when it fails.
  std::string answer;  // the session object's text, or the failure
};

void PrintTo(const CheckCase& c, std::ostream* out) {
  *out << c.name;
}

class ImportTimeline : public ::testing::TestWithParam<CheckCase> {};

TEST_P(ImportTimeline, ChecksKindThenVersionThenSession) {
  TempDir dir;
  write_file(dir.path() / "t.json", GetParam().text);
  const auto imported = import_timeline(dir.path() / "t.json");
  // import_timeline answers an expected holding an optional, so value() reaches the json.
  if (imported)
    EXPECT_EQ(imported->value().dump(), GetParam().answer);
  else
    EXPECT_EQ(imported.error(), GetParam().answer);
}

// KindBeforeVersion fails both checks and gets the kind error, so kind is checked first. The
// version must be the integer 1: 1.0, "1", -1 and a missing one are all refused. In NestedTooDeep
// the escaped "[{\"" sits inside a string and adds no depth. The top object is level 1 and the
// session object level 2, so the bracket at column 27 is level 3 and the one at column 1049 is
// level 1025. NotUtf8 counts bytes from zero: byte 31 is the truncated E2 82 sequence, found
// before parsing begins.
INSTANTIATE_TEST_SUITE_P(
    Cases, ImportTimeline,
    ::testing::Values(
        CheckCase{"Valid", R"({"version":1,"session":{"a":1},"kind":"tovrin.timeline"})",
                  R"({"a":1})"},
        CheckCase{"ExtraMembersIgnored",
                  " {\"kind\":\"tovrin.timeline\",\"version\":1,\"session\":{},\"x\":[]}\n", "{}"},
        CheckCase{"VersionTwo", R"({"kind":"tovrin.timeline","version":2,"session":{}})",
                  "This timeline was written by a different version of tovrin."},
        CheckCase{"VersionWithFraction", R"({"kind":"tovrin.timeline","version":1.0,"session":{}})",
                  "This timeline was written by a different version of tovrin."},
        CheckCase{"VersionAsText", R"({"kind":"tovrin.timeline","version":"1","session":{}})",
                  "This timeline was written by a different version of tovrin."},
        CheckCase{"VersionMissing", R"({"kind":"tovrin.timeline","session":{}})",
                  "This timeline was written by a different version of tovrin."},
        CheckCase{"VersionNegative", R"({"kind":"tovrin.timeline","version":-1,"session":{}})",
                  "This timeline was written by a different version of tovrin."},
        CheckCase{"KindBeforeVersion", R"({"kind":"tovrin","version":2,"session":{}})",
                  "This file is not a tovrin timeline."},
        CheckCase{"KindCaseMatters", R"({"kind":"Tovrin.timeline","version":1,"session":{}})",
                  "This file is not a tovrin timeline."},
        CheckCase{"KindNotText", R"({"kind":1,"version":1,"session":{}})",
                  "This file is not a tovrin timeline."},
        CheckCase{"NoKind", R"({"version":1,"session":{}})", "This file is not a tovrin timeline."},
        CheckCase{"AnArray", R"([{"kind":"tovrin.timeline"}])",
                  "This file is not a tovrin timeline."},
        CheckCase{"AString", R"("tovrin.timeline")", "This file is not a tovrin timeline."},
        CheckCase{"SessionAnArray", R"({"kind":"tovrin.timeline","version":1,"session":[]})",
                  "This timeline file carries no capture."},
        CheckCase{"SessionMissing", R"({"kind":"tovrin.timeline","version":1})",
                  "This timeline file carries no capture."},
        CheckCase{"Truncated", "{\"kind\":\"tovrin.timeline\",\n\"session\":{\"a\":",
                  "This is not a readable timeline file: parse error at line 2, column 16: "
                  "syntax error while parsing value - unexpected end of input; expected '[', "
                  "'{', or a literal"},
        CheckCase{"NumberOutOfRange", "{\"kind\":\"tovrin.timeline\",\n  \"version\":1e999}",
                  "This is not a readable timeline file: number overflow parsing '1e999' at line "
                  "2, column 17"},
        CheckCase{
            "NestedTooDeep",
            "{\"kind\":\"tovrin.timeline\",\"version\":1,\n\"session\":{\"s\":\"[{\\\"\",\"a\":" +
                std::string(200'000, '[') + std::string(200'000, ']') + "}}",
            "This is not a readable timeline file: parse error at line 2, column 1049: "
            "arrays and objects are nested deeper than 1024 levels"},
        CheckCase{"ByteOrderMark", "\xEF\xBB\xBF{}",
                  "This is not a readable timeline file: parse error at line 1, column 1: a "
                  "byte-order mark is not part of JSON text"},
        CheckCase{"NotUtf8", "{\"kind\":\"tovrin.timeline\",\"x\":\"\xE2\x82\"}",
                  "The file could not be read: the text is not valid UTF-8 (byte 31 of the "
                  "file)"}),
    [](const auto& info) { return std::string(info.param.name); });

// Both a missing file and a folder fail at the read step, with the system's text.
TEST(ImportTimeline, AFileThatCannotBeReadGivesTheSystemsText) {
  TempDir dir;
  EXPECT_EQ(import_timeline(dir.path() / "missing.json").error(),
            "The file could not be read: " + kReadMissing);
  EXPECT_EQ(import_timeline(dir.path()).error(), "The file could not be read: " + kReadFolder);
}

}  // namespace
}  // namespace sessions
