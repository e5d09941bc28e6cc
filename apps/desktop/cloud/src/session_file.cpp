/*
 * Reads and writes the stored-session file through the program's file helpers. A read is capped at
 * kStoredSessionFileLimit and gives none on failure; a write creates the folder and replaces the
 * file, readable by its owner only.
 */
#include "session_file.hpp"

#include <system_error>

#include "fileio/fileio.hpp"

namespace cloud::detail {

std::optional<std::string> read_whole_file(const std::filesystem::path& file) {
  auto bytes = fileio::read_whole_file(file, kStoredSessionFileLimit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

bool replace_private_file(const std::filesystem::path& file, std::string_view bytes) {
  std::error_code ignored;
  std::filesystem::create_directories(file.parent_path(), ignored);
  return fileio::replace_file(file, bytes, fileio::Readers::OwnerOnly).has_value();
}

}  // namespace cloud::detail
