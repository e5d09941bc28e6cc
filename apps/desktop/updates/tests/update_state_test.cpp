// The update state and its records, and the check recording into the state of an application
// whose updater talks to the local update server.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "tovrin_testing/temp_dir.hpp"
#include "tovrin_testing/update_server.hpp"
#include "tovrin_testing/update_signing.hpp"
#include "updates/updates.hpp"

namespace updates {

// Leaves the state's lock by an exception, as a failing holder would.
struct UpdatesTestAccess {
  static void break_lock(Updates& updates) {
    try {
      auto locked = updates.status_.lock();
      throw std::runtime_error("a holder failed");
    } catch (const std::runtime_error&) {
    }
  }
};

}  // namespace updates

namespace {

namespace fs = std::filesystem;
using updates::DownloadProgress;
using updates::Updates;
using updates::UpdateStatus;

TEST(UpdateRecords, JsonFormsKeepTheirKeyOrder) {
  const std::pair<UpdateStatus, const char*> statuses[] = {
      {{}, R"({"available":null,"checked":false})"},
      {{"0.2.0", true}, R"({"available":"0.2.0","checked":true})"},
      {{std::nullopt, true}, R"({"available":null,"checked":true})"},
      {{"1.0.0-rc.1+\"x\"", true}, R"({"available":"1.0.0-rc.1+\"x\"","checked":true})"},
  };
  for (const auto& [status, text] : statuses) EXPECT_EQ(status.to_json(), text);
  const std::pair<DownloadProgress, const char*> progress[] = {
      {{16384, 40960}, R"({"downloaded":16384,"total":40960})"},
      {{7, std::nullopt}, R"({"downloaded":7,"total":null})"},
      {{18446744073709551615ull, 18446744073709551615ull},
       R"({"downloaded":18446744073709551615,"total":18446744073709551615})"},
  };
  for (const auto& [record, text] : progress) EXPECT_EQ(record.to_json(), text);
}

TEST(UpdateState, RecordsReplaceEachOtherAndNeverReturnToUnchecked) {
  Updates state;
  EXPECT_EQ(state.status(), (UpdateStatus{std::nullopt, false}));
  EXPECT_EQ(state.record("0.2.0"), (UpdateStatus{"0.2.0", true}));
  EXPECT_EQ(state.status(), (UpdateStatus{"0.2.0", true}));
  EXPECT_EQ(state.record("0.3.0"), (UpdateStatus{"0.3.0", true}));
  EXPECT_EQ(state.record(std::nullopt), (UpdateStatus{std::nullopt, true}));
  EXPECT_EQ(state.status(), (UpdateStatus{std::nullopt, true}));
}

TEST(UpdateState, ABrokenLockKeepsNothingAndReadsUnchecked) {
  Updates state;
  state.record("0.2.0");
  updates::UpdatesTestAccess::break_lock(state);
  EXPECT_EQ(state.status(), (UpdateStatus{std::nullopt, false}));
  // The caller still hears what it recorded, though nothing was kept.
  EXPECT_EQ(state.record("0.3.0"), (UpdateStatus{"0.3.0", true}));
  EXPECT_EQ(state.status(), (UpdateStatus{std::nullopt, false}));
}

using tovrin_testing::TempDir;

constexpr const char* kManifest = "/updates/windows/latest.json";

TEST(UpdateCheck, RecordsOnlyWhatASuccessfulCheckFound) {
  TempDir scratch;
  tovrin_testing::UpdateServer server(scratch.path() / "tls");
  const auto key = tovrin_testing::make_minisign_key(scratch.path() / "key");
  const std::string newer =
      nlohmann::json{
          {"version", "0.2.0"},
          {"platforms", {{"linux-x86_64", {{"url", server.url("/p")}, {"signature", "unused"}}}}}}
          .dump();
  server.serve(kManifest,
               {{200, newer}, {500, ""}, {200, R"({"version":"0.1.20","platforms":{}})"}});

  shell::Config config;
  config.identity = {"tovrin", "0.1.20", "app.tovrin.updates-test"};
  config.updater.endpoints = {server.url(kManifest)};
  config.updater.pubkey = key.pubkey_setting();
  shell::Services services;
  services.updater = std::make_shared<shell::UpdaterService>(
      shell::UpdaterOptions{server.ca_file(), [] { FAIL() << "nothing is installed here"; }});
  shell::App app(config, {}, services);

  // Without the state there is nothing to record into, and no request is made.
  auto missing = updates::check(app);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), updates::kStateMissing);
  EXPECT_EQ(server.requests(kManifest), 0u);

  ASSERT_TRUE(app.manage(std::make_shared<Updates>()));
  Updates& state = *app.state<Updates>();
  updates::background_check(app);
  EXPECT_EQ(state.status(), (UpdateStatus{"0.2.0", true}));
  EXPECT_EQ(updates::check(app), std::unexpected(std::string(updates::kCheckFailed)));
  EXPECT_EQ(state.status(), (UpdateStatus{"0.2.0", true}));
  EXPECT_EQ(updates::check(app), (UpdateStatus{std::nullopt, true}));
  EXPECT_EQ(server.requests(kManifest), 3u);

  // An application without the updater service cannot check.
  shell::App bare(config, {}, {});
  bare.manage(std::make_shared<Updates>());
  EXPECT_EQ(updates::check(bare), std::unexpected(std::string(updates::kCheckFailed)));
  EXPECT_EQ(updates::install_update(bare), std::unexpected(std::string(updates::kCheckFailed)));
}

}  // namespace
