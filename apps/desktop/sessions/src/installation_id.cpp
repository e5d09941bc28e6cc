/*
 * Gives the installation a lasting random identifier. installation_id creates the data directory,
 * then reuses the trimmed text of the id file if it is readable and valid UTF-8. Otherwise it
 * records a fresh version-4 UUID from new_uuid_v4, whose bytes come from the platform's
 * cryptographic generator. If that generator fails, the process aborts instead of returning.
 */
#include "sessions/installation_id.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <span>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
// windows.h first: the cryptography header relies on its types.
#include <bcrypt.h>
#else
#include <sodium.h>
#endif

#include "fileio/fileio.hpp"
#include "sessions/file_bounds.hpp"
#include "unicode_text.hpp"

namespace sessions {

namespace {

// Fills `bytes` from the system's cryptographic generator. Without an entropy source no
// identifier could be trusted to be unique, so there is no answer at all.
void random_bytes(std::span<std::uint8_t> bytes) {
#ifdef _WIN32
  if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, bytes.data(), static_cast<ULONG>(bytes.size()),
                                      BCRYPT_USE_SYSTEM_PREFERRED_RNG)))
    std::abort();
#else
  if (sodium_init() < 0) std::abort();
  randombytes_buf(bytes.data(), bytes.size());
#endif
}

}  // namespace

std::string new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes;
  random_bytes(bytes);
  // Keeps the low nibble and sets the high nibble to 4, so 0xAB becomes 0x4B.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  // Forces the top two bits to 10, so the byte always lies in 0x80..0xBF.
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping: 32 hex digits plus 4 dashes
    // make the 36 characters reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[bytes[i] >> 4]);
    out.push_back(kHex[bytes[i] & 0x0F]);
  }
  return out;
}

std::expected<std::string, std::string> installation_id(
    const std::expected<std::filesystem::path, std::string>& data_dir) {
  if (!data_dir) return std::unexpected("No application data directory: " + data_dir.error());
  std::error_code ec;
  std::filesystem::create_directories(*data_dir, ec);
  if (ec) return std::unexpected("Cannot create app data: " + fileio::os_error_text(ec));

  const auto file = *data_dir / kInstallationIdFileName;
  // A file that is missing, over the limit, not UTF-8 or only white space falls through to a new
  // id; stored text is not checked to be a UUID.
  if (const auto bytes = fileio::read_whole_file(file, kSettingsFileLimit);
      bytes && is_valid_utf8(*bytes)) {
    const auto stored = trim_unicode_white_space(*bytes);
    if (!stored.empty()) return std::string(stored);
  }
  std::string id = new_uuid_v4();
  // The id is returned only once recorded, so a failed write yields an error rather than an id the
  // next call would not find.
  if (auto r = fileio::replace_file(file, id); !r)
    return std::unexpected("Cannot record installation: " + r.error());
  return id;
}

}  // namespace sessions
