/*
 * Checks that captures_dir puts captures in a sessions subfolder while settings_dir answers the
 * data folder itself, and that each, given no data folder, fails with its own message.
 */
#include <gtest/gtest.h>

#include "sessions/folders.hpp"

namespace sessions {
namespace {

TEST(Folders, CapturesLiveInSessionsAndSettingsInTheDataFolderItself) {
  const std::filesystem::path data = "/home/u/.local/share/tovrin";
  EXPECT_EQ(captures_dir(data), data / "sessions");
  EXPECT_EQ(settings_dir(data), data);
}

TEST(Folders, AnUnknownDataFolderAnswersEachResolversOwnText) {
  EXPECT_EQ(captures_dir(std::nullopt).error(),
            "tovrin could not find where its captures are kept.");
  EXPECT_EQ(settings_dir(std::nullopt).error(),
            "tovrin could not find where its settings are kept.");
}

}  // namespace
}  // namespace sessions
