/*
 * Keeps a copy of the process's arguments so that the process can later replace itself with a new
 * run of the same executable.
 */
#include "restart.hpp"

#include "shell/shell.hpp"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace shell {

namespace {
std::vector<std::string>& arguments() {
  static std::vector<std::string> saved;
  return saved;
}
}  // namespace

void remember_process_arguments(int argc, char** argv) {
  arguments().assign(argv, argv + argc);
}

const std::vector<std::string>& remembered_arguments() {
  return arguments();
}

void remember_arguments(int argc, char** argv) {
  remember_process_arguments(argc, argv);
}

void restart_process() {
  std::vector<char*> argv;
  // argv points into the saved strings, which stay alive because execv either replaces the process
  // or is followed by _Exit.
  for (auto& argument : arguments()) argv.push_back(argument.data());
  std::string fallback = "tovrin";
  if (argv.empty()) argv.push_back(fallback.data());
  argv.push_back(nullptr);
  // Flushes stdio buffers, which the exec would otherwise discard.
  std::fflush(nullptr);
  // Descriptors opened with O_CLOEXEC (all of GLib's and ours) close across the exec.
  execv("/proc/self/exe", argv.data());
  // Reached only when execv fails.
  std::perror("tovrin could not start again");
  std::_Exit(1);
}

}  // namespace shell
