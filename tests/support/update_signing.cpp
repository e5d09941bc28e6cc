/*
 * Test helpers for signed updates. They make a key pair and signatures by running minisign through
 * run_tool, read the public key back in two forms, build an installer script that records its
 * arguments, and wait for a file to appear. make_minisign_key must run before a key's files are
 * read or used to sign. Each tool run appends its output to minisign.log in the folder concerned.
 */
#include "tovrin_testing/update_signing.hpp"

#include <openssl/evp.h>

#include <fstream>
#include <iterator>
#include <stdexcept>
#include <thread>
#include <vector>

#include "tovrin_testing/update_server.hpp"

namespace tovrin_testing {

namespace fs = std::filesystem;

namespace {

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

// Returns the text between the file's first and second newlines, that is, its second line.
std::string MinisignKey::key_line() const {
  const std::string text = read_text(public_file);
  const auto start = text.find('\n') + 1;
  return text.substr(start, text.find('\n', start) - start);
}

std::string MinisignKey::pubkey_setting() const {
  const std::string text = read_text(public_file);
  // Base64 needs 4 bytes per 3 input bytes, rounded up, plus one for the terminating NUL that
  // EVP_EncodeBlock writes: 100 bytes need 4 * 34 + 1 = 137.
  std::vector<unsigned char> encoded(4 * ((text.size() + 2) / 3) + 1);
  const int length =
      EVP_EncodeBlock(encoded.data(), reinterpret_cast<const unsigned char*>(text.data()),
                      static_cast<int>(text.size()));
  return {reinterpret_cast<const char*>(encoded.data()), static_cast<std::size_t>(length)};
}

MinisignKey make_minisign_key(const fs::path& folder) {
  fs::create_directories(folder);
  MinisignKey key{folder / "update.pub", folder / "update.key"};
  // -W makes the key without a password and -f overwrites existing key files.
  if (run_tool({"minisign", "-G", "-W", "-f", "-p", key.public_file.string(), "-s",
                key.secret_file.string()},
               folder / "minisign.log") != 0) {
    throw std::runtime_error("minisign could not make a key pair in " + folder.string());
  }
  return key;
}

std::string minisign_sign(const MinisignKey& key, const fs::path& file, SignatureForm form,
                          const std::string& trusted_comment) {
  // The signature is written beside the file with ".minisig" appended, and its text is returned.
  const fs::path signature = file.string() + ".minisig";
  std::vector<std::string> argv = {"minisign", "-S",           "-s", key.secret_file.string(),
                                   "-m",       file.string(),  "-x", signature.string(),
                                   "-t",       trusted_comment};
  if (form == SignatureForm::Legacy) argv.push_back("-l");
  if (run_tool(argv, file.parent_path() / "minisign.log") != 0) {
    throw std::runtime_error("minisign could not sign " + file.string());
  }
  return read_text(signature);
}

// The script writes each argument on its own line to record.tmp, then renames it, so a waiting
// reader never sees a half-written record. A trailing comment of x's pads it to size bytes: an
// 80-byte script with size 100 gets 19 x's plus the newline, making 100. A longer script stays
// unpadded.
std::string recording_installer(const fs::path& record, std::size_t size) {
  const std::string out = record.string();
  std::string script = "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" + out + ".tmp' && mv '" + out +
                       ".tmp' '" + out + "'\nexit 0\n# ";
  if (script.size() < size) script.append(size - script.size() - 1, 'x');
  return script + "\n";
}

// Checks every 10 ms and returns the contents once the file exists, or nullopt when limit passes
// first.
std::optional<std::string> await_file(const fs::path& file, std::chrono::milliseconds limit) {
  constexpr auto kPoll = std::chrono::milliseconds(10);
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!fs::exists(file)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(kPoll);
  }
  return read_text(file);
}

}  // namespace tovrin_testing
