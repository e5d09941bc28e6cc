// The capture library reads a capture folder while the engine's session writer may be replacing
// its manifest: a read in progress must not stop the replacement, which would otherwise leave
// the capture incomplete.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "capture/session_files.hpp"
#include "fileio/fileio.hpp"
#include "sessions/capture_library.hpp"
#include "test_files.hpp"

namespace sessions {
namespace {

using namespace sessions::testing;

TEST(CaptureSharing, AManifestBeingReadIsStillReplacedByTheWriter) {
  TempDir dir;
  auto files = capture::create_session_files(dir.path(), "cs2");
  ASSERT_TRUE(files.has_value()) << files.error();
  const auto manifest = files->folder / "session.json";
  const std::string before = read_file(manifest);

  auto reading = fileio::ReadableFile::open(manifest);
  ASSERT_TRUE(reading.has_value()) << reading.error();
  int attempts = 0;
  capture::set_file_fault_hook([&](capture::FileOperation op, const std::filesystem::path&) {
    if (op == capture::FileOperation::Rename) ++attempts;
    return 0;
  });
  const nlohmann::json session = {{"game", "cs2"}};
  const auto written = capture::write_session_json(*files, true, 5, &session);
  capture::set_file_fault_hook(nullptr);
  ASSERT_TRUE(written.has_value()) << written.error();
  // Replaced at once, not after waiting for the reader.
  EXPECT_EQ(attempts, 1);

  // The reader goes on reading the manifest it opened; the library then finds the new one.
  std::string held(before.size() + 1, '\0');
  const auto read = reading->read(held.data(), held.size());
  ASSERT_TRUE(read.has_value()) << read.error();
  held.resize(*read);
  EXPECT_EQ(held, before);
  reading = std::unexpected(std::string("closed"));
  const auto listed = list_captures(dir.path());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_TRUE(listed.front().complete);
}

}  // namespace
}  // namespace sessions
