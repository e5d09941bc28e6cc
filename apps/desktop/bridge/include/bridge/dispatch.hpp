// The command handler: every call of the page's program commands arrives here on the main thread.
#pragma once

#include "shell/app.hpp"

namespace bridge {

// Takes the call (true) when its name is one of the program's commands; otherwise leaves it to
// the shell (false).
bool dispatch_command(shell::App& app, shell::Call call);

}  // namespace bridge
