// Update packages signed with the minisign tool itself, for the update tests.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>

namespace tovrin_testing {

struct MinisignKey {
  std::filesystem::path public_file;
  std::filesystem::path secret_file;

  // The key line of the public key file ("RW...").
  std::string key_line() const;
  // The form the build setting takes: the Base64 of the whole public key file.
  std::string pubkey_setting() const;
};

// A fresh key pair without a password, in `folder` (created).
MinisignKey make_minisign_key(const std::filesystem::path& folder);

enum class SignatureForm { Prehashed, Legacy };

// Signs `file` and answers the text of its signature file.
std::string minisign_sign(const MinisignKey& key, const std::filesystem::path& file,
                          SignatureForm form, const std::string& trusted_comment = "tovrin test");

// An installer package: a shell script of about `size` bytes that writes its arguments, one a
// line, to `record` (through a temporary file, so the record appears whole). Its bulk is a
// comment, so a byte changed there leaves it runnable.
std::string recording_installer(const std::filesystem::path& record, std::size_t size);

// The file's content once it exists, waiting at most `limit`; none when it never appeared.
std::optional<std::string> await_file(const std::filesystem::path& file,
                                      std::chrono::milliseconds limit);

}  // namespace tovrin_testing
