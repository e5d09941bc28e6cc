// Semantic versions ("1.2.3", with optional "-pre.release" and "+build" parts): the program's own
// version in its configuration and the versions the updater compares it with.
#pragma once

#include <compare>
#include <expected>
#include <string>
#include <string_view>

namespace shell {

struct SemanticVersion {
  unsigned major = 0;
  unsigned minor = 0;
  unsigned patch = 0;
  std::string pre_release;
  std::string build;
};

// Fails with a sentence naming the text when it is not a semantic version.
std::expected<SemanticVersion, std::string> parse_version(std::string_view text);

// Precedence: major, minor and patch as numbers; a pre-release sorts before its release, and
// pre-releases compare identifier by identifier (numbers as numbers, below any word). Build
// metadata plays no part, so "1.0.0+a" and "1.0.0+b" are equivalent.
std::weak_ordering compare_versions(const SemanticVersion& a, const SemanticVersion& b);

}  // namespace shell
