// One blocking POST on a libcurl handle of its own.
#include <curl/curl.h>

#include <cstdlib>
#include <memory>
#include <mutex>

#include "capture/json_writer.hpp"
#include "cloud/http_client.hpp"
#include "requests/sigpipe_held.hpp"
#include "service_settings.hpp"

namespace cloud {
namespace {

// Both ranges are inclusive: 200 to 299 succeed and 400 to 599 are errors, so 1xx and 3xx answers
// are neither.
constexpr long kFirstSuccessStatus = 200;
constexpr long kLastSuccessStatus = 299;
constexpr long kFirstErrorStatus = 400;
constexpr long kLastErrorStatus = 599;

struct EasyDeleter {
  void operator()(CURL* handle) const { curl_easy_cleanup(handle); }
};
struct ListDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

// curl_global_init must run once before any handle is created; call_once ensures that even when
// the first requests start on several threads together.
void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Whether `text` is well-formed UTF-8: no stray continuation bytes, overlong forms, surrogates
// or code points past U+10FFFF.
bool valid_utf8(std::string_view text) {
  // utf8_sequence_length gives 0 for a malformed sequence at i, otherwise its byte count. For "é"
  // (C3 A9) it gives 2, so i moves past both bytes.
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t length = capture::utf8_sequence_length(text, i);
    if (length == 0) return false;
    i += length;
  }
  return true;
}

// Trailing newlines and spaces are trimmed and a full stop is ensured. "Could not resolve host:
// x\n" becomes "Could not resolve host: x.", and an empty text becomes "the request failed.".
std::string sentence_clause(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  if (text.empty()) text = "the request failed";
  if (text.back() != '.') text += '.';
  return text;
}

// What the transfer collects as it runs.
struct Transfer {
  // Kept so the header callback can ask libcurl for the status of the header block that just
  // ended.
  CURL* handle = nullptr;
  bool raise_error_status = false;
  bool answered = false;  // the final answer's headers are complete
  bool error_status = false;
  bool too_long = false;
  long status = 0;
  std::string body;
};

// Called once per header line. A blank line ends a block, and an interim 1xx block ends the same
// way. Returning anything other than length stops the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  const std::string_view line(data, length);
  if (line != "\r\n" && line != "\n") return length;
  long status = 0;
  curl_easy_getinfo(transfer.handle, CURLINFO_RESPONSE_CODE, &status);
  // An interim answer (100 Continue) is followed by the real one.
  if (status < 200) return length;
  transfer.answered = true;
  transfer.status = status;
  // Stopping at the headers happens only when the request asked for it. Otherwise an error
  // answer's body is read like any other.
  if (transfer.raise_error_status && is_error_status(status)) {
    transfer.error_status = true;
    return 0;  // ends the transfer without reading the body
  }
  return length;
}

// Checked before appending, so the body never grows past kAnswerLimitBytes. Returning 0 makes
// libcurl abort the transfer.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto& transfer = *static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  if (transfer.body.size() + length > kAnswerLimitBytes) {
    transfer.too_long = true;
    return 0;
  }
  transfer.body.append(data, length);
  return length;
}

// Every description passes through sentence_clause, so each failure reads as one clause ending in
// a full stop.
HttpFailure failure(HttpFailure::Kind kind, long status, std::string description) {
  return HttpFailure{kind, status, sentence_clause(std::move(description))};
}

}  // namespace

bool is_error_status(long status) {
  return status >= kFirstErrorStatus && status <= kLastErrorStatus;
}

bool is_success_status(long status) {
  return status >= kFirstSuccessStatus && status <= kLastSuccessStatus;
}

std::expected<HttpAnswer, HttpFailure> post(const HttpRequest& request) {
  global_init();
  // A fresh handle per call, released on every return by the unique_ptr.
  std::unique_ptr<CURL, EasyDeleter> handle(curl_easy_init());
  if (!handle) {
    return std::unexpected(
        failure(HttpFailure::Kind::NoAnswer, 0, "the HTTP client could not be created"));
  }
  CURL* h = handle.get();
  Transfer transfer;
  transfer.handle = h;
  transfer.raise_error_status = request.raise_error_status;
  // Zeroed, so a first byte still zero after the transfer means libcurl wrote no message.
  char error_text[CURL_ERROR_SIZE] = {};

  std::unique_ptr<curl_slist, ListDeleter> headers;
  // curl_slist_append returns the list's head, or null on failure. On failure, the list built so
  // far is still owned by headers and freed on return.
  for (const auto& [name, value] : request.headers) {
    const std::string line = name + ": " + value;
    curl_slist* longer = curl_slist_append(headers.get(), line.c_str());
    if (longer == nullptr) {
      return std::unexpected(
          failure(HttpFailure::Kind::NoAnswer, 0, "the request could not be built"));
    }
    // release() keeps reset() from freeing the list that longer now heads.
    headers.release();
    headers.reset(longer);
  }

  // Read from the environment again for every request.
  const ProxyChoice proxy = choose_proxy([](const char* name) { return std::getenv(name); });
  const auto ca_file = detail::ca_file();

  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error_text);
  // Keeps libcurl from using signals for its timeouts, since requests may run on several threads.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_URL, request.url.c_str());
  // Only http and https are allowed, whatever the URL names.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(h, CURLOPT_POST, 1L);
  // The size is given explicitly, so the body is not measured as a C string. POSTFIELDS points
  // into request.body, which must stay alive until curl_easy_perform returns.
  curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request.body.size()));
  curl_easy_setopt(h, CURLOPT_POSTFIELDS, request.body.data());
  curl_easy_setopt(h, CURLOPT_HTTPHEADER, headers.get());
  // Checks the certificate chain and that the certificate names the host.
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(h, CURLOPT_SSL_VERIFYHOST, 2L);
  if (ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, ca_file->c_str());
  // Set explicitly, so the client's own reading of the environment (another order) never
  // applies; an empty proxy means none.
  curl_easy_setopt(h, CURLOPT_PROXY, proxy.proxy ? proxy.proxy->c_str() : "");
  curl_easy_setopt(h, CURLOPT_NOPROXY, proxy.no_proxy.c_str());
  // Keeps a proxy's CONNECT answer out of the header callback, so its blank line is not taken for
  // the service's answer.
  curl_easy_setopt(h, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // In libcurl, 0 here means no limit.
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(request.overall_limit.count()));
  // Without a connect limit, libcurl's own default applies.
  if (request.connect_limit) {
    curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS,
                     static_cast<long>(request.connect_limit->count()));
  }
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &transfer);

  const requests::SigpipeHeld held;
  const CURLcode result = curl_easy_perform(h);
  // Checked before the result code, because a callback's abort makes curl_easy_perform report a
  // write error; the flags set by the callbacks say what actually happened.
  if (transfer.error_status) {
    return std::unexpected(
        failure(HttpFailure::Kind::ErrorStatus, transfer.status,
                "the service answered with status " + std::to_string(transfer.status)));
  }
  if (transfer.too_long) {
    return std::unexpected(failure(HttpFailure::Kind::Unreadable, transfer.status,
                                   "the answer is longer than 10 MiB"));
  }
  // If headers had arrived, the answer began but broke off, so it counts as Unreadable. A failure
  // before any headers, such as a connect timeout, counts as NoAnswer.
  if (result != CURLE_OK) {
    std::string described = error_text[0] != '\0' ? error_text : curl_easy_strerror(result);
    return std::unexpected(
        failure(transfer.answered ? HttpFailure::Kind::Unreadable : HttpFailure::Kind::NoAnswer,
                transfer.status, std::move(described)));
  }
  // Checked for any status that reaches here, so an error body handed back is text too.
  if (!valid_utf8(transfer.body)) {
    return std::unexpected(
        failure(HttpFailure::Kind::Unreadable, transfer.status, "the answer is not UTF-8 text"));
  }
  // The status may be any final one that was not raised, including 4xx and 5xx when the request
  // did not ask to raise them.
  return HttpAnswer{transfer.status, std::move(transfer.body)};
}

}  // namespace cloud
