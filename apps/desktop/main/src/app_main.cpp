/*
 * Starts the desktop program. run_app reads the --automation flag, sets up the shell builder with
 * its plugins, setup step and command dispatcher, builds the configuration on a large-stack
 * thread, lets the overrides change it, and then builds and runs the shell. app_main remembers the
 * arguments first so a restart repeats them. Either failure prints one line to stderr and returns
 * 1.
 */
#include "main/app_main.hpp"

#include <pthread.h>

#include <cstdio>
#include <string_view>

#include "bridge/dispatch.hpp"
#include "config/app_context.hpp"
#include "page_assets.hpp"
#include "shell/shell.hpp"

namespace app {

bool run_on_thread_with_stack(std::size_t stack_bytes, const std::function<void()>& body) {
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return false;
  // Setting the size can fail, for example for a size below the system's minimum; in that case no
  // thread is started.
  const bool sized = pthread_attr_setstacksize(&attributes, stack_bytes) == 0;
  pthread_t thread{};
  const bool started = sized && pthread_create(
                                    &thread, &attributes,
                                    [](void* work) -> void* {
                                      (*static_cast<const std::function<void()>*>(work))();
                                      return nullptr;
                                    },
                                    const_cast<std::function<void()>*>(&body)) == 0;
  pthread_attr_destroy(&attributes);
  if (!started) return false;
  // Joining before returning keeps `body`, which the new thread uses by address, alive for the
  // whole call.
  pthread_join(thread, nullptr);
  return true;
}

std::expected<shell::Config, std::string> app_context_thread_body() {
  // Starts as an error and is replaced by the build's result once the thread runs.
  std::expected<shell::Config, std::string> built = std::unexpected(std::string());
  if (!run_on_thread_with_stack(kConfigStackBytes,
                                [&] { built = config::build_app_context(page_assets()); })) {
    return std::unexpected(std::string(kThreadError));
  }
  return built;
}

int app_main(int argc, char** argv) {
  shell::remember_arguments(argc, argv);
  return run_app(argc, argv, {});
}

int run_app(int argc, char** argv, const StartOverrides& overrides) {
  bool automation = false;
  for (int i = 1; i < argc; ++i) {
    // The flag counts in any position; other arguments are ignored here.
    if (std::string_view(argv[i]) == "--automation") automation = true;
  }

  shell::Builder builder;
  builder.opener(true).dialogs().autostart({}).updater(overrides.updater);
  builder.setup(setup).command_handler(bridge::dispatch_command);
  builder.automation(automation);

  auto config = app_context_thread_body();
  if (!config) {
    std::fprintf(stderr, "%s\n", config.error().c_str());
    return 1;
  }
  if (overrides.config) overrides.config(*config);
  auto built = builder.build(std::move(*config));
  if (!built) {
    std::fprintf(stderr, "%s\n", std::string(kWindowError).c_str());
    return 1;
  }
  (*built)->run();
}

}  // namespace app
