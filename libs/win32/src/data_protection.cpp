// CryptProtectData and CryptUnprotectData: libsodium's XChaCha20-Poly1305 under the user's key.
#include "win32/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>

#include "failure_injection.hpp"
#include "local_memory.hpp"
#include "win32/errors.hpp"

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char* kKeyFolder = "tovrin";
constexpr const char* kKeyFileName = "protect.key";
// Only the user may read or replace the key, as only the user may open what it sealed.
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kKeyFolderMode = 0700;

// Wiped when it goes, so the key does not linger in freed memory.
struct Key {
  std::array<unsigned char, kKeyBytes> bytes{};
  ~Key() { sodium_memzero(bytes.data(), bytes.size()); }
};

DWORD error_for_errno(int error) {
  switch (error) {
    case EACCES:
    case EPERM:
    case EROFS:
      return ERROR_ACCESS_DENIED;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_PATH_NOT_FOUND;
  }
}

std::optional<fs::path> key_folder() {
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config != nullptr && fs::path(config).is_absolute()) return fs::path(config) / kKeyFolder;
  const char* home = std::getenv("HOME");
  if (home != nullptr && fs::path(home).is_absolute()) {
    return fs::path(home) / ".config" / kKeyFolder;
  }
  return std::nullopt;
}

// Reads the key; false with the last error set. A missing file is ERROR_FILE_NOT_FOUND.
bool read_key(const fs::path& file, Key& key) {
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : error_for_errno(errno));
    return false;
  }
  std::size_t got = 0;
  unsigned char extra = 0;
  ssize_t n = 0;
  while (got < key.bytes.size() &&
         (n = ::read(fd, key.bytes.data() + got, key.bytes.size() - got)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  const bool longer = got == key.bytes.size() && ::read(fd, &extra, 1) > 0;
  const int read_error = n < 0 ? errno : 0;
  ::close(fd);
  if (read_error != 0) {
    SetLastError(error_for_errno(read_error));
    return false;
  }
  if (got != key.bytes.size() || longer) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return true;
}

bool write_all(int fd, const unsigned char* data, std::size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

// Makes a new random key file unless one appeared meanwhile: the key goes to a private
// temporary file that is then linked under the key's name, which fails when the name exists,
// so two processes never end up with different keys.
bool make_key(const fs::path& folder, const fs::path& file) {
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  ::chmod(folder.c_str(), kKeyFolderMode);
  std::string pattern = (folder / (std::string(kKeyFileName) + ".XXXXXX")).string();
  const int fd = ::mkstemp(pattern.data());
  if (fd < 0) {
    SetLastError(error_for_errno(errno));
    return false;
  }
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  bool ok = ::fchmod(fd, kKeyFileMode) == 0 && write_all(fd, key.bytes.data(), key.bytes.size()) &&
            ::fsync(fd) == 0;
  int error = ok ? 0 : errno;
  ::close(fd);
  if (ok && ::link(pattern.c_str(), file.c_str()) != 0 && errno != EEXIST) {
    ok = false;
    error = errno;
  }
  ::unlink(pattern.c_str());
  if (!ok) SetLastError(error_for_errno(error));
  return ok;
}

// The user's key, made first when `create` allows and there is none.
bool user_key(bool create, Key& key) {
  static std::mutex making;
  const auto folder = key_folder();
  if (!folder) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  const fs::path file = *folder / kKeyFileName;
  std::lock_guard lock(making);
  if (read_key(file, key)) return true;
  if (GetLastError() != ERROR_FILE_NOT_FOUND) return false;
  if (!create) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  return make_key(*folder, file) && read_key(file, key);
}

bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The checks both calls share; false with the last error set.
bool acceptable(const DATA_BLOB* in, const void* description, const DATA_BLOB* entropy,
                PVOID reserved, const CRYPTPROTECT_PROMPTSTRUCT* prompt, DWORD flags,
                const DATA_BLOB* out) {
  if (in == nullptr || out == nullptr || reserved != nullptr ||
      (in->cbData > 0 && in->pbData == nullptr) ||
      (entropy != nullptr && entropy->cbData > 0 && entropy->pbData == nullptr)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  if (description != nullptr || prompt != nullptr || (flags & ~CRYPTPROTECT_UI_FORBIDDEN) != 0) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  if (!sodium_ready()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return false;
  }
  return true;
}

struct AssociatedData {
  const unsigned char* data = nullptr;
  unsigned long long size = 0;
};

AssociatedData entropy_of(const DATA_BLOB* entropy) {
  if (entropy == nullptr || entropy->cbData == 0) return {};
  return {entropy->pbData, entropy->cbData};
}

}  // namespace

BOOL CryptProtectData(DATA_BLOB* pDataIn, LPCWSTR szDataDescr, DATA_BLOB* pOptionalEntropy,
                      PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                      DATA_BLOB* pDataOut) {
  if (win32::detail::injected_failure("CryptProtectData")) return FALSE;
  if (!acceptable(pDataIn, szDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags,
                  pDataOut)) {
    return FALSE;
  }
  const std::size_t sealed_size = kNonceBytes + std::size_t{pDataIn->cbData} + kTagBytes;
  if (sealed_size > DWORD(-1)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Key key;
  if (!user_key(true, key)) return FALSE;
  BYTE* out = win32::detail::local_alloc(sealed_size);
  if (out == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  randombytes_buf(out, kNonceBytes);
  const AssociatedData ad = entropy_of(pOptionalEntropy);
  unsigned long long written = 0;
  crypto_aead_xchacha20poly1305_ietf_encrypt(out + kNonceBytes, &written, pDataIn->pbData,
                                             pDataIn->cbData, ad.data, ad.size, nullptr, out,
                                             key.bytes.data());
  pDataOut->cbData = static_cast<DWORD>(kNonceBytes + written);
  pDataOut->pbData = out;
  return TRUE;
}

BOOL CryptUnprotectData(DATA_BLOB* pDataIn, LPWSTR* ppszDataDescr, DATA_BLOB* pOptionalEntropy,
                        PVOID pvReserved, CRYPTPROTECT_PROMPTSTRUCT* pPromptStruct, DWORD dwFlags,
                        DATA_BLOB* pDataOut) {
  if (win32::detail::injected_failure("CryptUnprotectData")) return FALSE;
  if (!acceptable(pDataIn, ppszDataDescr, pOptionalEntropy, pvReserved, pPromptStruct, dwFlags,
                  pDataOut)) {
    return FALSE;
  }
  if (pDataIn->cbData < kNonceBytes + kTagBytes) {
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  Key key;
  if (!user_key(false, key)) return FALSE;
  const std::size_t plain_size = pDataIn->cbData - kNonceBytes - kTagBytes;
  BYTE* out = win32::detail::local_alloc(plain_size);
  if (out == nullptr) {
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return FALSE;
  }
  const AssociatedData ad = entropy_of(pOptionalEntropy);
  unsigned long long written = 0;
  if (crypto_aead_xchacha20poly1305_ietf_decrypt(
          out, &written, nullptr, pDataIn->pbData + kNonceBytes, pDataIn->cbData - kNonceBytes,
          ad.data, ad.size, pDataIn->pbData, key.bytes.data()) != 0) {
    LocalFree(out);
    SetLastError(ERROR_INVALID_DATA);
    return FALSE;
  }
  pDataOut->cbData = static_cast<DWORD>(written);
  pDataOut->pbData = out;
  return TRUE;
}
