// minisign signatures, checked with libsodium: a public key, a signature file's text, and the
// check of a message against both, trusted comment included.
#pragma once

#include <sodium.h>

#include <array>
#include <expected>
#include <span>
#include <string>
#include <string_view>

namespace shell::minisign {

inline constexpr std::size_t kKeyIdBytes = 8;

struct PublicKey {
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_PUBLICKEYBYTES> key{};
};

// Either the key line itself ("RW" and 54 more Base64 characters), or the Base64 of a whole
// public key file: its untrusted comment line, then the key line.
std::expected<PublicKey, std::string> parse_public_key(std::string_view text);

struct Signature {
  // "ED": the signature covers the message's BLAKE2b-512 hash; "Ed": the message itself.
  bool prehashed = false;
  std::array<unsigned char, kKeyIdBytes> key_id{};
  std::array<unsigned char, crypto_sign_BYTES> signature{};
  std::string trusted_comment;
  // Covers the signature followed by the trusted comment.
  std::array<unsigned char, crypto_sign_BYTES> comment_signature{};
};

// The four lines of a signature file: untrusted comment, signature, trusted comment, and the
// trusted comment's signature.
std::expected<Signature, std::string> parse_signature(std::string_view text);

// Succeeds only when the signature is by this key over this message and the trusted comment is
// the one that was signed.
std::expected<void, std::string> verify(const PublicKey& key, const Signature& signature,
                                        std::span<const unsigned char> message);

}  // namespace shell::minisign
