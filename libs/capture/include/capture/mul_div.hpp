// a * b / c on unsigned 64-bit values with the product in 128 bits, so no product overflows.
// GCC and Clang have a 128-bit integer; other compilers (MSVC) take the portable path, which
// is always compiled so the tests can hold the two against each other.
#pragma once

#include <cstdint>

namespace capture {

struct MulDiv {
  std::uint64_t quotient = 0;  // the low 64 bits of the quotient
  std::uint64_t remainder = 0;
  friend bool operator==(const MulDiv&, const MulDiv&) = default;
};

// The product as two 64-bit halves and a schoolbook division of it, one bit at a time.
// `c` must not be 0.
constexpr MulDiv mul_div_portable(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
  constexpr std::uint64_t kLow32 = 0xFFFF'FFFFull;
  const std::uint64_t a_lo = a & kLow32, a_hi = a >> 32;
  const std::uint64_t b_lo = b & kLow32, b_hi = b >> 32;
  const std::uint64_t lo_lo = a_lo * b_lo;
  const std::uint64_t hi_lo = a_hi * b_lo;
  const std::uint64_t lo_hi = a_lo * b_hi;
  const std::uint64_t hi_hi = a_hi * b_hi;
  const std::uint64_t middle = (lo_lo >> 32) + (hi_lo & kLow32) + (lo_hi & kLow32);
  const std::uint64_t low = (middle << 32) | (lo_lo & kLow32);
  const std::uint64_t high = hi_hi + (hi_lo >> 32) + (lo_hi >> 32) + (middle >> 32);

  MulDiv r;
  for (int bit = 127; bit >= 0; --bit) {
    // remainder * 2 + the next bit, which may need 65 bits: `carry` holds the 65th.
    const bool carry = (r.remainder >> 63) != 0;
    const std::uint64_t next = bit >= 64 ? (high >> (bit - 64)) & 1 : (low >> bit) & 1;
    r.remainder = (r.remainder << 1) | next;
    r.quotient <<= 1;
    if (carry || r.remainder >= c) {
      r.remainder -= c;
      r.quotient |= 1;
    }
  }
  return r;
}

constexpr MulDiv mul_div(std::uint64_t a, std::uint64_t b, std::uint64_t c) {
#ifdef __SIZEOF_INT128__
  const unsigned __int128 product = static_cast<unsigned __int128>(a) * b;
  return {static_cast<std::uint64_t>(product / c), static_cast<std::uint64_t>(product % c)};
#else
  return mul_div_portable(a, b, c);
#endif
}

}  // namespace capture
