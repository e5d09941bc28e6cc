// The updater's two HTTPS requests, made with libcurl: fetching the release manifest and
// downloading a package piece by piece. Both block, so they run on runtime workers.
//
// Only https is spoken, redirects included; servers are verified against the system's CA store
// (or the given bundle) and proxies come from the environment as libcurl reads them.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>

#include "shell/updater.hpp"

namespace shell::update_requests {

struct Settings {
  // The CA bundle to verify servers against instead of the system's (test programs).
  std::optional<std::filesystem::path> ca_file;
  std::string user_agent;
  UpdateLimits limits;
};

// The body of a successful (2xx) answer to a GET of `url`, of at most the manifest limit.
std::expected<std::string, std::string> fetch(const Settings& settings, const std::string& url);

// Receives each piece of a successful answer's body with the length the server declared in its
// Content-Length header (none when absent or not a plain decimal number); answers false to stop
// the download, which then fails.
using PieceSink = std::function<bool(std::span<const char> piece, std::optional<std::uint64_t>)>;

// A GET of `url` whose body goes to `sink` as it arrives. Fails when the request cannot be made,
// the status is outside 200 to 299, the transfer breaks off, the body declares or reaches more
// than the package limit, or the sink stops it.
std::expected<void, std::string> download(const Settings& settings, const std::string& url,
                                          const PieceSink& sink);

// The Content-Length rule: digits only (surrounding blanks aside), within 64 bits.
std::optional<std::uint64_t> declared_length(std::string_view value);

}  // namespace shell::update_requests
