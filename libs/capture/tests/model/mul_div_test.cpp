#include "capture/mul_div.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace capture {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();

struct Case {
  std::uint64_t a, b, c;
  MulDiv expected;
};

// Products beyond 64 bits, quotients that need the carry out of the remainder, and quotients
// that are themselves wider than 64 bits (their low half).
constexpr Case kCases[] = {
    {0, 5, 7, {0, 0}},
    {7, 0, 7, {0, 0}},
    {99, 99, 100, {98, 1}},
    {kMax, kMax, kMax, {kMax, 0}},
    {kMax, kMax, 1, {1, 0}},
    {kMax, 2, 3, {12'297'829'382'473'034'410ull, 0}},
    {1ull << 63, 2, kMax, {1, 1}},
    {123'456'789'012'345'678ull, 1'000'000, 10'000'000, {12'345'678'901'234'567ull, 8'000'000}},
    {kMax, 1'000'000, 1, {18'446'744'073'708'551'616ull, 0}},
    {kMax, 1'000'000, 3'579'545, {5'153'376'776'576'227'317ull, 3'569'235}},
    {kMax, 99, 100, {18'262'276'632'972'456'098ull, 85}},
    {1ull << 32, 1ull << 32, (1ull << 32) + 1, {4'294'967'295ull, 1}},
};

TEST(MulDiv, BothPathsGiveTheFull128BitResult) {
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << c.a << " * " << c.b << " / " << c.c);
    const MulDiv portable = mul_div_portable(c.a, c.b, c.c);
    EXPECT_EQ(portable.quotient, c.expected.quotient);
    EXPECT_EQ(portable.remainder, c.expected.remainder);
    EXPECT_EQ(mul_div(c.a, c.b, c.c), c.expected);
  }
}

}  // namespace
}  // namespace capture
