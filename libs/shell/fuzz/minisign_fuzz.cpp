// minisign texts: a key or signature that reads never crashes the check, and a signature read
// from outside never verifies against a message it was not made for.
#include <cstdint>
#include <string_view>

#include "fuzz_check.hpp"
#include "minisign.hpp"

namespace {

// The public key of the seed corpus's signatures.
constexpr std::string_view kSeedKey = "RWRsP4GjPyw5p5tVBIjzZJ7KnZLma05ObYh9lMm2RKWkeUmkij+vLla2";

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto key = shell::minisign::parse_public_key(text)) {
    FUZZ_CHECK(key->key_id.size() == shell::minisign::kKeyIdBytes);
  }
  const auto signature = shell::minisign::parse_signature(text);
  if (!signature) return 0;
  FUZZ_CHECK(signature->trusted_comment.find('\n') == std::string::npos);
  static const auto seed_key = shell::minisign::parse_public_key(kSeedKey);
  FUZZ_CHECK(seed_key.has_value());
  // The seeds sign "hello\n"; any other message must fail.
  const unsigned char other[] = {'h', 'e', 'l', 'l', 'o', '?'};
  FUZZ_CHECK(!shell::minisign::verify(*seed_key, *signature, other));
  return 0;
}
