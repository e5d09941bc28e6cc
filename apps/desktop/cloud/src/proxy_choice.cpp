// Which proxy a request goes through, read from the environment for every request.
#include <curl/curl.h>

#include <array>
#include <memory>
#include <string_view>

#include "cloud/http_client.hpp"

namespace cloud {
namespace {

// Tried in this order; the first that is set and valid wins, whatever the request's scheme.
constexpr std::array<const char*, 6> kProxyVariables = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                        "https_proxy", "HTTP_PROXY", "http_proxy"};
constexpr std::array<std::string_view, 6> kProxySchemes = {"http",    "https",  "socks4",
                                                           "socks4a", "socks5", "socks5h"};

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct PartDeleter {
  void operator()(char* part) const { curl_free(part); }
};

// A proxy address as the client takes it: a URL of a proxy scheme with a host, or a host with an
// optional port (an HTTP proxy).
bool valid_proxy(std::string_view value) {
  if (value.empty()) return false;
  std::string url(value);
  if (url.find("://") == std::string::npos) url = "http://" + url;
  std::unique_ptr<CURLU, UrlDeleter> parsed(curl_url());
  if (!parsed || curl_url_set(parsed.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return false;
  }
  char* scheme = nullptr;
  char* host = nullptr;
  const bool has_scheme = curl_url_get(parsed.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK;
  std::unique_ptr<char, PartDeleter> scheme_owner(scheme);
  const bool has_host = curl_url_get(parsed.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK;
  std::unique_ptr<char, PartDeleter> host_owner(host);
  if (!has_scheme || !has_host || std::string_view(host).empty()) return false;
  for (std::string_view known : kProxySchemes) {
    if (known == scheme) return true;
  }
  return false;
}

}  // namespace

ProxyChoice choose_proxy(const Environment& environment) {
  ProxyChoice choice;
  for (const char* name : kProxyVariables) {
    const char* value = environment(name);
    if (value != nullptr && valid_proxy(value)) {
      choice.proxy = value;
      break;
    }
  }
  const char* no_proxy = environment("NO_PROXY");
  if (no_proxy == nullptr) no_proxy = environment("no_proxy");
  if (no_proxy != nullptr) choice.no_proxy = no_proxy;
  return choice;
}

}  // namespace cloud
