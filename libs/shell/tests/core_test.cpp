// The parts of the shell that need no window: folders, autostart, managed state, the runtime,
// calls answered exactly once, and restart.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <thread>

#include "shell/operations.hpp"
#include "shell/shell.hpp"
#include "tovrin_testing/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// The third identity part is the name the data folder and the autostart entry are given, as the
// expected paths below show.
shell::Config test_config() {
  shell::Config config;
  config.identity = {"tovrin", "0.1.20", "app.tovrin.core-test"};
  return config;
}

// Sets or unsets environment variables for one test and puts them back afterwards.
class Environment {
 public:
  // Saves the variable's current value, or its absence, on every call, even for a name already set
  // before, then sets or unsets it.
  void set(const char* name, std::optional<std::string> value) {
    const char* old = std::getenv(name);
    saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
    if (value) {
      setenv(name, value->c_str(), 1);
    } else {
      unsetenv(name);
    }
  }
  // Restores in reverse order. If a name was set twice, its original value is applied last and
  // wins.
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) {
        setenv(it->first.c_str(), it->second->c_str(), 1);
      } else {
        unsetenv(it->first.c_str());
      }
    }
  }

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

using tovrin_testing::TempDir;

// XDG_DATA_HOME is used only when it is non-empty and absolute. Otherwise the path is
// $HOME/.local/share/<id>. A relative or missing HOME leaves no data folder at all.
TEST(Folders, DataFolderFollowsXdgThenHome) {
  struct Case {
    std::optional<std::string> xdg;
    std::optional<std::string> home;
    std::optional<fs::path> expected;
  };
  const Case cases[] = {
      {"/x/data", "/home/u", fs::path("/x/data/app.tovrin.core-test")},
      {std::nullopt, "/home/u", fs::path("/home/u/.local/share/app.tovrin.core-test")},
      {"relative/data", "/home/u", fs::path("/home/u/.local/share/app.tovrin.core-test")},
      {"", "/home/u", fs::path("/home/u/.local/share/app.tovrin.core-test")},
      {std::nullopt, std::nullopt, std::nullopt},
      {"relative", "also-relative", std::nullopt},
  };
  for (const auto& c : cases) {
    // Declared inside the loop, so each case's variables are put back before the next case sets
    // its own.
    Environment env;
    env.set("XDG_DATA_HOME", c.xdg);
    env.set("HOME", c.home);
    shell::App app(test_config(), {}, {});
    EXPECT_EQ(app.data_folder(), c.expected)
        << c.xdg.value_or("(unset)") << " " << c.home.value_or("(unset)");
  }
}

// A folder override given as an empty optional is answered as "no folder", and one holding a path
// is answered with that path.
TEST(Folders, OverridesAnswerAsGiven) {
  shell::Folders folders;
  folders.data = std::optional<fs::path>();
  folders.resources = std::optional<fs::path>("/opt/res");
  folders.executable_dir = std::optional<fs::path>();
  shell::App app(test_config(), folders, {});
  EXPECT_EQ(app.data_folder(), std::nullopt);
  EXPECT_EQ(app.resource_folder(), fs::path("/opt/res"));
  EXPECT_EQ(app.executable_dir(), std::nullopt);
}

// The installed layout first, then the build tree's folder beside the program.
TEST(Folders, WebExtensionFolderIsTheInstalledOneElseTheBuildTreesElseUnknown) {
  TempDir root;
  const fs::path bin = root.path() / "prefix" / "bin";
  // The installed layout is a fixed relative path from the executable's folder, normalized so the
  // comparison below matches.
  const fs::path installed = (bin / TOVRIN_WEB_EXTENSIONS_FROM_BINDIR).lexically_normal();
  const fs::path build_tree = root.path() / "build";
  fs::create_directories(bin);
  fs::create_directories(build_tree / "web-extensions");
  const auto folder_from = [](const fs::path& dir) {
    shell::Folders folders;
    folders.executable_dir = std::optional<fs::path>(dir);
    return shell::App(test_config(), folders, {}).web_extension_folder();
  };
  // The folder must exist to be chosen. Before `installed` is created, bin has neither layout and
  // the answer is unknown.
  EXPECT_EQ(folder_from(bin), std::nullopt);
  fs::create_directories(installed);
  EXPECT_EQ(folder_from(bin), installed);
  // A program in the build tree finds the web-extensions folder beside it.
  EXPECT_EQ(folder_from(build_tree), build_tree / "web-extensions");
  EXPECT_EQ(folder_from(root.path()), std::nullopt);

  // An explicit empty override wins even where a build-tree folder exists.
  shell::Folders unknown;
  unknown.executable_dir = std::optional<fs::path>(build_tree);
  unknown.web_extensions = std::optional<fs::path>();
  EXPECT_EQ(shell::App(test_config(), unknown, {}).web_extension_folder(), std::nullopt);
}

// The entry is written to $XDG_CONFIG_HOME/autostart/<id>.desktop. Its Exec line holds the running
// executable's absolute path and each argument, each in double quotes. Enabling and disabling are
// both idempotent.
TEST(Autostart, EnableReadsBackAndDisableRemoves) {
  TempDir config_home;
  Environment env;
  env.set("XDG_CONFIG_HOME", config_home.path().string());
  shell::Autostart autostart("app.tovrin.core-test", "tovrin", {"--minimized"});
  ASSERT_EQ(autostart.is_enabled(), false);
  ASSERT_TRUE(autostart.enable());
  EXPECT_EQ(autostart.is_enabled(), true);
  ASSERT_TRUE(autostart.enable()) << "enabling twice is no failure";
  const fs::path entry = config_home.path() / "autostart" / "app.tovrin.core-test.desktop";
  std::ifstream in(entry);
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos);
  EXPECT_NE(text.find("Name=tovrin\n"), std::string::npos);
  const std::string exe = fs::read_symlink("/proc/self/exe").string();
  EXPECT_NE(text.find("Exec=\"" + exe + "\" \"--minimized\"\n"), std::string::npos) << text;
  ASSERT_TRUE(autostart.disable());
  EXPECT_EQ(autostart.is_enabled(), false);
  EXPECT_TRUE(autostart.disable()) << "disabling what is not there is no failure";
}

// A regular file named "autostart" makes creating the folder fail, and the error is a sentence
// starting with the program's name.
TEST(Autostart, FailuresAreSentences) {
  TempDir home;
  Environment env;
  // A file where the autostart folder should be.
  std::ofstream(home.path() / "autostart") << "not a folder";
  env.set("XDG_CONFIG_HOME", home.path().string());
  shell::Autostart autostart("app.tovrin.core-test", "tovrin", {});
  auto enabled = autostart.enable();
  ASSERT_FALSE(enabled);
  EXPECT_TRUE(enabled.error().starts_with("tovrin could not create the autostart folder "))
      << enabled.error();

  // The variables are changed after the Autostart was built and still change the result, so the
  // folder is looked up on each call. Without either variable, is_enabled reports an error rather
  // than false.
  env.set("XDG_CONFIG_HOME", std::nullopt);
  env.set("HOME", std::nullopt);
  auto where = autostart.is_enabled();
  ASSERT_FALSE(where);
  EXPECT_TRUE(where.error().starts_with("tovrin could not find the autostart folder"));
}

// State is stored per type, once. A second value of the same type is refused and the first one (7)
// stays; another type gets its own slot.
TEST(ManagedState, OneValuePerTypeSetOnce) {
  shell::App app(test_config(), {}, {});
  EXPECT_EQ(app.state<int>(), nullptr);
  EXPECT_TRUE(app.manage(std::make_shared<int>(7)));
  EXPECT_FALSE(app.manage(std::make_shared<int>(8)));
  ASSERT_NE(app.state<int>(), nullptr);
  EXPECT_EQ(*app.state<int>(), 7);
  EXPECT_TRUE(app.manage(std::make_shared<std::string>("other type")));
}

TEST(Runtime, HasAtLeastTwoWorkersAndABlockingPool) {
  shell::Runtime runtime;
  EXPECT_GE(runtime.worker_count(), 2u);
  // Two tasks that each wait for the other can only finish on two threads at once.
  std::atomic<int> arrived{0};
  std::atomic<int> finished{0};
  for (int i = 0; i < 2; ++i) {
    runtime.spawn([&] {
      ++arrived;
      while (arrived < 2) std::this_thread::yield();
      ++finished;
    });
  }
  std::atomic<bool> blocked_ran{false};
  runtime.spawn_blocking([&] { blocked_ran = true; });
  // The deadline keeps the test from hanging forever if the tasks cannot run side by side; the
  // checks below then fail instead.
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while ((finished < 2 || !blocked_ran) && std::chrono::steady_clock::now() < give_up) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(finished, 2);
  EXPECT_TRUE(blocked_ran);
}

// What a worker wrote before posting a job is what the job sees on the main thread.
TEST(Runtime, AJobPostedFromAWorkerSeesWhatTheWorkerWrote) {
  // `seen` is only touched by jobs run on this thread, so it needs no lock.
  shell::Runtime runtime;
  std::vector<std::string> seen;
  constexpr int kJobs = 50;
  for (int i = 0; i < kJobs; ++i) {
    runtime.spawn([&seen, i] {
      auto text = std::make_shared<std::string>("answer " + std::to_string(i));
      shell::Runtime::post_main([&seen, text] { seen.push_back(*text); });
    });
  }
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (seen.size() < kJobs && std::chrono::steady_clock::now() < give_up) {
    // The jobs are drained from the default GLib main context without blocking, so the deadline is
    // checked between iterations.
    g_main_context_iteration(nullptr, FALSE);
  }
  ASSERT_EQ(seen.size(), static_cast<std::size_t>(kJobs));
  // After sorting, no equal neighbours means all 50 answers are distinct, so each job ran exactly
  // once.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end());
}

// The headless shell: calls reach the handler and are answered exactly once, on the main loop.
TEST(Headless, EveryCallIsAnsweredExactlyOnce) {
  // "twice" shows that only the first answer counts and later answers or failures are dropped.
  // "task" is answered from a worker on its copy of the call. "dropped" is accepted but never
  // answered and comes back as kNoAnswerError. A handler returning false gets a refusal naming the
  // command, and setup runs once.
  shell::Builder builder;
  int setups = 0;
  builder.setup([&](shell::App&) { ++setups; })
      .command_handler([](shell::App& app, shell::Call call) {
        if (call.name() == "twice") {
          call.answer("1");
          call.answer("2");
          call.fail("late");
          return true;
        }
        if (call.name() == "task") {
          app.runtime().spawn([call]() mutable { call.answer("\"from task\""); });
          return true;
        }
        if (call.name() == "dropped") return true;
        return false;
      });
  auto shell = builder.build_headless(test_config());
  using Kind = shell::HeadlessShell::Result::Kind;
  auto first = shell->call("twice", "{}");
  EXPECT_EQ(first.kind, Kind::Answer);
  EXPECT_EQ(first.body, "1");
  auto task = shell->call("task", "{}");
  EXPECT_EQ(task.kind, Kind::Answer);
  EXPECT_EQ(task.body, "\"from task\"");
  auto dropped = shell->call("dropped", "{}");
  EXPECT_EQ(dropped.kind, Kind::Error);
  EXPECT_EQ(dropped.body, shell::kNoAnswerError);
  auto refused = shell->call("unknown", "{}");
  EXPECT_EQ(refused.kind, Kind::Refused);
  EXPECT_EQ(refused.body, "Command unknown not found");
  EXPECT_EQ(setups, 1);
}

// Queued outcomes are handed out in order; once the queue is empty, a pick returns an empty path,
// meaning the user cancelled. The last dialog asked for is remembered.
TEST(Headless, QueuedDialogsAnswerInOrderThenCancel) {
  shell::QueuedDialogs dialogs;
  dialogs.queue(std::optional<fs::path>("/tmp/a.json"));
  dialogs.queue(std::unexpected(std::string("no portal")));
  const shell::FileDialog dialog{shell::FileDialog::Kind::Save, "Export", "x.json", {}};
  EXPECT_EQ(dialogs.pick(dialog), shell::DialogOutcome(std::optional<fs::path>("/tmp/a.json")));
  EXPECT_EQ(dialogs.pick(dialog), shell::DialogOutcome(std::unexpected(std::string("no portal"))));
  EXPECT_EQ(dialogs.pick(dialog), shell::DialogOutcome(std::optional<fs::path>()));
  ASSERT_TRUE(dialogs.last_dialog());
  EXPECT_EQ(dialogs.last_dialog()->suggested_name, "x.json");
}

// Only http, https, mailto and tel are allowed, compared in any case. The app's own scheme, file,
// javascript and the empty string are refused.
TEST(LinkSchemes, OnlyWebMailAndPhone) {
  const std::pair<const char*, bool> cases[] = {
      {"https://example.com/", true},
      {"HTTP://example.com/", true},
      {"mailto:a@b.c", true},
      {"tel:+1", true},
      {"ftp://example.com/", false},
      {"file:///etc/passwd", false},
      {"javascript:alert(1)", false},
      {"tovrin://localhost/", false},
      {"", false},
  };
  for (const auto& [url, allowed] : cases) EXPECT_EQ(shell::is_link_scheme(url), allowed) << url;
}

// The restart helper program counts its starts in a file and restarts once.
TEST(Restart, StartsTheSameExecutableAgainWithItsArguments) {
  TempDir dir;
  const fs::path counter = dir.path() / "starts";
  const pid_t child = fork();
  // In the child, _exit(127) reports a failed exec without running the test program's exit
  // handlers twice.
  if (child == 0) {
    execl(TOVRIN_RESTART_PROGRAM, TOVRIN_RESTART_PROGRAM, counter.c_str(), "second argument",
          static_cast<char*>(nullptr));
    _exit(127);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  std::ifstream in(counter);
  const std::string lines((std::istreambuf_iterator<char>(in)), {});
  // Two lines, both carrying "second argument", show that the second start got the same arguments
  // as the first.
  EXPECT_EQ(lines, "start 1: second argument\nstart 2: second argument\n");
}

}  // namespace
