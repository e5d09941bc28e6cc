// WebKitWebDriver sessions against the real program: with `--automation` a session drives the
// main window's page; without it, none is opened.
#include <stdlib.h>

#include <algorithm>
#include <memory>

#include "program_test.hpp"

namespace e2e {
namespace {

// How long a program without the flag is given to open a session: several times what the same
// start took with the flag, and never less than this.
constexpr int kRefusalWaitFactor = 4;
constexpr auto kRefusalWaitFloor = 8s;

constexpr const char* kInspectorVariable = "WEBKIT_INSPECTOR_HTTP_SERVER";
constexpr const char* kPageAddress = "tovrin://localhost/index.html";
// WebKit's web process, by the name the kernel keeps (15 characters).
constexpr const char* kWebProcess = "WebKitWebProces";

class AutomationTest : public ProgramTest {
 protected:
  // A script that starts the program with the arguments it is given, less "--automation" when
  // `drop_flag`, and leaves its process id in `pid`.
  std::string wrapper(bool drop_flag) {
    const auto path = program().home() / (drop_flag ? "without-flag" : "with-flag");
    std::ofstream script(path);
    script << "#!/bin/sh\n";
    if (drop_flag) {
      script << "for a; do shift; [ \"$a\" = --automation ] || set -- \"$@\" \"$a\"; done\n";
    }
    script << "echo $$ > '" << (program().home() / "pid").string() << "'\n"
           << "exec '" << TOVRIN_PROGRAM << "' \"$@\"\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // The command line of the process the wrapper became, once it has written its id.
  std::optional<std::vector<std::string>> wrapped_command_line() {
    const std::string pid = read_text(program().home() / "pid");
    if (pid.empty()) return std::nullopt;
    const std::string raw = read_text("/proc/" + pid.substr(0, pid.find('\n')) + "/cmdline");
    if (raw.empty()) return std::nullopt;
    std::vector<std::string> args;
    for (std::size_t start = 0; start < raw.size();) {
      const auto end = raw.find('\0', start);
      args.push_back(raw.substr(start, end - start));
      start = end == std::string::npos ? raw.size() : end + 1;
    }
    return args;
  }
};

TEST_F(AutomationTest, ASessionDrivesTheMainWindowsPage) {
  ProgramDriver& p = program();
  const Reply session = p.open_session(Launch{});
  ASSERT_TRUE(session.ok()) << session.describe();
  // The shell names the browser after the product.
  EXPECT_EQ(session.value["capabilities"]["browserName"], "tovrin");

  // Element look-ups wait for the page, which may still be loading.
  ASSERT_TRUE(p.command("POST", "/timeouts", json{{"implicit", 20000}}).ok());
  const std::string heading = p.find(".wordmark");
  ASSERT_FALSE(heading.empty());
  EXPECT_EQ(p.checked("GET", "/element/" + heading + "/text"), "tovrin");
  EXPECT_EQ(p.checked("GET", "/title"), "tovrin");
  EXPECT_EQ(p.checked("GET", "/url"), "tovrin://localhost/index.html");

  // The page-side interface is there for a driven page as for a normal one.
  EXPECT_EQ(p.script("return [typeof window.__TOVRIN__.invoke, window.__TOVRIN__.native,"
                     " arguments[0]];",
                     {41}),
            json::parse(R"(["function", true, 41])"));

  // Ending the session closes the window, which ends the program.
  const Reply deleted = p.command("DELETE", "");
  ASSERT_TRUE(deleted.ok()) << deleted.describe();
  EXPECT_TRUE(deleted.value.is_null()) << deleted.describe();
  const auto give_up = Clock::now() + kSessionLimit;
  while (p.running() && Clock::now() < give_up) std::this_thread::sleep_for(kPollPause);
  EXPECT_FALSE(p.running()) << "the program outlived its session";
}

// The same wrapper that passes every argument on gets a session; the one that drops
// "--automation" starts a program that runs on and never answers the driver.
TEST_F(AutomationTest, WithoutTheFlagNoSessionOpens) {
  ProgramDriver& p = program();
  const auto started = Clock::now();
  Launch with_flag;
  with_flag.program = wrapper(false);
  const Reply control = p.open_session(with_flag);
  ASSERT_TRUE(control.ok()) << "the program with the flag got no session: " << control.describe();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  std::filesystem::remove(p.home() / "pid");

  // One driver session at a time: the next one starts on a driver of its own.
  const auto wait =
      std::max<std::chrono::milliseconds>(kRefusalWaitFloor, kRefusalWaitFactor * took);
  Launch without_flag;
  without_flag.program = wrapper(true);
  const Reply refused = p.open_session(without_flag, wait);
  EXPECT_FALSE(refused.ok()) << refused.describe();
  const auto command_line = wrapped_command_line();
  ASSERT_TRUE(command_line.has_value()) << "the program without the flag was not running";
  EXPECT_EQ(command_line->front(), TOVRIN_PROGRAM);
  EXPECT_EQ(std::count(command_line->begin(), command_line->end(), "--automation"), 0);
}

// WebKit serves a remote inspector on the address WEBKIT_INSPECTOR_HTTP_SERVER names, open to
// every local process: a page it lists can be given script to run. Started with `--automation`,
// as WebKitWebDriver starts it, the program keeps the variable and the inspector lists its page;
// a normal start leaves nothing answering on that port, while its window and page are up.
TEST_F(AutomationTest, ANormalStartListsNoPageToAnInspector) {
  const auto listing = [](int port) {
    return desktop_tests::WebDriverClient(port).request("GET", "/", std::nullopt, 2s);
  };
  const auto lists_the_page = [](const Reply& reply) {
    return reply.status == 200 && reply.value.is_string() &&
           reply.value.get<std::string>().find(kPageAddress) != std::string::npos;
  };
  const auto start = [&](int port, bool automation) {
    std::vector<std::string> args{TOVRIN_PROGRAM};
    if (automation) args.push_back("--automation");
    ::setenv(kInspectorVariable, ("127.0.0.1:" + std::to_string(port)).c_str(), 1);
    auto started =
        std::make_unique<desktop_tests::ProcessGroup>(args, program().home() / "driver.log");
    ::unsetenv(kInspectorVariable);
    return started;
  };

  const int control_port = free_port();
  ASSERT_NE(control_port, 0);
  const auto started_at = Clock::now();
  Reply reply;
  {
    const auto control = start(control_port, true);
    const auto give_up = Clock::now() + kSessionLimit;
    do {
      std::this_thread::sleep_for(kPollPause);
      reply = listing(control_port);
    } while (!lists_the_page(reply) && Clock::now() < give_up);
    ASSERT_TRUE(lists_the_page(reply))
        << "the program started with --automation listed no page: " << reply.describe();
  }
  const auto took =
      std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started_at);

  const int port = free_port();
  ASSERT_NE(port, 0);
  const auto plain = start(port, false);
  const auto give_up = Clock::now() + std::max<std::chrono::milliseconds>(
                                          kRefusalWaitFloor, kRefusalWaitFactor * took);
  while (Clock::now() < give_up) {
    reply = listing(port);
    ASSERT_EQ(reply.status, 0) << "an inspector answered a normal start: " << reply.describe();
    std::this_thread::sleep_for(kPollPause);
  }
  EXPECT_TRUE(plain->leader_running()) << "the program ended";
  EXPECT_FALSE(plain->members_named(kWebProcess).empty()) << "the program showed no page";
}

}  // namespace
}  // namespace e2e
