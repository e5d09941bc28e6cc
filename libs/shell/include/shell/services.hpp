// The services the shell offers the program: the opener, file dialogs, autostart and the signed
// updater. The program chooses which ones it adds; a service it did not add answers that it is
// not available.
#pragma once

#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "shell/updater.hpp"

namespace shell {

// Opens addresses and files with the desktop's default handler (GIO).
class Opener {
 public:
  // Hands a URI to the desktop; replaced by tests to see what would be opened.
  using Launcher = std::function<std::expected<void, std::string>(const std::string& uri)>;

  explicit Opener(bool handle_links, Launcher launcher = {});

  bool handles_links() const { return handle_links_; }
  std::expected<void, std::string> open_url(const std::string& url) const;
  std::expected<void, std::string> open_path(const std::filesystem::path& path) const;

 private:
  bool handle_links_;
  Launcher launcher_;
};

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;
};

struct FileDialog {
  enum class Kind { Open, Save };
  Kind kind = Kind::Open;
  std::string title;
  std::string suggested_name;
  std::vector<FileFilter> filters;
};

// The chosen path, nothing when the user cancelled, or the cause of a failure.
using DialogOutcome = std::expected<std::optional<std::filesystem::path>, std::string>;

// File dialogs: `pick` shows the dialog on the main thread and waits for the choice, so it must
// be called from a blocking-pool thread, never from the main thread.
class Dialogs {
 public:
  virtual ~Dialogs() = default;
  virtual DialogOutcome pick(const FileDialog& dialog) = 0;
};

// Answers queued by a test program, in order; a dialog with none queued is cancelled.
class QueuedDialogs final : public Dialogs {
 public:
  void queue(DialogOutcome outcome);
  DialogOutcome pick(const FileDialog& dialog) override;
  std::optional<FileDialog> last_dialog() const;

 private:
  mutable std::mutex mutex_;
  std::deque<DialogOutcome> answers_;
  std::optional<FileDialog> last_;
};

// Start with the session: the XDG autostart entry `$XDG_CONFIG_HOME/autostart/<identifier>.desktop`
// (`$HOME/.config` when the variable is unset or relative).
class Autostart {
 public:
  Autostart(std::string identifier, std::string name, std::vector<std::string> extra_args);

  std::expected<void, std::string> enable() const;
  std::expected<void, std::string> disable() const;
  std::expected<bool, std::string> is_enabled() const;
  std::expected<std::filesystem::path, std::string> entry_path() const;

 private:
  std::string identifier_;
  std::string name_;
  std::vector<std::string> extra_args_;
};

struct Services {
  std::shared_ptr<Opener> opener;
  std::shared_ptr<Dialogs> dialogs;
  std::shared_ptr<Autostart> autostart;
  // Makes updaters from the configuration's updater settings.
  std::shared_ptr<UpdaterService> updater;
};

// Text for a service the program did not add.
std::string service_missing_error(std::string_view service);

}  // namespace shell
