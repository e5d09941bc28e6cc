// Building and running the shell: one GTK window with one web view showing the embedded page,
// or a headless form without a window for test programs. Everything here runs on the main
// thread.
#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "shell/app.hpp"

namespace shell {

class Shell;
class HeadlessShell;

class Builder {
 public:
  // The opener, with the page's link rule switched on or off.
  Builder& opener(bool handle_links);
  // Replaces how the opener hands an address to the desktop (tests).
  Builder& opener_launcher(Opener::Launcher launcher);
  // The desktop's file dialogs, or a replacement (tests).
  Builder& dialogs(std::shared_ptr<Dialogs> replacement = nullptr);
  // Start with the session, registering the executable with `extra_args`.
  Builder& autostart(std::vector<std::string> extra_args);
  // The signed-update service; its endpoints, key and install mode come from the configuration.
  Builder& updater(UpdaterOptions options = {});
  Builder& setup(SetupStep step);
  Builder& command_handler(CommandHandler handler);
  Builder& folders(Folders folders);
  // Allows WebKit's automation and hands the main view to a WebDriver session.
  Builder& automation(bool allowed);

  // Creates the window and its web view (not shown until `run`). Fails when there is no display
  // or the toolkit cannot start.
  std::expected<std::unique_ptr<Shell>, std::string> build(Config config);
  std::unique_ptr<HeadlessShell> build_headless(Config config);

 private:
  Services services_for(const Config& config,
                        const std::function<std::shared_ptr<Dialogs>()>& desktop_dialogs) const;

  std::optional<bool> opener_links_;
  Opener::Launcher launcher_;
  bool dialogs_ = false;
  std::shared_ptr<Dialogs> dialogs_replacement_;
  std::optional<std::vector<std::string>> autostart_args_;
  std::optional<UpdaterOptions> updater_;
  SetupStep setup_;
  CommandHandler handler_;
  Folders folders_;
  bool automation_ = false;
};

class Shell {
 public:
  struct Impl;
  explicit Shell(std::unique_ptr<Impl> impl);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  App& app();

  // Runs the setup step, shows the window with the page and hands the thread to the event loop.
  // When the window closes the process ends at once: no exit handler runs and nothing is
  // released.
  [[noreturn]] void run();

  // For tests: what `run` does before the loop, with a closed window leaving the process be;
  // then `pump_until` runs the loop until `done` answers true or `limit` has passed.
  void start();
  bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit);

  // Runs `body` in the page as the body of an async function; `done` gets its (awaited) value as
  // JSON text, or the exception's message.
  void evaluate(std::string body,
                std::function<void(std::expected<std::string, std::string>)> done);

  // The GtkWindow and WebKitWebView, for tests that look at them.
  void* native_window() const;
  void* native_view() const;

 private:
  std::unique_ptr<Impl> impl_;
};

// The shell without a window: the program's setup step and command handler on the main
// thread's event loop, for test programs.
class HeadlessShell {
 public:
  HeadlessShell(std::unique_ptr<App> app, SetupStep setup, CommandHandler handler);
  ~HeadlessShell();

  App& app() { return *app_; }

  // Runs the setup step (once).
  void start();

  struct Result {
    enum class Kind { Answer, Error, Refused };
    Kind kind;
    std::string body;
  };
  // Hands one call to the command handler and runs the event loop until it is answered.
  Result call(std::string name, std::string args);
  // Runs what the event loop has queued, without waiting.
  void pump();

 private:
  std::unique_ptr<App> app_;
  SetupStep setup_;
  CommandHandler handler_;
  bool started_ = false;
};

// Kept at the start of `main`, so a restart repeats the same arguments.
void remember_arguments(int argc, char** argv);

}  // namespace shell
