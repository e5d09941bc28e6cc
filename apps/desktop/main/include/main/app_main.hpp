// The program's entry and its one-time setup.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"
#include "shell/updater.hpp"

namespace app {

inline constexpr std::string_view kThreadError = "unable to create thread with 8MiB stack";
inline constexpr std::string_view kWindowError = "tovrin could not start its desktop window";
inline constexpr std::size_t kConfigStackBytes = 8 * 1024 * 1024;

// Builds the configuration on a new thread with an 8 MiB stack and waits for it. Fails with
// `kThreadError` when the thread cannot start, or with the build's own text.
std::expected<shell::Config, std::string> app_context_thread_body();

// Runs `body` on a new thread with a stack of `stack_bytes` and waits for it to end. Answers
// false when the thread could not be started.
bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body);

// The setup step: runs once on the main thread before the first command.
void setup(shell::App& app);

// What a test program changes in the program before its shell is built: the built
// configuration (its update endpoints and key, say) and the updater's options. The program's own
// main changes nothing.
struct StartOverrides {
  std::function<void(shell::Config&)> config;
  shell::UpdaterOptions updater;
};

// The main routine; returns only when the program cannot start. A restart repeats `argv`.
int app_main(int argc, char** argv);

// The main routine for a caller that has remembered the arguments a restart repeats itself (all
// of its own, where `argv` holds only those meant for the program).
int run_app(int argc, char** argv, const StartOverrides& overrides);

}  // namespace app
