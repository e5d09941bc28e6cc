/*
 * Provides the shell's desktop services: opening URLs and paths through one launcher, answering
 * file dialogs from a queue, and a login autostart entry. Opener turns a path into a file URI so
 * that paths and URLs take the same way out. QueuedDialogs gives out queued answers first in,
 * first out under a mutex and keeps the last dialog asked for. Autostart writes, removes or checks
 * one desktop entry and reports every failure as text.
 */
#include "shell/services.hpp"

#include <gio/gio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <system_error>

#include "text.hpp"
#include "user_folders.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

std::expected<void, std::string> launch_default(const std::string& uri) {
  GError* error = nullptr;
  // GIO picks the application registered for the URI's scheme. On failure, the GError's message,
  // if there is one, goes into the returned text, and the error is then freed.
  if (g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error)) return {};
  std::string text = concat("tovrin could not open ", uri, ": ",
                            error != nullptr ? error->message : "unknown error");
  g_clear_error(&error);
  return std::unexpected(std::move(text));
}

}  // namespace

// An empty launcher is replaced by launch_default, so launcher_ can always be called.
Opener::Opener(bool handle_links, Launcher launcher)
    : handle_links_(handle_links), launcher_(launcher ? std::move(launcher) : launch_default) {}

std::expected<void, std::string> Opener::open_url(const std::string& url) const {
  return launcher_(url);
}

std::expected<void, std::string> Opener::open_path(const fs::path& path) const {
  // GIO builds a file URI from the path and resolves a relative one against the working directory.
  GFile* file = g_file_new_for_path(path.c_str());
  char* uri = g_file_get_uri(file);
  std::string text(uri);
  g_free(uri);
  g_object_unref(file);
  return launcher_(text);
}

void QueuedDialogs::queue(DialogOutcome outcome) {
  std::lock_guard lock(mutex_);
  answers_.push_back(std::move(outcome));
}

DialogOutcome QueuedDialogs::pick(const FileDialog& dialog) {
  std::lock_guard lock(mutex_);
  // The dialog is recorded even when no answer is queued, and the answer is then an empty path.
  last_ = dialog;
  if (answers_.empty()) return std::optional<fs::path>{};
  DialogOutcome next = std::move(answers_.front());
  answers_.pop_front();
  return next;
}

std::optional<FileDialog> QueuedDialogs::last_dialog() const {
  std::lock_guard lock(mutex_);
  return last_;
}

Autostart::Autostart(std::string identifier, std::string name, std::vector<std::string> extra_args)
    : identifier_(std::move(identifier)),
      name_(std::move(name)),
      extra_args_(std::move(extra_args)) {}

namespace {

// Quoting of the desktop entry's Exec key: every argument in double quotes, with the characters
// that are special inside them escaped, and % doubled so no field code is read.
std::string exec_argument(std::string_view argument) {
  std::string quoted = "\"";
  // For example, the argument a"b% is written as "a\"b%%", quotes included.
  for (char c : argument) {
    if (c == '"' || c == '`' || c == '$' || c == '\\') quoted += '\\';
    if (c == '%') quoted += '%';
    quoted += c;
  }
  return quoted + "\"";
}

// This is the second level of escaping, applied to the whole Exec line. A backslash added by
// exec_argument is doubled again, and a newline cannot start a new key.
std::string desktop_entry_value(std::string_view value) {
  std::string out;
  for (char c : value) {
    if (c == '\n') {
      out += "\\n";
    } else if (c == '\\') {
      out += "\\\\";
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::expected<fs::path, std::string> Autostart::entry_path() const {
  auto base = user_folder("XDG_CONFIG_HOME", ".config");
  if (!base) {
    return std::unexpected(std::string(
        "tovrin could not find the autostart folder: neither XDG_CONFIG_HOME nor HOME is an "
        "absolute path."));
  }
  return *base / "autostart" / (identifier_ + ".desktop");
}

std::expected<void, std::string> Autostart::enable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // On Linux this link names the running executable, so the entry starts the same binary.
  auto exe = fs::read_symlink("/proc/self/exe", error);
  if (error) {
    return std::unexpected(concat("tovrin could not find its own executable: ", error.message()));
  }
  fs::create_directories(path->parent_path(), error);
  if (error) {
    return std::unexpected(concat("tovrin could not create the autostart folder ",
                                  path->parent_path().string(), ": ", error.message()));
  }
  std::string exec = exec_argument(exe.string());
  // Each extra argument is quoted on its own, and they are joined by single spaces.
  for (const auto& argument : extra_args_) exec += " " + exec_argument(argument);
  const std::string entry = concat(
      "[Desktop Entry]\nType=Application\nVersion=1.0\nName=", desktop_entry_value(name_),
      "\nExec=", desktop_entry_value(exec), "\nTerminal=false\nX-GNOME-Autostart-enabled=true\n");
  // Replaced whole: a temporary file beside it, then a rename over the old entry.
  fs::path temporary = *path;
  temporary += ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out << entry;
    // The flush makes a failed write show in the stream's state before the check.
    out.flush();
    if (!out) {
      fs::remove(temporary, error);
      return std::unexpected(
          concat("tovrin could not write the autostart entry ", path->string(), "."));
    }
  }
  // Within one folder the rename swaps the entry in one step, so a reader sees the whole old file
  // or the whole new one.
  fs::rename(temporary, *path, error);
  if (error) {
    fs::remove(temporary, error);
    return std::unexpected(concat("tovrin could not write the autostart entry ", path->string(),
                                  ": ", error.message()));
  }
  return {};
}

std::expected<void, std::string> Autostart::disable() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  // A missing entry is not an error, because remove reports only real failures; disabling twice
  // succeeds.
  fs::remove(*path, error);
  if (error) {
    return std::unexpected(concat("tovrin could not remove the autostart entry ", path->string(),
                                  ": ", error.message()));
  }
  return {};
}

std::expected<bool, std::string> Autostart::is_enabled() const {
  auto path = entry_path();
  if (!path) return std::unexpected(path.error());
  std::error_code error;
  const bool present = fs::is_regular_file(*path, error);
  // A missing file means the entry is not enabled. A directory at that path also reads as false.
  if (error && error != std::errc::no_such_file_or_directory) {
    return std::unexpected(concat("tovrin could not read the autostart entry ", path->string(),
                                  ": ", error.message()));
  }
  return present;
}

}  // namespace shell
