// scripts/run without a display it can use: one sentence naming what is missing and a failing
// exit, before anything is installed or built. Stand-ins for apt-get, npm and cmake come first
// on the script's PATH, so that a script that went on would say so at once instead of installing
// and building.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "tovrin_testing/command_output.hpp"

namespace {

namespace fs = std::filesystem;
using tovrin_testing::shell_quote;

constexpr int kFirstXPort = 6000;

class RunScriptTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/tovrin-run-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder_ = pattern;
    fs::create_directories(folder_ / "stand-ins");
    for (const char* tool : {"apt-get", "npm", "cmake"}) {
      const fs::path stand_in = folder_ / "stand-ins" / tool;
      std::ofstream(stand_in) << "#!/bin/sh\necho \"scripts/run went on to " << tool
                              << "\"\nexit 97\n";
      fs::permissions(stand_in, fs::perms::owner_all);
    }
  }
  void TearDown() override {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }

  // scripts/run's exit code and everything it printed, with only `settings` naming a display.
  tovrin_testing::CommandOutput run(const std::string& settings) {
    const std::string path = (folder_ / "stand-ins").string() + ":" + std::getenv("PATH");
    return tovrin_testing::run_command(
        "env -u DISPLAY -u WAYLAND_DISPLAY -u XDG_RUNTIME_DIR PATH=" + shell_quote(path) + " " +
        settings + " " + shell_quote(TOVRIN_SOURCE_DIR "/scripts/run") + " 2>&1");
  }

  fs::path folder_;
};

TEST_F(RunScriptTest, NamesTheMissingDisplayAndStops) {
  const std::string runtime = (folder_ / "runtime").string();
  fs::create_directories(runtime);
  const struct {
    std::string settings;
    std::string sentence;
  } cases[] = {
      {"",
       "tovrin needs a desktop session to show its window: neither DISPLAY nor "
       "WAYLAND_DISPLAY is set."},
      {"DISPLAY=:99999",
       "tovrin cannot show its window: the X display :99999 named by DISPLAY does not answer."},
      {"XDG_RUNTIME_DIR=" + shell_quote(runtime) + " WAYLAND_DISPLAY=wayland-7",
       "tovrin cannot show its window: the Wayland socket " + runtime +
           "/wayland-7 does not exist."},
      {"DISPLAY=:99999 WAYLAND_DISPLAY=/nowhere/wayland-0",
       "tovrin cannot show its window: the X display :99999 named by DISPLAY does not answer and "
       "the Wayland socket /nowhere/wayland-0 does not exist."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.settings);
    const auto result = run(c.settings);
    EXPECT_NE(result.exit_code, 0);
    EXPECT_EQ(result.lines, std::vector<std::string>{c.sentence});
  }
}

// A server that takes the connection but never answers it (a hung or stopped X server) is no
// display either: the script waits a moment for its answer, then says so.
TEST_F(RunScriptTest, TakesAServerThatNeverAnswersForNoDisplay) {
  const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  const int port = ntohs(address.sin_port);
  ASSERT_GT(port, kFirstXPort);
  const std::string display = "127.0.0.1:" + std::to_string(port - kFirstXPort);

  const auto result = run("DISPLAY=" + display);
  close(listener);
  EXPECT_NE(result.exit_code, 0);
  EXPECT_EQ(result.lines, std::vector<std::string>{"tovrin cannot show its window: the X display " +
                                                   display + " named by DISPLAY does not answer."});
}

}  // namespace
