/*
 * Keeps each downloaded update package in a fresh private folder under the user's cache folder,
 * and starts its installer as a detached process. new_download_folder checks that the updater's
 * folder belongs to this user with mode 0700, sweeps the "update-" folders earlier downloads left
 * in it, and makes a new one. The process-wide active_folders set, guarded by active_mutex,
 * shields folders still owned by a live PackageFile from that sweep. A PackageFile is made by
 * create, filled by append, read back by contents and closed by make_runnable before
 * start_detached runs it; its destructor deletes the folder unless keep was called, and unmarks
 * it.
 */
#include "update_package.hpp"

#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

#include "text.hpp"
#include "user_folders.hpp"

extern char** environ;

namespace shell {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFolderPrefix = "update-";
// A fixed name: nothing from the manifest decides where the package is written.
constexpr std::string_view kPackageName = "tovrin-installer";
constexpr std::size_t kReadChunk = 64 * 1024;

// The text is copied into a std::string at once, before a later strerror call can reuse its
// buffer.
std::string system_text(int error) {
  return std::strerror(error);
}

// The download folders of this process that are still in use: a second download running at
// the same time must not remove the first one's.
std::mutex active_mutex;
std::set<fs::path> active_folders;

// Called whether the folder was removed or kept: a kept folder leaves the set, so the next
// download's sweep removes it.
void set_inactive(const fs::path& folder) {
  std::lock_guard lock(active_mutex);
  active_folders.erase(folder);
}

// A new download folder, marked in use, inside `<cache>/<name>`: that folder is created when
// missing and must be one of this user's own that only this user can enter. The download folders
// earlier updates left in it are removed first.
std::expected<fs::path, std::string> new_download_folder(std::string_view name) {
  const auto cache = user_folder("XDG_CACHE_HOME", ".cache");
  if (!cache) {
    return std::unexpected(std::string(
        "tovrin could not find a folder for the update: neither XDG_CACHE_HOME nor HOME is an "
        "absolute path."));
  }
  const fs::path parent = *cache / name;
  std::error_code error;
  // The error is ignored: when the cache folder cannot be made, the mkdir below fails and reports
  // why.
  fs::create_directories(*cache, error);
  // EEXIST means the folder is already there; the lstat check below then decides whether it may be
  // used.
  if (::mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
    return std::unexpected(concat("tovrin could not create the folder ", parent.string(),
                                  " for the update: ", system_text(errno), "."));
  }
  // Not followed if it is a link: the folder itself must be this user's.
  struct stat status {};
  if (::lstat(parent.c_str(), &status) != 0 || !S_ISDIR(status.st_mode) ||
      status.st_uid != ::geteuid()) {
    return std::unexpected(concat("tovrin could not use ", parent.string(),
                                  " for the update: it is not a folder of this user's own."));
  }
  // Only permission and special bits are compared, so 0700 passes as it is, while 0755 or 01700
  // are narrowed to 0700.
  if ((status.st_mode & 07777) != 0700 && ::chmod(parent.c_str(), 0700) != 0) {
    return std::unexpected(concat("tovrin could not make ", parent.string(),
                                  " private for the update: ", system_text(errno), "."));
  }
  // The lock stays held through the sweep, mkdtemp and the insert below, so a download on another
  // thread cannot sweep the new folder before it is marked in use.
  std::lock_guard lock(active_mutex);
  // When the folder cannot be listed, error is set and the loop runs no times; the new folder is
  // still made.
  for (const auto& entry : fs::directory_iterator(parent, error)) {
    const fs::path& left = entry.path();
    if (!left.filename().string().starts_with(kFolderPrefix) || active_folders.contains(left)) {
      continue;
    }
    std::error_code ignored;
    fs::remove_all(left, ignored);
  }
  // mkdtemp replaces the six X's in place in pattern's buffer, so pattern then holds the created
  // folder's path.
  std::string pattern = (parent / kFolderPrefix).string() + "XXXXXX";
  // mkdtemp makes the folder with mode 0700.
  if (::mkdtemp(pattern.data()) == nullptr) {
    return std::unexpected(concat("tovrin could not create a folder for the update in ",
                                  parent.string(), ": ", system_text(errno), "."));
  }
  active_folders.insert(pattern);
  return fs::path(pattern);
}

}  // namespace

PackageFile::PackageFile(fs::path folder, fs::path file, int fd)
    : folder_(std::move(folder)), file_(std::move(file)), fd_(fd) {}

// The moved-from object gets an empty folder and fd -1, so its destructor neither closes the file
// nor removes or unmarks the folder now owned here.
PackageFile::PackageFile(PackageFile&& other) noexcept
    : folder_(std::exchange(other.folder_, fs::path())),
      file_(std::move(other.file_)),
      fd_(std::exchange(other.fd_, -1)),
      kept_(std::exchange(other.kept_, true)) {}

PackageFile::~PackageFile() {
  if (fd_ >= 0) ::close(fd_);
  if (folder_.empty()) return;
  if (!kept_) {
    std::error_code ignored;
    fs::remove_all(folder_, ignored);
  }
  set_inactive(folder_);
}

std::expected<PackageFile, std::string> PackageFile::create(std::string_view name) {
  std::error_code error;
  auto created = new_download_folder(name);
  if (!created) return std::unexpected(created.error());
  const fs::path folder = *created;
  const fs::path file = folder / kPackageName;
  // O_EXCL makes the open fail rather than reuse a file already at that path.
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) {
    // errno is saved before remove_all and set_inactive can change it.
    const int cause = errno;
    fs::remove_all(folder, error);
    set_inactive(folder);
    return std::unexpected(concat("tovrin could not create the update file ", file.string(), ": ",
                                  system_text(cause), "."));
  }
  return PackageFile(folder, file, fd);
}

// write may take fewer bytes than asked; the loop goes on with the rest and retries a write
// interrupted by a signal.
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

// pread reads from offset 0 without moving the descriptor's position, so a later append still
// writes at the end.
std::expected<std::vector<unsigned char>, std::string> PackageFile::contents() const {
  std::vector<unsigned char> bytes;
  off_t offset = 0;
  while (true) {
    // The buffer always has kReadChunk bytes free past offset. For a 100000-byte file: 65536 bytes
    // at 0, then 34464 at 65536, then 0 at 100000, and the final resize trims the buffer to
    // 100000.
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
    // Only a read of zero bytes ends the loop; a short read is followed by another.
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
  // fd_ is already -1, so the destructor never closes this descriptor again, even when this close
  // fails.
  if (::close(fd) != 0) {
    return std::unexpected(
        concat("tovrin could not finish the update file: ", system_text(errno), "."));
  }
  return {};
}

// argv holds pointers into owned's strings, which live until posix_spawn returns; argv[0] is the
// program's own path, and a null pointer ends the list.
std::expected<void, std::string> start_detached(const fs::path& program,
                                                const std::vector<std::string>& arguments) {
  std::vector<std::string> owned;
  owned.reserve(arguments.size() + 1);
  owned.push_back(program.string());
  owned.insert(owned.end(), arguments.begin(), arguments.end());
  std::vector<char*> argv;
  // Pointers are taken only once owned is complete, since a later insert could reallocate and move
  // the strings.
  for (auto& argument : owned) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attributes;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attributes);
  // stdin is opened for reading and stdout and stderr for writing, each on /dev/null in the child.
  for (int stream : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
    posix_spawn_file_actions_addopen(&actions, stream, "/dev/null",
                                     stream == STDIN_FILENO ? O_RDONLY : O_WRONLY, 0);
  }
  // Its own session: the installer outlives this program and its terminal.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSID);
  pid_t child = 0;
  // The child inherits this process's environment; posix_spawn returns the error number itself
  // instead of setting errno, so that number is what system_text gets.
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
