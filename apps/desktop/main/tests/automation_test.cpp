// WebKitWebDriver sessions against the real program: with `--automation` a session drives the
// main window's page; without it, none is opened. Each test runs its own Xvfb server, its own
// driver on a free port of 127.0.0.1 and a temporary home, so nothing of the user's is touched.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <thread>

#include "process_group.hpp"
#include "webdriver_client.hpp"
#include "xvfb_server.hpp"

namespace desktop_tests {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kProgram = TOVRIN_PROGRAM;
constexpr auto kDriverStartLimit = 20s;
constexpr auto kSessionLimit = 60s;
constexpr auto kCommandLimit = 30s;
constexpr auto kPollPause = 20ms;
// How long a program without the flag is given to open a session: several times what the same
// start took with the flag, and never less than this.
constexpr int kRefusalWaitFactor = 4;
constexpr auto kRefusalWaitFloor = 8s;

// A port of 127.0.0.1 that nothing listens on just now.
int free_port() {
  const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  int port = 0;
  if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = ntohs(address.sin_port);
  }
  close(fd);
  return port;
}

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

json capabilities_for(const std::string& binary) {
  return {{"capabilities",
           {{"alwaysMatch",
             {{"webkitgtk:browserOptions", {{"binary", binary}, {"args", {"--automation"}}}}}}}}};
}

class AutomationTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new win32_tests::XvfbServer();
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->running()) << xvfb_->failure();
    char pattern[] = "/tmp/tovrin-automation-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    home_ = pattern;
    // The driver passes its environment on to the program it starts.
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    setenv("HOME", home_.c_str(), 1);
    for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"},
                                       {"XDG_CONFIG_HOME", "config"},
                                       {"XDG_CACHE_HOME", "cache"}}) {
      std::filesystem::create_directories(home_ / folder);
      setenv(name, (home_ / folder).c_str(), 1);
    }
    // Xvfb has no GPU: without this WebKit's DMA-BUF renderer leaves the view unpainted.
    setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
    start_driver();
  }

  void TearDown() override {
    if (HasFailure()) std::fprintf(stderr, "driver and program output:\n%s\n", log().c_str());
    driver_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(home_, ignored);
  }

  // A port taken by someone else between choosing and binding ends the driver at once; then
  // another port is tried.
  void start_driver() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int port = free_port();
      ASSERT_NE(port, 0);
      driver_ = std::make_unique<ProcessGroup>(
          std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1",
                                   "--port=" + std::to_string(port)},
          home_ / "driver.log");
      ASSERT_TRUE(driver_->started());
      client_ = std::make_unique<WebDriverClient>(port);
      const auto give_up = Clock::now() + kDriverStartLimit;
      while (Clock::now() < give_up && driver_->leader_running()) {
        const Reply status = client_->request("GET", "/status", std::nullopt, 2s);
        if (status.ok() && status.value.value("ready", false)) return;
        std::this_thread::sleep_for(kPollPause);
      }
    }
    FAIL() << "WebKitWebDriver did not start (scripts/bootstrap installs webkit2gtk-driver)";
  }

  Reply new_session(const std::string& binary, std::chrono::milliseconds limit = kSessionLimit) {
    return client_->request("POST", "/session", capabilities_for(binary), limit);
  }

  Reply command(const char* method, const std::string& session, const std::string& path,
                const std::optional<json>& body = std::nullopt) {
    return client_->request(method, "/session/" + session + path, body, kCommandLimit);
  }

  // A script that starts the program with the arguments it is given, less "--automation" when
  // `drop_flag`, and leaves its process id in `pid`.
  std::string wrapper(bool drop_flag) {
    const auto path = home_ / (drop_flag ? "without-flag" : "with-flag");
    std::ofstream script(path);
    script << "#!/bin/sh\n";
    if (drop_flag) {
      script << "for a; do shift; [ \"$a\" = --automation ] || set -- \"$@\" \"$a\"; done\n";
    }
    script << "echo $$ > '" << (home_ / "pid").string() << "'\n"
           << "exec '" << kProgram << "' \"$@\"\n";
    script.close();
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    return path.string();
  }

  // The command line of the process the wrapper became, once it has written its id.
  std::optional<std::vector<std::string>> wrapped_command_line() {
    const std::string pid = read_text(home_ / "pid");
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

  // Whether a program is still running in the driver's process group.
  bool program_running() const { return !driver_->members_named("tovrin").empty(); }

  std::string log() const { return read_text(home_ / "driver.log"); }

  std::filesystem::path home_;
  std::unique_ptr<ProcessGroup> driver_;
  std::unique_ptr<WebDriverClient> client_;

 private:
  static inline win32_tests::XvfbServer* xvfb_ = nullptr;
};

TEST_F(AutomationTest, ASessionDrivesTheMainWindowsPage) {
  const Reply session = new_session(std::string(kProgram));
  ASSERT_TRUE(session.ok()) << session.describe();
  const std::string id = session.value["sessionId"];
  // The shell names the browser after the product.
  EXPECT_EQ(session.value["capabilities"]["browserName"], "tovrin");

  // Element look-ups wait for the page, which may still be loading.
  ASSERT_TRUE(command("POST", id, "/timeouts", json{{"implicit", 20000}}).ok());
  const Reply heading =
      command("POST", id, "/element", json{{"using", "css selector"}, {"value", ".wordmark"}});
  ASSERT_TRUE(heading.ok()) << heading.describe();
  ASSERT_TRUE(heading.value.is_object() && !heading.value.empty()) << heading.describe();
  const std::string element = heading.value.begin().value();

  const Reply text = command("GET", id, "/element/" + element + "/text");
  ASSERT_TRUE(text.ok()) << text.describe();
  EXPECT_EQ(text.value, "tovrin");

  const Reply title = command("GET", id, "/title");
  ASSERT_TRUE(title.ok()) << title.describe();
  EXPECT_EQ(title.value, "tovrin");

  const Reply url = command("GET", id, "/url");
  ASSERT_TRUE(url.ok()) << url.describe();
  EXPECT_EQ(url.value, "tovrin://localhost/index.html");

  // The page-side interface is there for a driven page as for a normal one.
  const Reply script = command(
      "POST", id, "/execute/sync",
      json{{"script",
            "return [typeof window.__TOVRIN__.invoke, window.__TOVRIN__.native, arguments[0]];"},
           {"args", {41}}});
  ASSERT_TRUE(script.ok()) << script.describe();
  EXPECT_EQ(script.value, json::parse(R"(["function", true, 41])"));

  // Ending the session closes the window, which ends the program.
  const Reply deleted = command("DELETE", id, "");
  ASSERT_TRUE(deleted.ok()) << deleted.describe();
  EXPECT_TRUE(deleted.value.is_null()) << deleted.describe();
  const auto give_up = Clock::now() + kSessionLimit;
  while (program_running() && Clock::now() < give_up) std::this_thread::sleep_for(kPollPause);
  EXPECT_FALSE(program_running()) << "the program outlived its session";
}

// The same wrapper that passes every argument on gets a session; the one that drops
// "--automation" starts a program that runs on and never answers the driver.
TEST_F(AutomationTest, WithoutTheFlagNoSessionOpens) {
  const auto started = Clock::now();
  const Reply control = new_session(wrapper(false));
  ASSERT_TRUE(control.ok()) << "the program with the flag got no session: " << control.describe();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started);
  const std::string id = control.value["sessionId"];
  ASSERT_TRUE(command("DELETE", id, "").ok());
  // One driver session at a time: the next one starts on a driver of its own.
  start_driver();
  std::filesystem::remove(home_ / "pid");

  const auto wait =
      std::max<std::chrono::milliseconds>(kRefusalWaitFloor, kRefusalWaitFactor * took);
  const Reply refused = new_session(wrapper(true), wait);
  EXPECT_FALSE(refused.ok()) << refused.describe();
  const auto command_line = wrapped_command_line();
  ASSERT_TRUE(command_line.has_value()) << "the program without the flag was not running";
  EXPECT_EQ(command_line->front(), kProgram);
  EXPECT_EQ(std::count(command_line->begin(), command_line->end(), "--automation"), 0);
}

}  // namespace
}  // namespace desktop_tests
