// CryptProtectData and CryptUnprotectData: libsodium's XChaCha20-Poly1305 under the user's key.
#include "win32/data_protection.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <stdio.h>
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
#include "unique_fd.hpp"
#include "win32/errors.hpp"

namespace {

namespace fs = std::filesystem;
using win32::detail::UniqueFd;

constexpr std::size_t kKeyBytes = crypto_aead_xchacha20poly1305_ietf_KEYBYTES;
constexpr std::size_t kNonceBytes = crypto_aead_xchacha20poly1305_ietf_NPUBBYTES;
constexpr std::size_t kTagBytes = crypto_aead_xchacha20poly1305_ietf_ABYTES;
constexpr const char* kKeyFolder = "tovrin";
constexpr const char* kKeyFileName = "protect.key";
// Only the user may read or replace the key, as only the user may open what it sealed.
constexpr mode_t kKeyFileMode = 0600;
constexpr mode_t kKeyFolderMode = 0700;
// A key file with any of these bits set is not the user's alone.
constexpr mode_t kOthersBits = 0077;
// The random part of a new key's temporary name.
constexpr std::size_t kTemporaryNameBytes = 8;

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

// What was found under the key's name.
enum class KeyFile {
  kRead,     // a private key of the user's own, now in `key`
  kMissing,  // nothing
  kLoose,    // a link, not a regular file, another user's, or readable or writable by others
  kDamaged,  // a private file, but not of a key's length: it never sealed anything
  kFailed,   // unreadable; the last error is set
};

// A key whose file others may read, or may have put there, seals nothing: it is never read, so
// nothing is sealed under a key someone else may hold. The file is opened without following a
// link and without waiting on a pipe, and checked on the open descriptor.
KeyFile read_key(int folder, Key& key) {
  const UniqueFd fd(
      ::openat(folder, kKeyFileName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!fd) {
    if (errno == ENOENT) return KeyFile::kMissing;
    // A link (ELOOP) or a socket (ENXIO).
    if (errno == ELOOP || errno == ENXIO) return KeyFile::kLoose;
    SetLastError(error_for_errno(errno));
    return KeyFile::kFailed;
  }
  struct stat file {};
  if (::fstat(fd.get(), &file) != 0) {
    SetLastError(error_for_errno(errno));
    return KeyFile::kFailed;
  }
  if (!S_ISREG(file.st_mode) || file.st_uid != ::geteuid() || (file.st_mode & kOthersBits) != 0) {
    return KeyFile::kLoose;
  }
  std::size_t got = 0;
  unsigned char extra = 0;
  ssize_t n = 0;
  while (got < key.bytes.size() &&
         (n = ::read(fd.get(), key.bytes.data() + got, key.bytes.size() - got)) > 0) {
    got += static_cast<std::size_t>(n);
  }
  const bool longer = got == key.bytes.size() && ::read(fd.get(), &extra, 1) > 0;
  if (n < 0) {
    SetLastError(error_for_errno(errno));
    return KeyFile::kFailed;
  }
  if (got != key.bytes.size() || longer) return KeyFile::kDamaged;
  return KeyFile::kRead;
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

// Makes a new random key file. The key goes to a private temporary file of a fresh name first,
// made with O_EXCL so that nothing already there (a link above all) is written through. A new
// key is then linked under the key's name, which fails when the name exists, so two processes
// never end up with different keys; a replacement is renamed over the loose file, which
// replaces the name itself and never what a link points to.
bool make_key(int folder, bool replace) {
  std::array<unsigned char, kTemporaryNameBytes> random{};
  randombytes_buf(random.data(), random.size());
  std::array<char, kTemporaryNameBytes * 2 + 1> hex{};
  sodium_bin2hex(hex.data(), hex.size(), random.data(), random.size());
  const std::string temporary = std::string(kKeyFileName) + "." + hex.data();

  UniqueFd fd(::openat(folder, temporary.c_str(),
                       O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, kKeyFileMode));
  if (!fd) {
    SetLastError(error_for_errno(errno));
    return false;
  }
  Key key;
  randombytes_buf(key.bytes.data(), key.bytes.size());
  bool ok = ::fchmod(fd.get(), kKeyFileMode) == 0 &&
            write_all(fd.get(), key.bytes.data(), key.bytes.size()) && ::fsync(fd.get()) == 0;
  int error = ok ? 0 : errno;
  fd.reset();
  bool placed = false;
  if (ok && replace) {
    placed = ::renameat(folder, temporary.c_str(), folder, kKeyFileName) == 0;
    if (!placed) {
      ok = false;
      error = errno;
    }
  } else if (ok && ::linkat(folder, temporary.c_str(), folder, kKeyFileName, 0) != 0 &&
             errno != EEXIST) {
    ok = false;
    error = errno;
  }
  if (!placed) ::unlinkat(folder, temporary.c_str(), 0);
  // The new name lasts through a crash only once the folder is written.
  if (ok) ::fsync(folder);
  if (!ok) SetLastError(error_for_errno(error));
  return ok;
}

// The key folder, open, made first when `create` allows and kept to the user alone: the folder
// of a key that others may list is closed to them before the key is used.
UniqueFd open_key_folder(const fs::path& path, bool create) {
  UniqueFd folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!folder && errno == ENOENT && create) {
    std::error_code ignored;
    fs::create_directories(path, ignored);
    folder = UniqueFd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  }
  if (!folder) {
    // Without a folder there is no key, which unprotecting reports as data it cannot open.
    SetLastError(errno == ENOENT ? ERROR_INVALID_DATA : error_for_errno(errno));
    return folder;
  }
  struct stat status {};
  if (::fstat(folder.get(), &status) != 0 ||
      ((status.st_mode & 07777) != kKeyFolderMode && ::fchmod(folder.get(), kKeyFolderMode) != 0)) {
    SetLastError(error_for_errno(errno));
    folder.reset();
  }
  return folder;
}

// The user's key, made first when `create` allows and there is none. A loose key is replaced
// by a new one whichever call finds it, so it is never used again; what it sealed stays closed.
// A damaged key is replaced the same way: kept, it would refuse every sign-in to be stored until
// the user found and deleted it.
bool user_key(bool create, Key& key) {
  static std::mutex making;
  const auto path = key_folder();
  if (!path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  std::lock_guard lock(making);
  const UniqueFd folder = open_key_folder(*path, create);
  if (!folder) return false;
  const KeyFile found = read_key(folder.get(), key);
  if (found == KeyFile::kRead) return true;
  if (found == KeyFile::kFailed) return false;
  if (found == KeyFile::kMissing && !create) {
    SetLastError(ERROR_INVALID_DATA);
    return false;
  }
  if (!make_key(folder.get(), found != KeyFile::kMissing)) return false;
  const KeyFile made = read_key(folder.get(), key);
  // Not a sound key again: changed by someone else since it was made.
  if (made != KeyFile::kRead && made != KeyFile::kFailed) SetLastError(ERROR_ACCESS_DENIED);
  return made == KeyFile::kRead;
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
