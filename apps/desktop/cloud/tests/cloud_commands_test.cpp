// The account and analysis commands as the page calls them, through bridge-replay (the real
// command handler, setup step and managed Cloud) against local services of this test.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tovrin_testing/local_service.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovrin_testing::LocalService;
using tovrin_testing::Reply;
using namespace std::chrono_literals;

// The public key the replay program is started with; the sign-in test below expects every
// account-service request to carry it in the apikey header.
constexpr const char* kApiKey = "replay-public-key";
constexpr const char* kSignInPath = "/auth/v1/token?grant_type=password";
constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
constexpr const char* kSignUpPath = "/auth/v1/signup";
// The sentence that every service-backed command returns when the program is started without
// service options.
constexpr const char* kNoConfiguration =
    "This build has no account configuration, so analysis is unavailable.";

using tovrin_testing::TempDir;

// Wraps a string in single quotes for the shell that popen starts, and turns each embedded quote
// into '\'' (close the quote, add an escaped quote, reopen); for example it's becomes 'it'\''s'.
std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// A sign-in answer that always holds both tokens, a 3600-second lifetime and a user with the fixed
// id u-1, so the program can report the email it carries.
std::string token_body(const std::string& access, const std::string& refresh,
                       const std::string& email) {
  return json{{"access_token", access},
              {"refresh_token", refresh},
              {"expires_in", 3600},
              {"user", {{"id", "u-1"}, {"email", email}}}}
      .dump();
}

// Each test gets its own scratch folder, and every replay run inside one test shares it, which
// lets a later run find the session stored by an earlier one.
class CloudCommands : public ::testing::Test {
 protected:
  // The options that point the program at this test's services.
  std::string service_options(const LocalService& auth, const LocalService& api) const {
    // Each value is quoted because the result is pasted into a shell command line.
    return "--auth-url " + quote(auth.base_url()) + " --api-url " + quote(api.base_url()) +
           " --api-key " + quote(kApiKey);
  }

  // Runs bridge-replay on the script lines with `options`, with this test's data folder and
  // protection key folder, and no proxy from the surrounding environment.
  std::vector<std::string> replay(const std::string& lines, const std::string& options,
                                  bool with_data = true) {
    // The script file is overwritten on every call, so each run reads only the lines passed to it.
    const fs::path file = scratch_.path() / "script.ndjson";
    std::ofstream(file) << lines;
    // env -u removes every proxy variable, in both cases, so the program reaches the local
    // services directly whatever the caller's environment holds.
    std::string command = "env -u ALL_PROXY -u all_proxy -u HTTPS_PROXY -u https_proxy";
    command += " -u HTTP_PROXY -u http_proxy -u NO_PROXY -u no_proxy";
    // The config home is moved under the scratch folder so anything the program keeps there stays
    // inside this test.
    command += " XDG_CONFIG_HOME=" + quote((scratch_.path() / "config").string()) + " ";
    command += quote(TOVRIN_BRIDGE_REPLAY) + " " + options;
    // --no-data starts the program without a data folder, which the test below relies on to keep
    // the sign-in in memory only.
    command += with_data ? " --data " + quote(data().string()) : " --no-data";
    command += " " + quote(file.string());
    std::vector<std::string> printed;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    // If the shell cannot be started, an empty list comes back and the caller's comparison of
    // lines fails.
    if (pipe == nullptr) return printed;
    std::string line;
    // Output is split on newlines one character at a time, so only lines ended by a newline are
    // collected.
    for (int c; (c = std::fgetc(pipe)) != EOF;) {
      if (c != '\n') {
        line.push_back(static_cast<char>(c));
        continue;
      }
      // The devices' lines print nothing; only the calls' do.
      printed.push_back(line);
      line.clear();
    }
    // pclose returns the wait status of the shell, so the run counts as passed only if it exited
    // normally with status zero.
    const int status = ::pclose(pipe);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << command;
    return printed;
  }

  fs::path data() const { return scratch_.path() / "data"; }

  TempDir scratch_;
};

// Analysis arguments shared by the scripts below; the sign-in test checks that they reach the
// analysis service re-encoded with sorted keys.
const std::string kAnalysisArgs =
    R"({"summary":{"durationUs":1},"events":[],"samples":[],"installationId":"id-1","game":"cs2"})";

// With empty options the program has no service addresses: account and sign_out still answer with
// configured set to false, and every call that needs a service returns the no-configuration
// sentence.
TEST_F(CloudCommands, ADefaultBuildHasNoAccountConfiguration) {
  const auto lines = replay(R"({"at":1,"call":"account"}
{"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"pw"}}
{"at":1,"call":"sign_up","args":{"email":"a@b.c","password":"pw"}}
{"at":1,"call":"request_analysis","args":)" +
                                kAnalysisArgs + R"(}
{"at":1,"call":"sign_out"}
)",
                            "");
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"account","ok":{"signedIn":false,"email":null,"configured":false}})",
      std::string(R"({"at":1,"call":"sign_in","error":")") + kNoConfiguration + "\"}",
      std::string(R"({"at":1,"call":"sign_up","error":")") + kNoConfiguration + "\"}",
      std::string(R"({"at":1,"call":"request_analysis","error":")") + kNoConfiguration + "\"}",
      R"({"at":1,"call":"sign_out","ok":{"signedIn":false,"email":null,"configured":false}})",
  };
  EXPECT_EQ(lines, expected);
}

// Each bad argument list is refused with the name of the first faulty key and the reason, either a
// missing key or a wrong type, and the last two checks prove that none of these calls reached a
// service.
TEST_F(CloudCommands, ArgumentsAreReadBeforeAnythingRuns) {
  LocalService auth;
  LocalService api;
  const auto lines = replay(R"({"at":1,"call":"sign_in","args":{"password":"pw"}}
{"at":1,"call":"sign_in","args":{"email":"a@b.c"}}
{"at":1,"call":"sign_up","args":{"email":7,"password":"pw"}}
{"at":1,"call":"request_analysis","args":{"summary":null,"events":null,"samples":null,"installationId":"i"}}
{"at":1,"call":"request_analysis","args":{"summary":null,"events":null,"samples":null,"installationId":5,"game":"cs2"}}
{"at":1,"call":"request_analysis","args":{"events":null,"samples":null,"installationId":"i","game":"cs2"}}
)",
                            service_options(auth, api));
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"sign_in","error":"invalid args `email` for command `sign_in`: command sign_in missing required key email"})",
      R"({"at":1,"call":"sign_in","error":"invalid args `password` for command `sign_in`: command sign_in missing required key password"})",
      R"({"at":1,"call":"sign_up","error":"invalid args `email` for command `sign_up`: invalid type: a whole number, expected a string"})",
      R"({"at":1,"call":"request_analysis","error":"invalid args `game` for command `request_analysis`: command request_analysis missing required key game"})",
      R"({"at":1,"call":"request_analysis","error":"invalid args `installationId` for command `request_analysis`: invalid type: a whole number, expected a string"})",
      R"({"at":1,"call":"request_analysis","error":"invalid args `summary` for command `request_analysis`: command request_analysis missing required key summary"})",
  };
  EXPECT_EQ(lines, expected);
  EXPECT_TRUE(auth.received().empty());
  EXPECT_TRUE(api.received().empty());
}

// The two sign-in replies are used in queue order: the 401 answers the wrong password and the
// token reply answers the right one.
TEST_F(CloudCommands, SignInAnalyseSignOut) {
  LocalService auth;
  LocalService api;
  auth.queue(kSignInPath, Reply::json(401, R"({"error":"invalid_grant"})"));
  auth.queue(kSignInPath, Reply::json(200, token_body("tok-1", "r-1", "a@b.c")));
  // A sign-up answer with no tokens is reported as an error that asks for the email to be
  // confirmed, and it does not sign the user in.
  auth.queue(kSignUpPath, Reply::json(200, R"({"id":"u-2","email":"n@b.c"})"));
  api.queue("/analyze", Reply::json(200, R"({"zeta":1,"alpha":{"b":2,"a":1}})"));
  const auto lines = replay(R"({"at":1,"call":"account"}
{"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"wrong"}}
{"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"right"}}
{"at":1,"call":"account"}
{"at":2,"call":"request_analysis","args":)" +
                                kAnalysisArgs + R"(}
{"at":3,"call":"sign_out"}
{"at":3,"call":"request_analysis","args":)" +
                                kAnalysisArgs + R"(}
{"at":4,"call":"sign_up","args":{"email":"n@b.c","password":"pw"}}
)",
                            service_options(auth, api));
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"account","ok":{"signedIn":false,"email":null,"configured":true}})",
      R"({"at":1,"call":"sign_in","error":"Those sign-in details were not accepted."})",
      R"({"at":1,"call":"sign_in","ok":{"signedIn":true,"email":"a@b.c","configured":true}})",
      R"({"at":1,"call":"account","ok":{"signedIn":true,"email":"a@b.c","configured":true}})",
      R"({"at":2,"call":"request_analysis","ok":{"alpha":{"a":1,"b":2},"zeta":1}})",
      R"({"at":3,"call":"sign_out","ok":{"signedIn":false,"email":null,"configured":true}})",
      R"({"at":3,"call":"request_analysis","error":"Sign in to request an analysis."})",
      R"({"at":4,"call":"sign_up","error":"Account created. Confirm the email address, then sign in."})",
  };
  // After sign_out the second analysis call is refused without a request, which is why only one
  // analysis request is expected below.
  EXPECT_EQ(lines, expected);
  const auto analysed = api.received();
  ASSERT_EQ(analysed.size(), 1u);
  EXPECT_EQ(
      analysed[0].body,
      R"({"events":[],"game":"cs2","installationId":"id-1","samples":[],"summary":{"durationUs":1}})");
  EXPECT_EQ(analysed[0].header("Authorization"), "Bearer tok-1");
  // Every account-service request, sign-in, failed or not, and sign-up alike, must carry the
  // public key.
  for (const auto& request : auth.received()) EXPECT_EQ(request.header("apikey"), kApiKey);
  // sign_out removes the stored sign-in, and the later sign-up stores nothing.
  EXPECT_FALSE(fs::exists(data() / "session.bin"));
}

TEST_F(CloudCommands, TheSignInOutlivesARestartAndAccountWaitsForItsRefresh) {
  LocalService auth;
  LocalService api;
  auth.queue(kSignInPath, Reply::json(200, token_body("tok-1", "r-1", "a@b.c")));
  auto lines = replay(R"({"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"pw"}}
)",
                      service_options(auth, api));
  ASSERT_EQ(lines.size(), 1u);
  // The first run ends with the sign-in stored in the data folder for the next run to find.
  ASSERT_TRUE(fs::exists(data() / "session.bin"));

  // The next start refreshes the stored sign-in on its own thread; `account` answers once that
  // is done, with what the refresh brought.
  Reply refreshed = Reply::json(200, token_body("tok-2", "r-2", "renamed@b.c"));
  // The delay makes the refresh finish after the script starts, so matching emails on both lines
  // show that account waited for the refresh instead of answering with the stored values.
  refreshed.delay = 300ms;
  auth.queue(kRefreshPath, refreshed);
  lines = replay(R"({"at":1,"call":"account"}
{"at":1,"call":"account"}
)",
                 service_options(auth, api));
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"account","ok":{"signedIn":true,"email":"renamed@b.c","configured":true}})",
      R"({"at":1,"call":"account","ok":{"signedIn":true,"email":"renamed@b.c","configured":true}})",
  };
  EXPECT_EQ(lines, expected);
  ASSERT_EQ(auth.received().size(), 2u);
  // Request 0 was the first run's sign-in; request 1 is the refresh, sent with the refresh token
  // stored by that sign-in.
  EXPECT_EQ(auth.received()[1].body, R"({"refresh_token":"r-1"})");

  // Refused at the next start: signed out, and the stored sign-in is gone.
  auth.queue(kRefreshPath, Reply::json(400, R"({"error":"invalid_grant"})"));
  lines = replay(R"({"at":1,"call":"account"}
)",
                 service_options(auth, api));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"at":1,"call":"account","ok":{"signedIn":false,"email":null,"configured":true}})"}));
  // The refused refresh used r-2, which shows that the second run stored the tokens its refresh
  // brought.
  EXPECT_EQ(auth.received().at(2).body, R"({"refresh_token":"r-2"})");
  EXPECT_FALSE(fs::exists(data() / "session.bin"));
}

// Without a data folder nothing is stored, so the second run starts signed out and has no stored
// token to refresh; the account service sees only the one sign-in.
TEST_F(CloudCommands, WithoutADataFolderTheSignInLastsOneRun) {
  LocalService auth;
  LocalService api;
  auth.queue(kSignInPath, Reply::json(200, token_body("tok-1", "r-1", "a@b.c")));
  auto lines = replay(R"({"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"pw"}}
{"at":1,"call":"account"}
)",
                      service_options(auth, api), false);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(json::parse(lines[1])["ok"]["signedIn"], true);
  lines = replay(R"({"at":1,"call":"account"}
)",
                 service_options(auth, api), false);
  EXPECT_EQ(json::parse(lines.at(0))["ok"]["signedIn"], false);
  EXPECT_EQ(auth.received().size(), 1u);
}

TEST_F(CloudCommands, HttpsServicesAreTrustedThroughTheGivenAuthorityOnly) {
  // The services present certificates from a test authority that the program trusts only when it
  // is handed the authority file.
  const auto certificates = tovrin_testing::TestCertificates::make();
  certificates.write_ca(scratch_.path() / "ca.pem");
  LocalService auth(certificates);
  LocalService api(certificates);
  // always serves the same reply to every request on the path, so both runs can sign in.
  auth.always(kSignInPath, Reply::json(200, token_body("tok-1", "r-1", "a@b.c")));
  const std::string script = R"({"at":1,"call":"sign_in","args":{"email":"a@b.c","password":"pw"}}
)";
  auto lines = replay(script, service_options(auth, api) + " --ca-file " +
                                  quote((scratch_.path() / "ca.pem").string()));
  EXPECT_EQ(
      lines,
      (std::vector<std::string>{
          R"({"at":1,"call":"sign_in","ok":{"signedIn":true,"email":"a@b.c","configured":true}})"}));
  // With the system's authorities alone the test's certificate is refused.
  fs::remove(data() / "session.bin");
  lines = replay(script, service_options(auth, api));
  ASSERT_EQ(lines.size(), 1u);
  const std::string error = json::parse(lines[0]).value("error", "");
  EXPECT_TRUE(error.starts_with("The server could not be reached: ")) << lines[0];
  // The count stays at one: the run without the authority failed before any request reached the
  // service.
  EXPECT_EQ(auth.received().size(), 1u);
}

}  // namespace
