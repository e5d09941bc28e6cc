/*
 * Reads minisign public keys and signature files and checks a message against them with
 * libsodium's Ed25519. Both parsers decode each line as strict Base64, check its exact byte length
 * and its two-byte algorithm tag, then copy the key id and the key or signature bytes out at fixed
 * offsets. verify first needs matching key ids. It then checks the main signature over the
 * message, or over its BLAKE2b-512 hash when prehashed, and last the second signature over the
 * main signature followed by the trusted comment.
 */
#include "minisign.hpp"

#include <algorithm>
#include <cstring>
#include <optional>
#include <vector>

namespace shell::minisign {

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment: ";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";
constexpr std::string_view kKeyAlgorithm = "Ed";
constexpr std::string_view kPlainAlgorithm = "Ed";
constexpr std::string_view kHashedAlgorithm = "ED";
constexpr std::size_t kAlgorithmBytes = 2;
// A key line holds two tag bytes, eight key id bytes, then the 32-byte Ed25519 key: 42 bytes in
// all.
constexpr std::size_t kKeyLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_PUBLICKEYBYTES;
// A signature line holds the tag, the key id, then a 64-byte signature: 74 bytes in all.
constexpr std::size_t kSignatureLineBytes = kAlgorithmBytes + kKeyIdBytes + crypto_sign_BYTES;
constexpr std::size_t kHashBytes = crypto_generichash_BYTES_MAX;  // BLAKE2b-512

bool sodium_ready() {
  // libsodium must be initialised before any signing call. The static runs sodium_init once,
  // thread-safely, and remembers whether it failed.
  static const bool ready = sodium_init() >= 0;
  return ready;
}

// The whole text as standard Base64 with padding, nothing before or after it.
std::optional<std::vector<unsigned char>> from_base64(std::string_view text) {
  // Every 4 Base64 characters decode to at most 3 bytes, and the extra 3 bytes leave room for a
  // partial last group. For example, a 56-character key line gets a 45-byte buffer where 42 bytes
  // are expected.
  std::vector<unsigned char> bytes(text.size() / 4 * 3 + 3);
  std::size_t length = 0;
  const char* end = nullptr;
  // Requiring end to reach the text's end makes trailing characters where the decoder stopped a
  // failure instead of being ignored.
  if (sodium_base642bin(bytes.data(), bytes.size(), text.data(), text.size(), nullptr, &length,
                        &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
      end != text.data() + text.size()) {
    return std::nullopt;
  }
  bytes.resize(length);
  return bytes;
}

// Lines without their line ends (LF or CRLF); a final line end opens no further line.
std::vector<std::string_view> lines_of(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // Trimming the CR lets CRLF files compare like LF files.
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::string_view algorithm_of(const std::vector<unsigned char>& bytes) {
  // Callers pass only vectors already checked against the fixed line length, so the first two
  // bytes exist.
  return {reinterpret_cast<const char*>(bytes.data()), kAlgorithmBytes};
}

std::expected<PublicKey, std::string> key_from_line(std::string_view line) {
  const auto bytes = from_base64(line);
  if (!bytes || bytes->size() != kKeyLineBytes || algorithm_of(*bytes) != kKeyAlgorithm) {
    return std::unexpected(std::string("The update public key is not a minisign public key."));
  }
  PublicKey key;
  std::copy_n(bytes->begin() + kAlgorithmBytes, kKeyIdBytes, key.key_id.begin());
  std::copy_n(bytes->begin() + kAlgorithmBytes + kKeyIdBytes, key.key.size(), key.key.begin());
  return key;
}

}  // namespace

std::expected<PublicKey, std::string> parse_public_key(std::string_view text) {
  // A bare key line is tried first. Failing that, the text is read as a whole key file encoded in
  // Base64 once more, and it must decode to exactly two lines: an untrusted comment, then the key
  // line.
  if (auto key = key_from_line(text)) return key;
  const auto file = from_base64(text);
  if (file) {
    const std::string_view content(reinterpret_cast<const char*>(file->data()), file->size());
    const auto lines = lines_of(content);
    if (lines.size() == 2 && lines[0].starts_with(kUntrustedPrefix)) return key_from_line(lines[1]);
  }
  return std::unexpected(std::string("The update public key is not a minisign public key."));
}

std::expected<Signature, std::string> parse_signature(std::string_view text) {
  const std::string unreadable = "The update's signature is not a minisign signature.";
  auto lines = lines_of(text);
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) ||
      !lines[2].starts_with(kTrustedPrefix)) {
    return std::unexpected(unreadable);
  }
  const auto main = from_base64(lines[1]);
  const auto comment = from_base64(lines[3]);
  if (!main || main->size() != kSignatureLineBytes || !comment ||
      comment->size() != crypto_sign_BYTES) {
    return std::unexpected(unreadable);
  }
  Signature signature;
  const std::string_view algorithm = algorithm_of(*main);
  // ED marks a prehashed signature. Any tag other than ED or Ed is refused.
  if (algorithm == kHashedAlgorithm) {
    signature.prehashed = true;
  } else if (algorithm != kPlainAlgorithm) {
    return std::unexpected(unreadable);
  }
  std::copy_n(main->begin() + kAlgorithmBytes, kKeyIdBytes, signature.key_id.begin());
  std::copy_n(main->begin() + kAlgorithmBytes + kKeyIdBytes, crypto_sign_BYTES,
              signature.signature.begin());
  // The trusted comment is kept as the text after its prefix, and that exact text is what the
  // comment signature covers.
  signature.trusted_comment = lines[2].substr(kTrustedPrefix.size());
  std::copy(comment->begin(), comment->end(), signature.comment_signature.begin());
  return signature;
}

std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const unsigned char> message) {
  if (!sodium_ready()) {
    return std::unexpected(std::string("The signature check could not start its library."));
  }
  // Key ids are compared before any cryptography, so a file signed by another key reports that
  // instead of a mismatch.
  if (signature.key_id != key.key_id) {
    return std::unexpected(std::string("The update was signed with another key."));
  }
  std::array<unsigned char, kHashBytes> hash{};
  std::span<const unsigned char> signed_bytes = message;
  // A prehashed signature covers the 64-byte BLAKE2b digest of the message, computed without a
  // key.
  if (signature.prehashed) {
    crypto_generichash(hash.data(), hash.size(), message.data(), message.size(), nullptr, 0);
    signed_bytes = hash;
  }
  if (crypto_sign_verify_detached(signature.signature.data(), signed_bytes.data(),
                                  signed_bytes.size(), key.key.data()) != 0) {
    return std::unexpected(std::string("The update's signature does not match the package."));
  }
  // The comment signature covers the 64 signature bytes followed by the comment text. This binds
  // the trusted comment to this signature, so neither can be paired with another file's.
  std::vector<unsigned char> comment_message(signature.signature.begin(),
                                             signature.signature.end());
  comment_message.insert(comment_message.end(), signature.trusted_comment.begin(),
                         signature.trusted_comment.end());
  if (crypto_sign_verify_detached(signature.comment_signature.data(), comment_message.data(),
                                  comment_message.size(), key.key.data()) != 0) {
    return std::unexpected(
        std::string("The update's trusted comment does not match its signature."));
  }
  return {};
}

}  // namespace shell::minisign
