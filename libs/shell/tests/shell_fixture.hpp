// A shell of the test's own under an Xvfb server the test program starts, showing the harness
// page from an asset table built from tests/harness.
#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "shell/operations.hpp"
#include "shell/shell.hpp"
#include "shell_harness_assets.hpp"
#include "xvfb_server.hpp"

namespace shell_tests {

using namespace std::chrono_literals;

inline shell::Config harness_config() {
  shell::Config config;
  config.identity = {"tovrin", "0.1.20", "app.tovrin.shell-test"};
  config.window.title = "tovrin";
  config.window.width = 1060;
  config.window.height = 620;
  config.window.min_width = 860;
  config.window.min_height = 560;
  config.window.decorations = false;
  config.content_security_policy = {"default-src 'self'",
                                    "connect-src tovrin-ipc: tovrin-ipc://localhost",
                                    "object-src 'none'", "frame-src 'none'"};
  config.grants = shell::default_set_grants("main");
  for (const char* operation :
       {"window.start_dragging", "window.minimize", "window.toggle_maximize", "window.close",
        "autostart.enable", "autostart.disable", "autostart.is_enabled"}) {
    config.grants.push_back({operation, "main", {}});
  }
  config.grants.push_back({"opener.open_path", "main", {"$RESOURCE/resources/*"}});
  config.grants.push_back({"opener.open_url", "main", {"https://github.com/WootingKb/*"}});
  config.assets = shell_tests::kHarnessAssets;
  return config;
}

class ShellTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new win32_tests::XvfbServer();
    ASSERT_TRUE(xvfb_->running()) << xvfb_->failure();
    setenv("DISPLAY", xvfb_->display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  // Opened URIs, as the desktop would have been asked to.
  std::vector<std::string> opened() {
    std::lock_guard lock(opened_mutex_);
    return opened_;
  }

  // Builds and starts the shell; `handler` takes the program's commands. Unless `folders` says
  // otherwise, the shell's web-process extension is the one built with the tests.
  void open(shell::CommandHandler handler = {}, shell::Folders folders = {},
            shell::Config config = harness_config()) {
    if (!folders.web_extensions) {
      folders.web_extensions = std::optional<std::filesystem::path>(TOVRIN_WEB_EXTENSION_DIR);
    }
    shell::Builder builder;
    builder.opener(true)
        .opener_launcher([this](const std::string& uri) -> std::expected<void, std::string> {
          std::lock_guard lock(opened_mutex_);
          opened_.push_back(uri);
          return {};
        })
        .autostart({})
        .folders(std::move(folders))
        .command_handler(std::move(handler));
    auto built = builder.build(std::move(config));
    ASSERT_TRUE(built.has_value()) << built.error();
    shell_ = std::move(*built);
    shell_->start();
    wait_for_page();
  }

  // Runs `body` as an async function in the page and waits for its JSON value. The page may
  // still be loading at first, so an evaluation that finds no harness is tried again.
  std::expected<std::string, std::string> eval(const std::string& body,
                                               std::chrono::milliseconds limit = 20s) {
    std::optional<std::expected<std::string, std::string>> result;
    shell_->evaluate(
        body, [&](std::expected<std::string, std::string> value) { result = std::move(value); });
    if (!shell_->pump_until([&] { return result.has_value(); }, limit)) {
      return std::unexpected(std::string("the page did not answer in time"));
    }
    return *result;
  }

  // Evaluates once the harness script has run.
  void wait_for_page() {
    for (int attempt = 0; attempt < 200; ++attempt) {
      auto ready = eval("return !!(window.harness && window.harness.ready);");
      if (ready && *ready == "true") return;
      shell_->pump_until([] { return false; }, 20ms);
    }
    FAIL() << "the harness page never became ready";
  }

  GtkWindow* window() const { return GTK_WINDOW(shell_->native_window()); }

  std::unique_ptr<shell::Shell> shell_;

 private:
  static inline win32_tests::XvfbServer* xvfb_ = nullptr;
  std::mutex opened_mutex_;
  std::vector<std::string> opened_;
};

}  // namespace shell_tests
