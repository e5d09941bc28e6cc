/*
 * Decides which operations a window's page may call and whether an argument lies in a grant's
 * scope. A fixed catalogue names every known operation and says whether it belongs to the default
 * set each window gets. admit_operation refuses names outside the catalogue, then needs a grant
 * for the same operation and window. When that grant lists allow patterns, the argument must match
 * one of them: a folder pattern for opener.open_path, a URL prefix for every other operation.
 * Paths are compared after the filesystem resolves both sides, and URLs after libcurl parses both.
 */
#include "shell/operations.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <memory>
#include <system_error>

#include "shell/app.hpp"

namespace shell {

namespace fs = std::filesystem;

namespace {

// default_set_grants gives the entries marked true to every window it is asked about.
constexpr std::array kCatalogue{
    OperationInfo{"app.name", true},
    OperationInfo{"app.version", true},
    OperationInfo{"app.identifier", true},
    OperationInfo{"event.emit", true},
    OperationInfo{"path.data_folder", true},
    OperationInfo{"path.resource_folder", true},
    OperationInfo{"window.title", true},
    OperationInfo{"window.set_title", true},
    OperationInfo{"window.inner_size", true},
    OperationInfo{"window.is_maximized", true},
    OperationInfo{"window.maximize", true},
    OperationInfo{"window.unmaximize", true},
    OperationInfo{"window.set_focus", true},
    OperationInfo{"webview.set_zoom", true},
    OperationInfo{"webview.release_memory", true},
    // Granted one by one.
    OperationInfo{"window.start_dragging", false},
    OperationInfo{"window.minimize", false},
    OperationInfo{"window.toggle_maximize", false},
    OperationInfo{"window.close", false},
    OperationInfo{"autostart.enable", false},
    OperationInfo{"autostart.disable", false},
    OperationInfo{"autostart.is_enabled", false},
    OperationInfo{"opener.open_path", false},
    OperationInfo{"opener.open_url", false},
    OperationInfo{"dialog.open", false},
    OperationInfo{"dialog.save", false},
    OperationInfo{"updater.check", false},
    OperationInfo{"updater.download_and_install", false},
};

std::string scope_refused_error(std::string_view operation) {
  return std::string(operation) + " refused: its argument is outside the allowed scope.";
}

// Owns one libcurl URL handle and frees it on every return path of the function that declares it.
struct UrlHandle {
  CURLU* url = curl_url();
  ~UrlHandle() { curl_url_cleanup(url); }
};

// Returns none when libcurl has no such part, for example no user in the address, so callers can
// test whether a part is present directly.
std::optional<std::string> url_part(CURLU* url, CURLUPart part, unsigned flags = 0) {
  char* value = nullptr;
  if (curl_url_get(url, part, &value, flags) != CURLUE_OK) return std::nullopt;
  std::string text(value);
  curl_free(value);
  return text;
}

std::string lower(std::string text) {
  // Casting to unsigned char keeps tolower defined for bytes above 127.
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

}  // namespace

std::span<const OperationInfo> operation_catalogue() {
  return kCatalogue;
}

const OperationInfo* find_operation(std::string_view name) {
  const auto found = std::ranges::find(kCatalogue, name, &OperationInfo::name);
  return found == kCatalogue.end() ? nullptr : &*found;
}

std::vector<Grant> default_set_grants(std::string_view window) {
  std::vector<Grant> grants;
  for (const auto& operation : kCatalogue) {
    if (operation.default_set)
      grants.push_back({std::string(operation.name), std::string(window), {}});
  }
  return grants;
}

bool path_in_scope(std::string_view pattern, const fs::path& path, const ScopeContext& context) {
  constexpr std::string_view kResource = "$RESOURCE";
  constexpr std::string_view kAnyInside = "/*";
  if (!pattern.ends_with(kAnyInside)) return false;
  std::string folder_text(pattern.substr(0, pattern.size() - kAnyInside.size()));
  if (folder_text.starts_with(kResource)) {
    if (!context.resource_folder) return false;
    folder_text = context.resource_folder->string() + folder_text.substr(kResource.size());
  }
  std::error_code error;
  // canonical resolves symbolic links and ".." and fails for paths that do not exist, so a missing
  // folder or target is refused.
  const fs::path folder = fs::canonical(folder_text, error);
  if (error) return false;
  const fs::path target = fs::canonical(path, error);
  if (error) return false;
  // Component by component, so "/res/resources-old" is not inside "/res/resources".
  auto [folder_end, target_at] = std::ranges::mismatch(folder, target);
  // The target must share every component of the folder and have at least one more, so the folder
  // itself is not inside its own scope.
  return folder_end == folder.end() && target_at != target.end();
}

bool url_in_scope(std::string_view pattern, std::string_view url) {
  // The trailing star marks a prefix match, and a pattern without it admits nothing.
  if (!pattern.ends_with('*')) return false;
  // A browser reads a backslash as "/" in a web address and drops tabs and line breaks before it
  // resolves "." and ".." segments, where the parser below keeps them as they are: an address
  // holding any of them (or a blank or another control character) could land outside the scope
  // it seems to be in, so it is refused whole.
  if (std::ranges::any_of(url,
                          [](unsigned char c) { return c == '\\' || c <= ' ' || c == 0x7f; })) {
    return false;
  }
  UrlHandle allowed;
  UrlHandle given;
  const std::string pattern_text(pattern.substr(0, pattern.size() - 1));
  const std::string url_text(url);
  // The pattern, without its star, must itself parse as a full URL.
  if (curl_url_set(allowed.url, CURLUPART_URL, pattern_text.c_str(), 0) != CURLUE_OK) return false;
  // Without CURLU_PATH_AS_IS the parser removes "." and ".." segments.
  if (curl_url_set(given.url, CURLUPART_URL, url_text.c_str(), 0) != CURLUE_OK) return false;
  // An address that carries a user or password is refused even when its scheme and host match.
  if (url_part(given.url, CURLUPART_USER) || url_part(given.url, CURLUPART_PASSWORD)) return false;
  auto scheme = url_part(given.url, CURLUPART_SCHEME);
  auto host = url_part(given.url, CURLUPART_HOST);
  // Scheme and host are compared case-insensitively.
  if (!scheme || !host || lower(*scheme) != lower(*url_part(allowed.url, CURLUPART_SCHEME)) ||
      lower(*host) != lower(url_part(allowed.url, CURLUPART_HOST).value_or(""))) {
    return false;
  }
  if (url_part(given.url, CURLUPART_PORT, CURLU_DEFAULT_PORT) !=
      url_part(allowed.url, CURLUPART_PORT, CURLU_DEFAULT_PORT)) {
    return false;
  }
  const auto path = url_part(given.url, CURLUPART_PATH).value_or("/");
  const auto prefix = url_part(allowed.url, CURLUPART_PATH).value_or("/");
  // An encoded dot segment ("%2e%2e") is one to a browser, though not to the parser.
  const auto decoded = url_part(given.url, CURLUPART_PATH, CURLU_URLDECODE).value_or("");
  // Only a path that changes when decoded is tested here. For example, /app/%2e%2e/x decodes to
  // /app/../x, which holds "/." and is refused, while a plain /app/x skips the test.
  if (decoded != path && (decoded.find("/.") != std::string::npos)) return false;
  // The prefix is matched as text, not by segment, so a pattern whose path is /app admits both
  // /app/x and /apple.
  return path.starts_with(prefix);
}

bool is_link_scheme(std::string_view url) {
  UrlHandle parsed;
  const std::string text(url);
  // CURLU_NON_SUPPORT_SCHEME makes the parser accept schemes libcurl cannot fetch. The answer is
  // yes only for http, https, mailto and tel.
  if (curl_url_set(parsed.url, CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
      CURLUE_OK) {
    // mailto: and tel: have no host, which the parser refuses; their scheme is all that counts.
    const auto colon = text.find(':');
    // Without a colon there is no scheme to read.
    if (colon == std::string::npos) return false;
    const auto scheme = lower(text.substr(0, colon));
    return scheme == "mailto" || scheme == "tel";
  }
  const auto scheme = lower(url_part(parsed.url, CURLUPART_SCHEME).value_or(""));
  return scheme == "http" || scheme == "https" || scheme == "mailto" || scheme == "tel";
}

std::expected<void, std::string> admit_operation(std::span<const Grant> grants,
                                                 std::string_view window,
                                                 std::string_view operation,
                                                 std::optional<std::string_view> argument,
                                                 const ScopeContext& context) {
  // An unknown name gets the same refusal as one that was not granted.
  if (find_operation(operation) == nullptr)
    return std::unexpected(operation_refused_error(operation));
  const auto grant = std::ranges::find_if(
      grants, [&](const Grant& g) { return g.operation == operation && g.window == window; });
  if (grant == grants.end()) return std::unexpected(operation_refused_error(operation));
  // A grant with no patterns admits any argument, including none.
  if (grant->allow.empty()) return {};
  // A scoped grant cannot be satisfied without an argument to check.
  if (!argument) return std::unexpected(scope_refused_error(operation));
  const bool inside = std::ranges::any_of(grant->allow, [&](const std::string& pattern) {
    return operation == "opener.open_path"
               ? path_in_scope(pattern, fs::path(std::string(*argument)), context)
               : url_in_scope(pattern, *argument);
  });
  if (!inside) return std::unexpected(scope_refused_error(operation));
  return {};
}

}  // namespace shell
