// Calls between the page and the program: answers inline and from tasks, large answers, the
// shell's own refusals, events, and calls from anywhere but the page.
#include <sodium.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <thread>

#include "shell_fixture.hpp"

namespace shell_tests {
namespace {

using nlohmann::json;

// Answers "echo" inline and "later" from a runtime task; leaves every other name to the shell.
bool echo_handler(shell::App& app, shell::Call call) {
  // Parsing and re-dumping the args answers the same value in the JSON library's own compact form,
  // so the page gets back exactly what it sent, whatever its spacing.
  if (call.name() == "echo") {
    call.answer(json::parse(call.args()).dump());
    return true;
  }
  if (call.name() == "later") {
    // The call is copied into the task, and the lambda is mutable so that copy can be answered.
    // The handler returns true before any answer exists, so the page's promise stays open until
    // the task answers 20 ms later.
    app.runtime().spawn([call]() mutable {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      call.answer(R"({"from":"task"})");
    });
    return true;
  }
  if (call.name() == "fails") {
    call.fail("That did not work.");
    return true;
  }
  // Claiming the call without answering it is what makes the shell reject the page's promise with
  // kNoAnswerError, as ErrorsRejectWithTheirText expects.
  if (call.name() == "forgets") return true;  // drops the call unanswered
  // False leaves the call to the shell, which rejects any name it does not know with "Command
  // <name> not found".
  return false;
}

TEST_F(ShellTest, InlineAndTaskCallsRoundTrip) {
  open(echo_handler);
  // eval hands back the page's return value as JSON text, so the comparison is on exact text: the
  // mixed array must come back with its order, string and null as sent.
  auto inline_answer = eval(R"(return await __TOVRIN__.invoke('echo', {a: [1, 'two', null]});)");
  ASSERT_TRUE(inline_answer) << inline_answer.error();
  EXPECT_EQ(*inline_answer, R"({"a":[1,"two",null]})");

  // "later" is answered only after the handler has returned, so this checks that an answer given
  // from a spawned task still reaches the awaiting page.
  auto task_answer = eval(R"(return await __TOVRIN__.invoke('later', {});)");
  ASSERT_TRUE(task_answer) << task_answer.error();
  EXPECT_EQ(*task_answer, R"({"from":"task"})");
}

TEST_F(ShellTest, ErrorsRejectWithTheirText) {
  open(echo_handler);
  const std::string reject = R"(
    try { await __TOVRIN__.invoke(NAME, ARGS); return 'resolved'; }
    catch (error) { return error; })";
  // One rejection to check: the page's JavaScript name literal, its args literal and the exact
  // error text the promise rejects with.
  struct Case {
    const char* name;
    const char* args;
    std::string error;
  };
  // Names are matched exactly: 'Echo' differs in case and 'echo ' has a trailing space, so neither
  // finds the handler. The space is kept in the message, which gives the two spaces in "echo
  // not". An array for args is refused with a type error naming `echo`.
  const Case cases[] = {
      {"'fails'", "{}", "That did not work."},
      {"'nope'", "{}", "Command nope not found"},
      {"'Echo'", "{}", "Command Echo not found"},
      {"'echo '", "{}", "Command echo  not found"},
      {"'forgets'", "{}", std::string(shell::kNoAnswerError)},
      {"'echo'", "[1, 2]",
       "invalid args `args` for command `echo`: invalid type: expected a JSON object"},
  };
  for (const auto& c : cases) {
    std::string body = reject;
    // NAME and ARGS are each four characters long and appear once in the template, so
    // find-and-replace of 4 puts each case's literals in place.
    body.replace(body.find("NAME"), 4, c.name);
    body.replace(body.find("ARGS"), 4, c.args);
    auto answer = eval(body);
    ASSERT_TRUE(answer) << answer.error();
    // The caught error is returned as a JSON string, so it is parsed before it is compared with
    // the expected text.
    EXPECT_EQ(json::parse(*answer), c.error) << c.name;
  }
}

TEST_F(ShellTest, AHundredMegabyteAnswerReachesThePageIntact) {
  // Every value has seven digits, from 1,000,000 to 9,999,999, and each but the first follows a
  // comma, so the body is about 8 bytes an item.
  constexpr std::size_t kItems = 10'000'000;  // "1234567,": 8 bytes each, about 100 MB in all
  open([](shell::App& app, shell::Call call) {
    if (call.name() != "big") return false;
    app.runtime().spawn([call]() mutable {
      std::string body = "[";
      // Nine bytes an item is more than the 8 needed, so the string is never reallocated while it
      // grows.
      body.reserve(kItems * 9);
      for (std::size_t i = 0; i < kItems; ++i) {
        if (i != 0) body += ',';
        // i % 9,000,000 + 1,000,000 keeps every number at seven digits: i = 0 gives 1,000,000, i =
        // 8,999,999 gives 9,999,999, and i = 9,000,000 starts again at 1,000,000.
        body += std::to_string(i % 9'000'000 + 1'000'000);
      }
      body += ']';
      call.answer(std::move(body));
    });
    return true;
  });
  // The page sums modulo 1,000,000,007, so every partial sum stays far below 2^53 and adds exactly
  // in JavaScript numbers. Building and parsing the body is slow, so eval waits up to 120 seconds.
  auto answer = eval(R"(
    const values = await __TOVRIN__.invoke('big', {});
    let sum = 0;
    for (const v of values) sum = (sum + v) % 1000000007;
    return {length: values.length, first: values[0], last: values[values.length - 1], sum};)",
                     120s);
  ASSERT_TRUE(answer) << answer.error();
  std::uint64_t sum = 0;
  // The same modular sum, worked out here in 64-bit integers, must match what the page reports.
  for (std::size_t i = 0; i < kItems; ++i) sum = (sum + i % 9'000'000 + 1'000'000) % 1000000007;
  const json expected{{"length", kItems},
                      {"first", 1'000'000},
                      {"last", (kItems - 1) % 9'000'000 + 1'000'000},
                      {"sum", sum}};
  EXPECT_EQ(json::parse(*answer), expected);
}

// The page's ask to have what it let go of collected is admitted and answered, and an old value
// it dropped is collected. (In the program's page the engine would otherwise keep such a value
// for many minutes; the installed program's rest benchmark shows that, this page does not.)
TEST_F(ShellTest, WhatThePageLetGoOfIsCollectedOnceItAsks) {
  open();
  // The registry's callback runs only once the engine has collected the held array. After
  // release_memory the page polls every 20 ms for up to 5 seconds and returns whether that has
  // happened.
  auto collected = eval(R"(
    window.collected = false;
    window.registry = new FinalizationRegistry(() => (window.collected = true));
    window.held = Array.from({length: 200000}, (_, i) => ({i}));
    window.registry.register(window.held, 'held');
    // Made old: it outlives the collections of what is allocated after it.
    for (let round = 0; round < 20; ++round) {
      Array.from({length: 200000}, (_, i) => ({i}));
      await new Promise((done) => setTimeout(done, 0));
    }
    window.held = null;
    await __TOVRIN__.shell('webview.release_memory', {});
    for (let waited = 0; waited < 5000 && !window.collected; waited += 20) {
      await new Promise((done) => setTimeout(done, 20));
    }
    return window.collected;)",
                        60s);
  ASSERT_TRUE(collected) << collected.error();
  // eval answers JSON text, so a collected value reads as the bare word true.
  EXPECT_EQ(*collected, "true");
}

// Events reach the page through the main loop, so each check waits in the page for a marker
// event emitted after the ones that matter.
TEST_F(ShellTest, EventsReachListenersUntilTheyUnlisten) {
  open();
  // listen resolves to a function that unlistens; it is kept as window.stop for later.
  // markersReach polls every 5 ms until n marker events have arrived.
  auto listening = eval(R"(
    window.heard = [];
    window.markers = 0;
    window.stop = await __TOVRIN__.listen('update://progress', (e) => heard.push(e));
    await __TOVRIN__.listen('marker', () => { markers += 1; });
    window.markersReach = async (n) => {
      while (markers < n) await new Promise((resolve) => setTimeout(resolve, 5));
    };
    return true;)");
  ASSERT_TRUE(listening) << listening.error();
  // "other" has no listener. Since marker is emitted last, once the page has heard one marker the
  // progress event has been delivered too.
  shell_->app().emit("update://progress", R"({"downloaded":10,"total":null})");
  shell_->app().emit("other", "1");
  shell_->app().emit("marker", "null");
  auto heard = eval("await markersReach(1); return heard;");
  ASSERT_TRUE(heard) << heard.error();
  // Each listener gets an object holding the event name and the payload already parsed from its
  // JSON text.
  EXPECT_EQ(
      json::parse(*heard),
      json::parse(R"([{"event":"update://progress","payload":{"downloaded":10,"total":null}}])"));
  // After stop() the second progress event must not be heard. Waiting for a second marker shows
  // the loop has delivered everything emitted before it, so the length must still be 1.
  ASSERT_TRUE(eval("stop(); return true;"));
  shell_->app().emit("update://progress", "2");
  shell_->app().emit("marker", "null");
  heard = eval("await markersReach(2); return heard.length;");
  ASSERT_TRUE(heard) << heard.error();
  EXPECT_EQ(*heard, "1");
}

TEST_F(ShellTest, CallsWithoutThePagesTokenAreRefused) {
  open(echo_handler);
  // A bare fetch to the call scheme leaves out what invoke adds to a call, so the shell answers
  // 403 with its own text, and the handler is never reached.
  auto answer = eval(R"(
    const response = await fetch('tovrin-ipc://localhost/echo', {method: 'POST', body: '{}'});
    return {status: response.status, text: await response.text()};)");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(json::parse(*answer)["status"], 403);
  EXPECT_EQ(json::parse(*answer)["text"], "Calls are only taken from tovrin's own page.");
}

TEST_F(ShellTest, TheInterfaceHasItsFourMembers) {
  open();
  // The object must have exactly four keys in sorted order, report native as true, and be frozen
  // so page code cannot replace its members.
  auto answer = eval(R"(
    const t = window.__TOVRIN__;
    return {keys: Object.keys(t).sort(), native: t.native, frozen: Object.isFrozen(t)};)");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(
      json::parse(*answer),
      json::parse(R"({"keys":["invoke","listen","native","shell"],"native":true,"frozen":true})"));
}

// Every file of the harness folder comes back as it is on disk, with the page's policy.
// The page's own policy lets it reach only the call scheme, so this test's policy lets it fetch
// its assets too.
TEST_F(ShellTest, AssetsAreServedByteIdenticalWithThePolicy) {
  shell::Config config = harness_config();
  // Entry 1 of the policy list is the connect-src one; the expected policy below shows the entries
  // joined with "; ".
  config.content_security_policy[1] = "connect-src 'self' tovrin-ipc: tovrin-ipc://localhost";
  open({}, {}, config);
  const std::filesystem::path folder = TOVRIN_SHELL_HARNESS_DIR;
  const std::string policy =
      "default-src 'self'; connect-src 'self' tovrin-ipc: tovrin-ipc://localhost; "
      "object-src 'none'; frame-src 'none'";
  // Directories are skipped; every regular file under the folder, at any depth, is fetched by its
  // path from the page's root.
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    // The path is relative to the folder, uses forward slashes and starts with "/", so a file at
    // scripts/a.js is fetched as /scripts/a.js.
    const std::string path = "/" + entry.path().lexically_relative(folder).generic_string();
    std::ifstream in(entry.path(), std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), {});
    // The encoded length libsodium reports includes a terminating NUL, and the resize to strlen
    // below drops it.
    std::string expected_base64(
        sodium_base64_encoded_len(bytes.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(expected_base64.data(), expected_base64.size(),
                      reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    expected_base64.resize(std::strlen(expected_base64.c_str()));
    auto answer = eval("return await harness.fetchBytes(" + json(path).dump() + ");");
    ASSERT_TRUE(answer) << answer.error();
    const json got = json::parse(*answer);
    EXPECT_EQ(got["status"], 200) << path;
    EXPECT_EQ(got["base64"], expected_base64) << path;
    // Files with a script hash get "script-src 'self' <hash>" added after the base policy; all
    // others get the base policy alone.
    const auto hash = shell_tests::kHarnessAssets.script_hash(path);
    EXPECT_EQ(got["policy"], hash ? policy + "; script-src 'self' " + std::string(*hash) : policy)
        << path;
    EXPECT_EQ(got["type"], std::string(shell::content_type_for(path))) << path;
  }
  // A path with no file behind it is answered with 404.
  auto missing = eval("return (await fetch('/no/such/file.js')).status;");
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, "404");
}

TEST_F(ShellTest, ThePagesPolicyBlocksFetchesOtherThanCalls) {
  open();
  // With the shell's default policy, connect-src covers only the call scheme, so fetching the
  // page's own script rejects and the catch returns "blocked".
  auto answer = eval(R"(
    try { await fetch('/harness.js'); return 'fetched'; } catch (e) { return 'blocked'; })");
  ASSERT_TRUE(answer) << answer.error();
  EXPECT_EQ(*answer, "\"blocked\"");
}

TEST_F(ShellTest, NavigationAwayAndNewWindowsAreRefused) {
  open();
  ASSERT_TRUE(eval(
      "window.open('https://example.com/'); location.href = 'https://example.com/'; return true;"));
  // A predicate that never holds makes the main loop run for the full 300 ms, which gives any
  // navigation or new window time to take effect before the check.
  shell_->pump_until([] { return false; }, 300ms);
  auto where = eval("return location.href;");
  ASSERT_TRUE(where) << where.error();
  // The page is still at its own start address, so both the window.open and the assignment to
  // location.href were refused.
  EXPECT_EQ(json::parse(*where), "tovrin://localhost/index.html");
}

}  // namespace
}  // namespace shell_tests
