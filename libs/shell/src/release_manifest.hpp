// The release manifest the update endpoint answers:
//   {"version": "0.2.0", "notes": "...", "pub_date": "...",
//    "platforms": {"linux-x86_64": {"url": "https://...", "signature": "<minisign file text>"}}}
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "shell/version.hpp"

namespace shell {

// The platform whose package this build installs.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

struct ReleasePackage {
  std::string url;
  // The text of the package's minisign signature file.
  std::string signature;
};

struct ReleaseManifest {
  std::string version_text;
  SemanticVersion version;
  std::string notes;
  std::string pub_date;
  // None when the release offers nothing for `platform`.
  std::optional<ReleasePackage> package;
};

// `version` must be a semantic version and `platforms` an object; `notes` and `pub_date` may be
// missing or null, otherwise texts; the platform's entry, when present, needs both texts.
std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text,
                                                                  std::string_view platform);

}  // namespace shell
