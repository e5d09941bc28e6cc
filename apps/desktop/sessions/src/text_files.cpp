/*
 * Reads and writes whole files through C stdio, and turns every failure into the system's message
 * text. Reading opens the file and reserves the reported size. On Windows it opens through a
 * handle with full sharing, which becomes a descriptor and then a FILE. It then reads 64 KiB
 * chunks until a short read. Writing either truncates the file in place, or writes a temporary
 * file beside the target, syncs it to disk and renames it over the target, removing the temporary
 * file on failure. Both writers end in write_and_close, which checks each of write, flush,
 * optional sync and close in turn.
 */
#include "text_files.hpp"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <memory>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace sessions {
namespace {

// Wraps an errno value as the error text, so callers take errno right after the failing call,
// before anything else can change it.
std::unexpected<std::string> failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

#ifdef _WIN32
// The wide path keeps non-ASCII names intact. "wb" creates the file or truncates it to zero
// length, and an empty File means failure.
File open_for_writing(const std::filesystem::path& path) {
  return File(_wfopen(path.c_str(), L"wb"));
}

// _commit plays the part of fsync here: both answer 0 on success and -1 with errno set otherwise.
int sync_to_disk(std::FILE* file) {
  return _commit(_fileno(file));
}
#else
// "wb" creates the file or truncates it to zero length; an empty File means fopen failed and set
// errno.
File open_for_writing(const std::filesystem::path& path) {
  return File(std::fopen(path.c_str(), "wb"));
}

int sync_to_disk(std::FILE* file) {
  return ::fsync(::fileno(file));
}
#endif

// Writes, flushes and, when `to_disk`, syncs; then closes, which can report a late failure too.
std::expected<void, std::string> write_and_close(File file, std::string_view text, bool to_disk) {
  // Empty text skips fwrite, yet still goes through the same flush, sync and close. A short count
  // from fwrite counts as failure.
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
    return failure(errno);
  if (std::fflush(file.get()) != 0) return failure(errno);
  // Only replace_file passes to_disk; the in-place writer stops at the flush to the system.
  if (to_disk && sync_to_disk(file.get()) != 0) return failure(errno);
  // release hands the FILE to fclose so the deleter does not close it a second time. fclose is
  // checked because buffered data can still fail to go out here. On the earlier returns the File's
  // deleter closes it and its result is dropped.
  if (std::fclose(file.release()) != 0) return failure(errno);
  return {};
}

}  // namespace

#ifdef _WIN32
std::expected<File, std::string> open_for_reading(const std::filesystem::path& path) {
  // OPEN_EXISTING fails rather than creating a missing file. The Windows code from GetLastError
  // goes through system_category, not through the errno path.
  const HANDLE handle = CreateFileW(path.c_str(), GENERIC_READ,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    return std::unexpected(
        os_error_text(std::error_code(static_cast<int>(GetLastError()), std::system_category())));
  }
  // _open_osfhandle takes over the handle only on success, so on failure the handle is still this
  // code's to close.
  const int descriptor = _open_osfhandle(reinterpret_cast<std::intptr_t>(handle), _O_RDONLY);
  if (descriptor == -1) {
    const int error = errno;
    CloseHandle(handle);
    return failure(error);
  }
  // Likewise the descriptor stays owned here until _fdopen succeeds, so a failure closes it with
  // _close.
  File file(_fdopen(descriptor, "rb"));
  if (!file) {
    const int error = errno;
    _close(descriptor);
    return failure(error);
  }
  return file;
}
#else
std::expected<File, std::string> open_for_reading(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure(errno);
  return file;
}
#endif

// The numeric value follows the category's message, so code 20 in the generic category reads "Not
// a directory (os error 20)".
std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

// errno values belong to the generic category, so they take its messages.
std::string os_error_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  auto opened = open_for_reading(path);
  if (!opened) return std::unexpected(opened.error());
  File file = std::move(*opened);
  std::string bytes;
  std::error_code ignored;
  // The size is only a hint for reserve; if file_size fails, the loop below still grows the string
  // as needed.
  if (const auto size = std::filesystem::file_size(path, ignored); !ignored) bytes.reserve(size);
  char chunk[65'536];
  for (;;) {
    // A 70,000-byte file reads 65,536 bytes, then 4,464, and stops at that short read. The same
    // stop happens on an error, which ferror below tells apart from the end of the file.
    const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
    bytes.append(chunk, n);
    if (n < sizeof chunk) break;
  }
  // A folder opens for reading on Linux and fails at the first read.
  if (std::ferror(file.get())) return failure(errno != 0 ? errno : EIO);
  return bytes;
}

std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view text) {
  // No sync to disk here, so the bytes are only handed to the system when this returns.
  File file = open_for_writing(path);
  if (!file) return failure(errno);
  return write_and_close(std::move(file), text, false);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text) {
  // One program instance writes its settings, so a fixed name beside the target is enough; a
  // leftover from a crash is simply emptied by the next write.
  std::filesystem::path temporary = path;
  // += extends the file name itself rather than adding a path element, so "settings.json" becomes
  // "settings.json.tmp".
  temporary += ".tmp";
  // The lambda is invoked at once so that every failure path, rename included, reaches the one
  // cleanup below.
  auto written = [&]() -> std::expected<void, std::string> {
    File file = open_for_writing(temporary);
    if (!file) return failure(errno);
    // to_disk is true, so the bytes are synced before the rename makes them the target's contents.
    if (auto r = write_and_close(std::move(file), text, true); !r) return r;
    std::error_code ec;
    // std::filesystem::rename replaces an existing target.
    std::filesystem::rename(temporary, path, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
  }();
  // Removing the temporary file after any failure ignores its own error, so the error answered
  // stays the first one.
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

}  // namespace sessions
