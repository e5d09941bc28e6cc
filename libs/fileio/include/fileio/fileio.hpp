// Files read whole and replaced whole, and the sentence every file failure of the program reads
// as. One home for the capture engine's session files, the program's settings files, capture
// library and timeline file, and the stored sign-in; built for Linux and for Windows.
//
// Reading opens without waiting and takes regular files only: a named pipe or a device where a
// file is expected would otherwise hold the calling thread (the window's, for the settings files
// and the capture library) until some other program writes to it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <system_error>

namespace fileio {

// The system's message for a failed call and its code: "No such file or directory (os error 2)".
std::string os_error_text(const std::error_code& error);
// The same for an errno value.
std::string os_error_text(int error_number);

// What reading a path that is neither a regular file nor a folder answers.
inline constexpr std::string_view kNotARegularFile = "it is not a regular file";

// Creates or empties the file for binary writing; null, with errno set, on failure.
std::FILE* open_for_writing(const std::filesystem::path& path);

// Pushes what the system holds of the file down to the disk: 0, or the errno value.
int sync_file(std::FILE* file);

// A regular file open for reading. On Windows it is opened with every kind of sharing, delete
// included: the session writer replaces a capture's manifest while the program may be reading
// it, and Windows refuses to replace a file that anyone holds open without delete sharing.
class ReadableFile {
 public:
  // The file, or the system's text; a folder fails as the system words it, anything else that
  // is not a regular file (a pipe, a device) with kNotARegularFile. Never waits for a writer.
  static std::expected<ReadableFile, std::string> open(const std::filesystem::path& path);

  ReadableFile(ReadableFile&& other) noexcept;
  ReadableFile& operator=(ReadableFile&& other) noexcept;
  ReadableFile(const ReadableFile&) = delete;
  ReadableFile& operator=(const ReadableFile&) = delete;
  ~ReadableFile();

  // Up to `size` bytes into `into`; 0 at the end of the file.
  std::expected<std::size_t, std::string> read(char* into, std::size_t size);
  // Up to `size` bytes from `offset` on into `into`; 0 at or past the end. Several threads may
  // read one file this way at once. Where read() goes on from is left as it was on POSIX, and
  // moves past what was read on Windows: a file is read one way or the other.
  std::expected<std::size_t, std::string> read_at(char* into, std::size_t size,
                                                  std::uint64_t offset) const;
  // The file's length when it was opened.
  std::uint64_t size() const { return size_; }

 private:
#ifdef _WIN32
  using Handle = void*;
  static constexpr Handle kClosed = nullptr;
#else
  using Handle = int;
  static constexpr Handle kClosed = -1;
#endif
  ReadableFile(Handle handle, std::uint64_t size) : handle_(handle), size_(size) {}
  void close();

  Handle handle_ = kClosed;
  std::uint64_t size_ = 0;
};

// The file's bytes (through ReadableFile), or its text. A file of more than `limit` bytes, as
// it states its length when opened or as it is read, is not read: its length could otherwise
// ask for any amount of memory (a sparse file claims a terabyte on no disk at all). Each kind of
// file the program reads has a bound suited to it. `spare` more bytes of capacity are reserved
// past the end, for parsers that read a padding after the text.
std::expected<std::string, std::string> read_whole_file(const std::filesystem::path& path,
                                                        std::size_t limit, std::size_t spare = 0);

// What reading a file longer than `limit` bytes answers: "it is larger than 1 MiB, the most
// tovrin reads from such a file".
std::string too_large_text(std::size_t limit);

// Creates or empties the file and writes `bytes`, flushed; a failure part way leaves what was
// written. For files the user names (an export), which are not replaced through a temporary.
std::expected<void, std::string> write_file_in_place(const std::filesystem::path& path,
                                                     std::string_view bytes);

// Puts `temporary` in the place of `target`, which need not exist yet. On Windows a replacement
// that another program's open handle blocks (a reader, an indexer, a virus scanner, most of them
// only for a moment) is tried again a few times, for at most about half a second; readers that
// open with delete sharing, as ReadableFile does, never block it. `before_attempt`, when given,
// is asked before each attempt: a non-zero answer is the errno the move then fails with (a test
// seam).
std::expected<void, std::string> move_into_place(const std::filesystem::path& temporary,
                                                 const std::filesystem::path& target,
                                                 const std::function<int()>& before_attempt = {});

// Who may read a replaced file besides its owner.
enum class Readers { AsTheSystemDefaults, OwnerOnly };

// Replaces the file whole, so that a crash or a failed write never leaves half a file: the
// bytes go to a temporary file of a unique name in the same folder (so two programs saving at
// once never share one), which is synced to the disk and renamed over the old file; then the
// folder itself is synced, so the new name survives a crash too. Every failure removes the
// temporary file and answers the system's text; the folder must exist.
std::expected<void, std::string> replace_file(const std::filesystem::path& path,
                                              std::string_view bytes,
                                              Readers readers = Readers::AsTheSystemDefaults);

// Test seam: every step of replace_file asks it first; a non-zero answer is the errno the step
// then fails with. Empty in the product.
enum class ReplaceStep { CreateTemporary, Write, Sync, Rename, SyncFolder };
using ReplaceFaultHook = int (*)(ReplaceStep step);
void set_replace_fault_hook(ReplaceFaultHook hook);

}  // namespace fileio
