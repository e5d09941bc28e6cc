// The account service's requests: password sign-in, sign-up and token refresh.
#include <nlohmann/json.hpp>

#include "cloud/cloud.hpp"
#include "cloud/config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/time_limits.hpp"

namespace cloud {
namespace {

constexpr std::string_view kSignInPath = "/auth/v1/token?grant_type=password";
constexpr std::string_view kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
constexpr std::string_view kSignUpPath = "/auth/v1/signup";

// The public key and the JSON type: the only headers of ours.
HttpRequest account_request(const CloudConfig& config, std::string_view path,
                            const nlohmann::json& body, std::chrono::milliseconds limit,
                            bool raise_error_status) {
  HttpRequest request;
  request.url = config.authBaseUrl + std::string(path);
  request.headers = {{"apikey", config.apiKey}, {"Content-Type", "application/json"}};
  // Objects keep their keys sorted, so the body's keys go out in sorted order; a text that is
  // not UTF-8 goes out with U+FFFD, as every JSON text the program writes.
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.overall_limit = limit;
  request.raise_error_status = raise_error_status;
  return request;
}

nlohmann::json credentials(const std::string& email, const std::string& password) {
  return nlohmann::json{{"email", email}, {"password", password}};
}

}  // namespace

RefreshOutcome Cloud::refresh_session(std::chrono::milliseconds limit) {
  std::uint64_t generation = 0;
  return refresh_session(limit, generation);
}

RefreshOutcome Cloud::refresh_session(std::chrono::milliseconds limit, std::uint64_t& generation) {
  std::optional<std::string> refresh_token;
  {
    auto state = state_.lock();
    if (!state) return RefreshOutcome::Rejected;
    refresh_token = (*state)->refreshToken;
    generation = generation_;
  }
  const auto settings = config();
  if (!settings || !refresh_token) return RefreshOutcome::Rejected;
  const auto answer = post(account_request(
      *settings, kRefreshPath, nlohmann::json{{"refresh_token", *refresh_token}}, limit, true));
  auto state = state_.lock();
  if (!state) return RefreshOutcome::Rejected;
  // The answer is about a sign-in that is no longer held.
  if (generation != generation_) return RefreshOutcome::Superseded;
  if (!answer) {
    return answer.error().kind == HttpFailure::Kind::ErrorStatus ? RefreshOutcome::Rejected
                                                                 : RefreshOutcome::Unreachable;
  }
  const auto token = read_token_response(answer->body);
  if (!token) return RefreshOutcome::Rejected;
  store_token(**state, *token);
  return RefreshOutcome::Refreshed;
}

std::expected<AccountView, std::string> Cloud::sign_in(const std::string& email,
                                                       const std::string& password) {
  const auto settings = config();
  if (!settings) return std::unexpected(std::string(kNoConfiguration));
  const auto answer = post(account_request(*settings, kSignInPath, credentials(email, password),
                                           time_limits().sign_in, true));
  if (!answer) {
    const HttpFailure& failure = answer.error();
    // Error bodies of a sign-in are never read: the sentence is the status's.
    if (failure.kind == HttpFailure::Kind::ErrorStatus) {
      return std::unexpected(service_error_message(failure.status, ""));
    }
    if (failure.kind == HttpFailure::Kind::Unreadable) {
      return std::unexpected(std::string(kSignInUnreadablePrefix) + failure.description);
    }
    return std::unexpected(std::string(kServerUnreachablePrefix) + failure.description);
  }
  const auto token = read_token_response(answer->body);
  if (!token) return std::unexpected(service_error_message(answer->status, answer->body));
  return open_session(email, *token);
}

std::expected<AccountView, std::string> Cloud::sign_up(const std::string& email,
                                                       const std::string& password) {
  const auto settings = config();
  if (!settings) return std::unexpected(std::string(kNoConfiguration));
  const auto answer = post(account_request(*settings, kSignUpPath, credentials(email, password),
                                           time_limits().sign_up, false));
  if (!answer) {
    const HttpFailure& failure = answer.error();
    if (failure.kind == HttpFailure::Kind::Unreadable) {
      return std::unexpected(std::string(kSignUpUnreadablePrefix) + failure.description);
    }
    return std::unexpected(std::string(kServerUnreachablePrefix) + failure.description);
  }
  if (!is_success_status(answer->status)) {
    return std::unexpected(service_error_message(answer->status, answer->body));
  }
  // The service created the account without a session (the address awaits confirmation).
  const auto token = read_token_response(answer->body);
  if (!token) return std::unexpected(std::string(kAccountCreated));
  return open_session(email, *token);
}

std::expected<AccountView, std::string> Cloud::open_session(const std::string& typed_email,
                                                            const TokenResponse& answer) {
  {
    // Waits for a restore still running, so it cannot overwrite this sign-in when it ends;
    // marking the run restored then keeps every later restore from doing so.
    auto restored = restored_.lock();
    {
      auto state = state_.lock();
      if (!state) return std::unexpected(std::string(kStateUnavailable));
      (*state)->email = typed_email;
      store_token(**state, answer);
      // A refresh still under way for the sign-in this one replaces must not touch it.
      ++generation_;
    }
    if (restored) **restored = true;
  }
  persist();
  return account_view();
}

}  // namespace cloud
