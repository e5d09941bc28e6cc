// The HTTP set-up every request shares, against local services: headers, answer limits, error
// statuses, cut connections, time limits, TLS verification and the proxy from the environment.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <map>
#include <set>

#include "cloud/http_client.hpp"
#include "cloud_fixture.hpp"

namespace {

using namespace cloud_tests;
using cloud::HttpFailure;
using cloud::HttpRequest;
using tovrin_testing::StalledPort;
using tovrin_testing::TestCertificates;

// A port on 127.0.0.1 where nothing listens.
std::uint16_t closed_port() {
  // Binding to port 0 lets the system pick a free loopback port; closing the socket frees it, so
  // nothing is listening there afterwards.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(fd);
  return ntohs(address.sin_port);
}

// Proxies are cleared and the authority file points at a name that is never written in the scratch
// folder, so plain HTTP tests run without outside settings; the TLS test sets its own file.
class HttpClient : public ::testing::Test {
 protected:
  void SetUp() override {
    clear_proxy_environment();
    cloud::testing::use_ca_file(root_.path() / "nobody.pem");
  }

  // raise sets raise_error_status, which the status test below uses to turn 400 to 599 into
  // failures.
  HttpRequest request(const std::string& base, const std::string& path = "/x",
                      bool raise = false) const {
    HttpRequest r;
    r.url = base + path;
    r.headers = {{"apikey", "k"}, {"Content-Type", "application/json"}};
    r.body = R"({"a":1})";
    r.overall_limit = 20s;
    r.raise_error_status = raise;
    return r;
  }

  TempDir root_;
  LocalService service_;
};

// Headers the HTTP library adds by itself are filtered out, and the rest must be exactly the
// request's two headers in the order given.
TEST_F(HttpClient, SendsItsTwoHeadersInOrderAndNoOthersOfItsOwn) {
  service_.queue("/x", Reply::json(200, "{}"));
  HttpRequest r = request(service_.base_url());
  r.body = std::string(2 * 1024 * 1024, 'x');  // large enough for the client to ask to continue
  ASSERT_TRUE(cloud::post(r));
  const auto received = service_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].method, "POST");
  EXPECT_EQ(received[0].target, "/x");
  EXPECT_EQ(received[0].body, r.body);
  std::vector<std::string> ours;
  for (const auto& [name, value] : received[0].headers) {
    static const std::set<std::string> client_defaults = {"Host", "Accept", "Content-Length",
                                                          "Expect"};
    if (!client_defaults.contains(name)) ours.push_back(name + ": " + value);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"apikey: k", "Content-Type: application/json"}));
}

// Exactly 10 MiB is still accepted and one more byte is not; the body must also be valid UTF-8,
// where an overlong form, a surrogate, a code point past U+10FFFF or a truncated sequence each
// count as unreadable, while an empty body is accepted.
TEST_F(HttpClient, AnAnswerIsUtf8TextOfAtMostTenMiB) {
  struct Case {
    const char* name;
    std::string body;
    bool readable;
  };
  const Case cases[] = {
      {"exactly 10 MiB", std::string(kTenMiB, 'a'), true},
      {"10 MiB and one byte", std::string(kTenMiB + 1, 'a'), false},
      {"empty", "", true},
      {"multi-byte text", "\"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x8E\xAE\"", true},
      {"a stray continuation byte", "\x80", false},
      {"an overlong slash", "\xC0\xAF", false},
      {"a surrogate", "\xED\xA0\x80", false},
      {"past U+10FFFF", "\xF4\x90\x80\x80", false},
      {"cut inside a character", "\xE2\x82", false},
  };
  for (const auto& c : cases) {
    service_.queue("/x", Reply::json(200, c.body));
    const auto answer = cloud::post(request(service_.base_url()));
    EXPECT_EQ(answer.has_value(), c.readable) << c.name;
    if (answer) {
      EXPECT_EQ(answer->status, 200) << c.name;
      EXPECT_EQ(answer->body, c.body) << c.name;
    } else {
      EXPECT_EQ(answer.error().kind, HttpFailure::Kind::Unreadable) << c.name;
    }
  }
}

// Only statuses from 400 to 599 are raised; the oversized bodies prove that a raised status is
// reported without its body being read.
TEST_F(HttpClient, ARaisedErrorStatusCarriesOnlyTheStatusAndItsBodyIsNotRead) {
  for (int status : {400, 401, 499, 500, 599}) {
    // Longer than an answer may be: reading it would fail otherwise.
    service_.queue("/x", oversized(status));
    const auto raised = cloud::post(request(service_.base_url(), "/x", true));
    ASSERT_FALSE(raised) << status;
    EXPECT_EQ(raised.error().kind, HttpFailure::Kind::ErrorStatus) << status;
    EXPECT_EQ(raised.error().status, status);
  }
  // 200, 302, 399 and 600 fall outside that range and come back as answers even with raising on.
  for (int status : {200, 302, 399, 600}) {
    service_.queue("/x", Reply::json(status, "{}"));
    const auto answered = cloud::post(request(service_.base_url(), "/x", true));
    ASSERT_TRUE(answered) << status;
    EXPECT_EQ(answered->status, status);
  }
  // With raising off, an error status is an ordinary answer whose body is read.
  service_.queue("/x", Reply::json(401, R"({"msg":"no"})"));
  const auto read = cloud::post(request(service_.base_url()));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->status, 401);
  EXPECT_EQ(read->body, R"({"msg":"no"})");
}

// A connection dropped before the answer and a refused connection both count as NoAnswer; a drop
// inside the body is Unreadable and keeps the status already received.
TEST_F(HttpClient, FailuresBeforeAndAfterTheAnswerAreToldApart) {
  service_.queue("/x", cut(Reply::Cut::BeforeAnswer));
  auto failed = cloud::post(request(service_.base_url()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::NoAnswer);

  service_.queue("/x", cut(Reply::Cut::InBody));
  failed = cloud::post(request(service_.base_url()));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::Unreadable);
  EXPECT_EQ(failed.error().status, 200);

  failed = cloud::post(request("http://127.0.0.1:" + std::to_string(closed_port())));
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::NoAnswer);
  // The description of a refused connection ends with a full stop, so it can close a sentence such
  // as the one the analysis command builds.
  EXPECT_EQ(failed.error().description.back(), '.');
}

TEST_F(HttpClient, TheOverallLimitEndsASlowAnswer) {
  // The 20-second delay is far beyond the 150 ms limit, so only the overall limit can end the
  // request.
  service_.queue("/x", delayed(20s, Reply::json(200, "{}")));
  HttpRequest r = request(service_.base_url());
  r.overall_limit = 150ms;
  const auto failed = cloud::post(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::NoAnswer);
  EXPECT_NE(failed.error().description.find("timed out"), std::string::npos)
      << failed.error().description;
}

TEST_F(HttpClient, TheConnectionLimitEndsAConnectionThatIsNeverAccepted) {
  // StalledPort's port serves as a connection that is never accepted; the test expects the
  // connection limit, not the overall limit, to end it.
  StalledPort stalled;
  HttpRequest r = request("http://127.0.0.1:" + std::to_string(stalled.port()));
  r.overall_limit = 20s;
  r.connect_limit = 150ms;
  const auto started = std::chrono::steady_clock::now();
  const auto failed = cloud::post(r);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, HttpFailure::Kind::NoAnswer);
  // Searching for imeout matches the description whether it is written Timeout or timeout.
  EXPECT_NE(failed.error().description.find("imeout"), std::string::npos)
      << failed.error().description;
  // Well before the overall limit: the connection limit ended it.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 15s);
}

// Two separate test authorities: only the trusted one's file is given to the client, so the other
// server's certificate cannot be verified.
TEST_F(HttpClient, TlsServersAreVerified) {
  const TestCertificates trusted = TestCertificates::make();
  const TestCertificates stranger = TestCertificates::make();
  trusted.write_ca(root_.path() / "trusted.pem");
  LocalService good(trusted);
  LocalService bad(stranger);
  good.always("/x", Reply::json(200, R"({"ok":true})"));
  bad.always("/x", Reply::json(200, R"({"ok":true})"));

  cloud::testing::use_ca_file(root_.path() / "trusted.pem");
  const auto answered = cloud::post(request(good.base_url()));
  ASSERT_TRUE(answered) << answered.error().description;
  EXPECT_EQ(answered->body, R"({"ok":true})");

  const auto refused = cloud::post(request(bad.base_url()));
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, HttpFailure::Kind::NoAnswer);
  // The refused server receives no request because verification fails before anything is sent.
  EXPECT_TRUE(bad.received().empty());
}

TEST(ProxyChoice, TheFirstValidVariableInTheFixedOrderWins) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> environment;
    std::optional<std::string> proxy;
    std::string no_proxy;
  };
  // NO_PROXY is taken over no_proxy whenever it is set, even to an empty value.
  const Case cases[] = {
      {"none", {}, std::nullopt, ""},
      {"ALL_PROXY before HTTPS_PROXY",
       {{"ALL_PROXY", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "http://a:1",
       ""},
      {"all_proxy before HTTPS_PROXY",
       {{"all_proxy", "http://a:1"}, {"HTTPS_PROXY", "http://b:2"}},
       "http://a:1",
       ""},
      {"HTTPS_PROXY before https_proxy",
       {{"https_proxy", "http://c:3"}, {"HTTPS_PROXY", "http://b:2"}},
       "http://b:2",
       ""},
      {"https_proxy before HTTP_PROXY",
       {{"https_proxy", "http://c:3"}, {"HTTP_PROXY", "http://d:4"}},
       "http://c:3",
       ""},
      {"HTTP_PROXY before http_proxy",
       {{"http_proxy", "http://e:5"}, {"HTTP_PROXY", "http://d:4"}},
       "http://d:4",
       ""},
      {"http_proxy alone", {{"http_proxy", "e:5"}}, "e:5", ""},
      {"an empty value is skipped",
       {{"ALL_PROXY", ""}, {"HTTP_PROXY", "http://d:4"}},
       "http://d:4",
       ""},
      {"an invalid value is skipped",
       {{"ALL_PROXY", "ftp://a"}, {"all_proxy", "http://"}, {"https_proxy", "socks5://s:1080"}},
       "socks5://s:1080",
       ""},
      {"NO_PROXY",
       {{"NO_PROXY", "127.0.0.1,example.org"}, {"no_proxy", "x"}},
       std::nullopt,
       "127.0.0.1,example.org"},
      {"no_proxy when NO_PROXY is not set", {{"no_proxy", "localhost"}}, std::nullopt, "localhost"},
      {"an empty NO_PROXY still counts",
       {{"NO_PROXY", ""}, {"no_proxy", "localhost"}},
       std::nullopt,
       ""},
  };
  for (const auto& c : cases) {
    // The lookup stands in for getenv: it returns nullptr for any name the case does not set.
    const auto choice = cloud::choose_proxy([&](const char* name) -> const char* {
      const auto found = c.environment.find(name);
      return found == c.environment.end() ? nullptr : found->second.c_str();
    });
    EXPECT_EQ(choice.proxy, c.proxy) << c.name;
    EXPECT_EQ(choice.no_proxy, c.no_proxy) << c.name;
  }
}

TEST_F(HttpClient, ARequestGoesThroughTheChosenProxyUnlessItsHostIsExcluded) {
  LocalService first;
  LocalService second;
  first.always("/x", Reply::json(200, R"("first")"));
  second.always("/x", Reply::json(200, R"("second")"));
  service_.always("/x", Reply::json(200, R"("direct")"));
  ::setenv("HTTP_PROXY", second.base_url().c_str(), 1);
  ::setenv("ALL_PROXY", first.base_url().c_str(), 1);

  auto answered = cloud::post(request(service_.base_url()));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, R"("first")");
  ASSERT_EQ(first.received().size(), 1u);
  // A proxy is asked for the whole address.
  EXPECT_EQ(first.received()[0].target, service_.base_url() + "/x");
  EXPECT_EQ(first.received()[0].header("apikey"), "k");
  EXPECT_TRUE(second.received().empty());

  ::setenv("NO_PROXY", "127.0.0.1", 1);
  answered = cloud::post(request(service_.base_url()));
  ASSERT_TRUE(answered);
  EXPECT_EQ(answered->body, R"("direct")");
  EXPECT_EQ(first.received().size(), 1u);
  // setenv changed the whole process's environment, so the variables are removed before later
  // tests run.
  clear_proxy_environment();
}

}  // namespace
