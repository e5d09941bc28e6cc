#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>

#include "cloud/cloud.hpp"
#include "main/app_main.hpp"
#include "main/engine_slot.hpp"
#include "sessions/capture_library.hpp"
#include "sessions/folders.hpp"
#include "sessions/preferences.hpp"
#include "updates/updates.hpp"

namespace app {

void setup(shell::App& app) {
  // The capture engine, on the sessions folder when the data folder is known.
  std::optional<std::filesystem::path> sessions_folder;
  if (auto data = app.data_folder()) sessions_folder = *data / sessions::kCapturesFolderName;
  auto slot = std::make_shared<EngineSlot>();
  if (auto engine = capture::start_engine(sessions_folder)) {
    slot->engine = std::move(*engine);
  } else {
    slot->engine = std::move(engine.error());
  }
  app.manage(std::move(slot));

  // The cloud client on the data folder, and the stored sign-in restored on a detached thread
  // of its own that nobody waits for.
  auto client = std::make_shared<cloud::Cloud>(app.data_folder());
  app.manage(client);
  if (!cloud::start_restore_thread(std::move(client))) {
    std::fprintf(stderr, "%s\n", std::string(cloud::kRestoreThreadError).c_str());
    std::exit(1);
  }

  // The update state starts unchecked; the start-up check runs unless the user turned it off,
  // and also when the settings cannot be found. It only ever changes that state.
  app.manage(std::make_shared<updates::Updates>());
  // Preferences that cannot be read are the defaults, even when reading them ran out of memory.
  auto settings = sessions::settings_dir(app.data_folder());
  bool check = true;
  if (settings) {
    try {
      check = sessions::load_preferences(*settings).autoUpdateCheck;
    } catch (const std::exception&) {
    }
  }
  if (check) app.runtime().spawn([&app] { updates::background_check(app); });

  // The library keeps its 20 newest captures; what cannot be pruned stays, silently, whatever
  // kept it from being pruned.
  if (auto captures = sessions::captures_dir(app.data_folder())) {
    try {
      sessions::prune_captures(*captures, sessions::kCapturesKept);
    } catch (const std::exception&) {
    }
  }
}

}  // namespace app
