// Where a downloaded update lives until its installer starts, and how that installer is started.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace shell {

// The package file, alone in a folder created fresh for each download inside the updater's own
// folder, `<cache>/<name>` ($XDG_CACHE_HOME, else ~/.cache): a place the user may run programs
// from, where a temporary folder is often mounted without that right. Both folders are only this
// user's (0700). Unless kept, the download's folder and the file go when the owner does; a kept
// one (its installer ran from it) goes when the next download starts.
class PackageFile {
 public:
  static std::expected<PackageFile, std::string> create(std::string_view name);

  PackageFile(PackageFile&& other) noexcept;
  PackageFile& operator=(PackageFile&&) = delete;
  PackageFile(const PackageFile&) = delete;
  ~PackageFile();

  const std::filesystem::path& path() const { return file_; }
  std::expected<void, std::string> append(std::span<const char> bytes);
  // Everything written so far, read back from the file.
  std::expected<std::vector<unsigned char>, std::string> contents() const;
  // Closes the file and lets only this user run it.
  std::expected<void, std::string> make_runnable();
  // Leaves the folder and the file in place once the installer runs from them.
  void keep() { kept_ = true; }

 private:
  PackageFile(std::filesystem::path folder, std::filesystem::path file, int fd);

  std::filesystem::path folder_;
  std::filesystem::path file_;
  int fd_ = -1;
  bool kept_ = false;
};

// Starts `program` with `arguments` in a session of its own, with its standard streams on
// /dev/null, and does not wait for it. Fails when it could not be started.
std::expected<void, std::string> start_detached(const std::filesystem::path& program,
                                                const std::vector<std::string>& arguments);

}  // namespace shell
