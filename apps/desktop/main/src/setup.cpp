#include <memory>

#include "main/app_main.hpp"
#include "main/engine_slot.hpp"

namespace app {

void setup(shell::App& app) {
  // The capture engine, on the sessions folder when the data folder is known.
  std::optional<std::filesystem::path> sessions;
  if (auto data = app.data_folder()) sessions = *data / "sessions";
  auto slot = std::make_shared<EngineSlot>();
  if (auto engine = capture::start_engine(sessions)) {
    slot->engine = std::move(*engine);
  } else {
    slot->engine = std::move(engine.error());
  }
  app.manage(std::move(slot));
}

}  // namespace app
