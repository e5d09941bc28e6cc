// The program's side of updates: the update state `Updates` that remembers the last successful
// check for the rest of the process, the check shared by start-up and the page, and the
// installation with its progress events. The shell's signed-update service does the network,
// the signature and the installer.
//
// Threads: `Updates` may be used from any thread; its lock is held only to copy the status in
// or out, never across a network wait. `check`, `background_check` and `install_update` block
// on the network and run as tasks on the runtime's workers.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "capture/guarded.hpp"
#include "shell/app.hpp"

namespace updates {

inline constexpr std::string_view kCheckFailed = "tovrin could not check for updates. Try again.";
inline constexpr std::string_view kNoLongerPublished = "That update is no longer published.";
inline constexpr std::string_view kInstallFailed = "The update could not be installed. Try again.";
// Setup always manages the state before a check can run; this is the answer should it not.
inline constexpr std::string_view kStateMissing = "tovrin's update state is missing.";

inline constexpr std::string_view kProgressEvent = "update://progress";
inline constexpr std::string_view kInstallingEvent = "update://installing";

struct UpdateStatus {
  // The version text the last successful check found; none when it found nothing newer.
  std::optional<std::string> available;
  bool checked = false;

  // {"available":"0.2.0"|null,"checked":true|false}
  std::string to_json() const;
  friend bool operator==(const UpdateStatus&, const UpdateStatus&) = default;
};

// The payload of one progress event.
struct DownloadProgress {
  // Bytes received so far in this download, the latest piece included.
  std::uint64_t downloaded = 0;
  // The length the download server declared; none when it declared none.
  std::optional<std::uint64_t> total;

  // {"downloaded":N,"total":N|null}
  std::string to_json() const;
};

// Created unchecked by setup and never written to disk. The lock carries a broken mark once a
// holder left by an exception; from then on nothing is stored and `status` answers unchecked.
class Updates {
 public:
  // Stores the outcome of a successful check and answers it.
  UpdateStatus record(std::optional<std::string> version);
  UpdateStatus status();

 private:
  friend struct UpdatesTestAccess;
  capture::Guarded<UpdateStatus> status_;
};

// One check through the signed-update service, recorded into the app's `Updates`. Every failure
// (no service, no updater, the check itself) answers kCheckFailed and leaves the state as it was.
std::expected<UpdateStatus, std::string> check(shell::App& app);

// The start-up check: `check` with its answer dropped.
void background_check(shell::App& app);

// A fresh check, then the download with one kProgressEvent per piece and one kInstallingEvent
// at its end, the signature check and the installer, which ends the program. Answers only when
// the program goes on: kCheckFailed, kNoLongerPublished (recorded as up to date) or
// kInstallFailed.
std::expected<void, std::string> install_update(shell::App& app);

}  // namespace updates
