// Whole-file reads and writes for the settings files, the capture folders and the timeline file.
#pragma once

#include <cstdio>
#include <expected>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace sessions {

struct FileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using File = std::unique_ptr<std::FILE, FileCloser>;

// The system's message for a failed call, as every file failure of the program reads:
// "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);
std::string os_error_text(int error_number);

// Opens the file to read it. On Windows with every kind of sharing, delete included: the
// session writer replaces a capture's manifest while the program may be reading it, and
// Windows refuses to replace a file that anyone holds open without delete sharing.
std::expected<File, std::string> open_for_reading(const std::filesystem::path& path);

// The file's bytes (read through open_for_reading), or the system's error text.
std::expected<std::string, std::string> read_file_bytes(const std::filesystem::path& path);

// Creates or empties the file and writes `text`, flushed; a failure part way leaves what was
// written.
std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view text);

// Replaces the file whole: `text` goes to a temporary file beside it, which is flushed to the
// disk and renamed over the old one, so a crash or a failed write never leaves half a file.
// The temporary file is removed on failure.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view text);

}  // namespace sessions
