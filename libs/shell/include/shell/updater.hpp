// The signed-update service. The program adds it to the builder; the configuration's updater
// settings (endpoints, minisign public key, install mode) and the program's version make an
// `Updater`, whose check reads the release manifest and offers an `Update` when the manifest's
// version is newer. Installing an update downloads its package to a private file in the user's
// cache folder, verifies the package's minisign signature against the configured key, starts the
// installer detached and ends the program with exit code 0.
//
// Threads: `check` and `download_and_install` block on the network, so they run on runtime
// workers, never on the main thread. The callbacks run on the calling worker.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/config.hpp"

namespace shell {

// What the updater's transfers may take. A host that streams without end, or a package beyond
// any real installer's size, fails instead of filling memory or the disk; a transfer that
// crawls fails instead of holding the update for ever. Tests shorten them.
struct UpdateLimits {
  std::uint64_t manifest_bytes = 1024 * 1024;
  std::uint64_t package_bytes = 512ull * 1024 * 1024;
  // Slower than this many bytes a second for `low_speed_time` fails the transfer.
  long low_speed_bytes_per_s = 1024;
  std::chrono::seconds low_speed_time{60};
};

struct UpdaterOptions {
  // The CA bundle servers are verified against instead of the system's store (test programs).
  std::optional<std::filesystem::path> ca_file;
  // Ends the program once the installer has started. When unset, the main thread's event loop
  // ends the process with exit code 0 after the jobs already queued there (the events for the
  // page among them), releasing nothing.
  std::function<void()> end_program;
  UpdateLimits limits = {};
};

struct UpdaterSettings;

// A release newer than the program, as its manifest offered it.
class Update {
 public:
  const std::string& version() const;
  const std::string& notes() const;
  const std::string& pub_date() const;

  // One call per received piece of the package, with its length and the length the server
  // declared (none when it declared none).
  using PieceReceived =
      std::function<void(std::uint64_t length, std::optional<std::uint64_t> total)>;
  // One call once the last piece has arrived, before the signature is checked.
  using DownloadFinished = std::function<void()>;

  // Downloads the package, verifies its signature and starts its installer with
  // "--<install mode>" and "--relaunch <this executable>" followed by this run's arguments,
  // then ends the program. Answers only when the program goes on: a failure (the download, a
  // signature that does not verify, an installer that does not start; the file is then
  // removed) or, with `end_program` replaced, success.
  std::expected<void, std::string> download_and_install(const PieceReceived& on_piece,
                                                        const DownloadFinished& on_finished) const;

 private:
  friend class Updater;
  struct Release;
  Update(std::shared_ptr<const UpdaterSettings> settings, std::shared_ptr<const Release> release);

  std::shared_ptr<const UpdaterSettings> settings_;
  std::shared_ptr<const Release> release_;
};

class Updater {
 public:
  // Asks the endpoints in order until one answers a readable manifest; no update when the
  // manifest's version is not newer than the program's.
  std::expected<std::optional<Update>, std::string> check() const;

 private:
  friend class UpdaterService;
  explicit Updater(std::shared_ptr<const UpdaterSettings> settings);

  std::shared_ptr<const UpdaterSettings> settings_;
};

class UpdaterService {
 public:
  explicit UpdaterService(UpdaterOptions options = {});

  // Fails when the configuration names no https endpoint, its public key is not a minisign
  // public key, or the program's version is not a semantic version.
  std::expected<Updater, std::string> updater(const Config& config) const;

 private:
  UpdaterOptions options_;
};

}  // namespace shell
