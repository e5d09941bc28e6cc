// Sign-in, sign-up, refresh, tokens and the stored sign-in of one Cloud against local services.
#include <functional>
#include <future>
#include <thread>

#include "cloud_fixture.hpp"
#include "tovrin_testing/local_service.hpp"
#include "win32/testing.hpp"

namespace {

using namespace cloud_tests;
using cloud::AccountView;
using cloud::StoredSession;

// Start of every error for a request that got no usable answer. The rest names the transport's
// reason, so cases match it as a prefix, and the time-limit checks look for "timed out" after it.
constexpr const char* kUnreachable = "The server could not be reached: ";

// What a sign-in or sign-up should return: a view when it succeeds, otherwise an error matched
// whole or, with prefix set, by its start.
struct Outcome {
  std::optional<AccountView> view;  // or
  std::string error;                // exact, or the start of it when `prefix`
  bool prefix = false;
};

// A success outcome. The third field is true because these tests run with a configuration; the
// test without one expects false.
Outcome view(bool signed_in, std::optional<std::string> email) {
  return Outcome{AccountView{signed_in, std::move(email), true}, ""};
}
Outcome error(std::string text) {
  return Outcome{std::nullopt, std::move(text)};
}
// For errors whose tail carries a varying reason, such as a lost connection's.
Outcome error_starting(std::string text) {
  return Outcome{std::nullopt, std::move(text), true};
}

// Checks one call against one outcome. The ASSERTs end only this helper, so after a failed case
// the caller's loop still runs the next one. A prefix match also needs text past the prefix, so a
// bare kUnreachable with no reason fails.
void expect_outcome(const std::expected<AccountView, std::string>& got, const Outcome& want,
                    const char* name) {
  if (want.view) {
    ASSERT_TRUE(got) << name << ": " << got.error();
    EXPECT_EQ(*got, *want.view) << name;
    return;
  }
  ASSERT_FALSE(got) << name;
  if (want.prefix) {
    EXPECT_TRUE(got.error().starts_with(want.error)) << name << ": " << got.error();
    EXPECT_GT(got.error().size(), want.error.size()) << name;
  } else {
    EXPECT_EQ(got.error(), want.error) << name;
  }
}

// One reply the service queues, and what the call should make of it.
struct AnswerCase {
  const char* name;
  Reply reply;
  Outcome outcome;
};

class Accounts : public CloudFixture {};

// The cases also record the reading rules. A 401 takes its sentence from the status alone. A 400
// shows only its code even when it has a message. A 200 without tokens shows its message. A
// session answer without a user leaves the address as typed, spaces included.
TEST_F(Accounts, SignInOutcomes) {
  const AnswerCase cases[] = {
      {"a session for the answer's address",
       token_reply("a", "r", 3600, "Served@Example.org", "u-1"), view(true, "Served@Example.org")},
      {"a session without a user keeps the typed address", token_reply("a", "r", 3600),
       view(true, " typed@example.org ")},
      {"401: the status sentence, the body unread",
       Reply::json(401, R"({"error_description":"Invalid login credentials"})"),
       error("Those sign-in details were not accepted.")},
      {"400 with a message: still only the status",
       Reply::json(400, R"({"msg":"Email not confirmed"})"),
       error("The server returned an error (400).")},
      {"an error status with a body too long to read", oversized(500),
       error("Analysis failed. Try again.")},
      {"200 that is no token answer but carries a message",
       Reply::json(200, R"({"msg":"Hold on."})"), error("Hold on.")},
      {"200 that is not JSON", Reply::json(200, "welcome"),
       error("The server returned an error (200).")},
      {"an answer too long", oversized(),
       error("The sign-in response could not be read: the answer is longer than 10 MiB.")},
      {"an answer that is not UTF-8", Reply::json(200, "{\"access_token\":\"\xFF\"}"),
       error("The sign-in response could not be read: the answer is not UTF-8 text.")},
      {"the connection lost in the body", cut(Reply::Cut::InBody),
       error_starting("The sign-in response could not be read: ")},
      {"the connection closed without an answer", cut(Reply::Cut::BeforeAnswer),
       error_starting(kUnreachable)},
  };
  // Each case starts from no file and a new client, so the checks below see only this case's
  // effect.
  for (const auto& c : cases) {
    fs::remove(session_file());
    auto client = make_cloud();
    auth_.queue(kSignInPath, c.reply);
    expect_outcome(client->sign_in(" typed@example.org ", "pw"), c.outcome, c.name);
    // A file is written exactly when the sign-in succeeds; every failure, whether refused,
    // unreadable or unreached, writes none.
    EXPECT_EQ(fs::exists(session_file()), c.outcome.view.has_value()) << c.name;
    if (!c.outcome.view) {
      // A failed sign-in leaves the client signed out, with the configuration still present.
      EXPECT_EQ(client->account_view(), (AccountView{false, std::nullopt, true})) << c.name;
    }
  }
}

// A sign-up that creates an account awaiting confirmation, or that answers an empty 200, returns
// an error and stores nothing, since no tokens came with it.
TEST_F(Accounts, SignUpOutcomes) {
  const AnswerCase cases[] = {
      {"a session at once", token_reply("a", "r", 3600, "new@example.org", "u-9"),
       view(true, "new@example.org")},
      {"created, awaiting confirmation",
       Reply::json(200, R"({"id":"u-9","email":"new@example.org","confirmation_sent_at":"now"})"),
       error("Account created. Confirm the email address, then sign in.")},
      {"created with an empty answer", Reply::json(200, ""),
       error("Account created. Confirm the email address, then sign in.")},
      {"422 with the service's sentence",
       Reply::json(422, R"({"code":422,"msg":"Password should be at least 6 characters."})"),
       error("Password should be at least 6 characters.")},
      {"422 with two message keys",
       Reply::json(422, R"({"error":"weak_password","error_description":"Too weak."})"),
       error("Connect one supported analog keyboard and record a new capture.")},
      {"400 with an empty message", Reply::json(400, R"({"message":""})"),
       error("The server returned an error (400).")},
      {"an error answer too long", oversized(422),
       error("The sign-up response could not be read: the answer is longer than 10 MiB.")},
      {"the connection closed without an answer", cut(Reply::Cut::BeforeAnswer),
       error_starting(kUnreachable)},
  };
  for (const auto& c : cases) {
    fs::remove(session_file());
    auto client = make_cloud();
    auth_.queue(kSignUpPath, c.reply);
    expect_outcome(client->sign_up("typed@example.org", "pw"), c.outcome, c.name);
    // Only the case that returns a session writes the file.
    EXPECT_EQ(fs::exists(session_file()), c.outcome.view.has_value()) << c.name;
  }
}

// One client makes three requests in order: a sign-in, a sign-up that fails, and a refresh. Each
// body is JSON built from the inputs, with quotes and backslashes escaped and the address sent
// with its spaces.
TEST_F(Accounts, AccountRequestsCarryTheirBodyAndTwoHeaders) {
  auto client = make_cloud();
  // A lifetime of one second is inside the refresh margin, so access_token below refreshes at once
  // with the refresh token r-1 from this answer.
  auth_.queue(kSignInPath, token_reply("a", "r-1", 1));
  // An empty object carries no tokens, so this sign-up reports an error; its request is still
  // checked.
  auth_.queue(kSignUpPath, Reply::json(200, "{}"));
  // The answer has no refresh token, so r-1 stays held.
  auth_.queue(kRefreshPath, token_reply("b", std::nullopt, 3600));
  ASSERT_TRUE(client->sign_in(" \"a\"@b.c ", "p\\w \""));
  EXPECT_FALSE(client->sign_up("x@y.z", "secret"));
  ASSERT_TRUE(client->access_token());  // expires in a second: refreshed
  const auto received = auth_.received();
  ASSERT_EQ(received.size(), 3u);
  const std::pair<std::string, std::string> expected[] = {
      {kSignInPath, R"({"email":" \"a\"@b.c ","password":"p\\w \""})"},
      {kSignUpPath, R"({"email":"x@y.z","password":"secret"})"},
      {kRefreshPath, R"({"refresh_token":"r-1"})"},
  };
  // Account requests carry the service key and a JSON content type, but never a bearer token.
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(received[i].target, expected[i].first);
    EXPECT_EQ(received[i].body, expected[i].second);
    EXPECT_EQ(received[i].header("apikey"), kApiKey);
    EXPECT_EQ(received[i].header("Content-Type"), "application/json");
    EXPECT_FALSE(received[i].header("Authorization"));
  }
}

// Without a configuration no request goes out, and the restore drops the stored file instead of
// keeping it for a later run.
TEST_F(Accounts, WithoutConfigurationNothingIsAskedAndTheStoredSignInIsDropped) {
  store({"r-1", "a@b.c", "u-1"});
  cloud::testing::use_config(std::nullopt);
  auto client = make_cloud();
  const std::string none(cloud::kNoConfiguration);
  EXPECT_EQ(client->sign_in("a@b.c", "pw").error(), none);
  EXPECT_EQ(client->sign_up("a@b.c", "pw").error(), none);
  EXPECT_EQ(client->request_analysis({}).error(), none);
  // The start-up refresh counts as refused.
  client->restore();
  // The third field is false only here, where the test runs without a configuration.
  EXPECT_EQ(client->account_view(), (AccountView{false, std::nullopt, false}));
  EXPECT_FALSE(fs::exists(session_file()));
  EXPECT_TRUE(auth_.received().empty());
  // Sign-out still answers with a view, not an error.
  EXPECT_EQ(client->sign_out(), (AccountView{false, std::nullopt, false}));
}

// The reply to the start-up refresh, the view after the restore, and what the session file should
// hold afterwards.
struct RestoreCase {
  const char* name;
  Reply reply;
  AccountView view;
  std::optional<StoredSession> file;  // none: deleted
};

// A refusal of any kind (400, 401, 500, or a 200 without tokens) deletes the stored sign-in. A
// missing, cut or oversized answer counts as unreachable and keeps the sign-in for a later try. A
// refresh without a new refresh token keeps r-1 and the stored address, because only fields
// present in the answer replace held ones.
TEST_F(Accounts, TheStartUpRefreshDecidesWhatHappensToTheStoredSignIn) {
  const StoredSession old{"r-1", "old@example.org", "u-1"};
  const RestoreCase cases[] = {
      {"refreshed with a new refresh token",
       token_reply("a", "r-2", 3600, "new@example.org", "u-2"),
       {true, "new@example.org", true},
       StoredSession{"r-2", "new@example.org", "u-2"}},
      {"refreshed without one keeps the old",
       token_reply("a", std::nullopt, 3600),
       {true, "old@example.org", true},
       old},
      {"400",
       Reply::json(400, R"({"error":"invalid_grant"})"),
       {false, std::nullopt, true},
       std::nullopt},
      {"401", Reply::json(401, "{}"), {false, std::nullopt, true}, std::nullopt},
      {"500", Reply::json(500, ""), {false, std::nullopt, true}, std::nullopt},
      {"200 that is no token answer",
       Reply::json(200, R"({"user":{}})"),
       {false, std::nullopt, true},
       std::nullopt},
      {"no answer", cut(Reply::Cut::BeforeAnswer), {true, "old@example.org", true}, old},
      {"an answer lost in the body", cut(Reply::Cut::InBody), {true, "old@example.org", true}, old},
      {"an answer too long", oversized(), {true, "old@example.org", true}, old},
  };
  for (const auto& c : cases) {
    // Rewritten for each case, since a refused case deletes it.
    store(old);
    auto client = make_cloud();
    auth_.queue(kRefreshPath, c.reply);
    client->restore();
    EXPECT_EQ(client->account_view(), c.view) << c.name;
    EXPECT_EQ(stored(), c.file) << c.name;
  }
  // One refresh per case, and each one sent the stored token r-1.
  EXPECT_EQ(requests_to(auth_, kRefreshPath), std::size(cases));
  for (const auto& r : auth_.received()) EXPECT_EQ(r.body, R"({"refresh_token":"r-1"})");
}

// No unreadable variant restores anything or sends a request, and each leaves its bytes in place,
// because restore returns at the first failed step, before any deletion.
TEST_F(Accounts, AnUnreadableStoredSignInIsSignedOutAndLeftInPlace) {
  const auto sealed = cloud::protect_signin(cloud::stored_session_text({"r-1", "a@b.c", "u"}));
  ASSERT_TRUE(sealed);
  std::string tampered = *sealed;
  // Flipping one bit inside the sealed bytes must make unsealing fail.
  tampered[30] ^= 0x20;
  // Sealed under another user's key.
  TempDir other;
  ::setenv("XDG_CONFIG_HOME", other.path().c_str(), 1);
  // Sealed while XDG_CONFIG_HOME points at an empty folder, so the key used is not the one under
  // root_/config that the client reads; the variable is put back at once.
  const auto foreign = cloud::protect_signin(cloud::stored_session_text({"r-1", "a@b.c", "u"}));
  ::setenv("XDG_CONFIG_HOME", (root_.path() / "config").c_str(), 1);
  ASSERT_TRUE(foreign);
  // Sealed correctly but holding no refreshToken, so read_stored_session rejects it after
  // unsealing succeeds.
  const auto not_a_record = cloud::protect_signin(R"({"email":"a@b.c"})");
  ASSERT_TRUE(not_a_record);
  const std::pair<const char*, std::string> files[] = {
      {"tampered", tampered},
      {"truncated", sealed->substr(0, sealed->size() - 1)},
      {"foreign", *foreign},
      {"not a stored sign-in", *not_a_record},
      {"plain text", R"({"refreshToken":"r-1"})"},
      {"empty", ""},
  };
  for (const auto& [name, bytes] : files) {
    // The file is written directly here, so its folder must exist before ofstream opens it.
    fs::create_directories(data());
    std::ofstream(session_file(), std::ios::binary | std::ios::trunc) << bytes;
    auto client = make_cloud();
    client->restore();
    EXPECT_EQ(client->account_view(), (AccountView{false, std::nullopt, true})) << name;
    // The file is compared byte for byte with what was written.
    std::ifstream in(session_file(), std::ios::binary);
    EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>()),
              bytes)
        << name;
  }
  // No variant reached the refresh step.
  EXPECT_TRUE(auth_.received().empty());
}

// A sign-in sealed under a key that others could read is not restored: the user signs in again,
// and that sign-in is kept under a new key of the user's alone.
TEST_F(Accounts, AStoredSignInUnderALooseKeyIsForgotten) {
  // store leaves protect.key under the test's config folder; widening its permissions makes the
  // restore read nothing.
  store({"r-1", "a@b.c", "u-1"});
  const fs::path key = root_.path() / "config" / "tovrin" / "protect.key";
  fs::permissions(key, fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
  auto client = make_cloud();
  client->restore();
  EXPECT_EQ(client->account_view(), (AccountView{false, std::nullopt, true}));
  EXPECT_TRUE(auth_.received().empty());
  // After the restore, stored() finds no readable sign-in.
  EXPECT_EQ(stored(), std::nullopt);

  // The next sign-in writes a fresh file, and the key it leaves allows owner read and write only.
  sign_in(*client, "a-2", "r-2", 3600);
  EXPECT_EQ(stored(), (StoredSession{"r-2", "a@b.c", "u-1"}));
  EXPECT_EQ(fs::status(key).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
}

// A record without email or userId still restores, and an unreachable refresh keeps it signed in
// with no address.
TEST_F(Accounts, AStoredSignInWithoutAnAddressIsSignedInWithoutOne) {
  store({"r-1", std::nullopt, std::nullopt});
  auto client = make_cloud();
  auth_.queue(kRefreshPath, cut(Reply::Cut::BeforeAnswer));
  client->restore();
  EXPECT_EQ(client->account_view(), (AccountView{true, std::nullopt, true}));
}

// restore runs once per client: the second call sees the flag the first set, and sends nothing.
// sign_out sets the same flag before clearing, so a file stored after it is never loaded by that
// client.
TEST_F(Accounts, TheRestoreRunsOnceAndNeverUndoesASignInOrSignOut) {
  store({"r-1", "old@example.org", "u-1"});
  auto client = make_cloud();
  auth_.always(kRefreshPath, token_reply("a", "r-2", 3600, "old@example.org"));
  client->restore();
  client->restore();
  EXPECT_EQ(requests_to(auth_, kRefreshPath), 1u);

  auto other = make_cloud();
  // A second client on the same file: signing out persists an empty state, which removes the file.
  EXPECT_EQ(other->sign_out().signedIn, false);
  EXPECT_FALSE(fs::exists(session_file()));
  store({"r-3", "back@example.org", "u-1"});
  // The flag set by sign_out makes this restore return at once, so no second refresh goes out.
  other->restore();
  EXPECT_EQ(other->account_view().signedIn, false);
  EXPECT_EQ(requests_to(auth_, kRefreshPath), 1u);
}

// Signing out with no sign-in returns the same view, and after a real sign-in it removes the file.
// With no refresh token held, access_token returns an empty optional, not an error, and sends no
// request.
TEST_F(Accounts, SignOutForgetsTheTokensAndTheFileAndNeverFails) {
  auto client = make_cloud();
  EXPECT_EQ(client->sign_out(), (AccountView{false, std::nullopt, true}));
  sign_in(*client, "a", "r", 3600);
  EXPECT_TRUE(fs::exists(session_file()));
  EXPECT_EQ(client->sign_out(), (AccountView{false, std::nullopt, true}));
  EXPECT_FALSE(fs::exists(session_file()));
  const auto token = client->access_token();
  ASSERT_TRUE(token);
  EXPECT_FALSE(*token);
  // Only the sign-in itself reached the service.
  EXPECT_EQ(auth_.received().size(), 1u);
}

// Only the refresh token, address and id are stored. The raw file does not show the refresh token
// in the clear, and the unsealed text lacks the access token.
TEST_F(Accounts, ASignInIsStoredWithoutItsAccessToken) {
  auto client = make_cloud();
  sign_in(*client, "access-secret", "refresh-1", 3600, "a@b.c");
  EXPECT_EQ(stored(), (StoredSession{"refresh-1", "a@b.c", "u-1"}));
  std::ifstream in(session_file(), std::ios::binary);
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_EQ(bytes.find("refresh-1"), std::string::npos);
  EXPECT_EQ(cloud::unprotect_signin(bytes)->find("access-secret"), std::string::npos);
}

// make_cloud(nullopt) gives no data folder, so persist and restore return at once. The sign-in
// lives in memory only, no folder is created, and a later client starts signed out.
TEST_F(Accounts, WithoutADataFolderASignInHoldsForTheRunOnly) {
  auto client = make_cloud(std::nullopt);
  sign_in(*client, "a", "r", 3600);
  EXPECT_TRUE(client->account_view().signedIn);
  EXPECT_FALSE(fs::exists(data()));
  auto next_run = make_cloud(std::nullopt);
  next_run->restore();
  EXPECT_FALSE(next_run->account_view().signedIn);
}

// fail_next makes the one CryptProtectData call in persist fail. persist then returns before
// writing, so the file keeps the old sign-in while memory holds the new one.
TEST_F(Accounts, ARefusedProtectionLeavesTheOldFileAndKeepsTheSignIn) {
  store({"r-old", "old@b.c", "u-0"});
  auto client = make_cloud();
  win32::testing::fail_next("CryptProtectData", 1, ERROR_ACCESS_DENIED);
  sign_in(*client, "a", "r-new", 3600, "new@b.c");
  win32::testing::clear_failures();
  EXPECT_EQ(client->account_view(), (AccountView{true, "new@b.c", true}));
  EXPECT_EQ(stored(), (StoredSession{"r-old", "old@b.c", "u-0"}));
}

// Counts local allocations around a restore that unseals and then seals again. take() wipes and
// frees each buffer, so neither the live count nor the count of buffers freed without wiping
// changes.
TEST_F(Accounts, ProtectedBuffersAreWipedAndReleased) {
  const auto before = win32::testing::local_memory();
  store({"r-1", "a@b.c", "u-1"});
  auto client = make_cloud();
  auth_.queue(kRefreshPath, token_reply("a", "r-2", 3600));
  client->restore();
  EXPECT_EQ(stored()->refreshToken, "r-2");
  const auto after = win32::testing::local_memory();
  EXPECT_EQ(after.live, before.live);
  EXPECT_EQ(after.released_unzeroed, before.released_unzeroed);
}

// ---- access tokens and their expiry ----

TEST_F(Accounts, AnAccessTokenIsRefreshedWhenAtMost120SecondsRemain) {
  struct Case {
    const char* name;
    std::int64_t now;
    std::optional<std::int64_t> expires_in;
    bool refreshed;
  };
  // A token is kept only when its expiry is past now plus 120. From a start t, a lifetime of 121
  // gives t+121 > t+120 and is kept; 120 gives t+120, not greater, and refreshes. No lifetime
  // leaves expiresAt empty, which refreshes.
  const Case cases[] = {
      {"121 seconds left", kStart, 121, false},
      {"120 seconds left", kStart, 120, true},
      {"expired", kStart, 0, true},
      {"no lifetime given", kStart, std::nullopt, true},
      {"a clock before 1970 counts as 0: 121 left", -5000, 121, false},
      {"a clock before 1970 counts as 0: 120 left", -5000, 120, true},
  };
  // Every refresh in every case gets new tokens, so a case that should not refresh shows up
  // through its request count.
  auth_.always(kRefreshPath, token_reply("new", "r-2", 3600));
  for (const auto& c : cases) {
    now_ = c.now;
    auto client = make_cloud();
    sign_in(*client, "old", "r-1", c.expires_in);
    // The service's count runs across cases, so each case measures its own difference.
    const std::size_t before = requests_to(auth_, kRefreshPath);
    const auto token = client->access_token();
    ASSERT_TRUE(token) << c.name;
    EXPECT_EQ(**token, c.refreshed ? "new" : "old") << c.name;
    EXPECT_EQ(requests_to(auth_, kRefreshPath) - before, c.refreshed ? 1u : 0u) << c.name;
    // A refresh also persists, so the stored refresh token moves to r-2 only when a refresh
    // happened.
    EXPECT_EQ(stored()->refreshToken, c.refreshed ? "r-2" : "r-1") << c.name;
  }
}

// Answers without a lifetime keep expiresAt empty, so each call refreshes. With no new refresh
// token in the answers, the held r is sent every time.
TEST_F(Accounts, WithoutALifetimeEveryUseRefreshesFirst) {
  auto client = make_cloud();
  sign_in(*client, "a0", "r", std::nullopt);
  auth_.queue(kRefreshPath, token_reply("a1", std::nullopt, std::nullopt));
  auth_.queue(kRefreshPath, token_reply("a2", std::nullopt, std::nullopt));
  EXPECT_EQ(**client->access_token(), "a1");
  EXPECT_EQ(**client->access_token(), "a2");
  EXPECT_EQ(auth_.received().back().body, R"({"refresh_token":"r"})");
}

// access_held chooses how the client reaches the refresh. Either it holds a 30-second access
// token, inside the margin, or a restore's refresh failed and left the refresh token alone.
TEST_F(Accounts, RefreshOutcomesOfAnAccessToken) {
  struct Case {
    const char* name;
    bool access_held;
    Reply reply;
    std::expected<std::optional<std::string>, std::string> token;
    bool signed_in_after;
  };
  const Case cases[] = {
      {"unreachable with a stale token: the stale token", true, cut(Reply::Cut::BeforeAnswer),
       std::optional<std::string>("stale"), true},
      {"unreachable without a token", false, cut(Reply::Cut::BeforeAnswer),
       std::unexpected(std::string(cloud::kServerUnreachable)), true},
      {"refused: signed out", true, Reply::json(401, "{}"),
       std::unexpected(std::string(cloud::kSignInExpired)), false},
      {"refused without a token", false, Reply::json(400, "{}"),
       std::unexpected(std::string(cloud::kSignInExpired)), false},
  };
  for (const auto& c : cases) {
    std::unique_ptr<cloud::Cloud> client = make_cloud();
    if (c.access_held) {
      sign_in(*client, "stale", "r-1", 30);
    } else {
      // As after a restart without the network: the refresh token alone.
      store({"r-1", "a@b.c", "u"});
      auth_.queue(kRefreshPath, cut(Reply::Cut::BeforeAnswer));
      client->restore();
    }
    // This reply answers the refresh that access_token makes.
    auth_.queue(kRefreshPath, c.reply);
    // An unreachable refresh returns the stale token when one is held, else kServerUnreachable; a
    // refusal signs out and reports kSignInExpired in both cases.
    EXPECT_EQ(client->access_token(), c.token) << c.name;
    EXPECT_EQ(client->account_view().signedIn, c.signed_in_after) << c.name;
    // Signing out persists an empty state, which removes the file, so the file exists exactly
    // while signed in.
    EXPECT_EQ(fs::exists(session_file()), c.signed_in_after) << c.name;
  }
}

// ---- broken locks ----

TEST_F(Accounts, ABrokenStateLockMakesTheStateUnavailable) {
  // With the state lock broken, every call that needs the state reports kStateUnavailable, and the
  // view shows signed out.
  store({"r-1", "a@b.c", "u"});
  auto client = make_cloud();
  client->break_state_lock_for_testing();
  EXPECT_EQ(client->account_view(), (AccountView{false, std::nullopt, true}));
  auth_.queue(kSignInPath, token_reply("a", "r", 3600));
  EXPECT_EQ(client->sign_in("a@b.c", "pw").error(), cloud::kStateUnavailable);
  EXPECT_EQ(client->access_token().error(), cloud::kStateUnavailable);
  EXPECT_EQ(client->request_analysis({}).error(), cloud::kStateUnavailable);
  // Sign-out cannot clear it, so the file stays.
  EXPECT_EQ(client->sign_out(), (AccountView{false, std::nullopt, true}));
  // persist also stops at the broken lock, before it could remove the file.
  EXPECT_TRUE(fs::exists(session_file()));

  // The restore loads nothing, its refresh counts as refused, and the file goes.
  auto restoring = make_cloud();
  restoring->break_state_lock_for_testing();
  restoring->restore();
  // delete_session_file takes only the file lock, so it removes the file despite the broken state
  // lock.
  EXPECT_FALSE(fs::exists(session_file()));
  // No request reached the refresh path.
  EXPECT_EQ(requests_to(auth_, kRefreshPath), 0u);
}

// restore returns at the broken restore lock. Sign-in and sign-out go on, and sign-out skips the
// flag it cannot set.
TEST_F(Accounts, ABrokenRestoreLockSkipsTheRestoreButNotTheSignIn) {
  store({"r-1", "a@b.c", "u"});
  auto client = make_cloud();
  client->break_restore_lock_for_testing();
  client->restore();
  EXPECT_FALSE(client->account_view().signedIn);
  EXPECT_TRUE(auth_.received().empty());
  sign_in(*client, "a", "r-2", 3600, "n@b.c");
  EXPECT_EQ(client->account_view(), (AccountView{true, "n@b.c", true}));
  EXPECT_EQ(stored()->refreshToken, "r-2");
  EXPECT_FALSE(client->sign_out().signedIn);
}

// ---- time limits ----

TEST_F(Accounts, EachRequestEndsAtItsOwnTimeLimit) {
  // Each service reply is held for 4 seconds, so a call that ends in under 4 seconds was ended by
  // its own time limit.
  const Reply slow = delayed(4s, token_reply("a", "r", 3600));
  // A time-out is reported as an unreachable server whose reason mentions timing out.
  auto timed_out = [](const std::string& outcome) {
    return outcome.starts_with(kUnreachable) && outcome.find("timed out") != std::string::npos;
  };
  struct Case {
    const char* name;
    // Which of the six limits this case cuts to 150 ms.
    std::chrono::milliseconds cloud::TimeLimits::*limit;
    std::function<void()> run;
  };
  const Case cases[] = {
      {"sign-in", &cloud::TimeLimits::sign_in,
       [&] {
         auth_.queue(kSignInPath, slow);
         const auto outcome = make_cloud()->sign_in("a@b.c", "pw");
         EXPECT_TRUE(!outcome && timed_out(outcome.error()));
       }},
      {"sign-up", &cloud::TimeLimits::sign_up,
       [&] {
         auth_.queue(kSignUpPath, slow);
         const auto outcome = make_cloud()->sign_up("a@b.c", "pw");
         EXPECT_TRUE(!outcome && timed_out(outcome.error()));
       }},
      {"start-up refresh: unreachable, so the stored sign-in stays",
       &cloud::TimeLimits::restore_refresh,
       [&] {
         store({"r-1", "a@b.c", "u"});
         auth_.queue(kRefreshPath, slow);
         auto client = make_cloud();
         client->restore();
         EXPECT_EQ(client->account_view(), (AccountView{true, "a@b.c", true}));
         EXPECT_TRUE(stored());
       }},
      {"refresh before an analysis: unreachable without a token", &cloud::TimeLimits::token_refresh,
       [&] {
         // The restore's failed refresh leaves only the refresh token, so the slow refresh in
         // access_token has no stale token to fall back on.
         store({"r-1", "a@b.c", "u"});
         auth_.queue(kRefreshPath, cut(Reply::Cut::BeforeAnswer));
         auto client = make_cloud();
         client->restore();
         auth_.queue(kRefreshPath, slow);
         EXPECT_EQ(client->access_token().error(), cloud::kServerUnreachable);
         EXPECT_TRUE(stored());
       }},
      {"analysis", &cloud::TimeLimits::analysis,
       [&] {
         auto client = make_cloud();
         sign_in(*client, "a", "r", 3600);
         api_.queue(kAnalyzePath, delayed(4s, Reply::json(200, "{}")));
         const auto outcome = client->request_analysis({});
         EXPECT_TRUE(!outcome && timed_out(outcome.error()));
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Every other limit is far longer than the service's delay, so only this one can end it.
    cloud::TimeLimits limits{20s, 20s, 20s, 20s, 20s, 20s};
    // Only the selected limit is short.
    limits.*c.limit = 150ms;
    cloud::testing::use_time_limits(limits);
    const auto started = std::chrono::steady_clock::now();
    c.run();
    // Ending well below the 4-second delay shows that the short limit ended the call.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 4s);
  }
}

// The analysis service's port never answers and only the sixth limit is short, so that limit ends
// the analysis request. Matching "imeout" accepts both Timeout and timeout.
TEST_F(Accounts, TheAnalysisConnectionHasALimitOfItsOwn) {
  tovrin_testing::StalledPort stalled;
  cloud::testing::use_config(cloud::CloudConfig{
      auth_.base_url(), kApiKey, "http://127.0.0.1:" + std::to_string(stalled.port())});
  cloud::testing::use_time_limits({20s, 20s, 20s, 20s, 20s, 150ms});
  auto client = make_cloud();
  sign_in(*client, "a", "r", 3600);
  const auto outcome = client->request_analysis({});
  ASSERT_FALSE(outcome);
  EXPECT_TRUE(outcome.error().starts_with(kUnreachable)) << outcome.error();
  EXPECT_NE(outcome.error().find("imeout"), std::string::npos) << outcome.error();
}

// ---- HTTPS and proxies ----

TEST_F(Accounts, OverHttpsOnlyATrustedServerIsSpokenTo) {
  // Two unrelated certificate sets. Only the first one's authority is given as the CA file, so the
  // second service is not trusted.
  const auto trusted = tovrin_testing::TestCertificates::make();
  const auto stranger = tovrin_testing::TestCertificates::make();
  trusted.write_ca(root_.path() / "ca.pem");
  cloud::testing::use_ca_file(root_.path() / "ca.pem");
  LocalService good_auth(trusted);
  LocalService bad_auth(stranger);
  good_auth.queue(kSignInPath, token_reply("a", "r", 3600, "a@b.c"));

  cloud::testing::use_config(cloud::CloudConfig{good_auth.base_url(), kApiKey, api_.base_url()});
  auto client = make_cloud();
  EXPECT_EQ(client->sign_in("a@b.c", "pw"), (AccountView{true, "a@b.c", true}));

  cloud::testing::use_config(cloud::CloudConfig{bad_auth.base_url(), kApiKey, api_.base_url()});
  const auto refused = make_cloud()->sign_in("a@b.c", "pw");
  ASSERT_FALSE(refused);
  EXPECT_TRUE(refused.error().starts_with(kUnreachable)) << refused.error();
  // Refused before any request reached it.
  EXPECT_TRUE(bad_auth.received().empty());
}

// HTTPS_PROXY names port 1 while ALL_PROXY names the local proxy. The request arrives at the proxy
// in absolute form, with the auth service's full URL, and the auth service itself sees nothing.
TEST_F(Accounts, AProxyFromTheEnvironmentCarriesTheRequest) {
  LocalService proxy;
  proxy.queue(kSignInPath, token_reply("a", "r", 3600, "via@proxy"));
  ::setenv("HTTPS_PROXY", "http://127.0.0.1:1", 1);
  ::setenv("ALL_PROXY", proxy.base_url().c_str(), 1);
  auto client = make_cloud();
  EXPECT_EQ(client->sign_in("a@b.c", "pw"), (AccountView{true, "via@proxy", true}));
  ASSERT_EQ(proxy.received().size(), 1u);
  EXPECT_EQ(proxy.received()[0].target, auth_.base_url() + kSignInPath);
  EXPECT_TRUE(auth_.received().empty());
  // Later tests must not go through the proxy.
  clear_proxy_environment();
}

// ---- several commands while the start-up restore is refreshing ----

class DuringARestore : public CloudFixture {
 protected:
  // Starts the restore on its own thread with its refresh held by the service, then waits until
  // that refresh has arrived. Every test therefore begins with the restore mid-refresh and holding
  // the restore lock.
  void SetUp() override {
    CloudFixture::SetUp();
    store({"r-old", "old@example.org", "u-old"});
    client_ = make_cloud();
    auth_.queue(kRefreshPath, held(token_reply("a-old", "r-old-2", 3600, "refreshed@example.org")));
    restoring_ = std::async(std::launch::async, [this] { client_->restore(); });
    ASSERT_TRUE(auth_.await_requests(1));
  }
  // Releasing the held reply lets the restore thread finish before the client is destroyed.
  void TearDown() override {
    auth_.release_held();
    if (restoring_.valid()) restoring_.wait();
  }

  // Whether `f` is still waiting after a while. A correct wait never ends here, so the time
  // bounds only how surely a missing wait is seen, never whether the test passes.
  template <class T>
  static bool still_waiting(std::future<T>& f) {
    return f.wait_for(300ms) == std::future_status::timeout;
  }

  std::unique_ptr<cloud::Cloud> client_;
  std::future<void> restoring_;
};

// A second restore blocks on the restore lock held by the running one, then finds the flag already
// set and returns. Its view therefore shows the refreshed state, and only one refresh was sent.
TEST_F(DuringARestore, AccountWaitsAndShowsTheRefreshedState) {
  auto account = std::async(std::launch::async, [this] {
    client_->restore();
    return client_->account_view();
  });
  EXPECT_TRUE(still_waiting(account));
  auth_.release_held();
  EXPECT_EQ(account.get(), (AccountView{true, "refreshed@example.org", true}));
  EXPECT_EQ(stored()->refreshToken, "r-old-2");
  EXPECT_EQ(requests_to(auth_, kRefreshPath), 1u);
}

// sign_out sets the restore flag under the same lock, so it waits for the running restore. Once
// that restore finishes, the sign-out clears what it loaded and removes the file it persisted.
TEST_F(DuringARestore, SignOutWaitsAndStaysSignedOut) {
  auto signing_out = std::async(std::launch::async, [this] { return client_->sign_out(); });
  EXPECT_TRUE(still_waiting(signing_out));
  auth_.release_held();
  EXPECT_EQ(signing_out.get(), (AccountView{false, std::nullopt, true}));
  restoring_.wait();
  EXPECT_FALSE(client_->account_view().signedIn);
  EXPECT_FALSE(fs::exists(session_file()));
}

// The sign-in's own request reaches the service, yet the call does not return while the restore's
// refresh is held. Afterwards the new account's tokens hold in memory and in the file, not the
// refreshed old ones.
TEST_F(DuringARestore, ASignInIsNotOverwrittenByTheRestore) {
  auth_.queue(kSignInPath, token_reply("a-new", "r-new", 3600, "new@example.org", "u-new"));
  auto signing_in =
      std::async(std::launch::async, [this] { return client_->sign_in("new@example.org", "pw"); });
  ASSERT_TRUE(auth_.await_requests(2));
  EXPECT_TRUE(still_waiting(signing_in));
  auth_.release_held();
  EXPECT_EQ(signing_in.get(), (AccountView{true, "new@example.org", true}));
  restoring_.wait();
  EXPECT_EQ(client_->account_view(), (AccountView{true, "new@example.org", true}));
  EXPECT_EQ(stored(), (StoredSession{"r-new", "new@example.org", "u-new"}));
  EXPECT_EQ(**client_->access_token(), "a-new");
}

// The analysis refreshes on its own and is answered by the second queued reply, since the first is
// held; it sends that access token while the restore is still waiting.
TEST_F(DuringARestore, AnAnalysisDoesNotWaitForIt) {
  auth_.queue(kRefreshPath, token_reply("a-own", std::nullopt, 3600));
  api_.queue(kAnalyzePath, Reply::json(200, R"({"ok":true})"));
  // Answered while the start-up refresh is still held.
  const auto answer = client_->request_analysis({});
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, json({{"ok", true}}));
  EXPECT_EQ(api_.received().at(0).header("Authorization"), "Bearer a-own");
  // The restore is still unfinished when the analysis returns.
  EXPECT_EQ(restoring_.wait_for(0s), std::future_status::timeout);
}

// A refresh that an analysis started, held by the service until the test has changed the
// sign-in beside it; the refresh then answers new tokens, or refuses (the parameter).
class DuringARefresh : public CloudFixture, public ::testing::WithParamInterface<bool> {
 protected:
  using Token = std::expected<std::optional<std::string>, std::string>;

  // Signs in with a 30-second token, inside the refresh margin, so access_token on another thread
  // starts a refresh that the service holds. Two requests means the sign-in and that refresh have
  // both arrived.
  void SetUp() override {
    CloudFixture::SetUp();
    client_ = make_cloud();
    sign_in(*client_, "a-old", "r-old", 30, "old@example.org");
    const Reply answer = GetParam()
                             ? Reply::json(401, "{}")
                             : token_reply("a-refreshed", "r-refreshed", 3600, "old@example.org");
    auth_.queue(kRefreshPath, held(answer));
    refreshing_ = std::async(std::launch::async, [this] { return client_->access_token(); });
    ASSERT_TRUE(auth_.await_requests(2));
  }
  void TearDown() override {
    auth_.release_held();
    if (refreshing_.valid()) refreshing_.wait();
  }

  Token finish_refresh() {
    auth_.release_held();
    return refreshing_.get();
  }

  std::unique_ptr<cloud::Cloud> client_;
  std::future<Token> refreshing_;
};

// Whatever the refresh answers, the sign-out has changed the generation. A refusal's sign_out_of
// finds a different generation and returns false. In both cases access_token returns the empty
// token now held, not the refresh's.
TEST_P(DuringARefresh, ASignOutStaysSignedOut) {
  EXPECT_EQ(client_->sign_out(), (AccountView{false, std::nullopt, true}));
  EXPECT_FALSE(fs::exists(session_file()));
  // Signed out, there is no token to send.
  EXPECT_EQ(finish_refresh(), Token(std::nullopt));
  EXPECT_EQ(client_->account_view(), (AccountView{false, std::nullopt, true}));
  EXPECT_FALSE(fs::exists(session_file())) << "the refresh brought the sign-in back";
  EXPECT_EQ(client_->access_token(), Token(std::nullopt));
}

// The new sign-in changes the generation, so a refusal signs nobody out and the refreshed tokens
// replace nothing. The pending call returns the new account's token.
TEST_P(DuringARefresh, ASignInOfAnotherAccountIsNeitherOverwrittenNorSignedOut) {
  auth_.queue(kSignInPath, token_reply("a-new", "r-new", 3600, "new@example.org", "u-new"));
  ASSERT_TRUE(client_->sign_in("new@example.org", "pw"));
  // The analysis goes out under the account now signed in.
  EXPECT_EQ(finish_refresh(), Token("a-new"));
  EXPECT_EQ(client_->account_view(), (AccountView{true, "new@example.org", true}));
  EXPECT_EQ(stored(), (StoredSession{"r-new", "new@example.org", "u-new"}));
  EXPECT_EQ(**client_->access_token(), "a-new");
}

// Names the two instances Refused and Refreshed after the parameter.
INSTANTIATE_TEST_SUITE_P(RefreshedOrRefused, DuringARefresh, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "Refused" : "Refreshed";
                         });

}  // namespace
