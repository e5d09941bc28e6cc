/*
 * Reads and writes whole files on POSIX and Windows, and reports every failure as text built from
 * the system's error number. replace_file creates a temporary file with a fresh name beside the
 * target, writes the bytes, flushes them to the disk, closes it, moves it over the target and then
 * syncs the folder. If writing or moving fails, the temporary is removed. At each of those steps
 * the process-wide hook set through set_replace_fault_hook is asked first, and a nonzero answer
 * makes that step fail with that error number. ReadableFile owns one open handle or descriptor,
 * accepts only a regular disk file, and serves reads at the current position and at a given
 * offset; read_whole_file builds on it with a size bound.
 */
#include "fileio/fileio.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <limits>
#include <random>
#include <utility>

#ifdef _WIN32
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace fileio {
namespace {

// A temporary name already taken is passed over this many times before giving up.
constexpr int kTemporaryNameAttempts = 16;
// The size of each further read once a file has filled the length it had when opened;
// read_whole_file keeps a stack array of this size.
constexpr std::size_t kReadChunkBytes = 65'536;

// Null means no step is made to fail. It is atomic, so storing a hook on one thread while another
// thread replaces a file is not a data race.
std::atomic<ReplaceFaultHook> g_replace_fault_hook{nullptr};

// The hook is loaded once per call. Its return is the error number the step fails with, and 0 lets
// the step go on.
int injected_fault(ReplaceStep step) {
  const ReplaceFaultHook hook = g_replace_fault_hook.load();
  return hook != nullptr ? hook(step) : 0;
}

// The number is read in the generic category, so errno values give their usual text.
std::unexpected<std::string> failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

#ifdef _WIN32
// The thread's last error is read in the system category, so the number is taken as a Windows
// error code rather than an errno value.
std::unexpected<std::string> last_error() {
  return std::unexpected(
      os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
}
#endif

// The target's name, 16 random hexadecimal digits and ".tmp", in the target's folder.
std::filesystem::path temporary_beside(const std::filesystem::path& target) {
  // Each thread has its own generator, seeded once from random_device, so no locking is needed.
  thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::uint64_t bits = generator();
  std::string suffix = ".";
  // Each digit takes the low four bits and then shifts them out, so the 16 digits spell the whole
  // 64-bit draw, least significant digit first.
  for (int i = 0; i < 16; ++i, bits >>= 4) suffix.push_back(kHex[bits & 0xF]);
  suffix += ".tmp";
  // Appending keeps the target's folder and full name: "f" becomes "f.<16 digits>.tmp", so the
  // later move stays inside one folder.
  std::filesystem::path temporary = target;
  temporary += suffix;
  return temporary;
}

#ifdef _WIN32
// Creates the temporary file under a name no file has yet.
std::expected<HANDLE, std::string> create_temporary(const std::filesystem::path& target,
                                                    std::filesystem::path& temporary) {
  // Only a name that is already taken leads to another try. Any other error, or a 16th taken name,
  // ends the loop.
  for (int attempt = 0;; ++attempt) {
    if (int e = injected_fault(ReplaceStep::CreateTemporary)) return failure(e);
    temporary = temporary_beside(target);
    // CREATE_NEW fails instead of opening a file that already exists, and share mode 0 keeps
    // others from opening the temporary while it is written.
    const HANDLE handle = CreateFileW(temporary.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
    if (handle != INVALID_HANDLE_VALUE) return handle;
    const DWORD error = GetLastError();
    if ((error != ERROR_FILE_EXISTS && error != ERROR_ALREADY_EXISTS) ||
        attempt + 1 == kTemporaryNameAttempts) {
      // The path is cleared because no file was made under it.
      temporary.clear();
      return std::unexpected(
          os_error_text(std::error_code(static_cast<int>(error), std::system_category())));
    }
  }
}

// The handle is closed whether writing succeeded or not. A write or flush error is reported ahead
// of a close error.
std::expected<void, std::string> write_and_close(HANDLE handle, std::string_view bytes) {
  auto written = [&]() -> std::expected<void, std::string> {
    while (!bytes.empty()) {
      if (int e = injected_fault(ReplaceStep::Write)) return failure(e);
      // WriteFile takes a DWORD length, so a larger view is written over several calls, each
      // moving past the count actually written.
      const DWORD part = static_cast<DWORD>(
          std::min<std::size_t>(bytes.size(), std::numeric_limits<DWORD>::max()));
      DWORD n = 0;
      if (!WriteFile(handle, bytes.data(), part, &n, nullptr)) return last_error();
      bytes.remove_prefix(n);
    }
    if (int e = injected_fault(ReplaceStep::Sync)) return failure(e);
    // The bytes reach the disk before the move makes them visible under the target's name.
    if (!FlushFileBuffers(handle)) return last_error();
    return {};
  }();
  // A close failure is reported only when every step before it succeeded.
  if (!CloseHandle(handle) && written) return last_error();
  return written;
}

// Nine sleeps of 50 ms fall between ten tries, so a blocked move is retried for about 450 ms.
constexpr int kReplaceAttempts = 10;
constexpr DWORD kReplaceRetrySpacingMs = 50;

// These errors are taken to mean another handle holds the target or the temporary; only they make
// move_with_retries try again.
bool held_by_another_handle(DWORD error) {
  return error == ERROR_SHARING_VIOLATION || error == ERROR_ACCESS_DENIED ||
         error == ERROR_LOCK_VIOLATION || error == ERROR_UNABLE_TO_REMOVE_REPLACED ||
         // The old file is gone and the new one still has its temporary name: the next
         // attempt moves it.
         error == ERROR_UNABLE_TO_MOVE_REPLACEMENT;
}

// Nothing is synced here; only the injected fault can make this step fail.
std::expected<void, std::string> sync_folder(const std::filesystem::path&) {
  if (int e = injected_fault(ReplaceStep::SyncFolder)) return failure(e);
  return {};
}
#else
std::expected<int, std::string> create_temporary(const std::filesystem::path& target,
                                                 std::filesystem::path& temporary,
                                                 Readers readers) {
  // OwnerOnly gives 0600 and any other value gives 0666; the process umask reduces both.
  const mode_t mode = readers == Readers::OwnerOnly ? 0600 : 0666;
  for (int attempt = 0;; ++attempt) {
    if (int e = injected_fault(ReplaceStep::CreateTemporary)) return failure(e);
    temporary = temporary_beside(target);
    // With O_CREAT, O_EXCL fails with EEXIST when anything already has the name, even a symbolic
    // link, so no existing file is ever opened. O_CLOEXEC keeps the descriptor out of programs
    // started through exec.
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
    if (fd >= 0) return fd;
    const int error = errno;
    if (error != EEXIST || attempt + 1 == kTemporaryNameAttempts) {
      temporary.clear();
      return failure(error);
    }
  }
}

std::expected<void, std::string> write_and_close(int fd, std::string_view bytes) {
  auto written = [&]() -> std::expected<void, std::string> {
    while (!bytes.empty()) {
      if (int e = injected_fault(ReplaceStep::Write)) return failure(e);
      const ssize_t n = ::write(fd, bytes.data(), bytes.size());
      // A write interrupted before writing anything is retried. A short write moves past n bytes
      // and loops for the rest.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return failure(errno);
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (int e = injected_fault(ReplaceStep::Sync)) return failure(e);
    // fsync makes the bytes durable before the rename exposes them.
    if (::fsync(fd) != 0) return failure(errno);
    return {};
  }();
  // As on Windows, a close error counts only when writing and syncing succeeded.
  if (::close(fd) != 0 && written) return failure(errno);
  return written;
}

// Without this the rename itself may be lost in a crash, leaving the old file or none.
std::expected<void, std::string> sync_folder(const std::filesystem::path& folder) {
  if (int e = injected_fault(ReplaceStep::SyncFolder)) return failure(e);
  // O_DIRECTORY makes the open fail unless the path is a folder.
  const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return failure(errno);
  // A file system that cannot sync a folder says EINVAL; it has nothing more to write.
  const int synced = ::fsync(fd) == 0 || errno == EINVAL ? 0 : errno;
  ::close(fd);
  // The descriptor is closed before a sync error is reported.
  if (synced != 0) return failure(synced);
  return {};
}
#endif

}  // namespace

// Gives text such as "No such file or directory (os error 2)", as the tests expect.
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

// Opens for binary writing, creating the file or cutting it to zero length; on Windows the wide
// path is used.
std::FILE* open_for_writing(const std::filesystem::path& path) {
#ifdef _WIN32
  return _wfopen(path.c_str(), L"wb");
#else
  return std::fopen(path.c_str(), "wb");
#endif
}

// Returns 0 or the errno of the failed sync. Only what has reached the descriptor is synced, so
// data still in the FILE's buffer needs an fflush first.
int sync_file(std::FILE* file) {
#ifdef _WIN32
  return _commit(_fileno(file)) == 0 ? 0 : errno;
#else
  return ::fsync(::fileno(file)) == 0 ? 0 : errno;
#endif
}

// The source is left closed, so only one object ever closes the handle.
ReadableFile::ReadableFile(ReadableFile&& other) noexcept
    : handle_(std::exchange(other.handle_, kClosed)), size_(other.size_) {}

// Moving into itself does nothing. Otherwise the current handle is closed before the other one is
// taken over.
ReadableFile& ReadableFile::operator=(ReadableFile&& other) noexcept {
  if (this != &other) {
    close();
    handle_ = std::exchange(other.handle_, kClosed);
    size_ = other.size_;
  }
  return *this;
}

ReadableFile::~ReadableFile() {
  close();
}

#ifdef _WIN32
std::expected<ReadableFile, std::string> ReadableFile::open(const std::filesystem::path& path) {
  // Sharing read, write and delete lets others write, rename or replace the file while it is being
  // read.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return last_error();
  // The handle is wrapped at once, so each early return below closes it through the destructor.
  ReadableFile file(handle, 0);
  // A pipe or a console opens too; only a file on a disk is read.
  if (GetFileType(handle) != FILE_TYPE_DISK) return std::unexpected(std::string(kNotARegularFile));
  LARGE_INTEGER size;
  if (!GetFileSizeEx(handle, &size)) return last_error();
  // The size is taken when the file is opened; later growth is not seen here.
  file.size_ = static_cast<std::uint64_t>(size.QuadPart);
  return file;
}

// Reads at the current position, at most a DWORD's worth per call; 0 means the end of the file.
std::expected<std::size_t, std::string> ReadableFile::read(char* into, std::size_t size) {
  const DWORD part =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  DWORD n = 0;
  if (!ReadFile(handle_, into, part, &n, nullptr)) return last_error();
  return n;
}

std::expected<std::size_t, std::string> ReadableFile::read_at(char* into, std::size_t size,
                                                              std::uint64_t offset) const {
  const DWORD part =
      static_cast<DWORD>(std::min<std::size_t>(size, std::numeric_limits<DWORD>::max()));
  OVERLAPPED at{};
  // The 64-bit offset is split across the low and high halves of OVERLAPPED.
  at.Offset = static_cast<DWORD>(offset);
  at.OffsetHigh = static_cast<DWORD>(offset >> 32);
  DWORD n = 0;
  if (!ReadFile(handle_, into, part, &n, &at)) {
    // Reading at or past the end fails with ERROR_HANDLE_EOF; it becomes 0 so that it matches
    // pread.
    if (GetLastError() == ERROR_HANDLE_EOF) return 0;
    return last_error();
  }
  return n;
}

void ReadableFile::close() {
  if (handle_ != kClosed) CloseHandle(std::exchange(handle_, kClosed));
}
#else
std::expected<ReadableFile, std::string> ReadableFile::open(const std::filesystem::path& path) {
  // Without O_NONBLOCK, opening a named pipe waits until a writer opens it.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return failure(errno);
  // The descriptor is wrapped at once, so each failure below closes it.
  ReadableFile file(fd, 0);
  struct stat status;
  if (::fstat(fd, &status) != 0) return failure(errno);
  // A folder opens for reading without error, so it is reported with EISDIR's text.
  if (S_ISDIR(status.st_mode)) return failure(EISDIR);
  // Pipes, devices, sockets and any other file that is not regular get kNotARegularFile.
  if (!S_ISREG(status.st_mode)) return std::unexpected(std::string(kNotARegularFile));
  file.size_ = static_cast<std::uint64_t>(status.st_size);
  return file;
}

// Only EINTR is retried; 0 means the end of the file.
std::expected<std::size_t, std::string> ReadableFile::read(char* into, std::size_t size) {
  for (;;) {
    const ssize_t n = ::read(handle_, into, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(errno);
  }
}

std::expected<std::size_t, std::string> ReadableFile::read_at(char* into, std::size_t size,
                                                              std::uint64_t offset) const {
  for (;;) {
    // pread leaves the file offset alone, so several threads can read at different offsets through
    // one object.
    const ssize_t n = ::pread(handle_, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) return failure(errno);
  }
}

void ReadableFile::close() {
  if (handle_ != kClosed) ::close(std::exchange(handle_, kClosed));
}
#endif

#ifdef _WIN32
namespace {

// With `replace_existing`, ReplaceFileW while the target exists, since it succeeds while readers
// hold the target with delete sharing (MoveFileExW does not); otherwise, and for a target that
// does not exist yet, MoveFileExW, writing through so that the folder's new entry is on the disk
// too. MoveFileExW refuses a folder in the target's place, which ReplaceFileW may not.
std::expected<void, std::string> move_with_retries(const std::filesystem::path& temporary,
                                                   const std::filesystem::path& target,
                                                   const std::function<int()>& before_attempt,
                                                   bool replace_existing) {
  // Keeps the last error so it can be reported once the tries run out.
  DWORD error = ERROR_SUCCESS;
  for (int attempt = 0; attempt < kReplaceAttempts; ++attempt) {
    // The first try runs at once; only later tries wait.
    if (attempt > 0) Sleep(kReplaceRetrySpacingMs);
    if (before_attempt) {
      // A nonzero answer from before_attempt stops everything with that error, and nothing is
      // moved.
      if (int e = before_attempt()) return failure(e);
    }
    // Checked on every try, because another saver may have moved the target in or out since the
    // last one.
    const bool exists =
        replace_existing && GetFileAttributesW(target.c_str()) != INVALID_FILE_ATTRIBUTES;
    const BOOL replaced =
        exists ? ReplaceFileW(target.c_str(), temporary.c_str(), nullptr,
                              REPLACEFILE_IGNORE_MERGE_ERRORS | REPLACEFILE_IGNORE_ACL_ERRORS,
                              nullptr, nullptr)
               : MoveFileExW(temporary.c_str(), target.c_str(),
                             MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (replaced) return {};
    error = GetLastError();
    // Any other error stops the loop at once.
    if (!held_by_another_handle(error)) break;
  }
  return std::unexpected(
      os_error_text(std::error_code(static_cast<int>(error), std::system_category())));
}

}  // namespace

std::expected<void, std::string> move_into_place(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target,
                                                 const std::function<int()>& before_attempt) {
  // This public move always uses ReplaceFileW when the target exists; replace_file passes false
  // instead.
  return move_with_retries(temporary, target, before_attempt, true);
}
#else
std::expected<void, std::string> move_into_place(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target,
                                                 const std::function<int()>& before_attempt) {
  if (before_attempt) {
    if (int e = before_attempt()) return failure(e);
  }
  // rename replaces an existing target in one step, so readers see either the old file or the new
  // one. It is not retried.
  if (::rename(temporary.c_str(), target.c_str()) != 0) return failure(errno);
  return {};
}
#endif

// Uses the largest unit that divides the limit exactly: 16777216 gives "16 MiB", 65536 gives "64
// KiB", 1536 gives "1536 bytes" and 0 gives "0 bytes".
std::string too_large_text(std::size_t limit) {
  constexpr std::size_t kKiB = 1024;
  constexpr std::size_t kMiB = 1024 * kKiB;
  std::string size;
  if (limit >= kMiB && limit % kMiB == 0)
    size = std::to_string(limit / kMiB) + " MiB";
  else if (limit >= kKiB && limit % kKiB == 0)
    size = std::to_string(limit / kKiB) + " KiB";
  else
    size = std::to_string(limit) + " bytes";
  return "it is larger than " + size + ", the most tovrin reads from such a file";
}

std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit, std::size_t spare) {
  auto file = ReadableFile::open(path);
  if (!file) return std::unexpected(std::move(file.error()));
  // Checked before any memory is taken, so the length a file claims never decides an allocation.
  if (file->size() > limit) return std::unexpected(too_large_text(limit));
  // Sized once for the length the file had when opened, which the bound keeps small enough to
  // hold; a file that grows since is read on, up to the bound.
  std::string bytes;
  const auto expected_size = static_cast<std::size_t>(file->size());
  bytes.reserve(expected_size + spare);
  bytes.resize(expected_size);
  std::size_t filled = 0;
  // Stops early on 0 if the file has shrunk since it was opened.
  while (filled < bytes.size()) {
    auto n = file->read(bytes.data() + filled, bytes.size() - filled);
    if (!n) return std::unexpected(std::move(n.error()));
    if (*n == 0) break;
    filled += *n;
  }
  bytes.resize(filled);
  // Only a file that filled its opening length can have grown, so reading goes on in chunks.
  if (filled == expected_size) {
    std::array<char, kReadChunkBytes> chunk;
    for (;;) {
      auto n = file->read(chunk.data(), chunk.size());
      if (!n) return std::unexpected(std::move(n.error()));
      if (*n == 0) break;
      // Written as a subtraction, so it cannot overflow; bytes.size() is at most limit here. With
      // a limit of 4096 and 4096 bytes already read, any further byte is refused.
      if (*n > limit - bytes.size()) return std::unexpected(too_large_text(limit));
      bytes.append(chunk.data(), *n);
    }
  }
  // Makes sure the spare room is still there after appends may have used it up.
  bytes.reserve(bytes.size() + spare);
  return bytes;
}

// Writes through the existing file rather than beside it, so it stays the same file; a crash
// partway can leave it cut short.
std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view bytes) {
  std::FILE* file = open_for_writing(path);
  if (file == nullptr) return failure(errno);
  // Empty bytes skip fwrite; fflush hands buffered bytes to the system.
  const bool written =
      (bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size()) &&
      std::fflush(file) == 0;
  // errno is saved before fclose can overwrite it.
  const int error = errno;
  // Closing can report a late failure too.
  if (std::fclose(file) != 0 && written) return failure(errno);
  // EIO is reported when errno holds no error.
  if (!written) return failure(error != 0 ? error : EIO);
  return {};
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes, Readers readers) {
  std::filesystem::path temporary;
#ifdef _WIN32
  (void)readers;  // the data folder's own permissions decide on Windows
  auto created = create_temporary(path, temporary);
#else
  auto created = create_temporary(path, temporary, readers);
#endif
  if (!created) return std::unexpected(std::move(created.error()));
  // write_and_close closes the handle or descriptor on every path.
  auto replaced = write_and_close(*created, bytes);
  // Makes the Rename fault fire ahead of each move attempt.
  const auto before_rename = [] { return injected_fault(ReplaceStep::Rename); };
#ifdef _WIN32
  // Passing false means MoveFileExW is used, which refuses a folder at the target.
  if (replaced) replaced = move_with_retries(temporary, path, before_rename, false);
#else
  if (replaced) replaced = move_into_place(temporary, path, before_rename);
#endif
  if (!replaced) {
    std::error_code ignored;
    // Errors from the removal are ignored, so the report names the failure that came first.
    std::filesystem::remove(temporary, ignored);
    return replaced;
  }
  // A bare file name syncs the current folder.
  const auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  // A sync failure is reported even though the new file is already in place.
  return sync_folder(folder);
}

void set_replace_fault_hook(ReplaceFaultHook hook) {
  g_replace_fault_hook.store(hook);
}

}  // namespace fileio
