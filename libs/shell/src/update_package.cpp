#include "update_package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "text.hpp"

extern char** environ;

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderPattern = "tovrin-update-XXXXXX";
// A fixed name: nothing from the manifest decides where the package is written.
constexpr std::string_view kPackageName = "tovrin-installer";
constexpr std::size_t kReadChunk = 64 * 1024;

std::string system_text(int error) {
  return std::strerror(error);
}

}  // namespace

PackageFile::PackageFile(fs::path folder, fs::path file, int fd)
    : folder_(std::move(folder)), file_(std::move(file)), fd_(fd) {}

PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_(std::move(other.folder_)),
      file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      kept_(std::exchange(other.kept_, true)) {}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
  if (kept_ || folder_.empty()) return;
  std::error_code ignored;
  fs::remove_all(folder_, ignored);
}

std::expected<PackageFile, std::string> PackageFile::create() {
  std::error_code error;
  const fs::path temporary = fs::temp_directory_path(error);
  if (error) {
    return std::unexpected(
        concat("tovrin could not find a temporary folder for the update: ", error.message(), "."));
  }
  std::string pattern = (temporary / kFolderPattern).string();
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(concat("tovrin could not create a folder for the update in ",
                                  temporary.string(), ": ", system_text(errno), "."));
  }
  const fs::path folder = pattern;
  const fs::path file = folder / kPackageName;
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    const int cause = errno;
    fs::remove_all(folder, error);
    return std::unexpected(concat("tovrin could not create the update file ", file.string(), ": ",
                                  system_text(cause), "."));
  }
  return PackageFile(folder, file, fd);
}

std::expected<void, std::string> PackageFile::append(std::span<const char> bytes) {
  while (!bytes.empty()) {
    const ssize_t written = ::write(fd_, bytes.data(), bytes.size());
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      return std::unexpected(
          concat("tovrin could not write the update file: ", system_text(errno), "."));
    }
    bytes = bytes.subspan(static_cast<std::size_t>(written));
  }
  return {};
}

std::expected<std::vector<unsigned char>, std::string> PackageFile::contents() const {
  std::vector<unsigned char> bytes;
  off_t offset = 0;
  while (true) {
    if (bytes.size() < static_cast<std::size_t>(offset) + kReadChunk) {
      bytes.resize(static_cast<std::size_t>(offset) + kReadChunk);
    }
    const ssize_t read = ::pread(fd_, bytes.data() + offset, kReadChunk, offset);
    if (read < 0 && errno == EINTR) continue;
    if (read < 0) {
      return std::unexpected(
          concat("tovrin could not read the update file back: ", system_text(errno), "."));
    }
    offset += read;
    if (read == 0) break;
  }
  bytes.resize(static_cast<std::size_t>(offset));
  return bytes;
}

std::expected<void, std::string> PackageFile::make_runnable() {
  if (::fchmod(fd_, 0700) != 0) {
    return std::unexpected(
        concat("tovrin could not make the update file runnable: ", system_text(errno), "."));
  }
  // A file still open for writing cannot be run.
  const int fd = std::exchange(fd_, -1);
  if (::close(fd) != 0) {
    return std::unexpected(
        concat("tovrin could not finish the update file: ", system_text(errno), "."));
  }
  return {};
}

std::expected<void, std::string> start_detached(const fs::path& program,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: the installer outlives this program and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  const int error =
      ::posix_spawn(&child, program.c_str(), &actions, &attributes, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  if (error != 0) {
    return std::unexpected(concat("tovrin could not start the installer ", program.string(), ": ",
                                  system_text(error), "."));
  }
  return {};
}

}  // namespace shell
