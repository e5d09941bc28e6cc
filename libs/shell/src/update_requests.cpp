/*
 * Makes the updater's HTTPS GET requests with libcurl, one easy handle per request. configure sets
 * the options both requests share; perform then installs on_header and on_body, which both work on
 * one Transfer record. on_header tracks the Content-Length of the current response and aborts a
 * too-large successful answer before its body; on_body refuses non-2xx bodies, counts bytes
 * against the limit and passes them to a string or a PieceSink. perform turns the flags they leave
 * into one message. fetch collects a bounded manifest under a whole-request timeout; download
 * streams the package, bounded in time only by the low-speed limit.
 */
#include "update_requests.hpp"

#include <curl/curl.h>

#include <charconv>
#include <ctime>
#include <mutex>

#include "requests/sigpipe_held.hpp"
#include "text.hpp"

namespace shell::update_requests {

namespace {

constexpr long kConnectTimeoutS = 15;
// The manifest is small: the whole request gets this long.
constexpr long kManifestTimeoutS = 60;
constexpr long kMaxRedirects = 5;
constexpr std::string_view kContentLength = "content-length:";

// call_once runs curl_global_init a single time, even when the first handles are made on several
// threads at once.
void init_curl_once() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Owns one easy handle and the buffer libcurl writes its error detail into; the handle is null
// when curl_easy_init fails, and fetch and download check for that before any use.
struct Easy {
  CURL* handle = nullptr;
  char error[CURL_ERROR_SIZE] = {};

  Easy() {
    init_curl_once();
    handle = curl_easy_init();
  }
  ~Easy() {
    if (handle != nullptr) curl_easy_cleanup(handle);
  }
  Easy(const Easy&) = delete;
  Easy& operator=(const Easy&) = delete;
};

void configure(Easy& easy, const Settings& settings, const std::string& url) {
  CURL* h = easy.handle;
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, easy.error);
  // Both the first request and every redirect target must use https; a redirect to http fails the
  // transfer.
  curl_easy_setopt(h, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_REDIR_PROTOCOLS_STR, "https");
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, kMaxRedirects);
  // Requests run on worker threads: no signals for name-resolution timeouts.
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT, kConnectTimeoutS);
  curl_easy_setopt(h, CURLOPT_USERAGENT, settings.user_agent.c_str());
  if (settings.ca_file) curl_easy_setopt(h, CURLOPT_CAINFO, settings.ca_file->c_str());
  // A transfer may take long, but one that crawls below this speed for this long is dead.
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_LIMIT, settings.limits.low_speed_bytes_per_s);
  curl_easy_setopt(h, CURLOPT_LOW_SPEED_TIME,
                   static_cast<long>(settings.limits.low_speed_time.count()));
}

std::string failure_text(const Easy& easy, CURLcode code, const std::string& url) {
  // The buffer starts empty, so a nonempty one means libcurl wrote a detail; otherwise the generic
  // text for the code is used.
  const char* detail = easy.error[0] != '\0' ? easy.error : curl_easy_strerror(code);
  return concat("The request for ", url, " failed: ", detail, ".");
}

long status_of(const Easy& easy) {
  long status = 0;
  curl_easy_getinfo(easy.handle, CURLINFO_RESPONSE_CODE, &status);
  return status;
}

bool successful(long status) {
  return status >= 200 && status <= 299;
}

std::string status_text(long status, const std::string& url) {
  return concat("The server answered the request for ", url, " with status ",
                std::to_string(status), ".");
}

// Only ASCII letters of text are folded, so lower_prefix must already be lower case:
// "Content-Length: 42" matches "content-length:".
bool iequals_prefix(std::string_view text, std::string_view lower_prefix) {
  if (text.size() < lower_prefix.size()) return false;
  for (std::size_t i = 0; i < lower_prefix.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower_prefix[i]) return false;
  }
  return true;
}

std::string too_large_text(std::string_view what, const std::string& url, std::uint64_t limit) {
  return concat("The ", what, " at ", url, " is larger than ", std::to_string(limit), " bytes.");
}

// The state the header and body callbacks share for one request; fetch sets body and download sets
// sink, never both.
struct Transfer {
  Easy* easy = nullptr;
  const PieceSink* sink = nullptr;
  std::string* body = nullptr;
  std::optional<std::uint64_t> declared;
  // The non-2xx status whose body on_body refused; 0 while none was.
  long refused_status = 0;
  // The most the body may hold, and how much of it has arrived.
  std::uint64_t limit = 0;
  std::uint64_t received = 0;
  bool too_large = false;
};

// libcurl calls this once per header line, including status lines and the blank line that ends
// each response's headers; returning anything but the line's length aborts the transfer.
std::size_t on_header(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::string_view line(data, size * count);
  if (line == "\r\n" || line == "\n") {
    // The headers of an answer are complete: a body declared too large is not fetched at all.
    if (successful(status_of(*transfer->easy)) && transfer->declared &&
        *transfer->declared > transfer->limit) {
      transfer->too_large = true;
      return 0;
    }
  } else if (line.starts_with("HTTP/")) {
    // A new response begins (after a redirect or an interim answer): its own headers count.
    transfer->declared.reset();
  } else if (iequals_prefix(line, kContentLength)) {
    // An unparsable value leaves declared empty, and the size is then checked only as bytes
    // arrive.
    transfer->declared = declared_length(line.substr(kContentLength.size()));
  }
  return size * count;
}

std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user) {
  auto* transfer = static_cast<Transfer*>(user);
  const std::size_t length = size * count;
  // The body of a failing answer is not the package: stop before handing any of it on.
  if (const long status = status_of(*transfer->easy); !successful(status)) {
    transfer->refused_status = status;
    return 0;
  }
  // received never exceeds limit, so the subtraction cannot wrap; with limit 100 and received 90,
  // a 20-byte piece stops the transfer.
  if (length > transfer->limit - transfer->received) {
    transfer->too_large = true;
    return 0;
  }
  transfer->received += length;
  if (transfer->body != nullptr) {
    transfer->body->append(data, length);
    return length;
  }
  // An empty piece is not passed to the sink; returning 0 equals its length, so the transfer goes
  // on.
  if (length == 0) return 0;
  return (*transfer->sink)({data, length}, transfer->declared) ? length : 0;
}

std::expected<void, std::string> perform(Easy& easy, Transfer& transfer, const std::string& url,
                                         std::string_view what) {
  curl_easy_setopt(easy.handle, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(easy.handle, CURLOPT_HEADERDATA, &transfer);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEFUNCTION, on_body);
  curl_easy_setopt(easy.handle, CURLOPT_WRITEDATA, &transfer);
  // A callback's abort makes libcurl return an error code whose text would hide the cause, so the
  // flags the callbacks set are checked before code.
  const CURLcode code = curl_easy_perform(easy.handle);
  if (transfer.refused_status != 0)
    return std::unexpected(status_text(transfer.refused_status, url));
  if (transfer.too_large) return std::unexpected(too_large_text(what, url, transfer.limit));
  if (code != CURLE_OK) return std::unexpected(failure_text(easy, code, url));
  // An answer without a body never reaches on_body.
  if (const long status = status_of(easy); !successful(status)) {
    return std::unexpected(status_text(status, url));
  }
  return {};
}

}  // namespace

// " 42\r\n" is trimmed to "42" and gives 42; "4 2", "+42", a blank value and a number above 2^64 -
// 1 give none, as from_chars stops early or reports an error.
std::optional<std::uint64_t> declared_length(std::string_view value) {
  const auto first = value.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return std::nullopt;
  value = value.substr(first, value.find_last_not_of(" \t\r\n") - first + 1);
  std::uint64_t length = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), length);
  if (error != std::errc{} || end != value.data() + value.size()) return std::nullopt;
  // from_chars takes no sign for unsigned numbers, so digits are all that is left.
  return length;
}

std::expected<std::string, std::string> fetch(const Settings& settings, const std::string& url) {
  // Held for the handle's whole life: closing the connection writes too.
  const requests::SigpipeHeld held;
  Easy easy;
  if (easy.handle == nullptr) {
    return std::unexpected(std::string("The update request could not be prepared."));
  }
  configure(easy, settings, url);
  // Only the manifest gets a total time limit; a package download may take as long as it keeps
  // above the low-speed limit.
  curl_easy_setopt(easy.handle, CURLOPT_TIMEOUT, kManifestTimeoutS);
  std::string body;
  Transfer transfer;
  transfer.easy = &easy;
  transfer.body = &body;
  // A manifest over this limit fails as too large, whether its Content-Length or its arriving
  // bytes show it.
  transfer.limit = settings.limits.manifest_bytes;
  if (auto done = perform(easy, transfer, url, "update manifest"); !done) {
    return std::unexpected(done.error());
  }
  return body;
}

std::expected<void, std::string> download(const Settings& settings, const std::string& url,
                                          const PieceSink& sink) {
  // Declared before easy, so it is released only after the handle's cleanup.
  const requests::SigpipeHeld held;
  Easy easy;
  if (easy.handle == nullptr) {
    return std::unexpected(std::string("The update request could not be prepared."));
  }
  configure(easy, settings, url);
  Transfer transfer;
  transfer.easy = &easy;
  transfer.sink = &sink;
  transfer.limit = settings.limits.package_bytes;
  return perform(easy, transfer, url, "update package");
}

}  // namespace shell::update_requests
