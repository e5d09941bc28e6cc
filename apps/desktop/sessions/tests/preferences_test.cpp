/*
 * Tests the preferences file. load_preferences reads preferences.json into game, autoUpdateCheck
 * and gameChosen, falls back to kDefaults whenever the file is missing or breaks a rule, and never
 * writes. read_changes turns the page's JSON argument into Changes whose fields may be absent.
 * save_preferences merges those over what loads, normalises the game, and writes the whole file
 * through a temporary renamed over it. Case tables drive each step, and single tests cover blocked
 * folders, failed renames, leftover temporaries and concurrent saves.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "sessions/preferences.hpp"
#include "test_files.hpp"

namespace sessions {

// Declared in namespace sessions so argument-dependent lookup finds it for Preferences, making a
// failed comparison show all three fields as JSON text.
void PrintTo(const Preferences& p, std::ostream* out) {
  *out << capture::to_json_text(p);
}

namespace {

using namespace sessions::testing;
using namespace std::string_literals;
using nlohmann::json;

// Game unknown, update checks on, no game chosen: what every rejected file loads as.
const Preferences kDefaults{"unknown", true, false};

struct FileCase {
  const char* name;
  std::string text;
  Preferences expected;
};

// Lets test names and failure output show the case's name instead of its bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
  *out << c.name;
}

class PreferencesFile : public ::testing::TestWithParam<FileCase> {};

TEST_P(PreferencesFile, LoadsAsItsRulesSayAndIsNeverRewritten) {
  TempDir dir;
  write_file(dir.path() / "preferences.json", GetParam().text);
  EXPECT_EQ(load_preferences(dir.path()), GetParam().expected);
  // Loading is read-only: the bytes stay as written and no other file appears, whichever case is
  // loaded.
  EXPECT_EQ(read_file(dir.path() / "preferences.json"), GetParam().text);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});
}

// A file must be exactly one JSON value, blanks around allowed but no byte order mark, NUL or text
// after it, and no key may appear twice, even an ignored one. An object needs a string game and
// any flag present must be a boolean, or everything falls back to kDefaults. An unrecognised game,
// compared case-sensitively, loads as unknown while the flags are kept. An array of one to three
// values is read by position, game first.
INSTANTIATE_TEST_SUITE_P(
    Cases, PreferencesFile,
    ::testing::Values(
        FileCase{"Complete",
                 R"({"game":"valorant","autoUpdateCheck":false,"gameChosen":true})",
                 {"valorant", false, true}},
        FileCase{"FlagsMissing", R"({"game":"cs2"})", {"cs2", true, false}},
        FileCase{"GameCaseMatters", R"({"game":"CS2"})", kDefaults},
        FileCase{
            "GameNotOneOfThree", R"({"game":"quake","gameChosen":true})", {"unknown", true, true}},
        FileCase{"NoGameMakesAllDefaults", R"({"autoUpdateCheck":false,"gameChosen":true})",
                 kDefaults},
        FileCase{"NullFlag", R"({"game":"valorant","autoUpdateCheck":null})", kDefaults},
        FileCase{"FlagOfAnotherType", R"({"game":"valorant","gameChosen":"yes"})", kDefaults},
        FileCase{"GameNotAString", R"({"game":1})", kDefaults},
        FileCase{
            "OtherKeysIgnored", R"({"game":"cs2","theme":"dark","n":[1,2]})", {"cs2", true, false}},
        FileCase{"KeyGivenTwice", R"({"game":"cs2","game":"valorant"})", kDefaults},
        FileCase{"IgnoredKeyGivenTwice", R"({"game":"cs2","x":1,"x":2})", kDefaults},
        FileCase{"ByteOrderMark", "\xEF\xBB\xBF{\"game\":\"cs2\"}", kDefaults},
        FileCase{"BlanksAround", " \n\t{\"game\":\"cs2\"}\r\n ", {"cs2", true, false}},
        FileCase{"SomethingAfter", R"({"game":"cs2"} {})", kDefaults},
        // A crash can leave a zero-filled tail: nothing, not even a NUL, may follow the value.
        FileCase{"NulAfter", "{\"game\":\"valorant\"}\0"s, kDefaults},
        FileCase{"NulAndTextAfter", "{\"game\":\"valorant\"}\0garbage"s, kDefaults},
        FileCase{"BlanksThenNulAfter", "[\"cs2\"]\n\0\0\0"s, kDefaults},
        FileCase{"NotUtf8", "{\"game\":\"cs2\",\"x\":\"\xC3\x28\"}", kDefaults},
        FileCase{"Truncated", R"({"game":"cs2",)", kDefaults}, FileCase{"Empty", "", kDefaults},
        FileCase{"AString", R"("cs2")", kDefaults},
        FileCase{"ArrayOfOne", R"(["valorant"])", {"valorant", true, false}},
        FileCase{"ArrayOfThree", R"(["cs2",false,true])", {"cs2", false, true}},
        FileCase{"ArrayEmpty", "[]", kDefaults},
        FileCase{"ArrayOfFour", R"(["cs2",false,true,true])", kDefaults},
        FileCase{"ArrayWithNull", R"(["cs2",null])", kDefaults}),
    [](const auto& info) { return std::string(info.param.name); });

// A missing folder and a missing file both load as defaults, and the serialised defaults fix the
// key order game, autoUpdateCheck, gameChosen.
TEST(Preferences, NoFileGivesTheDefaultsAndCreatesNothing) {
  TempDir dir;
  EXPECT_EQ(load_preferences(dir.path() / "missing"), kDefaults);
  EXPECT_EQ(capture::to_json_text(load_preferences(dir.path())),
            R"({"game":"unknown","autoUpdateCheck":true,"gameChosen":false})");
  EXPECT_TRUE(names_in(dir.path()).empty());
}

// A directory where the file should be counts as unreadable and loads as defaults rather than
// failing.
TEST(Preferences, AFolderInPlaceOfTheFileGivesTheDefaults) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "preferences.json");
  EXPECT_EQ(load_preferences(dir.path()), kDefaults);
}

struct SaveCase {
  const char* name;
  std::optional<std::string> stored;  // the file before the save
  const char* changes;                // the argument as the page sends it
  Preferences expected;
};

void PrintTo(const SaveCase& c, std::ostream* out) {
  *out << c.name;
}

class SavePreferences : public ::testing::TestWithParam<SaveCase> {};

TEST_P(SavePreferences, MergesNormalisesAndWritesTheWholeFile) {
  TempDir dir;
  const auto folder = dir.path() / "data" / "tovrin";  // created by the save
  if (GetParam().stored) write_file(folder / "preferences.json", *GetParam().stored);
  // Changes are read exactly as the page's argument would be, so each case goes through the same
  // parsing as real input.
  const auto changes = read_changes(json::parse(GetParam().changes));
  ASSERT_TRUE(changes.has_value()) << changes.error();

  const auto saved = save_preferences(folder, *changes);
  ASSERT_TRUE(saved.has_value()) << saved.error();
  EXPECT_EQ(*saved, GetParam().expected);
  const auto& p = GetParam().expected;
  // Pretty-printed with a two-space indent, all three keys in fixed order and no trailing line
  // break, whatever the stored file held.
  EXPECT_EQ(read_file(folder / "preferences.json"),
            "{\n  \"game\": \"" + p.game +
                "\",\n  \"autoUpdateCheck\": " + (p.autoUpdateCheck ? "true" : "false") +
                ",\n  \"gameChosen\": " + (p.gameChosen ? "true" : "false") + "\n}");
  EXPECT_EQ(load_preferences(folder), p);
  EXPECT_EQ(names_in(folder), std::vector<std::string>{"preferences.json"});  // no temporary
}

// Changes merge over what loads: an absent or null key leaves that field as it was, an
// unrecognised game is stored as unknown, a malformed file counts as defaults before the merge,
// and unknown keys in the file or the argument are dropped on rewrite.
INSTANTIATE_TEST_SUITE_P(
    Cases, SavePreferences,
    ::testing::Values(SaveCase{"ChoosingValorant",
                               std::nullopt,
                               R"({"game":"valorant","gameChosen":true})",
                               {"valorant", true, true}},
                      SaveCase{"OnlyGameChosenWithNoFile",
                               std::nullopt,
                               R"({"gameChosen":true})",
                               {"unknown", true, true}},
                      SaveCase{"EmptyChangesRewriteNormalised",
                               R"({"game":"cs2","autoUpdateCheck":false,"extra":1})",
                               "{}",
                               {"cs2", false, false}},
                      SaveCase{"NullGameChangesNothing",
                               R"({"game":"valorant"})",
                               R"({"game":null})",
                               {"valorant", true, false}},
                      SaveCase{"UnknownGameStoredAsUnknown",
                               R"({"game":"cs2"})",
                               R"({"game":"Valorant"})",
                               {"unknown", true, false}},
                      SaveCase{"MalformedFileReplaced",
                               "{\"game\":",
                               R"({"autoUpdateCheck":false})",
                               {"unknown", false, false}},
                      SaveCase{"OtherArgumentKeysIgnored",
                               std::nullopt,
                               R"({"game":"cs2","colour":"red"})",
                               {"cs2", true, false}}),
    [](const auto& info) { return std::string(info.param.name); });

// A data path beneath a regular file cannot be created; the error joins the settings prefix to the
// system's message.
TEST(SavePreferences, AFolderThatCannotBeCreatedIsReportedAndNothingIsWritten) {
  TempDir dir;
  write_file(dir.path() / "file", "x");
  const auto saved = save_preferences(dir.path() / "file" / "tovrin", Changes{});
  EXPECT_EQ(saved.error(), "Settings could not be saved: Not a directory (os error 20)");
}

// The file is replaced through a temporary file renamed over it: a failed write leaves the old
// file whole and no temporary behind.
TEST(SavePreferences, AFailedWriteKeepsTheOldFileWhole) {
  TempDir dir;
  std::filesystem::create_directory(dir.path() / "preferences.json");
  write_file(dir.path() / "preferences.json" / "keep", "x");  // a folder that rename cannot replace
  const auto saved =
      save_preferences(dir.path(), Changes{.game = "cs2", .autoUpdateCheck = {}, .gameChosen = {}});
  ASSERT_FALSE(saved.has_value());
  // The rename fails because the target is a non-empty folder, and the message keeps the settings
  // prefix.
  EXPECT_TRUE(saved.error().starts_with("Settings could not be saved: ")) << saved.error();
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});
  EXPECT_EQ(read_file(dir.path() / "preferences.json" / "keep"), "x");
}

// A stale file with the temporary's name neither blocks the save nor is consumed by it, so the
// save's own temporary uses another name.
TEST(SavePreferences, ALeftoverTemporaryFileIsNoObstacle) {
  TempDir dir;
  write_file(dir.path() / "preferences.json", R"({"game":"cs2"})");
  write_file(dir.path() / "preferences.json.tmp", "half a fi");
  ASSERT_TRUE(
      save_preferences(dir.path(), Changes{.game = {}, .autoUpdateCheck = {}, .gameChosen = true})
          .has_value());
  EXPECT_EQ(load_preferences(dir.path()), (Preferences{"cs2", true, true}));
  EXPECT_EQ(names_in(dir.path()),
            (std::vector<std::string>{"preferences.json", "preferences.json.tmp"}));
}

// Two programs saving at once (a second start beside the first) never share a temporary file:
// every save succeeds and leaves a whole file.
TEST(SavePreferences, SavesAtTheSameTimeAllSucceed) {
  TempDir dir;
  std::atomic<int> failures{0};
  std::vector<std::thread> savers;
  // Two threads, one game each, make 200 saves apiece into one folder; failures is atomic because
  // both threads add to it.
  for (const char* game : {"cs2", "valorant"}) {
    savers.emplace_back([&, game] {
      for (int i = 0; i < 200; ++i)
        if (!save_preferences(dir.path(),
                              Changes{.game = game, .autoUpdateCheck = {}, .gameChosen = true}))
          ++failures;
    });
  }
  for (auto& saver : savers) saver.join();
  EXPECT_EQ(failures.load(), 0);
  // Both threads set gameChosen, so it reads true whichever save landed last; which game won is
  // not checked.
  EXPECT_TRUE(load_preferences(dir.path()).gameChosen);
  EXPECT_EQ(names_in(dir.path()), std::vector<std::string>{"preferences.json"});
}

struct ChangesCase {
  const char* name;
  const char* argument;
  std::optional<std::string> error;  // none: read
};

void PrintTo(const ChangesCase& c, std::ostream* out) {
  *out << c.name;
}

class ReadChanges : public ::testing::TestWithParam<ChangesCase> {};

// A whole argument of the wrong type is reported against the Changes record; a key of the wrong
// type is reported by name, with what was expected and what was found.
TEST_P(ReadChanges, NamesTheRecordOrTheKeyItCouldNotRead) {
  const auto changes = read_changes(json::parse(GetParam().argument));
  if (GetParam().error)
    EXPECT_EQ(changes.error(), *GetParam().error);
  else
    EXPECT_TRUE(changes.has_value()) << changes.error();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ReadChanges,
    ::testing::Values(
        ChangesCase{"Empty", "{}", std::nullopt},
        ChangesCase{"AllNull", R"({"game":null,"autoUpdateCheck":null,"gameChosen":null})",
                    std::nullopt},
        ChangesCase{"AString", R"("cs2")", "invalid type: a string, expected struct Changes"},
        ChangesCase{"AnArray", R"(["cs2"])", "invalid type: an array, expected struct Changes"},
        ChangesCase{"FlagAsText", R"({"autoUpdateCheck":"false"})",
                    "invalid type for `autoUpdateCheck`: expected a boolean, found a string"},
        ChangesCase{"GameAsNumber", R"({"game":2})",
                    "invalid type for `game`: expected a string, found a whole number"}),
    [](const auto& info) { return std::string(info.param.name); });

// A given game is kept as sent, even when unrecognised, with normalising left to the save; an
// absent key stays nullopt, and false is kept as a value rather than taken for absence.
TEST(ReadChanges, KeepsWhatIsGivenAndLeavesTheRestOut) {
  const auto c = read_changes(json::parse(R"({"game":"x","gameChosen":false})"));
  ASSERT_TRUE(c.has_value());
  EXPECT_EQ(c->game, "x");
  EXPECT_EQ(c->autoUpdateCheck, std::nullopt);
  EXPECT_EQ(c->gameChosen, false);
}

}  // namespace
}  // namespace sessions
