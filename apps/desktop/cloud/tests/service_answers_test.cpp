// The readers of the services' answers and of the stored sign-in, and the error sentences.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "cloud/service_answers.hpp"
#include "cloud/stored_session.hpp"

namespace {

using cloud::read_token_response;

// One token-reading case: the label printed when a check fails, the answer body, and whether
// read_token_response must accept it.
struct TokenCase {
  const char* name;
  std::string body;
  bool readable;
};

// Accepted: unknown keys at any depth, null for the optional fields and for the user's own fields,
// white space around the object, and expires_in 0. Refused: an access token that is absent, null,
// not text, or holds CR, LF or NUL; a wrongly typed optional field; an expires_in that is
// negative, fractional, quoted, or 2^64, one past the largest 64-bit value; a repeated key at
// either level; anything but a single object; a leading byte-order mark.
TEST(TokenResponse, ReadsOnlyTokenAnswers) {
  const TokenCase cases[] = {
      {"full",
       R"({"access_token":"a","refresh_token":"r","expires_in":3600,"user":{"id":"u","email":"e"}})",
       true},
      {"extra keys", R"({"access_token":"a","token_type":"bearer","user":{"role":"x"},"z":[1]})",
       true},
      {"nulls", R"({"access_token":"a","refresh_token":null,"expires_in":null,"user":null})", true},
      {"user fields null", R"({"access_token":"a","user":{"id":null,"email":null}})", true},
      {"white space around", " \n{\"access_token\":\"a\"}\r\n ", true},
      {"expires_in zero", R"({"access_token":"a","expires_in":0})", true},
      {"no access token", R"({"refresh_token":"r"})", false},
      {"access token null", R"({"access_token":null})", false},
      {"access token a number", R"({"access_token":7})", false},
      {"access token with a line break", R"({"access_token":"a\r\nX-Other: 1"})", false},
      {"access token with a NUL", R"({"access_token":"a\u0000b"})", false},
      {"refresh token a number", R"({"access_token":"a","refresh_token":1})", false},
      {"expires_in negative", R"({"access_token":"a","expires_in":-1})", false},
      {"expires_in a fraction", R"({"access_token":"a","expires_in":1.5})", false},
      {"expires_in text", R"({"access_token":"a","expires_in":"3600"})", false},
      {"expires_in past 64 bits", R"({"access_token":"a","expires_in":18446744073709551616})",
       false},
      {"user a string", R"({"access_token":"a","user":"u"})", false},
      {"user id a number", R"({"access_token":"a","user":{"id":5}})", false},
      {"key twice", R"({"access_token":"a","access_token":"b"})", false},
      {"key twice inside user", R"({"access_token":"a","user":{"id":"x","id":"y"}})", false},
      {"an array", R"([{"access_token":"a"}])", false},
      {"empty", "", false},
      {"text after the value", R"({"access_token":"a"} x)", false},
      {"byte-order mark", "\xEF\xBB\xBF{\"access_token\":\"a\"}", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_token_response(c.body).has_value(), c.readable) << c.name;
  }
  // These lines index into the table, so cases[0] must stay the full answer and cases[2] the one
  // with nulls.
  const auto full = read_token_response(cases[0].body);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->access_token, "a");
  EXPECT_EQ(full->refresh_token, "r");
  EXPECT_EQ(full->expires_in, 3600u);
  ASSERT_TRUE(full->user);
  EXPECT_EQ(full->user->id, "u");
  EXPECT_EQ(full->user->email, "e");
  // Null fields read as absent optionals, not as empty values.
  const auto nulls = read_token_response(cases[2].body);
  ASSERT_TRUE(nulls);
  EXPECT_FALSE(nulls->refresh_token);
  EXPECT_FALSE(nulls->expires_in);
  EXPECT_FALSE(nulls->user);
}

// One error-sentence case: its label, the HTTP status (0 when there was no answer), the body, and
// the sentence expected back.
struct ErrorCase {
  const char* name;
  long status;
  std::string body;
  std::string sentence;
};

// The service's own text is used when the body is one JSON object holding msg, error,
// error_description or message as non-empty text. A second message key, a repeated key anywhere,
// an empty, null or non-text value, or a body that is not an object makes the sentence come from
// the status instead. Statuses 0, 401, 413, 422 and 500 have their own sentences; any other
// status, 200 included, gives the generic sentence with the number.
TEST(ServiceErrorMessage, TheServicesMessageOrTheStatusSentence) {
  const ErrorCase cases[] = {
      {"msg", 422, R"({"code":422,"msg":"Password should be at least 6 characters."})",
       "Password should be at least 6 characters."},
      {"error", 400, R"({"error":"Invalid login."})", "Invalid login."},
      {"error_description", 400, R"({"error_description":"Bad grant."})", "Bad grant."},
      {"message", 413, R"({"message":"Too many events."})", "Too many events."},
      {"two message keys", 422, R"({"error":"invalid_grant","error_description":"Nope."})",
       "Connect one supported analog keyboard and record a new capture."},
      {"one key twice", 401, R"({"msg":"a","msg":"b"})",
       "Those sign-in details were not accepted."},
      {"an unknown key twice", 500, R"({"msg":"a","x":1,"x":2})", "Analysis failed. Try again."},
      {"empty message", 400, R"({"message":""})", "The server returned an error (400)."},
      {"null message", 413, R"({"message":null})",
       "That capture is too large to analyse. Record a shorter one."},
      {"message not text", 500, R"({"message":{"text":"x"}})", "Analysis failed. Try again."},
      {"not JSON", 502, "<html>Bad Gateway</html>", "The server returned an error (502)."},
      {"an array", 404, R"(["msg"])", "The server returned an error (404)."},
      {"empty body, status 0", 0, "", "The server could not be reached."},
      {"empty body, 401", 401, "", "Those sign-in details were not accepted."},
      {"empty body, 413", 413, "", "That capture is too large to analyse. Record a shorter one."},
      {"empty body, 422", 422, "",
       "Connect one supported analog keyboard and record a new capture."},
      {"empty body, 500", 500, "", "Analysis failed. Try again."},
      {"empty body, 503", 503, "", "The server returned an error (503)."},
      {"empty body, 200", 200, "", "The server returned an error (200)."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(cloud::service_error_message(c.status, c.body), c.sentence) << c.name;
  }
}

// Keys are written as refreshToken, email, userId in that order, with absent values as null, and a
// quote inside a value is escaped, as the "r\"2" case shows.
TEST(StoredSession, WritesItsKeysInOrderWithNullsForWhatIsAbsent) {
  EXPECT_EQ(cloud::stored_session_text({"r-1", std::nullopt, std::nullopt}),
            R"({"refreshToken":"r-1","email":null,"userId":null})");
  EXPECT_EQ(cloud::stored_session_text({"r\"2", "a@b.c", "u-1"}),
            R"({"refreshToken":"r\"2","email":"a@b.c","userId":"u-1"})");
}

// Reading accepts the keys in any order and ignores unknown ones. Only refreshToken is required
// and it must be text; a null email or userId reads as absent. A repeated key, a wrongly typed
// field, a cut-short record or a non-object gives no session.
TEST(StoredSession, ReadsTheRecordInAnyOrder) {
  struct Case {
    const char* name;
    std::string text;
    std::optional<cloud::StoredSession> read;
  };
  const Case cases[] = {
      {"in order", R"({"refreshToken":"r","email":"e","userId":"u"})",
       cloud::StoredSession{"r", "e", "u"}},
      {"other order, unknown key", R"({"userId":"u","v":2,"refreshToken":"r"})",
       cloud::StoredSession{"r", std::nullopt, "u"}},
      {"nulls", R"({"refreshToken":"r","email":null,"userId":null})",
       cloud::StoredSession{"r", std::nullopt, std::nullopt}},
      {"no refresh token", R"({"email":"e"})", std::nullopt},
      {"refresh token null", R"({"refreshToken":null})", std::nullopt},
      {"email a number", R"({"refreshToken":"r","email":1})", std::nullopt},
      {"key twice", R"({"refreshToken":"r","email":"e","email":"f"})", std::nullopt},
      {"cut short", R"({"refreshToken":"r")", std::nullopt},
      {"not an object", R"("r")", std::nullopt},
  };
  // Whole optionals are compared, so a refused record must yield nullopt and an accepted one must
  // match every field.
  for (const auto& c : cases) EXPECT_EQ(cloud::read_stored_session(c.text), c.read) << c.name;
}

}  // namespace
