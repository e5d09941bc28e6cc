/*
 * Parses a release manifest from JSON into a ReleaseManifest and stops at the first problem, with
 * a message that starts with a fixed prefix and names the member at fault. The version must parse
 * as a semantic version, and notes and pub_date default to empty. The package is filled only when
 * the requested platform has an entry.
 */
#include "release_manifest.hpp"

#include <nlohmann/json.hpp>

#include "text.hpp"

namespace shell {

namespace {

using nlohmann::json;

constexpr std::string_view kUnreadable = "The release manifest is not readable: ";

// For example, unreadable("it is not JSON") gives the prefix followed by "it is not JSON.".
std::unexpected<std::string> unreadable(std::string_view why) {
  return std::unexpected(concat(kUnreadable, why, "."));
}

// A text member that may be missing or null.
std::expected<std::string, std::string> optional_text(const json& object, const char* key) {
  const auto found = object.find(key);
  if (found == object.end() || found->is_null()) return std::string();
  if (!found->is_string()) return unreadable(concat("\"", key, "\" is not a text"));
  return found->get<std::string>();
}

std::expected<std::string, std::string> required_text(const json& object, const char* key,
                                                      std::string_view where) {
  const auto found = object.find(key);
  if (found == object.end() || !found->is_string()) {
    return unreadable(concat(where, "\"", key, "\" is missing or not a text"));
  }
  return found->get<std::string>();
}

}  // namespace

std::expected<ReleaseManifest, std::string> read_release_manifest(std::string_view text,
                                                                  std::string_view platform) {
  // With no callback and exceptions turned off, bad input yields a discarded value instead of
  // throwing.
  const json manifest = json::parse(text, nullptr, false);
  if (manifest.is_discarded()) return unreadable("it is not JSON");
  if (!manifest.is_object()) return unreadable("it is not a JSON object");

  ReleaseManifest release;
  auto version = required_text(manifest, "version", "");
  if (!version) return std::unexpected(version.error());
  auto parsed = parse_version(*version);
  if (!parsed) return unreadable(concat("\"", *version, "\" is not a semantic version"));
  release.version_text = std::move(*version);
  release.version = std::move(*parsed);

  auto notes = optional_text(manifest, "notes");
  if (!notes) return std::unexpected(notes.error());
  release.notes = std::move(*notes);
  auto pub_date = optional_text(manifest, "pub_date");
  if (!pub_date) return std::unexpected(pub_date.error());
  release.pub_date = std::move(*pub_date);

  const auto platforms = manifest.find("platforms");
  if (platforms == manifest.end() || !platforms->is_object()) {
    return unreadable("\"platforms\" is missing or not an object");
  }
  const auto entry = platforms->find(std::string(platform));
  // A missing entry for this platform is not an error: the release comes back with no package.
  if (entry == platforms->end()) return release;
  if (!entry->is_object())
    return unreadable(concat("the entry for ", platform, " is not an object"));
  // where ends in "has " so that messages from required_text read, for example, "the entry for
  // linux-x86_64 has "url" is missing or not a text".
  const std::string where = concat("the entry for ", platform, " has ");
  auto url = required_text(*entry, "url", where);
  if (!url) return std::unexpected(url.error());
  auto signature = required_text(*entry, "signature", where);
  if (!signature) return std::unexpected(signature.error());
  release.package = ReleasePackage{std::move(*url), std::move(*signature)};
  return release;
}

}  // namespace shell
