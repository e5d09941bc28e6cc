#include "sessions/installation_id.hpp"

#include <array>
#include <cstdint>
#include <cstdlib>

#include <sodium.h>

#include "text_files.hpp"
#include "unicode_text.hpp"

namespace sessions {

std::string new_uuid_v4() {
  // Without an entropy source libsodium cannot answer at all; nor could any identifier be
  // trusted to be unique.
  if (sodium_init() < 0) std::abort();
  std::array<std::uint8_t, 16> bytes;
  randombytes_buf(bytes.data(), bytes.size());
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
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
  if (ec) return std::unexpected("Cannot create app data: " + os_error_text(ec));

  const auto file = *data_dir / kInstallationIdFileName;
  if (const auto bytes = read_file_bytes(file); bytes && is_valid_utf8(*bytes)) {
    const auto stored = trim_unicode_white_space(*bytes);
    if (!stored.empty()) return std::string(stored);
  }
  std::string id = new_uuid_v4();
  if (auto r = replace_file(file, id); !r)
    return std::unexpected("Cannot record installation: " + r.error());
  return id;
}

}  // namespace sessions
