// Large answers through the shell's web-process extension: each reaches its own call once, the
// extension hands nothing to a page that is not the shell's or not waiting, a text that is not
// JSON fails the call, and without the extension the answer still arrives the ordinary way.
#include <fcntl.h>
#include <gio/gunixfdlist.h>
#include <sys/mman.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <thread>

#include "answer_delivery.hpp"
#include "answer_sender.hpp"
#include "shell_fixture.hpp"

namespace shell_tests {
namespace {

using nlohmann::json;

// A JSON array of `count` numbers starting at `first`: large enough to go to the extension.
std::string numbers(std::size_t first, std::size_t count) {
  std::string text = "[";
  for (std::size_t i = 0; i < count; ++i) {
    if (i != 0) text += ',';
    text += std::to_string(first + i);
  }
  return text + "]";
}

constexpr std::size_t kCount = 60'000;  // about 420 KB of text

// Before the page calls: the statuses of the call scheme's responses, and each call's id,
// seen through the page's own fetch, which the bridge uses.
constexpr const char* kWatchCalls = R"(
  window.responses = [];
  window.callIds = [];
  const plainFetch = window.fetch;
  window.fetch = async (url, options) => {
    const id = new URL(url).searchParams.get('c');
    if (id) callIds.push(id);
    const response = await plainFetch(url, options);
    responses.push(response.status);
    return response;
  };
  return true;)";

// Answers "large.N" from a task after a delay that reverses the calls' order, "broken" with a
// long text that is not JSON and "nul.N" with a long text whose first N numbers make a JSON
// array ended by a NUL; "held" is kept until the test answers it.
struct Handler {
  std::optional<shell::Call> held;

  shell::CommandHandler handler() {
    return [this](shell::App& app, shell::Call call) {
      const std::string& name = call.name();
      if (name.starts_with("large.")) {
        const int n = std::stoi(name.substr(6));
        app.runtime().spawn([call, n]() mutable {
          std::this_thread::sleep_for(std::chrono::milliseconds(10 * (4 - n)));
          call.answer(numbers(n * 1000, kCount));
          call.answer("\"a second answer is ignored\"");
        });
        return true;
      }
      if (name == "broken") {
        call.answer(numbers(0, kCount) + ",]");
        return true;
      }
      if (name.starts_with("nul.")) {
        const std::size_t n = std::stoul(name.substr(4));
        call.answer(numbers(0, n) + std::string(1, '\0') + numbers(0, kCount - n));
        return true;
      }
      if (name == "held") {
        held = std::move(call);
        return true;
      }
      return false;
    };
  }
};

constexpr const char* kFourLargeCalls = R"(
  const values = await Promise.all([0, 1, 2, 3].map((n) => __TOVRIN__.invoke('large.' + n, {})));
  return {firsts: values.map((v) => v[0]), lengths: values.map((v) => v.length),
          lasts: values.map((v) => v[v.length - 1]), statuses: responses};)";

json four_large_expected(int status) {
  return {{"firsts", {0, 1000, 2000, 3000}},
          {"lengths", {kCount, kCount, kCount, kCount}},
          {"lasts", {kCount - 1, 1000 + kCount - 1, 2000 + kCount - 1, 3000 + kCount - 1}},
          {"statuses", {status, status, status, status}}};
}

TEST_F(ShellTest, LargeAnswersReachTheirOwnCallsThroughTheExtension) {
  Handler handler;
  open(handler.handler());
  ASSERT_TRUE(eval(kWatchCalls));
  auto answer = eval(kFourLargeCalls);
  ASSERT_TRUE(answer) << answer.error();
  // 204: the response only said the value was handed over.
  EXPECT_EQ(json::parse(*answer), four_large_expected(204));
}

TEST_F(ShellTest, ALargeTextThatIsNotJsonFailsItsCall) {
  Handler handler;
  open(handler.handler());
  ASSERT_TRUE(eval(kWatchCalls));
  auto answer = eval(R"(
    try { await __TOVRIN__.invoke('broken', {}); return 'resolved'; }
    catch (error) { return {error, statuses: responses}; })");
  ASSERT_TRUE(answer) << answer.error();
  const json got = json::parse(*answer);
  EXPECT_EQ(got["statuses"], json::array({500}));
  ASSERT_TRUE(got["error"].is_string()) << got;
  const std::string error = got["error"];
  EXPECT_TRUE(error.starts_with("The command's answer could not be read: JSON Parse error"))
      << error;
  EXPECT_TRUE(error.ends_with(".")) << error;
}

// The extension's parser is given a text that ends at its first NUL, and before its NUL each of
// these texts is an answer of its own: such a text goes as the response's body instead, which
// the page cannot read either. The NUL is near the start, the middle and the end in turn, since
// the text is copied in slices side by side.
TEST_F(ShellTest, ALargeTextHoldingANulIsNotCutShort) {
  Handler handler;
  open(handler.handler());
  ASSERT_TRUE(eval(kWatchCalls));
  const std::string counts =
      "[1, " + std::to_string(kCount / 2) + ", " + std::to_string(kCount - 1) + "]";
  auto answer = eval("const counts = " + counts + ";" + R"(
    const outcomes = [];
    for (const n of counts) {
      try {
        const value = await __TOVRIN__.invoke('nul.' + n, {});
        outcomes.push('resolved with ' + value.length + ' numbers');
      } catch (error) {
        outcomes.push(error instanceof SyntaxError ? 'unreadable' : String(error));
      }
    }
    return {outcomes, statuses: responses};)");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer),
            json::parse(R"({"outcomes": ["unreadable", "unreadable", "unreadable"],
                            "statuses": [200, 200, 200]})"));
}

class FallbackTest : public ShellTest, public ::testing::WithParamInterface<const char*> {};

// "unknown": no folder was found; "empty": WebKit finds no extension in the folder, so the
// page's process does not take the message.
TEST_P(FallbackTest, WithoutTheExtensionLargeAnswersArriveAsResponses) {
  const auto empty =
      std::filesystem::temp_directory_path() / ("tovrin-no-extension-" + std::to_string(getpid()));
  std::filesystem::create_directories(empty);
  shell::Folders folders;
  folders.web_extensions = std::string_view(GetParam()) == "unknown"
                               ? std::optional<std::filesystem::path>()
                               : std::optional<std::filesystem::path>(empty);
  Handler handler;
  open(handler.handler(), folders);
  ASSERT_TRUE(eval(kWatchCalls));
  auto answer = eval(kFourLargeCalls);
  std::filesystem::remove_all(empty);
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), four_large_expected(200));
}
INSTANTIATE_TEST_SUITE_P(Folder, FallbackTest, ::testing::Values("unknown", "empty"));

// A memory file holding `text` and its NUL, sealed with `seals` (none: left unsealed).
int region(const std::string& text, int seals) {
  const int fd = memfd_create("test-answer", MFD_CLOEXEC | MFD_ALLOW_SEALING);
  EXPECT_GE(fd, 0);
  EXPECT_EQ(write(fd, text.c_str(), text.size() + 1), ssize_t(text.size() + 1));
  if (seals != 0) {
    EXPECT_EQ(fcntl(fd, F_ADD_SEALS, seals), 0);
  }
  return fd;
}

TEST(AnswerRegion, OnlyAFullySealedFileOfTheGivenLengthIsRead) {
  constexpr int kAll = F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW;
  struct Case {
    const char* what;
    int seals;
    std::uint64_t length;
    bool read;
  };
  const std::string text = "[1,2,3]";
  const Case cases[] = {
      {"sealed, right length", kAll, text.size(), true},
      {"sealed for good", kAll | F_SEAL_SEAL, text.size(), true},
      {"unsealed", 0, text.size(), false},
      {"still writable", F_SEAL_SHRINK | F_SEAL_GROW, text.size(), false},
      {"still able to shrink", F_SEAL_WRITE | F_SEAL_GROW, text.size(), false},
      {"still able to grow", F_SEAL_WRITE | F_SEAL_SHRINK, text.size(), false},
      {"length without the NUL counted", kAll, text.size() + 1, false},
      {"shorter length", kAll, text.size() - 1, false},
      {"largest length", kAll, UINT64_MAX, false},
  };
  for (const auto& c : cases) {
    const int fd = region(text, c.seals);
    EXPECT_EQ(!shell::delivery::region_refusal(fd, c.length).has_value(), c.read) << c.what;
    close(fd);
  }
  int pipe_ends[2];
  ASSERT_EQ(pipe(pipe_ends), 0);
  EXPECT_TRUE(shell::delivery::region_refusal(pipe_ends[0], 0).has_value());
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}

TEST(AnswerRegion, OnlyTheShellsOwnPageIsAdmitted) {
  const std::string prefix = "tovrin://localhost/";
  for (const char* uri : {"tovrin://localhost/", "tovrin://localhost/index.html"}) {
    EXPECT_TRUE(shell::delivery::page_admitted(uri, prefix)) << uri;
  }
  for (const char* uri : {"about:blank", "tovrin://localhost", "tovrin://localhost.example/",
                          "tovrin://localhostx/index.html", "https://localhost/", ""}) {
    EXPECT_FALSE(shell::delivery::page_admitted(uri, prefix)) << uri;
  }
  EXPECT_FALSE(shell::delivery::page_admitted("tovrin://localhost/", ""));
}

// Messages made by the test, as the shell's own would be, sent to the page's extension.
class DeliveryTest : public ShellTest {
 protected:
  struct Reply {
    std::string name;
    std::string text;
  };

  Reply send(const std::string& id, int fd, std::uint64_t length) {
    GUnixFDList* descriptors = g_unix_fd_list_new_from_array(&fd, 1);
    WebKitUserMessage* message = webkit_user_message_new_with_fd_list(
        shell::delivery::kAnswerMessage, g_variant_new("(st)", id.c_str(), length), descriptors);
    g_object_unref(descriptors);
    std::optional<Reply> reply;
    webkit_web_view_send_message_to_page(
        WEBKIT_WEB_VIEW(shell_->native_view()), message, nullptr,
        [](GObject* view, GAsyncResult* result, gpointer sink) {
          auto* out = static_cast<std::optional<Reply>*>(sink);
          GError* error = nullptr;
          WebKitUserMessage* answer =
              webkit_web_view_send_message_to_page_finish(WEBKIT_WEB_VIEW(view), result, &error);
          if (answer == nullptr) {
            *out = Reply{"error", error->message};
            g_clear_error(&error);
            return;
          }
          Reply got{webkit_user_message_get_name(answer), ""};
          if (GVariant* parameters = webkit_user_message_get_parameters(answer)) {
            const char* why = nullptr;
            g_variant_get(parameters, "(&s)", &why);
            got.text = why;
          }
          g_object_unref(answer);
          *out = got;
        },
        &reply);
    shell_->pump_until([&] { return reply.has_value(); }, 10s);
    return reply.value_or(Reply{"no reply", ""});
  }

  Reply send(const std::string& id, const std::string& text) {
    return send(id, region(text, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), text.size());
  }
};

TEST_F(DeliveryTest, OnlyAWaitingCallOfTheShellsPageTakesAValue) {
  Handler handler;
  open(handler.handler());
  ASSERT_TRUE(eval(kWatchCalls));
  ASSERT_TRUE(eval("window.held = __TOVRIN__.invoke('held', {}); return true;"));
  ASSERT_TRUE(shell_->pump_until([&] { return handler.held.has_value(); }, 5s));
  auto ids = eval("return callIds;");
  ASSERT_TRUE(ids) << ids.error();
  const std::string id = json::parse(*ids).at(0);

  EXPECT_EQ(send("someone-else", "[1]").name, shell::delivery::kNotDelivered);
  const std::string text = "[\"handed over\"]";
  EXPECT_EQ(send(id, region(text, 0), text.size()).name, shell::delivery::kNotDelivered)
      << "unsealed";
  EXPECT_EQ(
      send(id, region(text, F_SEAL_WRITE | F_SEAL_SHRINK | F_SEAL_GROW), text.size() - 1).name,
      shell::delivery::kNotDelivered)
      << "wrong length";
  const Reply unreadable = send(id, "[1,");
  EXPECT_EQ(unreadable.name, shell::delivery::kUnreadable);
  EXPECT_FALSE(unreadable.text.empty());

  EXPECT_EQ(send(id, text).name, shell::delivery::kDelivered);
  EXPECT_EQ(send(id, text).name, shell::delivery::kNotDelivered) << "a second value for one call";
  // The call's own answer is a response body: the value handed over without being asked for is
  // not taken in its place.
  handler.held->answer("\"answered\"");
  auto answer = eval("return [await held, responses];");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer), json::parse(R"(["answered", [200]])"));
  EXPECT_EQ(send(id, text).name, shell::delivery::kNotDelivered) << "a call already answered";
}

TEST_F(DeliveryTest, APageThatIsNotTheShellsGetsNothing) {
  Handler handler;
  open(handler.handler());
  ASSERT_TRUE(eval("location.href = 'about:blank'; return true;"));
  ASSERT_TRUE(shell_->pump_until(
      [&] {
        const char* uri = webkit_web_view_get_uri(WEBKIT_WEB_VIEW(shell_->native_view()));
        return uri != nullptr && std::string_view(uri) == "about:blank";
      },
      5s));
  // A page that defines a receiver of the same name, taking anything.
  auto defined = eval(R"(
    window.taken = [];
    window.__tovrinAnswer = (id, value) => { taken.push([id, value]); return true; };
    return location.href;)");
  ASSERT_TRUE(defined) << defined.error();
  ASSERT_EQ(json::parse(*defined), "about:blank");
  EXPECT_EQ(send("any", "[1]").name, shell::delivery::kNotDelivered);
  auto taken = eval("return taken.length;");
  ASSERT_TRUE(taken) << taken.error();
  EXPECT_EQ(*taken, "0");
}

}  // namespace
}  // namespace shell_tests
