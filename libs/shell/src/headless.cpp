#include <glib.h>

#include "shell/shell.hpp"

namespace shell {

HeadlessShell::HeadlessShell(std::unique_ptr<App> app, SetupStep setup, CommandHandler handler)
    : app_(std::move(app)), setup_(std::move(setup)), handler_(std::move(handler)) {}

HeadlessShell::~HeadlessShell() = default;

void HeadlessShell::start() {
  if (started_) return;
  started_ = true;
  if (setup_) setup_(*app_);
}

HeadlessShell::Result HeadlessShell::call(std::string name, std::string args) {
  start();
  std::optional<Result> result;
  Call call(name, std::move(args), app_->runtime(), [&result](Outcome outcome) {
    result =
        Result{outcome.ok ? Result::Kind::Answer : Result::Kind::Error, std::move(outcome.body)};
  });
  const bool taken = handler_ && handler_(*app_, call);
  // The shell refuses what the handler left; that answer, too, goes through the event loop.
  if (!taken) call.fail(unknown_command_error(name));
  // The handler's copy may live on in a task; the answer arrives through the event loop.
  { Call dropped = std::move(call); }
  while (!result) g_main_context_iteration(nullptr, TRUE);
  if (!taken) result->kind = Result::Kind::Refused;
  return std::move(*result);
}

void HeadlessShell::pump() {
  while (g_main_context_iteration(nullptr, FALSE)) {
  }
}

}  // namespace shell
