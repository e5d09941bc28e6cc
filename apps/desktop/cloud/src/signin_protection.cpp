// The stored sign-in's protection: Windows data protection for the current user (the platform
// layer's on Linux).
#include <string>

#include "cloud/stored_session.hpp"
#include "tovrin_windows.h"

namespace cloud {
namespace {

// Bound to every protected sign-in; files protected under another label cannot be read.
constexpr std::string_view kEntropyLabel = "tovrin.sign-in.v1";
static_assert(kEntropyLabel.size() == 17);

DATA_BLOB blob_of(std::string_view bytes) {
  return DATA_BLOB{static_cast<DWORD>(bytes.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()))};
}

// Our own copy; the system's buffer is wiped and released.
std::string take(DATA_BLOB& out) {
  std::string copy(reinterpret_cast<const char*>(out.pbData), out.cbData);
  SecureZeroMemory(out.pbData, out.cbData);
  LocalFree(out.pbData);
  out = DATA_BLOB{};
  return copy;
}

}  // namespace

std::expected<std::string, std::string> protect_signin(std::string_view bytes) {
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB entropy = blob_of(kEntropyLabel);
  DATA_BLOB out{};
  if (!CryptProtectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                        &out)) {
    return std::unexpected(std::string(kProtectionRefused));
  }
  return take(out);
}

std::optional<std::string> unprotect_signin(std::string_view bytes) {
  DATA_BLOB in = blob_of(bytes);
  DATA_BLOB entropy = blob_of(kEntropyLabel);
  DATA_BLOB out{};
  if (!CryptUnprotectData(&in, nullptr, &entropy, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                          &out)) {
    return std::nullopt;
  }
  return take(out);
}

}  // namespace cloud
