// tovrin-local-services [--auth-url URL --api-url URL --api-key KEY] [--ca-file FILE]
//                       [--update-endpoint URL] [--update-pubkey KEY] [--update-ca FILE]
//                       [--exit-status FILE] PROGRAM-ARGUMENTS...
//
// The real program (the same `app::run_app` as `tovrin`) pointed at services of the test's
// choosing, which choose their ports and make their authority when the test runs:
//   --auth-url, --api-url, --api-key   the account and analysis services (all three together)
//   --ca-file                          the only authorities the account and analysis requests trust
//   --update-endpoint                  the update manifest's address (without it there is none, so
//                                      no check leaves the machine)
//   --update-pubkey                    the update public key, in the build setting's form
//   --update-ca                        the only authorities the update requests trust
//   --exit-status                      written once the program has ended: "exit N" or "signal N"
// These are taken out and the rest go to the program. A restart and the installer's relaunch
// repeat every argument, these included, so a restarted program talks to the same services.
// Test support only; never installed.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "main/app_main.hpp"
#include "shell/shell.hpp"
#include "tovrin_testing/service_options.hpp"

namespace {

namespace fs = std::filesystem;

constexpr const char* kUsage =
    "usage: tovrin-local-services [--auth-url URL --api-url URL --api-key KEY] [--ca-file FILE]\n"
    "                             [--update-endpoint URL] [--update-pubkey KEY] "
    "[--update-ca FILE]\n"
    "                             [--exit-status FILE] PROGRAM-ARGUMENTS...\n";

// Set in the program's environment once a watcher waits for it, so that a restart (the same
// process, a new image) does not start a second one.
constexpr const char* kWatchedMark = "TOVRIN_LOCAL_SERVICES_WATCHED";

struct Options {
  tovrin_testing::ServiceOptions services;
  app::StartOverrides overrides;
  std::optional<fs::path> exit_status;
  std::vector<char*> program_args;
};

std::optional<Options> read_options(int argc, char** argv) {
  Options options;
  options.program_args.push_back(argv[0]);
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (options.services.take(argc, argv, i)) continue;
    if (arg == "--exit-status" && i + 1 < argc) {
      options.exit_status = fs::path(argv[++i]);
    } else {
      options.program_args.push_back(argv[i]);
    }
  }
  if (!options.services.complete()) return std::nullopt;
  options.program_args.push_back(nullptr);
  return options;
}

// Forks: the child goes on as the program, and this process waits for it, writes how it ended
// to `file` (whole, through a rename) and ends the same way. Runs before any thread starts.
void watch_exit(const fs::path& file) {
  if (std::getenv(kWatchedMark) != nullptr) return;
  setenv(kWatchedMark, "1", 1);
  const pid_t child = fork();
  if (child < 0) {
    std::perror("tovrin-local-services could not start the program");
    std::exit(1);
  }
  if (child == 0) return;
  int status = 0;
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) std::exit(1);
  }
  const std::string ended = WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                                              : "signal " + std::to_string(WTERMSIG(status));
  const fs::path partial = file.string() + ".partial";
  std::ofstream(partial) << ended << "\n";
  std::error_code ignored;
  fs::rename(partial, file, ignored);
  std::_Exit(WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status));
}

}  // namespace

int main(int argc, char** argv) {
  auto options = read_options(argc, argv);
  if (!options) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  if (options->exit_status) watch_exit(*options->exit_status);

  shell::remember_arguments(argc, argv);
  options->services.apply_to_cloud();
  options->services.apply_to(options->overrides.updater);
  options->overrides.config = [&](shell::Config& config) { options->services.apply_to(config); };
  return app::run_app(static_cast<int>(options->program_args.size()) - 1,
                      options->program_args.data(), options->overrides);
}
