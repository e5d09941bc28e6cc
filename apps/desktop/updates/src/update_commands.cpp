#include "updates/updates.hpp"

namespace updates {

namespace {

// The update a fresh check reports, none when there is none, or kCheckFailed; the service's own
// reasons are not shown to the user.
std::expected<std::optional<shell::Update>, std::string> fresh_check(shell::App& app) {
  const std::unexpected<std::string> failed{std::string(kCheckFailed)};
  shell::UpdaterService* service = app.services().updater.get();
  if (service == nullptr) return failed;
  auto updater = service->updater(app.config());
  if (!updater) return failed;
  auto update = updater->check();
  if (!update) return failed;
  return std::move(*update);
}

}  // namespace

std::expected<UpdateStatus, std::string> check(shell::App& app) {
  Updates* state = app.state<Updates>();
  if (state == nullptr) return std::unexpected(std::string(kStateMissing));
  auto update = fresh_check(app);
  if (!update) return std::unexpected(update.error());
  std::optional<std::string> version;
  if (*update) version = (*update)->version();
  return state->record(std::move(version));
}

void background_check(shell::App& app) {
  (void)check(app);
}

std::expected<void, std::string> install_update(shell::App& app) {
  Updates* state = app.state<Updates>();
  if (state == nullptr) return std::unexpected(std::string(kStateMissing));
  // What an earlier check recorded is not trusted: the update installed is the one published now.
  auto update = fresh_check(app);
  if (!update) return std::unexpected(update.error());
  if (!*update) {
    state->record(std::nullopt);
    return std::unexpected(std::string(kNoLongerPublished));
  }
  // Both callbacks run on this worker; every piece is reported, however small.
  std::uint64_t downloaded = 0;
  auto installed = (*update)->download_and_install(
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        downloaded += length;
        app.emit(std::string(kProgressEvent), DownloadProgress{downloaded, total}.to_json());
      },
      [&] { app.emit(std::string(kInstallingEvent), "null"); });
  if (!installed) return std::unexpected(std::string(kInstallFailed));
  return {};
}

}  // namespace updates
