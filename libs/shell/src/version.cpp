/*
 * Parses semantic version text into a SemanticVersion and orders two of them. parse_version cuts
 * build metadata after the first '+', then the pre-release after the first '-' of what remains,
 * and checks each as dot-separated identifiers. It then reads exactly three decimal numbers.
 * compare_versions orders by the three numbers, then by pre-release identifiers; build metadata
 * never affects the order.
 */
#include "shell/version.hpp"

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <vector>

namespace shell {

namespace {

bool identifier_part(std::string_view part) {
  if (part.empty()) return false;
  return std::ranges::all_of(part, [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '-';
  });
}

// Empty pieces are kept: "a..b" gives "a", "", "b" and empty text gives one empty part, so
// identifier_part refuses "1.0.0-" and "1.0.0+".
std::vector<std::string_view> split_dots(std::string_view text) {
  std::vector<std::string_view> parts;
  while (true) {
    const auto dot = text.find('.');
    parts.push_back(text.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    text.remove_prefix(dot + 1);
  }
}

bool dotted_identifiers(std::string_view text) {
  return std::ranges::all_of(split_dots(text), identifier_part);
}

bool numeric(std::string_view identifier) {
  return std::ranges::all_of(identifier, [](char c) { return c >= '0' && c <= '9'; });
}

// Numeric identifiers compare by value: without leading zeros the longer one is larger.
std::weak_ordering compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_number = numeric(a);
  const bool b_number = numeric(b);
  if (a_number && b_number) {
    // An all-zero identifier has no non-zero digit, so npos is capped at the size and "000" leaves
    // no digits, comparing equal to "0".
    const auto a_digits = a.substr(std::min(a.find_first_not_of('0'), a.size()));
    const auto b_digits = b.substr(std::min(b.find_first_not_of('0'), b.size()));
    if (a_digits.size() != b_digits.size()) return a_digits.size() <=> b_digits.size();
    return a_digits.compare(b_digits) <=> 0;
  }
  // A numeric identifier ranks below any identifier holding a letter or hyphen.
  if (a_number != b_number)
    return a_number ? std::weak_ordering::less : std::weak_ordering::greater;
  return a.compare(b) <=> 0;
}

}  // namespace

std::expected<SemanticVersion, std::string> parse_version(std::string_view text) {
  const std::string refused =
      "The version \"" + std::string(text) + "\" is not a semantic version.";
  SemanticVersion version;
  std::string_view rest = text;
  // Build metadata is cut first, so a hyphen inside it, as in "1.0.0+build-7", is not read as the
  // start of a pre-release.
  if (const auto plus = rest.find('+'); plus != std::string_view::npos) {
    version.build = rest.substr(plus + 1);
    if (!dotted_identifiers(version.build)) return std::unexpected(refused);
    rest = rest.substr(0, plus);
  }
  if (const auto dash = rest.find('-'); dash != std::string_view::npos) {
    version.pre_release = rest.substr(dash + 1);
    if (!dotted_identifiers(version.pre_release)) return std::unexpected(refused);
    rest = rest.substr(0, dash);
  }
  unsigned* parts[] = {&version.major, &version.minor, &version.patch};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto dot = rest.find('.');
    const std::string_view number = rest.substr(0, dot);
    if ((i < 2) == (dot == std::string_view::npos)) return std::unexpected(refused);
    if (number.empty() || (number.size() > 1 && number.front() == '0')) {
      return std::unexpected(refused);
    }
    const auto [end, error] =
        std::from_chars(number.data(), number.data() + number.size(), *parts[i]);
    // Refuses values beyond unsigned range and trailing non-digits, as in "1a".
    if (error != std::errc{} || end != number.data() + number.size()) {
      return std::unexpected(refused);
    }
    rest = dot == std::string_view::npos ? std::string_view{} : rest.substr(dot + 1);
  }
  return version;
}

std::weak_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b) {
  if (auto order = a.major <=> b.major; order != 0) return order;
  if (auto order = a.minor <=> b.minor; order != 0) return order;
  if (auto order = a.patch <=> b.patch; order != 0) return order;
  // For "1.0.0" against "1.0.0-rc", true <=> false gives greater.
  if (a.pre_release.empty() || b.pre_release.empty()) {
    // A release outranks every pre-release of the same numbers.
    return a.pre_release.empty() <=> b.pre_release.empty();
  }
  const auto a_parts = split_dots(a.pre_release);
  const auto b_parts = split_dots(b.pre_release);
  const std::size_t common = std::min(a_parts.size(), b_parts.size());
  for (std::size_t i = 0; i < common; ++i) {
    if (auto order = compare_identifiers(a_parts[i], b_parts[i]); order != 0) return order;
  }
  // With an equal common prefix the longer list wins: "alpha" < "alpha.1".
  return a_parts.size() <=> b_parts.size();
}

}  // namespace shell
