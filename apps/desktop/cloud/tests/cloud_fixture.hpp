// A cloud client against local account and analysis services, with its data folder, its
// protection key folder and its clock of the test's own.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "cloud/cloud.hpp"
#include "cloud/stored_session.hpp"
#include "cloud/testing.hpp"
#include "tovrin_testing/local_service.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace cloud_tests {

namespace fs = std::filesystem;
using nlohmann::json;
using tovrin_testing::LocalService;
using tovrin_testing::Reply;
using namespace std::chrono_literals;

// Sent as the apikey header; the analysis tests expect it on account-service requests only.
inline constexpr const char* kApiKey = "test-public-key.eyJyb2xlIjoiYW5vbiJ9.signature";
inline constexpr const char* kSignInPath = "/auth/v1/token?grant_type=password";
inline constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
inline constexpr const char* kSignUpPath = "/auth/v1/signup";
inline constexpr const char* kAnalyzePath = "/analyze";
// 10 × 1024 × 1024 = 10,485,760 bytes, the longest answer the client accepts.
inline constexpr std::size_t kTenMiB = 10 * 1024 * 1024;

inline constexpr const char* kProxyVariables[] = {"ALL_PROXY",   "all_proxy",  "HTTPS_PROXY",
                                                  "https_proxy", "HTTP_PROXY", "http_proxy",
                                                  "NO_PROXY",    "no_proxy"};

// Removes all eight variables from this process, so neither the client nor a later test picks up a
// proxy.
inline void clear_proxy_environment() {
  for (const char* name : kProxyVariables) ::unsetenv(name);
}

using tovrin_testing::TempDir;

// A token answer as the account service gives it; absent parts are left out.
inline std::string token_body(const std::string& access, std::optional<std::string> refresh,
                              std::optional<std::int64_t> expires_in,
                              std::optional<std::string> email = std::nullopt,
                              std::optional<std::string> id = std::nullopt) {
  // token_type is always present; every other field is added only when it is given.
  json body = {{"access_token", access}, {"token_type", "bearer"}};
  if (refresh) body["refresh_token"] = *refresh;
  if (expires_in) body["expires_in"] = *expires_in;
  // The user object is added only if an email or an id is given; with neither, the answer has no
  // user at all.
  if (email || id) {
    body["user"] = json::object();
    if (email) body["user"]["email"] = *email;
    if (id) body["user"]["id"] = *id;
  }
  return body.dump();
}

inline Reply token_reply(const std::string& access, std::optional<std::string> refresh,
                         std::optional<std::int64_t> expires_in,
                         std::optional<std::string> email = std::nullopt,
                         std::optional<std::string> id = std::nullopt) {
  return Reply::json(200, token_body(access, refresh, expires_in, email, id));
}

// The body is deliberately unterminated JSON, and the Cut mode decides where the service drops the
// connection.
inline Reply cut(Reply::Cut how) {
  Reply reply = Reply::json(200, R"({"access_token":"a")");
  reply.cut = how;
  return reply;
}

inline Reply delayed(std::chrono::milliseconds delay, Reply reply) {
  reply.delay = delay;
  return reply;
}

inline Reply held(Reply reply) {
  reply.hold = true;
  return reply;
}

// One byte over kTenMiB, so it fails the size limit whatever status it is sent with.
inline Reply oversized(int status = 200) {
  return Reply::json(status, std::string(kTenMiB + 1, ' '));
}

class CloudFixture : public ::testing::Test {
 protected:
  // The clock's starting value in seconds since the epoch; tests move time by changing now_.
  static constexpr std::int64_t kStart = 1'700'000'000;

  // Proxies are cleared first so the local services are reached directly; the config home, service
  // addresses and default time limits then apply to every client this fixture makes.
  void SetUp() override {
    clear_proxy_environment();
    ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
    cloud::testing::use_config(cloud::CloudConfig{auth_.base_url(), kApiKey, api_.base_url()});
    cloud::testing::use_time_limits(cloud::TimeLimits{});
  }

  fs::path data() const { return root_.path() / "data"; }
  fs::path session_file() const { return data() / "session.bin"; }

  std::unique_ptr<cloud::Cloud> make_cloud(std::optional<fs::path> folder) {
    // The clock reads now_ on each call, so a test can move time after the client exists; the
    // lambda captures this, so the fixture must outlive the client.
    return std::make_unique<cloud::Cloud>(std::move(folder), [this] {
      return std::chrono::system_clock::time_point(std::chrono::seconds(now_.load()));
    });
  }
  std::unique_ptr<cloud::Cloud> make_cloud() { return make_cloud(data()); }

  // session.bin as an earlier run left it.
  void store(const cloud::StoredSession& session) {
    // The session is sealed the same way the client seals its own sign-in, so a client built
    // afterwards can open it.
    auto sealed = cloud::protect_signin(cloud::stored_session_text(session));
    ASSERT_TRUE(sealed);
    fs::create_directories(data());
    std::ofstream(session_file(), std::ios::binary) << *sealed;
  }

  // What session.bin holds now, if it reads.
  std::optional<cloud::StoredSession> stored() const {
    // Returns nullopt when the file is missing or cannot be opened by unprotect_signin; otherwise
    // returns whatever read_stored_session makes of the text.
    std::ifstream in(session_file(), std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto opened = cloud::unprotect_signin(bytes);
    if (!opened) return std::nullopt;
    return cloud::read_stored_session(*opened);
  }

  // Signs in with an answer carrying these tokens.
  void sign_in(cloud::Cloud& client, const std::string& access, const std::string& refresh,
               std::optional<std::int64_t> expires_in, const std::string& email = "a@b.c") {
    // The reply is queued before the call because the sign-in uses the next reply on the path; the
    // user id is always u-1.
    auth_.queue(kSignInPath, token_reply(access, refresh, expires_in, email, "u-1"));
    ASSERT_TRUE(client.sign_in(email, "pw"));
  }

  std::size_t requests_to(const LocalService& service, const std::string& path) const {
    std::size_t count = 0;
    // The comparison adds 1 for each request on the path, ignoring any query string only if path()
    // drops it.
    for (const auto& r : service.received()) count += r.path() == path;
    return count;
  }

  TempDir root_;
  LocalService auth_;
  LocalService api_;
  // Atomic so the client can read the clock from another thread while the test changes it.
  std::atomic<std::int64_t> now_{kStart};
};

}  // namespace cloud_tests
