#include "text_files.hpp"

#include <cerrno>
#include <cstdio>
#include <memory>

#include <unistd.h>

namespace sessions {
namespace {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

std::unexpected<std::string> failure(int error_number) {
  return std::unexpected(os_error_text(error_number));
}

// Writes, flushes and, when `to_disk`, syncs; then closes, which can report a late failure too.
std::expected<void, std::string> write_and_close(File file, std::string_view text, bool to_disk) {
  if (!text.empty() && std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
    return failure(errno);
  if (std::fflush(file.get()) != 0) return failure(errno);
  if (to_disk && ::fsync(::fileno(file.get())) != 0) return failure(errno);
  if (std::fclose(file.release()) != 0) return failure(errno);
  return {};
}

}  // namespace

std::string os_error_text(const std::error_code& error) {
  return error.message() + " (os error " + std::to_string(error.value()) + ")";
}

std::string os_error_text(int error_number) {
  return os_error_text(std::error_code(error_number, std::generic_category()));
}

std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path) {
  File file(std::fopen(path.c_str(), "rb"));
  if (!file) return failure(errno);
  std::string bytes;
  std::error_code ignored;
  if (const auto size = std::filesystem::file_size(path, ignored); !ignored) bytes.reserve(size);
  char chunk[65'536];
  for (;;) {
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
  File file(std::fopen(path.c_str(), "wb"));
  if (!file) return failure(errno);
  return write_and_close(std::move(file), text, false);
}

std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text) {
  // One program instance writes its settings, so a fixed name beside the target is enough; a
  // leftover from a crash is simply emptied by the next write.
  std::filesystem::path temporary = path;
  temporary += ".tmp";
  auto written = [&]() -> std::expected<void, std::string> {
    File file(std::fopen(temporary.c_str(), "wb"));
    if (!file) return failure(errno);
    if (auto r = write_and_close(std::move(file), text, true); !r) return r;
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) return std::unexpected(os_error_text(ec));
    return {};
  }();
  if (!written) {
    std::error_code ignored;
    std::filesystem::remove(temporary, ignored);
  }
  return written;
}

}  // namespace sessions
