// The HTTP set-up shared by every request of the cloud client, on libcurl.
//
// Each request builds a new client and discards it afterwards (no connection is kept), verifies
// TLS servers against the system's authorities, reads its proxy from the environment afresh
// (see choose_proxy), and blocks the calling thread until it ends. Only the headers given are
// ours; the client adds its own defaults (Host, Accept, Content-Length). An answer body is UTF-8
// text of at most kAnswerLimitBytes.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace cloud {

inline constexpr std::size_t kAnswerLimitBytes = 10 * 1024 * 1024;

struct HttpRequest {
  std::string url;
  // Sent in this order.
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  std::chrono::milliseconds overall_limit{0};
  std::optional<std::chrono::milliseconds> connect_limit;
  // A status from 400 to 599 ends the request as a failure that carries only the status, and
  // the body is not read. Otherwise every status comes back as an answer.
  bool raise_error_status = false;
};

struct HttpAnswer {
  long status = 0;
  std::string body;
};

struct HttpFailure {
  enum class Kind {
    NoAnswer,     // connection, name lookup, TLS, proxy, time limit before an answer came
    ErrorStatus,  // a raised error status
    Unreadable,   // the answer came, but its body could not be read
  };
  Kind kind = Kind::NoAnswer;
  long status = 0;
  // What went wrong, as one clause ending in a full stop; never holds a header or a body.
  std::string description;
};

// POSTs the body. Never throws for a failed request.
std::expected<HttpAnswer, HttpFailure> post(const HttpRequest& request);

bool is_error_status(long status);
bool is_success_status(long status);

// The proxy a request uses: the first of ALL_PROXY, all_proxy, HTTPS_PROXY, https_proxy,
// HTTP_PROXY, http_proxy that is set and holds a valid proxy address (none: no proxy at all);
// and the hosts reached directly, from NO_PROXY, or no_proxy when NO_PROXY is not set.
struct ProxyChoice {
  std::optional<std::string> proxy;
  std::string no_proxy;
};
using Environment = std::function<const char*(const char*)>;
ProxyChoice choose_proxy(const Environment& environment);

}  // namespace cloud
