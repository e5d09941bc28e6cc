// The program's entry and its one-time setup.
#pragma once

#include <expected>
#include <functional>
#include <string>

#include "shell/app.hpp"
#include "shell/config.hpp"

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

// The main routine; returns only when the program cannot start.
int app_main(int argc, char** argv);

}  // namespace app
