// The real program under an Xvfb server, started by WebKitWebDriver with `--automation` in a
// temporary home, driven through its page by class names and accessible names, with input made
// through XTest (xdotool) so that the program's x11 input driver sees it as it would a user's.
// Used by the end-to-end tests and the benchmarks; a step that cannot be taken throws
// `DriveError` with the reason.
#pragma once

#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "process_group.hpp"
#include "temporary_home.hpp"
#include "tovrin_testing/command_output.hpp"
#include "webdriver_client.hpp"
#include "window_grab.hpp"
#include "xvfb_server.hpp"

namespace e2e {

using namespace std::chrono_literals;
using desktop_tests::Reply;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

// The key WebDriver names an element reference by.
inline constexpr const char* kElementKey = "element-6066-11e4-a52e-4f735466cecf";
// The window opens at 1060 × 620 at the top left of a screen without a window manager; the
// screen is larger so that the pointer can rest outside the window.
inline constexpr const char* kScreen = "1400x900x24";
inline constexpr int kRestX = 1300;
inline constexpr int kRestY = 850;

// The analog keyboard the stand-in SDK lists.
inline constexpr const char* kAnalogKeyboard = "Wooting 60HE+";

inline constexpr auto kDriverStartLimit = 20s;
inline constexpr auto kSessionLimit = 60s;
inline constexpr auto kCommandLimit = 30s;
inline constexpr auto kWaitLimit = 20s;
inline constexpr auto kPollPause = 20ms;
// How long a drawn frame takes to reach the screen of a window without a compositor.
inline constexpr auto kShowPause = 150ms;

inline std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

inline std::vector<std::string> read_lines(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A port of 127.0.0.1 that nothing listens on just now.
inline int free_port() {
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

// What a test starts: the program (the build's own unless named) and what it is given.
struct Launch {
  std::string program = TOVRIN_PROGRAM;
  std::vector<std::string> args;
  // With the stand-in analog SDK on the library search path (without it the capture button
  // stays disabled and offers the SDK instead).
  bool analog_sdk = true;
};

struct DriveError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

class ProgramDriver {
 public:
  // Makes a temporary home on `display`; the program starts with start().
  explicit ProgramDriver(std::string display) : display_(std::move(display)) {
    // The driver passes its environment on to the program it starts.
    use_display(display_);
    home_.use();
    // The x11 driver is chosen only when no input node can be read; a test machine whose user
    // may read /dev/input would otherwise record the machine's own devices.
    setenv("TOVRIN_INPUT_DRIVER", "x11", 1);
    rest_pointer();
  }

  ~ProgramDriver() { end_program(); }

  ProgramDriver(const ProgramDriver&) = delete;
  ProgramDriver& operator=(const ProgramDriver&) = delete;

  // Starts a driver and opens a session on the program; the page's app has drawn its first
  // screen when it returns, and may still be asking for what it shows.
  void start(const Launch& launch = {}) {
    const Reply session = open_session(launch);
    if (!session.ok()) {
      throw DriveError("no session on " + launch.program + ": " + session.describe());
    }
    // Element look-ups wait for the page, which may still be loading.
    checked("POST", "/timeouts", json{{"implicit", 20000}, {"script", 30000}});
  }

  // Starts a new driver and asks it for a session on the program, waiting at most `limit`;
  // answers the driver's reply, whatever it was.
  Reply open_session(const Launch& launch, std::chrono::milliseconds limit = kSessionLimit) {
    if (launch.analog_sdk) {
      setenv("LD_LIBRARY_PATH", TOVRIN_ANALOG_SDK_DIR, 1);
      setenv("TOVRIN_ANALOG_STAND_IN_KEYBOARD", kAnalogKeyboard, 1);
    } else {
      unsetenv("LD_LIBRARY_PATH");
      unsetenv("TOVRIN_ANALOG_STAND_IN_KEYBOARD");
    }
    end_program();
    start_driver();
    json args = launch.args;
    args.insert(args.begin(), "--automation");
    const json capabilities = {
        {"capabilities",
         {{"alwaysMatch",
           {{"webkitgtk:browserOptions", {{"binary", launch.program}, {"args", args}}}}}}}};
    Reply session = client_->request("POST", "/session", capabilities, limit);
    if (session.ok()) {
      session_ = session.value["sessionId"];
      // The start page shows an inert static copy of the window's frame until the page's app
      // replaces it; an element found in the copy would go stale under the test.
      wait_for(
          "const root = document.getElementById('root');"
          "return !!root && root.childElementCount > 0 &&"
          " !root.querySelector(':scope > [inert]');");
    }
    return session;
  }

  // Ends the session (which closes the window) and the driver with every process it started.
  void end_program() {
    if (driver_ && !session_.empty()) command("DELETE", "");
    session_.clear();
    driver_.reset();
  }

  Reply command(const char* method, const std::string& path,
                const std::optional<json>& body = std::nullopt) {
    if (!client_) throw DriveError("no program was started");
    return client_->request(method, "/session/" + session_ + path, body, kCommandLimit);
  }

  // A command that must succeed; answers its value.
  json checked(const char* method, const std::string& path,
               const std::optional<json>& body = std::nullopt) {
    const Reply reply = command(method, path, body);
    if (!reply.ok()) throw DriveError(std::string(method) + " " + path + ": " + reply.describe());
    return reply.value;
  }

  // The value of a script run in the page (a function body; `arguments` holds `args`).
  json script(const std::string& body, const json& args = json::array()) {
    const Reply reply = command("POST", "/execute/sync", json{{"script", body}, {"args", args}});
    if (!reply.ok()) throw DriveError("the script failed: " + reply.describe() + "\n" + body);
    return reply.value;
  }

  // A script whose body may await; its value is what it returns, or {"error": text} when it
  // throws.
  json async_script(const std::string& body, const json& args = json::array()) {
    const std::string wrapped =
        "const done = arguments[arguments.length - 1];"
        "(async (...args) => {" +
        body +
        "})(...Array.from(arguments).slice(0, -1)).then(done, (e) => done({error: String(e)}));";
    const Reply reply =
        command("POST", "/execute/async", json{{"script", wrapped}, {"args", args}});
    if (!reply.ok()) throw DriveError("the script failed: " + reply.describe() + "\n" + body);
    return reply.value;
  }

  // A command of the program called as the page calls it: {"ok": answer} or {"error": text}.
  json invoke(const std::string& name, const json& args = json::object()) {
    return async_script(
        "try { return {ok: await window.__TOVRIN__.invoke(args[0], args[1])}; }"
        " catch (e) { return {error: e}; }",
        {name, args});
  }

  // Polls `condition` (a script body returning a value) until it is truthy; answers its last
  // value, which is falsy when the limit passed.
  json wait_for(const std::string& condition, const json& args = json::array(),
                std::chrono::milliseconds limit = kWaitLimit) {
    const auto give_up = Clock::now() + limit;
    json value;
    do {
      const Reply reply =
          command("POST", "/execute/sync", json{{"script", condition}, {"args", args}});
      value = reply.ok() ? reply.value : json();
      if (truthy(value)) return value;
      std::this_thread::sleep_for(kPollPause);
    } while (Clock::now() < give_up);
    return value;
  }

  // As wait_for, but the condition must come true.
  json wait_until(const std::string& condition, const std::string& what,
                  const json& args = json::array(), std::chrono::milliseconds limit = kWaitLimit) {
    json value = wait_for(condition, args, limit);
    if (!truthy(value)) throw DriveError("gave up waiting: " + what);
    return value;
  }

  static bool truthy(const json& v) {
    if (v.is_null()) return false;
    if (v.is_boolean()) return v.get<bool>();
    if (v.is_number()) return v.get<double>() != 0;
    if (v.is_string()) return !v.get<std::string>().empty();
    return true;
  }

  // The element a CSS selector names (waiting for it); empty when there is none.
  std::string find(const std::string& css) {
    const Reply reply =
        command("POST", "/element", json{{"using", "css selector"}, {"value", css}});
    if (!reply.ok() || !reply.value.is_object() || !reply.value.contains(kElementKey)) return {};
    return reply.value[kElementKey];
  }

  // The control whose accessible name (its label, or else its text) is `name`, waiting for it;
  // `roles` is a CSS selector of the elements to look among.
  std::string named(const std::string& name, const std::string& roles = "button, [role=button]",
                    std::chrono::milliseconds limit = kWaitLimit) {
    const json found = wait_for(
        "const [name, roles] = arguments;"
        "for (const e of document.querySelectorAll(roles)) {"
        "  const label = e.getAttribute('aria-label') ??"
        "      (e.labels?.[0]?.textContent ?? e.textContent);"
        "  if (label.trim() === name) return e;"
        "}"
        "return null;",
        {name, roles}, limit);
    if (!found.is_object() || !found.contains(kElementKey)) return {};
    return found[kElementKey];
  }

  void click(const std::string& element) {
    if (element.empty()) throw DriveError("no element to click");
    checked("POST", "/element/" + element + "/click", json::object());
  }

  void click_named(const std::string& name, const std::string& roles = "button, [role=button]") {
    const std::string element = named(name, roles);
    if (element.empty()) throw DriveError("nothing named \"" + name + "\" on the page");
    click(element);
  }

  std::string text_of(const std::string& css) {
    const json text = script(
        "const e = document.querySelector(arguments[0]); return e ? e.innerText : null;", {css});
    return text.is_string() ? text.get<std::string>() : std::string();
  }

  // Saves what the window shows as `file` (a PNG). WebKitWebDriver's own screenshot waits for a
  // presentation that a view under Xvfb never reports, so the screen is read instead.
  // The page draws first: two animation frames, then a moment for the window to show them.
  void screenshot(const std::filesystem::path& file) {
    if (client_ && !session_.empty()) {
      async_script(
          "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
      std::this_thread::sleep_for(kShowPause);
    }
    std::filesystem::create_directories(file.parent_path());
    const std::string failure = save_window_picture(display_, file);
    if (!failure.empty()) throw DriveError("no screenshot " + file.string() + ": " + failure);
  }

  // Runs xdotool on the display; input through XTest reaches the program's x11 driver.
  void xdotool(const std::string& arguments) {
    const auto run = tovrin_testing::run_command("xdotool " + arguments + " 2>&1");
    if (run.exit_code != 0) {
      throw DriveError("xdotool " + arguments + " failed" +
                       (run.lines.empty() ? std::string() : ": " + run.lines[0]));
    }
  }

  // Moves the pointer off the window, so that clicks made for a capture land on nothing.
  void rest_pointer() {
    tovrin_testing::run_command("xdotool mousemove " + std::to_string(kRestX) + " " +
                                std::to_string(kRestY));
  }

  const std::filesystem::path& home() const { return home_.path(); }
  std::filesystem::path data_folder() const { return home_.path() / "data" / "app.tovrin.desktop"; }
  std::filesystem::path config_home() const { return home_.path() / "config"; }
  std::string log() const { return read_text(home_.path() / "driver.log"); }

  // The live processes named `name` (as the kernel keeps it: at most 15 characters) among
  // those the driver started.
  std::vector<pid_t> processes(std::string_view name) const {
    return driver_ ? driver_->members_named(name) : std::vector<pid_t>{};
  }

  // Whether a process named `name` is still running among those the driver started.
  bool running(std::string_view name = "tovrin") const {
    return driver_ && !driver_->members_named(name).empty();
  }

 private:
  // A port taken by someone else between choosing and binding ends the driver at once; then
  // another port is tried.
  void start_driver() {
    for (int attempt = 0; attempt < 3; ++attempt) {
      const int port = free_port();
      if (port == 0) throw DriveError("no free port on 127.0.0.1");
      driver_ = std::make_unique<desktop_tests::ProcessGroup>(
          std::vector<std::string>{"WebKitWebDriver", "--host=127.0.0.1",
                                   "--port=" + std::to_string(port)},
          home_.path() / "driver.log");
      if (!driver_->started()) throw DriveError("WebKitWebDriver could not be started");
      client_ = std::make_unique<desktop_tests::WebDriverClient>(port);
      const auto give_up = Clock::now() + kDriverStartLimit;
      while (Clock::now() < give_up && driver_->leader_running()) {
        const Reply status = client_->request("GET", "/status", std::nullopt, 2s);
        if (status.ok() && status.value.value("ready", false)) return;
        std::this_thread::sleep_for(kPollPause);
      }
    }
    throw DriveError(
        "WebKitWebDriver did not start (scripts/bootstrap installs webkit2gtk-driver)");
  }

  std::string display_;
  TemporaryHome home_{"tovrin-e2e"};
  std::string session_;
  std::unique_ptr<desktop_tests::ProcessGroup> driver_;
  std::unique_ptr<desktop_tests::WebDriverClient> client_;
};

}  // namespace e2e
