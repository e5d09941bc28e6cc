// The built-in service configuration: the account and analysis services and the public API key,
// fixed when the program is built (a build may carry none).
#pragma once

#include <optional>
#include <string>

namespace cloud {

struct CloudConfig {
  // Scheme and host of the account service, without a path or a trailing slash.
  std::string authBaseUrl;
  // The account service's public API key; sent only in the `apikey` header of its requests and
  // never written anywhere else.
  std::string apiKey;
  // Scheme and host of the analysis service, without a trailing slash.
  std::string apiBaseUrl;
};

// A fresh copy at every call: the build's configuration (or a test program's, see
// cloud/testing.hpp), or none.
std::optional<CloudConfig> config();

}  // namespace cloud
