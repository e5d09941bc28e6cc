#pragma once

#include <string>
#include <vector>

namespace shell {

// Replaces this process with a new run of the same executable and the same arguments. Nothing
// is released first; returns only if the new run could not be started, and then ends the process.
[[noreturn]] void restart_process();

// Kept from the start of `main` so a restart can repeat them.
void remember_process_arguments(int argc, char** argv);
// What was kept, the program's name first; empty when nothing was.
const std::vector<std::string>& remembered_arguments();

}  // namespace shell
