/*
 * Checks, in the page's process, that a received memory file can be read as an answer's text,
 * seals such a file on the sending side, and tells whether a frame is the shell's own page. The
 * sender seals after unmapping; region_refusal then demands those seals and an exact size.
 */
#include "answer_delivery.hpp"

#include <fcntl.h>
#include <sys/stat.h>

namespace shell::delivery {

namespace {

constexpr int kSeals = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;

}  // namespace

std::optional<std::string> region_refusal(int fd, std::uint64_t length) {
  const int seals = fcntl(fd, F_GET_SEALS);
  if (seals < 0) return std::string("the descriptor is not a memory file");
  if ((seals & kSeals) != kSeals) return std::string("the memory file is not sealed");
  struct stat status {};
  if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
    return std::string("the memory file cannot be examined");
  }
  // The UINT64_MAX test comes first because length + 1 would wrap to 0; otherwise a 10-byte text
  // needs an 11-byte file.
  if (length == UINT64_MAX || static_cast<std::uint64_t>(status.st_size) != length + 1) {
    return std::string("the memory file's size does not match the answer's length");
  }
  return std::nullopt;
}

bool seal_region(int fd) {
  return fcntl(fd, F_ADD_SEALS, kSeals | F_SEAL_SEAL) == 0;
}

bool page_admitted(std::string_view frame_uri, std::string_view page_prefix) {
  return !page_prefix.empty() && frame_uri.starts_with(page_prefix);
}

}  // namespace shell::delivery
