// CryptProtectData and CryptUnprotectData under a key folder of the test's own.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<BYTE>;

const std::string kEntropy = "0123456789abcdefg";
// The owner of a key made someone else's (nobody).
constexpr uid_t kOtherUser = 65534;

// A fresh XDG_CONFIG_HOME for each test, so the key is the test's own.
class DataProtection : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "tovrin-protect-XXXXXX").string();
    root_ = ::mkdtemp(pattern.data());
    ::setenv("XDG_CONFIG_HOME", root_.c_str(), 1);
  }
  void TearDown() override {
    ::unsetenv("XDG_CONFIG_HOME");
    fs::remove_all(root_);
  }

  fs::path key_file() const { return root_ / "tovrin" / "protect.key"; }

  static std::string read_bytes(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  // Copies the layer's buffer, wipes and releases it as its users must.
  static Bytes take(DATA_BLOB& blob) {
    Bytes copy(blob.pbData, blob.pbData + blob.cbData);
    SecureZeroMemory(blob.pbData, blob.cbData);
    EXPECT_EQ(LocalFree(blob.pbData), nullptr);
    return copy;
  }

  static std::optional<Bytes> protect(const std::string& text, const std::string& entropy) {
    DATA_BLOB in{static_cast<DWORD>(text.size()),
                 reinterpret_cast<BYTE*>(const_cast<char*>(text.data()))};
    DATA_BLOB salt{static_cast<DWORD>(entropy.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    if (!CryptProtectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &out)) {
      return std::nullopt;
    }
    return take(out);
  }

  static std::optional<std::string> unprotect(Bytes sealed, const std::string& entropy) {
    DATA_BLOB in{static_cast<DWORD>(sealed.size()), sealed.data()};
    DATA_BLOB salt{static_cast<DWORD>(entropy.size()),
                   reinterpret_cast<BYTE*>(const_cast<char*>(entropy.data()))};
    DATA_BLOB out{};
    if (!CryptUnprotectData(&in, nullptr, &salt, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN,
                            &out)) {
      return std::nullopt;
    }
    const Bytes plain = take(out);
    return std::string(plain.begin(), plain.end());
  }

  fs::path root_;
};

TEST_F(DataProtection, RoundTripsUnderTheSameEntropyAndMakesAPrivateKey) {
  const auto before = win32::testing::local_memory();
  const std::string secret = R"({"refreshToken":"r-1","email":null,"userId":null})";
  const auto sealed = protect(secret, kEntropy);
  ASSERT_TRUE(sealed);
  EXPECT_EQ(sealed->size(), secret.size() + 24 + 16);
  EXPECT_EQ(std::string(sealed->begin(), sealed->end()).find("r-1"), std::string::npos);
  EXPECT_EQ(unprotect(*sealed, kEntropy), secret);
  // Two seals of the same text differ (a fresh nonce each time).
  EXPECT_NE(protect(secret, kEntropy), sealed);

  struct stat key {};
  ASSERT_EQ(::stat(key_file().c_str(), &key), 0);
  EXPECT_EQ(key.st_mode & 0777, 0600u);
  EXPECT_EQ(key.st_size, 32);
  struct stat folder {};
  ASSERT_EQ(::stat(key_file().parent_path().c_str(), &folder), 0);
  EXPECT_EQ(folder.st_mode & 0777, 0700u);

  // Every buffer handed out was wiped and released.
  const auto after = win32::testing::local_memory();
  EXPECT_EQ(after.live, before.live);
  EXPECT_EQ(after.released_unzeroed, before.released_unzeroed);
}

TEST_F(DataProtection, EmptyDataAndNoEntropyRoundTrip) {
  const auto sealed = protect("", "");
  ASSERT_TRUE(sealed);
  EXPECT_EQ(unprotect(*sealed, ""), "");
  EXPECT_FALSE(unprotect(*sealed, kEntropy));
}

TEST_F(DataProtection, ChangedOrForeignBlobsAreInvalidData) {
  const auto sealed = protect("the sign-in", kEntropy);
  ASSERT_TRUE(sealed);
  struct Case {
    const char* name;
    Bytes blob;
    std::string entropy;
  };
  std::vector<Case> cases;
  cases.push_back({"wrong entropy", *sealed, "0123456789abcdefG"});
  cases.push_back({"no entropy", *sealed, ""});
  for (std::size_t at : {std::size_t{0}, std::size_t{23}, std::size_t{24}, sealed->size() - 1}) {
    Bytes changed = *sealed;
    changed[at] ^= 0x01;
    cases.push_back({"changed byte", changed, kEntropy});
  }
  cases.push_back({"cut short", Bytes(sealed->begin(), sealed->end() - 1), kEntropy});
  cases.push_back(
      {"shorter than nonce and tag", Bytes(sealed->begin(), sealed->begin() + 39), kEntropy});
  cases.push_back({"empty", Bytes(), kEntropy});
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(unprotect(c.blob, c.entropy)) << c.name;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << c.name;
  }
  EXPECT_EQ(win32::testing::local_memory().live, 0u);
}

TEST_F(DataProtection, ALostKeyFileMeansANewKeyAndOldBlobsStayClosed) {
  const auto old_blob = protect("before", kEntropy);
  ASSERT_TRUE(old_blob);
  fs::remove(key_file());
  // Unprotecting never makes a key.
  EXPECT_FALSE(unprotect(*old_blob, kEntropy));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA);
  EXPECT_FALSE(fs::exists(key_file()));

  const auto new_blob = protect("after", kEntropy);
  ASSERT_TRUE(new_blob);
  EXPECT_TRUE(fs::exists(key_file()));
  EXPECT_FALSE(unprotect(*old_blob, kEntropy));
  EXPECT_EQ(unprotect(*new_blob, kEntropy), "after");
}

TEST_F(DataProtection, AnotherUsersKeyCannotOpenTheBlob) {
  const auto sealed = protect("mine", kEntropy);
  ASSERT_TRUE(sealed);
  std::string pattern = (fs::temp_directory_path() / "tovrin-other-XXXXXX").string();
  const fs::path other = ::mkdtemp(pattern.data());
  ::setenv("XDG_CONFIG_HOME", other.c_str(), 1);
  ASSERT_TRUE(protect("theirs", kEntropy));  // the other user's key
  EXPECT_FALSE(unprotect(*sealed, kEntropy));
  fs::remove_all(other);
}

// A private key file of another length never sealed anything: it is replaced, so that a sign-in
// can be stored again without the user finding and deleting it.
TEST_F(DataProtection, AKeyFileOfTheWrongLengthIsReplaced) {
  fs::create_directories(key_file().parent_path());
  std::ofstream(key_file()) << "short";
  fs::permissions(key_file(), fs::perms::owner_read | fs::perms::owner_write);
  const auto blob = protect("x", kEntropy);
  ASSERT_TRUE(blob);
  EXPECT_EQ(fs::file_size(key_file()), 32u);
  EXPECT_EQ(unprotect(*blob, kEntropy), "x");
}

// A key others may read, or may have put in place, is never used, whichever call finds it
// first: it is replaced by a new private key, so what it sealed no longer opens.
TEST_F(DataProtection, ALooseKeyIsReplacedAndWhatItSealedStaysClosed) {
  const fs::path folder = key_file().parent_path();
  const fs::path elsewhere = root_ / "elsewhere.key";
  struct Case {
    const char* name;
    // Loosens the key just made; false when this machine cannot (another owner needs root).
    std::function<bool()> loosen;
  };
  const Case cases[] = {
      {"readable by others in a folder others may list",
       [&] {
         return ::chmod(key_file().c_str(), 0644) == 0 && ::chmod(folder.c_str(), 0755) == 0;
       }},
      {"readable by the group", [&] { return ::chmod(key_file().c_str(), 0640) == 0; }},
      {"writable by the group", [&] { return ::chmod(key_file().c_str(), 0620) == 0; }},
      {"a link to a private key",
       [&] {
         fs::rename(key_file(), elsewhere);
         fs::create_symlink(elsewhere, key_file());
         return true;
       }},
      {"another user's", [&] { return ::chown(key_file().c_str(), kOtherUser, kOtherUser) == 0; }},
      {"a pipe",
       [&] {
         fs::remove(key_file());
         return ::mkfifo(key_file().c_str(), 0600) == 0;
       }},
  };
  for (const bool protect_first : {false, true}) {
    for (const auto& c : cases) {
      const std::string name = std::string(c.name) + (protect_first ? ", protecting" : "");
      fs::remove_all(folder);
      fs::remove(elsewhere);
      const auto old_blob = protect("before", kEntropy);
      ASSERT_TRUE(old_blob) << name;
      const std::string old_key = read_bytes(key_file());
      if (!c.loosen()) {
        std::fprintf(stderr, "skipped \"%s\": %s\n", name.c_str(), std::strerror(errno));
        continue;
      }

      if (protect_first) {
        const auto new_blob = protect("after", kEntropy);
        ASSERT_TRUE(new_blob) << name;
        EXPECT_EQ(unprotect(*new_blob, kEntropy), "after") << name;
      }
      SetLastError(ERROR_SUCCESS);
      EXPECT_FALSE(unprotect(*old_blob, kEntropy)) << name;
      EXPECT_EQ(GetLastError(), ERROR_INVALID_DATA) << name;

      struct stat key {};
      ASSERT_EQ(::lstat(key_file().c_str(), &key), 0) << name;
      EXPECT_TRUE(S_ISREG(key.st_mode)) << name;
      EXPECT_EQ(key.st_mode & 0777, 0600u) << name;
      EXPECT_EQ(key.st_uid, ::geteuid()) << name;
      EXPECT_EQ(key.st_size, 32) << name;
      EXPECT_NE(read_bytes(key_file()), old_key) << name;
      struct stat kept {};
      ASSERT_EQ(::stat(folder.c_str(), &kept), 0) << name;
      EXPECT_EQ(kept.st_mode & 0777, 0700u) << name;
      // Nothing but the key is left in its folder.
      EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1) << name;
      // A link is replaced itself; what it pointed to is left as it was.
      if (fs::exists(elsewhere)) {
        EXPECT_EQ(read_bytes(elsewhere), old_key) << name;
      }

      const auto new_blob = protect("again", kEntropy);
      ASSERT_TRUE(new_blob) << name;
      EXPECT_EQ(unprotect(*new_blob, kEntropy), "again") << name;
      EXPECT_FALSE(unprotect(*old_blob, kEntropy)) << name;
    }
  }
}

// A private key in a folder others may list or enter is still private: the folder is closed
// to them and the key kept.
TEST_F(DataProtection, AKeyFolderOpenToOthersIsClosedAndItsKeyKept) {
  const auto sealed = protect("kept", kEntropy);
  ASSERT_TRUE(sealed);
  const fs::path folder = key_file().parent_path();
  for (const mode_t mode : {0755, 0711, 0777, 0500}) {
    ASSERT_EQ(::chmod(folder.c_str(), mode), 0);
    EXPECT_EQ(unprotect(*sealed, kEntropy), "kept") << std::oct << mode;
    struct stat kept {};
    ASSERT_EQ(::stat(folder.c_str(), &kept), 0);
    EXPECT_EQ(kept.st_mode & 0777, 0700u) << std::oct << mode;
  }
}

TEST_F(DataProtection, WithoutAnAbsoluteConfigurationFolderNothingIsSealed) {
  const char* home = std::getenv("HOME");
  const std::string saved_home = home != nullptr ? home : "";
  ::setenv("XDG_CONFIG_HOME", "relative", 1);
  ::unsetenv("HOME");
  EXPECT_FALSE(protect("x", kEntropy));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  if (home != nullptr) ::setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(DataProtection, RefusesWhatTheLayerDoesNotProvide) {
  BYTE byte = 7;
  DATA_BLOB in{1, &byte};
  DATA_BLOB no_bytes{4, nullptr};
  DATA_BLOB out{};
  CRYPTPROTECT_PROMPTSTRUCT prompt{sizeof(CRYPTPROTECT_PROMPTSTRUCT), 0, nullptr, nullptr};
  LPWSTR description = nullptr;
  int reserved = 0;
  struct Case {
    const char* name;
    std::function<BOOL()> call;
    DWORD error;
  };
  const Case cases[] = {
      {"no input",
       [&] { return CryptProtectData(nullptr, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"no output",
       [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, nullptr); },
       ERROR_INVALID_PARAMETER},
      {"input without bytes",
       [&] { return CryptProtectData(&no_bytes, nullptr, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"entropy without bytes",
       [&] { return CryptProtectData(&in, nullptr, &no_bytes, nullptr, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"reserved",
       [&] { return CryptProtectData(&in, nullptr, nullptr, &reserved, nullptr, 0, &out); },
       ERROR_INVALID_PARAMETER},
      {"description",
       [&] { return CryptProtectData(&in, u"label", nullptr, nullptr, nullptr, 0, &out); },
       ERROR_NOT_SUPPORTED},
      {"prompt", [&] { return CryptProtectData(&in, nullptr, nullptr, nullptr, &prompt, 0, &out); },
       ERROR_NOT_SUPPORTED},
      {"machine scope",
       [&] {
         return CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr,
                                 CRYPTPROTECT_LOCAL_MACHINE, &out);
       },
       ERROR_NOT_SUPPORTED},
      {"description back",
       [&] { return CryptUnprotectData(&in, &description, nullptr, nullptr, nullptr, 0, &out); },
       ERROR_NOT_SUPPORTED},
  };
  for (const auto& c : cases) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(c.call(), FALSE) << c.name;
    EXPECT_EQ(GetLastError(), c.error) << c.name;
  }
  EXPECT_EQ(out.pbData, nullptr);
  EXPECT_FALSE(fs::exists(key_file()));
}

TEST(LocalFree, RefusesWhatTheLayerDidNotHandOut) {
  EXPECT_EQ(LocalFree(nullptr), nullptr);
  int mine = 0;
  EXPECT_EQ(LocalFree(&mine), &mine);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(DataProtectionFailures, CanBeInjected) {
  win32::testing::fail_next("CryptProtectData", 1, ERROR_ACCESS_DENIED);
  BYTE byte = 7;
  DATA_BLOB in{1, &byte};
  DATA_BLOB out{};
  EXPECT_FALSE(CryptProtectData(&in, nullptr, nullptr, nullptr, nullptr, 0, &out));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  win32::testing::clear_failures();
}

}  // namespace
