// The analysis request: one capture to the analysis service under the user's access token.
#include "cloud/cloud.hpp"
#include "cloud/config.hpp"
#include "cloud/http_client.hpp"
#include "cloud/time_limits.hpp"
#include "sessions/json_reading.hpp"

namespace cloud {
namespace {

constexpr std::string_view kAnalyzePath = "/analyze";

}  // namespace

std::expected<nlohmann::json, std::string> Cloud::request_analysis(const AnalysisInput& input) {
  const auto settings = config();
  if (!settings) return std::unexpected(std::string(kNoConfiguration));
  // access_token() can fail or find nothing. A failure's message is passed on as it stands, and a
  // missing token means nobody is signed in, which gets its own sentence.
  auto token = access_token();
  if (!token) return std::unexpected(token.error());
  if (!*token) return std::unexpected(std::string(kSignInToAnalyse));

  // A generic object keeps its keys sorted: events, game, installationId, samples, summary.
  const nlohmann::json body = {{"summary", input.summary},
                               {"events", input.events},
                               {"samples", input.samples},
                               {"installationId", input.installationId},
                               {"game", input.game}};
  // Read once, so the overall and connect limits come from the same set even if a test program
  // replaces them meanwhile.
  const TimeLimits limits = time_limits();
  HttpRequest request;
  request.url = settings->apiBaseUrl + std::string(kAnalyzePath);
  request.headers = {{"Authorization", "Bearer " + **token}, {"Content-Type", "application/json"}};
  request.body = body.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
  request.overall_limit = limits.analysis;
  request.connect_limit = limits.analysis_connect;

  const auto answer = post(request);
  if (!answer) {
    const HttpFailure& failure = answer.error();
    if (failure.kind == HttpFailure::Kind::Unreadable) {
      return std::unexpected(std::string(kAnalysisUnreadablePrefix) + failure.description);
    }
    return std::unexpected(std::string(kServerUnreachablePrefix) + failure.description);
  }
  // Only a 2xx answer is parsed as the analysis. Any other status gets the service's message from
  // the body, or the sentence for that status.
  if (is_success_status(answer->status)) {
    // Unlike the account readers, a key given twice is accepted here, and the last value is kept.
    auto value = sessions::parse_json(answer->body, sessions::DuplicateKeys::KeepLast);
    if (!value) {
      std::string described = value.error();
      // Makes the reason end with exactly one full stop: "unexpected end" becomes "unexpected
      // end.", and an empty reason becomes ".".
      if (described.empty() || described.back() != '.') described += '.';
      return std::unexpected(std::string(kAnalysisInvalidPrefix) + described);
    }
    // Any JSON kind is returned, not only an object.
    return std::move(*value);
  }
  return std::unexpected(service_error_message(answer->status, answer->body));
}

}  // namespace cloud
