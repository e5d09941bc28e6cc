// The analysis request: its body and headers, the token step before it, and every outcome.
#include "cloud_fixture.hpp"

namespace {

using namespace cloud_tests;

// A fixed capture whose JSON keys are written out of sorted order, so the exact body check further
// down shows that the client re-encodes the input with sorted keys; the null samples are expected
// to reach the wire as a JSON null, not be dropped.
cloud::AnalysisInput capture_input() {
  cloud::AnalysisInput input;
  input.summary = json::parse(R"({"durationUs":5,"clicks":{"total":1}})");
  input.events = json::parse(R"([{"t":1,"c":"W"}])");
  input.samples = nullptr;
  input.installationId = "7d1c8c1e-0000-4000-8000-000000000000";
  input.game = "cs2";
  return input;
}

// Each test starts from a new client built on the fixture's data folder, so no sign-in carries
// over from one test to the next.
class Analysis : public CloudFixture {
 protected:
  void SetUp() override {
    // The base set-up runs first because it points the cloud code at the local services and resets
    // the time limits, and the client built on the next line depends on both.
    CloudFixture::SetUp();
    client_ = make_cloud();
  }
  std::unique_ptr<cloud::Cloud> client_;
};

// Without a sign-in the command fails before any network step: neither the analysis service nor
// the account service receives a request.
TEST_F(Analysis, SignedOutNothingIsSent) {
  EXPECT_EQ(client_->request_analysis(capture_input()).error(), cloud::kSignInToAnalyse);
  EXPECT_TRUE(api_.received().empty());
  EXPECT_TRUE(auth_.received().empty());
}

TEST_F(Analysis, TheRequestCarriesTheCaptureUnderTheAccessToken) {
  // A lifetime of 3600 seconds needs no refresh, so the only request made here goes to the
  // analysis service.
  sign_in(*client_, "tok-1", "r", 3600);
  api_.queue(kAnalyzePath, Reply::json(200, "{}"));
  ASSERT_TRUE(client_->request_analysis(capture_input()));
  const auto received = api_.received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].target, "/analyze");
  // The body is the capture re-encoded with sorted keys, for example durationUs and clicks inside
  // summary come out as clicks, then durationUs.
  EXPECT_EQ(
      received[0].body,
      R"({"events":[{"c":"W","t":1}],"game":"cs2","installationId":"7d1c8c1e-0000-4000-8000-000000000000","samples":null,"summary":{"clicks":{"total":1},"durationUs":5}})");
  EXPECT_EQ(received[0].header("Authorization"), "Bearer tok-1");
  EXPECT_EQ(received[0].header("Content-Type"), "application/json");
  // The public key goes only to the account service.
  EXPECT_FALSE(received[0].header("apikey"));
}

TEST_F(Analysis, AnExpiringTokenIsRefreshedFirst) {
  // The test expects a 60-second lifetime to count as close enough to expiry that the client
  // refreshes first and then sends the new token, tok-2, to the analysis service.
  sign_in(*client_, "tok-1", "r", 60);
  auth_.queue(kRefreshPath, token_reply("tok-2", "r-2", 3600));
  api_.queue(kAnalyzePath, Reply::json(200, "[]"));
  ASSERT_TRUE(client_->request_analysis(capture_input()));
  EXPECT_EQ(api_.received().at(0).header("Authorization"), "Bearer tok-2");
}

// When the refresh cannot reach the account service, the stale token is still used; the 401 from
// the analysis service then becomes the refused sign-in sentence.
TEST_F(Analysis, AStaleTokenIsStillSentWhenTheAccountServiceCannotBeReached) {
  sign_in(*client_, "stale", "r", 60);
  auth_.queue(kRefreshPath, cut(Reply::Cut::BeforeAnswer));
  api_.queue(kAnalyzePath, Reply::json(401, "{}"));
  EXPECT_EQ(client_->request_analysis(capture_input()).error(),
            "Those sign-in details were not accepted.");
  EXPECT_EQ(api_.received().at(0).header("Authorization"), "Bearer stale");
  // A failed analysis changes nothing in the sign-in.
  EXPECT_TRUE(client_->account_view().signedIn);
}

// A refresh refused with invalid_grant ends the sign-in: the client signs out, session.bin is
// removed, and the analysis request is never sent.
TEST_F(Analysis, ARefusedRefreshSignsOutAndSendsNothing) {
  sign_in(*client_, "old", "r", 60);
  auth_.queue(kRefreshPath, Reply::json(400, R"({"error":"invalid_grant"})"));
  EXPECT_EQ(client_->request_analysis(capture_input()).error(), cloud::kSignInExpired);
  EXPECT_FALSE(client_->account_view().signedIn);
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_TRUE(api_.received().empty());
}

TEST_F(Analysis, EveryAnswerBecomesTheCommandsAnswer) {
  struct Case {
    const char* name;
    Reply reply;
    std::optional<std::string> value;  // the answer re-encoded, or
    std::string error;                 // the sentence, or its start when it ends in ": "
  };
  // The 413 cases differ in whether the server's own message is passed on; 503 falls through to
  // the generic sentence with the status in it; the size limit applies even to an error answer, as
  // the oversized 500 shows.
  const Case cases[] = {
      {"an object, keys sorted again",
       Reply::json(200, R"( {"z":1,"a":{"y":[1.5,true],"b":null}} )"),
       R"({"a":{"b":null,"y":[1.5,true]},"z":1})", ""},
      {"an empty array", Reply::json(200, "[]"), "[]", ""},
      {"a bare string", Reply::json(201, R"("done")"), R"("done")", ""},
      {"empty", Reply::json(200, ""), std::nullopt, "The analysis response was not valid: "},
      {"not JSON", Reply::json(200, "{oops"), std::nullopt,
       "The analysis response was not valid: "},
      {"413 with a message", Reply::json(413, R"({"message":"At most 50,000 events."})"),
       std::nullopt, "At most 50,000 events."},
      {"413 without one", Reply::json(413, "too big"), std::nullopt,
       "That capture is too large to analyse. Record a shorter one."},
      {"422", Reply::json(422, "{}"), std::nullopt,
       "Connect one supported analog keyboard and record a new capture."},
      {"500", Reply::json(500, ""), std::nullopt, "Analysis failed. Try again."},
      {"503", Reply::json(503, ""), std::nullopt, "The server returned an error (503)."},
      {"too long", oversized(), std::nullopt,
       "The analysis response could not be read: the answer is longer than 10 MiB."},
      {"an error answer too long", oversized(500), std::nullopt,
       "The analysis response could not be read: the answer is longer than 10 MiB."},
      {"lost in the body", cut(Reply::Cut::InBody), std::nullopt,
       "The analysis response could not be read: "},
      {"no answer", cut(Reply::Cut::BeforeAnswer), std::nullopt,
       "The server could not be reached: "},
  };
  // One sign-in serves every case, because each case queues exactly one reply on the analysis path
  // and its request uses that reply up.
  sign_in(*client_, "tok", "r", 3600);
  for (const auto& c : cases) {
    api_.queue(kAnalyzePath, c.reply);
    const auto answer = client_->request_analysis(capture_input());
    if (c.value) {
      ASSERT_TRUE(answer) << c.name << ": " << answer.error();
      EXPECT_EQ(answer->dump(), *c.value) << c.name;
      continue;
    }
    ASSERT_FALSE(answer) << c.name;
    // A prefix match needs at least two characters of detail after the prefix, and the message
    // must end with a full stop.
    if (c.error.ends_with(": ")) {
      EXPECT_TRUE(answer.error().starts_with(c.error)) << c.name << ": " << answer.error();
      EXPECT_GT(answer.error().size(), c.error.size() + 1) << c.name;
      EXPECT_EQ(answer.error().back(), '.') << c.name;
    } else {
      EXPECT_EQ(answer.error(), c.error) << c.name;
    }
  }
  // None of these answers, not even a 401-free failure or a lost connection, may end the sign-in.
  EXPECT_TRUE(client_->account_view().signedIn);
}

}  // namespace
