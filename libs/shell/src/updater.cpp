/*
 * Checks for updates of the running program and installs them. UpdaterService::updater validates
 * the configuration into one shared UpdaterSettings; Updater::check fetches the manifest from the
 * endpoints in turn and, for a newer release with a package for this platform, returns an Update
 * sharing those settings. Update::download_and_install streams the package into a PackageFile,
 * verifies its minisign signature against the configured key, starts the file as a detached
 * installer and then calls end_program. The package's folder outlives the call only once the
 * installer has started.
 */
#include "shell/updater.hpp"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "minisign.hpp"
#include "release_manifest.hpp"
#include "restart.hpp"
#include "shell/runtime.hpp"
#include "shell/version.hpp"
#include "text.hpp"
#include "update_package.hpp"
#include "update_requests.hpp"

namespace shell {

namespace fs = std::filesystem;

// Built once by UpdaterService::updater and shared, read-only, by the Updater and every Update it
// returns.
struct UpdaterSettings {
  std::vector<std::string> endpoints;
  minisign::PublicKey key;
  SemanticVersion current;
  std::string install_mode;
  // Names the updater's folder in the user's cache folder.
  std::string folder_name;
  update_requests::Settings requests;
  std::function<void()> end_program;
};

struct Update::Release {
  std::string version;
  std::string notes;
  std::string pub_date;
  ReleasePackage package;
};

namespace {

constexpr std::string_view kRelaunchFlag = "--relaunch";

// Parsed with libcurl's URL parser, so a text it cannot parse counts as not https.
bool https_url(const std::string& text) {
  CURLU* url = curl_url();
  bool https = false;
  if (curl_url_set(url, CURLUPART_URL, text.c_str(), 0) == CURLUE_OK) {
    char* scheme = nullptr;
    if (curl_url_get(url, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK) {
      https = std::string_view(scheme) == "https";
      curl_free(scheme);
    }
  }
  curl_url_cleanup(url);
  return https;
}

// The process ends from the main thread's loop, after the jobs queued before it (the events for
// the page), so the page hears them in order; nothing is released on the way out.
void end_from_main_loop() {
  // std::_Exit runs no destructors or atexit handlers and need not flush stdio, hence the explicit
  // flush of every output stream first.
  Runtime::post_main([] {
    std::fflush(nullptr);
    std::_Exit(0);
  });
}

// Install mode "passive" gives "--passive --relaunch <exe>" followed by the remembered arguments
// after the first; an empty mode adds no flag.
std::expected<std::vector<std::string>, std::string> installer_arguments(
    const std::string& install_mode) {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(
        concat("tovrin could not find its own executable: ", error.message(), "."));
  }
  std::vector<std::string> arguments;
  if (!install_mode.empty()) arguments.push_back(concat("--", install_mode));
  arguments.emplace_back(kRelaunchFlag);
  arguments.push_back(exe.string());
  // The installer starts the program again the way this run was started.
  const auto& remembered = remembered_arguments();
  if (!remembered.empty()) {
    // The first remembered element is left out, since the executable's path is already given
    // before it.
    arguments.insert(arguments.end(), remembered.begin() + 1, remembered.end());
  }
  return arguments;
}

}  // namespace

Update::Update(std::shared_ptr<const UpdaterSettings> settings,
               std::shared_ptr<const Release> release)
    : settings_(std::move(settings)), release_(std::move(release)) {}

const std::string& Update::version() const {
  return release_->version;
}
const std::string& Update::notes() const {
  return release_->notes;
}
const std::string& Update::pub_date() const {
  return release_->pub_date;
}

// on_piece gets each piece's size and the declared total, and on_finished runs once all bytes are
// on disk, before verification; any failure returns early, and file's destructor then removes the
// download folder.
std::expected<void, std::string> Update::download_and_install(
    const PieceReceived& on_piece, const DownloadFinished& on_finished) const {
  auto file = PackageFile::create(settings_->folder_name);
  if (!file) return std::unexpected(file.error());

  std::optional<std::string> stopped;
  auto downloaded = update_requests::download(
      settings_->requests, release_->package.url,
      [&](std::span<const char> piece, std::optional<std::uint64_t> total) {
        if (auto written = file->append(piece); !written) {
          stopped = written.error();
          return false;
        }
        // The callback runs inside libcurl's C code, which an exception must not cross.
        try {
          if (on_piece) on_piece(piece.size(), total);
        } catch (const std::exception& error) {
          stopped = concat("The download's progress could not be reported: ", error.what());
          return false;
        }
        return true;
      });
  // A write or progress failure inside the sink sets stopped, whose text names the real cause; the
  // request's own error is used only otherwise.
  if (!downloaded) return std::unexpected(stopped.value_or(downloaded.error()));
  if (on_finished) on_finished();

  // Until here nothing of the package has been trusted; a failure below removes the file.
  auto signature = minisign::parse_signature(release_->package.signature);
  if (!signature) return std::unexpected(signature.error());
  {
    // The bytes are read back from the file, not gathered from the pieces, so what is verified is
    // what will run.
    auto bytes = file->contents();
    if (!bytes) return std::unexpected(bytes.error());
    if (auto verified = minisign::verify(settings_->key, *signature, *bytes); !verified) {
      return std::unexpected(verified.error());
    }
  }
  // Worked out before make_runnable, so a missing executable path leaves the file to be removed.
  auto arguments = installer_arguments(settings_->install_mode);
  if (!arguments) return std::unexpected(arguments.error());
  if (auto runnable = file->make_runnable(); !runnable) return std::unexpected(runnable.error());
  if (auto started = start_detached(file->path(), *arguments); !started) {
    return std::unexpected(started.error());
  }
  // Only now is the folder kept, so every earlier return removes it; the next download's sweep
  // removes it later.
  file->keep();
  // With the default end_program, the exit is only posted to the main loop, so this call still
  // returns to its caller first.
  settings_->end_program();
  return {};
}

Updater::Updater(std::shared_ptr<const UpdaterSettings> settings)
    : settings_(std::move(settings)) {}

std::expected<std::optional<Update>, std::string> Updater::check() const {
  // Each failing endpoint replaces this text, so the error returned is the last endpoint's.
  std::string failure = "No update endpoint answered.";
  for (const auto& endpoint : settings_->endpoints) {
    auto body = update_requests::fetch(settings_->requests, endpoint);
    if (!body) {
      failure = body.error();
      continue;
    }
    auto manifest = read_release_manifest(*body, kUpdatePlatform);
    if (!manifest) {
      failure = manifest.error();
      continue;
    }
    // The first endpoint with a readable manifest decides: an equal or older version means no
    // update, and later endpoints are not asked.
    if (compare_versions(manifest->version, settings_->current) <= 0) {
      return std::optional<Update>();
    }
    // A newer release without a package for kUpdatePlatform is an error, not a reason to try
    // another endpoint.
    if (!manifest->package) {
      return std::unexpected(concat("The release ", manifest->version_text,
                                    " offers no package for ", kUpdatePlatform, "."));
    }
    auto release = std::make_shared<Update::Release>(
        Update::Release{std::move(manifest->version_text), std::move(manifest->notes),
                        std::move(manifest->pub_date), std::move(*manifest->package)});
    return std::optional<Update>(Update(settings_, std::move(release)));
  }
  return std::unexpected(failure);
}

UpdaterService::UpdaterService(UpdaterOptions options) : options_(std::move(options)) {}

std::expected<Updater, std::string> UpdaterService::updater(const Config& config) const {
  auto settings = std::make_shared<UpdaterSettings>();
  if (config.updater.endpoints.empty()) {
    return std::unexpected(std::string("The configuration names no update endpoint."));
  }
  // Every endpoint is checked before any is stored, so one non-https address rejects the whole
  // configuration.
  for (const auto& endpoint : config.updater.endpoints) {
    if (!https_url(endpoint)) {
      return std::unexpected(concat("The update endpoint ", endpoint, " is not an https address."));
    }
  }
  settings->endpoints = config.updater.endpoints;
  auto key = minisign::parse_public_key(config.updater.pubkey);
  if (!key) return std::unexpected(key.error());
  settings->key = *key;
  auto current = parse_version(config.identity.version);
  if (!current) return std::unexpected(current.error());
  settings->current = std::move(*current);
  settings->install_mode = config.updater.install_mode;
  // The product name also names the updater's folder, `<cache>/<product name>`, in which
  // PackageFile creates each download folder.
  settings->folder_name = config.identity.product_name;
  settings->requests.ca_file = options_.ca_file;
  settings->requests.limits = options_.limits;
  // Product name "app" with version "1.2.0" gives the user agent "app/1.2.0".
  settings->requests.user_agent =
      concat(config.identity.product_name, "/", config.identity.version);
  settings->end_program = options_.end_program ? options_.end_program : end_from_main_loop;
  return Updater(std::move(settings));
}

}  // namespace shell
