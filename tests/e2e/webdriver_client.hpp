// The W3C WebDriver wire protocol over HTTP on 127.0.0.1, as far as the tests speak it.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace desktop_tests {

struct Reply {
  // The HTTP status, 0 when no answer came (`failure` says why).
  long status = 0;
  // The reply's "value" member.
  nlohmann::json value;
  // libcurl's error text, left empty whenever an HTTP answer arrived.
  std::string failure;

  // Only 200 counts: WebDriver error replies carry other statuses.
  bool ok() const { return status == 200; }
  // For test messages.
  std::string describe() const {
    return status == 0 ? failure : std::to_string(status) + " " + value.dump();
  }
};

class WebDriverClient {
 public:
  explicit WebDriverClient(int port) : base_("http://127.0.0.1:" + std::to_string(port)) {}

  // `limit` bounds the whole exchange.
  Reply request(const char* method, const std::string& path,
                const std::optional<nlohmann::json>& body, std::chrono::milliseconds limit) {
    Reply reply;
    // A fresh handle for each request, so nothing is shared between calls.
    CURL* curl = curl_easy_init();
    if (curl == nullptr) {
      reply.failure = "libcurl did not start";
      return reply;
    }
    const std::string url = base_ + path;
    // Kept in a local that outlives curl_easy_perform, because CURLOPT_POSTFIELDS does not copy
    // the data.
    const std::string text = body ? body->dump() : std::string();
    std::string received;
    curl_slist* headers = curl_slist_append(nullptr, "Content-Type: application/json");
    curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
    curl_easy_setopt(curl, CURLOPT_CUSTOMREQUEST, method);
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
    // Timeouts then use no signals, which keeps them from disturbing other threads.
    curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
    if (body) {
      curl_easy_setopt(curl, CURLOPT_POSTFIELDS, text.c_str());
      curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE, static_cast<long>(text.size()));
    }
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &received);
    curl_easy_setopt(
        curl, CURLOPT_WRITEFUNCTION,
        +[](char* data, std::size_t size, std::size_t count, void* sink) {
          static_cast<std::string*>(sink)->append(data, size * count);
          return size * count;
        });
    const CURLcode code = curl_easy_perform(curl);
    if (code == CURLE_OK) {
      // Set for any HTTP answer, error statuses included.
      curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &reply.status);
      const auto parsed = nlohmann::json::parse(received, nullptr, false);
      if (parsed.is_object() && parsed.contains("value")) {
        reply.value = parsed["value"];
      } else {
        // A reply that is not a JSON object with "value" is kept whole as a string.
        reply.value = received;
      }
    } else {
      // The status stays 0, which describe() uses to show this text.
      reply.failure = curl_easy_strerror(code);
    }
    curl_slist_free_all(headers);
    curl_easy_cleanup(curl);
    return reply;
  }

 private:
  std::string base_;
};

}  // namespace desktop_tests
