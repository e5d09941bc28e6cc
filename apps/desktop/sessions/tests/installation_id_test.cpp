/*
 * Tests installation_id, which answers the identifier stored in the data folder, trimmed of
 * surrounding blanks, or creates a random version 4 UUID and stores it with no line break. A
 * stored file that is empty, blank or not UTF-8 is replaced by a new identifier. Each failure
 * message names the step that failed.
 */
#include <gtest/gtest.h>

#include <regex>
#include <set>

#include "sessions/installation_id.hpp"
#include "test_files.hpp"

namespace sessions {
namespace {

using namespace sessions::testing;

// Lowercase hex only; the literal 4 is the version digit and [89ab] the variant digit, so a match
// proves version 4 form.
const std::regex kUuidV4("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");

TEST(InstallationId, NewIdentifiersAreRandomVersion4Uuids) {
  std::set<std::string> seen;
  for (int i = 0; i < 200; ++i) {
    const std::string id = new_uuid_v4();
    EXPECT_TRUE(std::regex_match(id, kUuidV4)) << id;
    seen.insert(id);
  }
  // A repeat among the 200 draws would shrink the set below 200.
  EXPECT_EQ(seen.size(), 200u);
}

TEST(InstallationId, IsCreatedOnceInANewFolderAndThenAnsweredAsStored) {
  TempDir dir;
  const auto data = dir.path() / "share" / "tovrin";
  const auto first = installation_id(data);
  ASSERT_TRUE(first.has_value()) << first.error();
  EXPECT_TRUE(std::regex_match(*first, kUuidV4));
  EXPECT_EQ(read_file(data / "installation-id"), *first);  // no line break
  EXPECT_EQ(installation_id(data), first);
  EXPECT_EQ(names_in(data), std::vector<std::string>{"installation-id"});

  // With the file gone, the next call creates and stores a fresh identifier rather than answering
  // the old one.
  std::filesystem::remove(data / "installation-id");
  const auto second = installation_id(data);
  ASSERT_TRUE(second.has_value());
  EXPECT_NE(*second, *first);
  EXPECT_EQ(read_file(data / "installation-id"), *second);
}

struct StoredCase {
  const char* name;
  std::string stored;
  std::optional<std::string> answered;  // none: a new identifier replaces the file
};

void PrintTo(const StoredCase& c, std::ostream* out) {
  *out << c.name;
}

class StoredInstallationId : public ::testing::TestWithParam<StoredCase> {};

TEST_P(StoredInstallationId, IsTrimmedOrReplaced) {
  TempDir dir;
  write_file(dir.path() / "installation-id", GetParam().stored);
  const auto id = installation_id(dir.path());
  ASSERT_TRUE(id.has_value()) << id.error();
  if (GetParam().answered) {
    EXPECT_EQ(*id, *GetParam().answered);
    // A usable stored value is answered trimmed, while the file keeps its original bytes.
    EXPECT_EQ(read_file(dir.path() / "installation-id"), GetParam().stored);
  } else {
    EXPECT_TRUE(std::regex_match(*id, kUuidV4)) << *id;
    EXPECT_EQ(read_file(dir.path() / "installation-id"), *id);
  }
}

// Trimming removes ASCII and Unicode spaces at both ends but keeps inner ones, and the form is not
// checked, so any non-blank UTF-8 text is kept.
INSTANTIATE_TEST_SUITE_P(
    Cases, StoredInstallationId,
    ::testing::Values(StoredCase{"LineBreakAfter", "0f8fad5b-d9cb-469f-a165-70867728950e\n",
                                 "0f8fad5b-d9cb-469f-a165-70867728950e"},
                      StoredCase{"FormNotChecked", "\t my id \r\n", "my id"},
                      StoredCase{"UnicodeSpacesAround", "\xE3\x80\x80\xC2\xA0id\xE2\x80\xA9", "id"},
                      StoredCase{"InnerSpacesKept", " a b ", "a b"},
                      StoredCase{"OnlyBlanks", "   \n\t", std::nullopt},
                      StoredCase{"Empty", "", std::nullopt},
                      StoredCase{"NotUtf8", "id\xFF", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(InstallationId, FailuresNameTheirStep) {
  EXPECT_EQ(installation_id(std::unexpected("no home folder")).error(),
            "No application data directory: no home folder");

  TempDir dir;
  write_file(dir.path() / "file", "x");
  EXPECT_EQ(installation_id(dir.path() / "file" / "tovrin").error(),
            "Cannot create app data: Not a directory (os error 20)");

  // A folder named installation-id lets the data folder exist but makes the record step fail,
  // reaching the third message prefix.
  write_file(dir.path() / "installation-id" / "keep", "x");
  const auto id = installation_id(dir.path());
  ASSERT_FALSE(id.has_value());
  EXPECT_TRUE(id.error().starts_with("Cannot record installation: ")) << id.error();
  // Even when recording fails, no temporary file is left beside it.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "installation-id.tmp"));
}

}  // namespace
}  // namespace sessions
