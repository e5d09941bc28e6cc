// "check_for_update", "update_status" and "install_update" with their events as the page sees
// them, through bridge-replay against the local HTTPS update server, with packages signed by the
// minisign tool; and the check at start-up.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tovrin_testing/command_output.hpp"
#include "tovrin_testing/temp_dir.hpp"
#include "tovrin_testing/update_server.hpp"
#include "tovrin_testing/update_signing.hpp"

namespace {

namespace fs = std::filesystem;
using nlohmann::json;
using tovrin_testing::SignatureForm;
using tovrin_testing::UpdateServer;
using Reply = UpdateServer::Reply;
using namespace std::chrono_literals;

constexpr const char* kManifest = "/updates/windows/latest.json";
constexpr std::size_t kPackageBytes = 40 * 1024;
constexpr const char* kCheckFailed = "tovrin could not check for updates. Try again.";
constexpr const char* kInstallFailed = "The update could not be installed. Try again.";

using tovrin_testing::TempDir;

std::string quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

struct ReplayRun : tovrin_testing::CommandOutput {
  std::vector<json> events() const {
    std::vector<json> found;
    for (const auto& line : lines) {
      const json parsed = json::parse(line);
      if (parsed.contains("event")) found.push_back(parsed);
    }
    return found;
  }
  std::vector<std::string> calls() const {
    std::vector<std::string> found;
    for (const auto& line : lines) {
      if (!json::parse(line).contains("event")) found.push_back(line);
    }
    return found;
  }
};

class UpdateCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(data());
    fs::create_directories(packages());
    server_ = std::make_unique<UpdateServer>(scratch_.path() / "tls");
    key_ = tovrin_testing::make_minisign_key(scratch_.path() / "key");
    // The commands are tested without the start-up check running beside them.
    preferences(R"({"game":"unknown","autoUpdateCheck":false,"gameChosen":false})");
  }

  fs::path data() const { return scratch_.path() / "data"; }
  // The updater's folder in the user's cache folder.
  fs::path packages() const { return scratch_.path() / "cache" / "tovrin"; }
  fs::path script_file() const { return scratch_.path() / "script.ndjson"; }
  fs::path record(const std::string& version) const { return scratch_.path() / ("ran-" + version); }

  void preferences(const std::optional<std::string>& text) {
    const fs::path file = data() / "preferences.json";
    if (text) {
      std::ofstream(file) << *text;
    } else {
      fs::remove(file);
    }
  }

  std::string options() const {
    return "--data " + quote(data().string()) + " --update-endpoint " +
           quote(server_->url(kManifest)) + " --update-pubkey " + quote(key_.pubkey_setting()) +
           " --update-ca " + quote(server_->ca_file().string());
  }

  ReplayRun replay(const std::string& script, const std::string& options) const {
    std::ofstream(script_file()) << script;
    const std::string command = "XDG_CACHE_HOME=" + quote((scratch_.path() / "cache").string()) +
                                " " + quote(TOVRIN_BRIDGE_REPLAY) + " " + options + " " +
                                quote(script_file().string());
    return ReplayRun{tovrin_testing::run_command(command)};
  }
  ReplayRun replay(const std::string& script) const { return replay(script, options()); }

  std::string manifest(const std::string& version, const std::string& signature = "") const {
    return json{{"version", version},
                {"notes", "Notes."},
                {"pub_date", "2024-05-01T10:00:00Z"},
                {"platforms",
                 {{"linux-x86_64",
                   {{"url", server_->url("/packages/" + version)}, {"signature", signature}}}}}}
        .dump();
  }

  // A recording installer for `version`, signed as given; answers the package and its signature.
  std::pair<std::string, std::string> package(const std::string& version,
                                              const tovrin_testing::MinisignKey& key,
                                              SignatureForm form = SignatureForm::Prehashed) {
    const fs::path file = scratch_.path() / ("package-" + version);
    std::ofstream(file, std::ios::binary)
        << tovrin_testing::recording_installer(record(version), kPackageBytes);
    std::string signature = tovrin_testing::minisign_sign(key, file, form);
    return {read_text(file), std::move(signature)};
  }

  void publish(const std::string& version,
               const std::pair<std::string, std::string>& signed_package,
               Reply::Length length = Reply::Length::Declared) {
    server_->serve("/packages/" + version, {{200, signed_package.first, length}});
  }

  TempDir scratch_;
  std::unique_ptr<UpdateServer> server_;
  tovrin_testing::MinisignKey key_;
};

// The progress events rise by each piece to the whole package, each with the declared total;
// the installing event follows them, with no payload.
void expect_download_events(const std::vector<json>& events, std::optional<std::uint64_t> total) {
  ASSERT_GE(events.size(), 4u) << "a 40 KiB package comes in pieces of at most 16 KiB";
  std::uint64_t previous = 0;
  for (std::size_t i = 0; i + 1 < events.size(); ++i) {
    ASSERT_EQ(events[i]["event"], "update://progress");
    const json& payload = events[i]["payload"];
    ASSERT_EQ(payload.size(), 2u);
    const std::uint64_t downloaded = payload["downloaded"];
    EXPECT_GT(downloaded, previous);
    previous = downloaded;
    EXPECT_EQ(payload["total"], total ? json(*total) : json(nullptr));
  }
  EXPECT_EQ(previous, kPackageBytes);
  EXPECT_EQ(events.back(), (json{{"event", "update://installing"}, {"payload", nullptr}}));
}

TEST_F(UpdateCommands, ChecksAnswerTheirOwnOutcomeAndTheStatusTheLastSuccess) {
  server_->serve(
      kManifest,
      {{200, manifest("0.2.0")}, {500, "down"}, {200, manifest("0.1.20")}, {200, "{\"version\":"}});
  const ReplayRun run = replay(R"({"at":1,"call":"update_status"}
{"at":1,"call":"check_for_update"}
{"at":1,"call":"update_status"}
{"at":2,"call":"check_for_update"}
{"at":2,"call":"update_status"}
{"at":3,"call":"check_for_update"}
{"at":3,"call":"update_status"}
{"at":4,"call":"check_for_update"}
{"at":4,"call":"update_status"}
)");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"update_status","ok":{"available":null,"checked":false}})",
      R"({"at":1,"call":"check_for_update","ok":{"available":"0.2.0","checked":true}})",
      R"({"at":1,"call":"update_status","ok":{"available":"0.2.0","checked":true}})",
      R"({"at":2,"call":"check_for_update","error":"tovrin could not check for updates. Try again."})",
      R"({"at":2,"call":"update_status","ok":{"available":"0.2.0","checked":true}})",
      R"({"at":3,"call":"check_for_update","ok":{"available":null,"checked":true}})",
      R"({"at":3,"call":"update_status","ok":{"available":null,"checked":true}})",
      R"({"at":4,"call":"check_for_update","error":"tovrin could not check for updates. Try again."})",
      R"({"at":4,"call":"update_status","ok":{"available":null,"checked":true}})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST_F(UpdateCommands, AChecklessSetupFailsEveryCheckAndStaysUnchecked) {
  server_->serve(kManifest, {{200, manifest("0.2.0")}});
  const std::string with_data = "--data " + quote(data().string());
  const std::string endpoint = " --update-endpoint " + quote(server_->url(kManifest));
  const std::string key = " --update-pubkey " + quote(key_.pubkey_setting());
  const std::string ca = " --update-ca " + quote(server_->ca_file().string());
  const std::pair<const char*, std::string> cases[] = {
      {"unreachable endpoint", with_data + " --update-endpoint " +
                                   quote(UpdateServer::unreachable_url(kManifest)) + key + ca},
      {"no endpoint", with_data + key + ca},
      {"no public key", with_data + endpoint + " --update-pubkey ''" + ca},
      {"a server the program does not trust", with_data + endpoint + key},
  };
  for (const auto& [name, options] : cases) {
    const ReplayRun run = replay(R"({"at":1,"call":"check_for_update"}
{"at":1,"call":"install_update"}
{"at":1,"call":"update_status"}
)",
                                 options);
    EXPECT_EQ(run.exit_code, 0) << name;
    const std::vector<std::string> expected = {
        R"({"at":1,"call":"check_for_update","error":")" + std::string(kCheckFailed) + R"("})",
        R"({"at":1,"call":"install_update","error":")" + std::string(kCheckFailed) + R"("})",
        R"({"at":1,"call":"update_status","ok":{"available":null,"checked":false}})",
    };
    EXPECT_EQ(run.lines, expected) << name;
  }
  EXPECT_EQ(server_->requests("/packages/0.2.0"), 0u);
}

TEST_F(UpdateCommands, InstallReportsEveryPieceThenStartsTheInstallerAndEnds) {
  struct Case {
    const char* name;
    SignatureForm form;
    Reply::Length length;
    std::optional<std::uint64_t> total;
  };
  const Case cases[] = {
      {"prehashed, declared length", SignatureForm::Prehashed, Reply::Length::Declared,
       kPackageBytes},
      {"legacy, no length", SignatureForm::Legacy, Reply::Length::Absent, std::nullopt},
  };
  const std::string bridge_replay = fs::canonical(TOVRIN_BRIDGE_REPLAY).string();
  for (const auto& c : cases) {
    fs::remove(record("0.2.0"));
    const auto signed_package = package("0.2.0", key_, c.form);
    publish("0.2.0", signed_package, c.length);
    server_->serve(kManifest, {{200, manifest("0.2.0", signed_package.second)}});
    const ReplayRun run = replay(R"({"at":1,"call":"install_update"}
{"at":2,"call":"app_version"}
)");
    EXPECT_EQ(run.exit_code, 0) << c.name;
    // The program ended before it could answer, or run the next line.
    EXPECT_EQ(run.calls(), std::vector<std::string>()) << c.name;
    expect_download_events(run.events(), c.total);
    const auto arguments = tovrin_testing::await_file(record("0.2.0"), 10s);
    ASSERT_TRUE(arguments) << c.name << ": the installer did not run";
    const std::string expected = "--passive\n--relaunch\n" + bridge_replay + "\n--data\n" +
                                 data().string() + "\n--update-endpoint\n" +
                                 server_->url(kManifest) + "\n--update-pubkey\n" +
                                 key_.pubkey_setting() + "\n--update-ca\n" +
                                 server_->ca_file().string() + "\n" + script_file().string() + "\n";
    EXPECT_EQ(*arguments, expected) << c.name;
  }
}

TEST_F(UpdateCommands, APackageThatFailsIsReportedAndChangesNothing) {
  const auto good = package("0.2.0", key_);
  const auto other_key = tovrin_testing::make_minisign_key(scratch_.path() / "other-key");
  const auto foreign = package("0.2.0", other_key);
  std::string flipped = good.first;
  flipped[kPackageBytes / 2] ^= 0x20;
  struct Case {
    const char* name;
    Reply reply;
    std::string signature;
    // Whether the download got to its end: the installing event is sent before the check.
    bool downloaded;
  };
  const Case cases[] = {
      {"a flipped byte", {200, flipped}, good.second, true},
      {"signed by another key", {200, foreign.first}, foreign.second, true},
      {"a truncated download", {200, good.first, Reply::Length::Overstated}, good.second, false},
      {"a missing package", {404, "gone"}, good.second, false},
      {"a package declared beyond 512 MiB",
       {200, good.first, Reply::Length::Declared, 16 * 1024, std::chrono::milliseconds(0),
        512ull * 1024 * 1024 + 1},
       good.second,
       false},
  };
  for (const auto& c : cases) {
    server_->serve(kManifest, {{200, manifest("0.2.0", c.signature)}});
    server_->serve("/packages/0.2.0", {c.reply});
    const ReplayRun run = replay(R"({"at":1,"call":"check_for_update"}
{"at":2,"call":"install_update"}
{"at":3,"call":"update_status"}
)");
    EXPECT_EQ(run.exit_code, 0) << c.name;
    const std::vector<std::string> expected = {
        R"({"at":1,"call":"check_for_update","ok":{"available":"0.2.0","checked":true}})",
        R"({"at":2,"call":"install_update","error":")" + std::string(kInstallFailed) + R"("})",
        R"({"at":3,"call":"update_status","ok":{"available":"0.2.0","checked":true}})",
    };
    EXPECT_EQ(run.calls(), expected) << c.name;
    const auto events = run.events();
    if (c.downloaded) {
      expect_download_events(events, kPackageBytes);
    } else {
      for (const auto& event : events) EXPECT_EQ(event["event"], "update://progress") << c.name;
    }
    EXPECT_TRUE(fs::is_empty(packages())) << c.name << ": the package file was left behind";
  }
  EXPECT_FALSE(fs::exists(record("0.2.0"))) << "a package that failed was started";
}

TEST_F(UpdateCommands, AManifestBeyondOneMebibyteFailsTheCheck) {
  const std::string text = manifest("0.2.0");
  server_->serve(kManifest, {{200, text + std::string(1024 * 1024 + 1 - text.size(), ' '),
                              Reply::Length::Absent}});
  const ReplayRun run = replay(R"({"at":1,"call":"check_for_update"}
{"at":2,"call":"install_update"}
{"at":3,"call":"update_status"}
)");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"check_for_update","error":"tovrin could not check for updates. Try again."})",
      R"({"at":2,"call":"install_update","error":"tovrin could not check for updates. Try again."})",
      R"({"at":3,"call":"update_status","ok":{"available":null,"checked":false}})",
  };
  EXPECT_EQ(run.lines, expected);
}

TEST_F(UpdateCommands, InstallAsksAgainAndInstallsWhatIsPublishedNow) {
  // Withdrawn after the check; then a failed check; then a newer release than the one seen.
  const auto newer = package("0.3.0", key_);
  publish("0.3.0", newer);
  server_->serve(kManifest, {{200, manifest("0.2.0")},
                             {200, manifest("0.1.20")},
                             {500, "down"},
                             {200, manifest("0.2.0")},
                             {200, manifest("0.3.0", newer.second)}});
  const ReplayRun run = replay(R"({"at":1,"call":"check_for_update"}
{"at":2,"call":"install_update"}
{"at":3,"call":"update_status"}
{"at":4,"call":"install_update"}
{"at":5,"call":"check_for_update"}
{"at":6,"call":"install_update"}
)");
  EXPECT_EQ(run.exit_code, 0);
  const std::vector<std::string> expected = {
      R"({"at":1,"call":"check_for_update","ok":{"available":"0.2.0","checked":true}})",
      R"({"at":2,"call":"install_update","error":"That update is no longer published."})",
      R"({"at":3,"call":"update_status","ok":{"available":null,"checked":true}})",
      R"({"at":4,"call":"install_update","error":"tovrin could not check for updates. Try again."})",
      R"({"at":5,"call":"check_for_update","ok":{"available":"0.2.0","checked":true}})",
  };
  EXPECT_EQ(run.calls(), expected);
  expect_download_events(run.events(), kPackageBytes);
  EXPECT_TRUE(tovrin_testing::await_file(record("0.3.0"), 10s)) << "0.3.0 was not installed";
  EXPECT_EQ(server_->requests("/packages/0.2.0"), 0u);
}

TEST_F(UpdateCommands, TheStartUpCheckRunsUnlessTurnedOff) {
  server_->serve(kManifest, {{200, manifest("0.1.20")}});
  struct Case {
    const char* name;
    std::optional<std::string> preferences;
    bool data_folder;
    std::size_t requests;
  };
  const Case cases[] = {
      {"turned off", R"({"game":"cs2","autoUpdateCheck":false,"gameChosen":true})", true, 0},
      {"turned on", R"({"game":"cs2","autoUpdateCheck":true,"gameChosen":true})", true, 1},
      {"the key missing", R"({"game":"cs2"})", true, 1},
      {"no file", std::nullopt, true, 1},
      {"an unreadable file", "{\"autoUpdateCheck\":false", true, 1},
      {"no settings folder", std::nullopt, false, 1},
  };
  std::size_t before = 0;
  for (const auto& c : cases) {
    preferences(c.preferences);
    std::string options = this->options();
    if (!c.data_folder) options.replace(0, options.find(" --update-endpoint"), "--no-data");
    // The program ends only once its runtime's tasks are done, so the count is final then.
    const ReplayRun run = replay("{\"at\":1,\"call\":\"app_version\"}\n", options);
    EXPECT_EQ(run.exit_code, 0) << c.name;
    EXPECT_EQ(run.lines, std::vector<std::string>{R"({"at":1,"call":"app_version","ok":"0.1.20"})"})
        << c.name;
    EXPECT_EQ(server_->requests(kManifest) - before, c.requests) << c.name;
    before = server_->requests(kManifest);
  }
}

}  // namespace
