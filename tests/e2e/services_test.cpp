// The program against local account, analysis and update services: signing in from the Settings
// page, an analysis of a capture made through the page with the service's recommendations on the
// Dashboard, and an update found, downloaded with its progress shown and its installer started.
#include <stdlib.h>

#include <nlohmann/json.hpp>

// Before the driver, whose X11 headers define `None`, a name the local service's header uses.
#include "tovrin_testing/local_service.hpp"
#include "tovrin_testing/update_server.hpp"
#include "tovrin_testing/update_signing.hpp"

#include "program_test.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using tovrin_testing::LocalService;
using tovrin_testing::UpdateServer;

constexpr const char* kProgram = TOVRIN_LOCAL_SERVICES_PROGRAM;
// What the driver's process group shows of the program's name, cut to 15 characters.
constexpr const char* kProcessName = "tovrin-local-se";

constexpr const char* kApiKey = "e2e-public-key";
constexpr const char* kSignInPath = "/auth/v1/token?grant_type=password";
constexpr const char* kRefreshPath = "/auth/v1/token?grant_type=refresh_token";
constexpr const char* kAnalyzePath = "/analyze";
constexpr const char* kEmail = "player@example.org";
constexpr const char* kPassword = "correct-horse";

constexpr const char* kManifestPath = "/updates/windows/latest.json";
constexpr const char* kNewVersion = "0.2.0";
// Large enough to come in many pieces; the server holds the second half until the test has seen
// the progress.
constexpr std::size_t kPackageBytes = 256 * 1024;
constexpr std::size_t kHeldAfterBytes = kPackageBytes / 2;

// The presses and releases record_capture makes (a capture counts input events only).
constexpr int kCaptureEvents = 6;

// Until the program has ended after starting its installer.
constexpr auto kEndLimit = 30s;

constexpr const char* kProxyVariables[] = {"ALL_PROXY",  "all_proxy",  "HTTPS_PROXY", "https_proxy",
                                           "HTTP_PROXY", "http_proxy", "NO_PROXY",    "no_proxy"};

std::string token_body(const std::string& access, const std::string& refresh) {
  return json{{"access_token", access},
              {"refresh_token", refresh},
              {"token_type", "bearer"},
              {"expires_in", 3600},
              {"user", {{"id", "u-1"}, {"email", kEmail}}}}
      .dump();
}

class ServicesTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    // The program is started with this environment; the services are reached directly.
    for (const char* name : kProxyVariables) unsetenv(name);
    char pattern[] = "/tmp/tovrin-e2e-services-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    scratch_ = pattern;
    certificates_.write_ca(ca_file());
    auth_ = std::make_unique<LocalService>(certificates_);
    api_ = std::make_unique<LocalService>(certificates_);
    updates_ = std::make_unique<UpdateServer>(scratch_ / "update-tls");
    key_ = tovrin_testing::make_minisign_key(scratch_ / "key");
  }

  void TearDown() override {
    ProgramTest::TearDown();
    // Held answers end with the services, so nothing waits here.
    auth_.reset();
    api_.reset();
    updates_.reset();
    std::error_code ignored;
    fs::remove_all(scratch_, ignored);
  }

  fs::path ca_file() const { return scratch_ / "ca.pem"; }
  fs::path exit_status_file() const { return scratch_ / "exit-status"; }
  fs::path installer_record() const { return scratch_ / "installer-arguments"; }

  // The options that point the program at this test's services.
  std::vector<std::string> service_options() const {
    return {"--auth-url",        auth_->base_url(),
            "--api-url",         api_->base_url(),
            "--api-key",         kApiKey,
            "--ca-file",         ca_file().string(),
            "--update-endpoint", updates_->url(kManifestPath),
            "--update-pubkey",   key_.pubkey_setting(),
            "--update-ca",       updates_->ca_file().string(),
            "--exit-status",     exit_status_file().string()};
  }

  // Starts the program with the start-up update check off (the preference as a user leaves it),
  // so every update check is the one the test asks for.
  void start() {
    fs::create_directories(program().data_folder());
    std::ofstream(program().data_folder() / "preferences.json")
        << R"({"game":"unknown","autoUpdateCheck":false,"gameChosen":false})";
    Launch launch;
    launch.program = kProgram;
    launch.args = service_options();
    program().start(launch);
  }

  void open_settings(const std::string& category) {
    ProgramDriver& p = program();
    p.click_named("Settings");
    p.click_named(category);
  }

  void type_into(const std::string& field, const std::string& text) {
    ProgramDriver& p = program();
    const std::string element = p.named(field, "input");
    if (element.empty()) throw DriveError("no field named \"" + field + "\" on the page");
    p.checked("POST", "/element/" + element + "/value", json{{"text", text}});
  }

  // Signs in through the Settings page's account form and waits for the signed-in state.
  void sign_in_from_settings(const std::string& password) {
    ProgramDriver& p = program();
    open_settings("Account");
    type_into("Email", kEmail);
    type_into("Password", password);
    p.click_named("Sign in");
  }

  // Start Capture, A then D (a counter-strafe) and a left click made through XTest, the engine
  // seeing every press and release, then Stop Capture.
  void record_capture() {
    ProgramDriver& p = program();
    p.wait_until("return document.querySelector('.capture-button')?.disabled === false;",
                 "the capture button to be enabled");
    p.click_named("Start Capture");
    if (p.named("Stop Capture").empty()) {
      throw DriveError("the recording did not start: " + p.text_of(".dashboard"));
    }
    // The pointer rests outside the window, so the click lands on nothing.
    p.rest_pointer();
    p.xdotool("keydown a sleep 0.15 keyup a keydown d sleep 0.1 click 1 sleep 0.05 keyup d");
    const auto give_up = Clock::now() + kWaitLimit;
    while (true) {
      const json status = p.invoke("capture_status");
      if (status.contains("ok") && status["ok"]["eventCount"].get<int>() >= kCaptureEvents) break;
      if (Clock::now() > give_up)
        throw DriveError("the capture did not see the input: " + status.dump());
      std::this_thread::sleep_for(kPollPause);
    }
    p.click_named("Stop Capture");
    if (p.named("Start Capture").empty()) {
      throw DriveError("the recording did not stop: " + p.text_of(".dashboard"));
    }
  }

  std::string account_text() { return program().text_of(".account-section"); }

  // The drawn size of the account status's dot, [width, height].
  json account_dot_size() {
    return program().script(
        "const r = document.querySelector('.account-section .status-dot')?.getBoundingClientRect();"
        "return r ? [r.width, r.height] : null;");
  }

  std::string read_exit_status() {
    const auto ended = tovrin_testing::await_file(exit_status_file(), kEndLimit);
    return ended.value_or("(the program did not end)");
  }

  fs::path scratch_;
  tovrin_testing::TestCertificates certificates_ = tovrin_testing::TestCertificates::make();
  std::unique_ptr<LocalService> auth_;
  std::unique_ptr<LocalService> api_;
  std::unique_ptr<UpdateServer> updates_;
  tovrin_testing::MinisignKey key_;
};

// A refused password shows the service's refusal in the form; the right one shows the account
// signed in, keeps the sign-in sealed in the data folder, and a restart (the same arguments
// again) refreshes it against the same service.
TEST_F(ServicesTest, SigningInFromSettingsShowsTheAccountSignedIn) {
  ProgramDriver& p = program();
  auth_->queue(kSignInPath, tovrin_testing::Reply::json(401, R"({"error":"invalid_grant"})"));
  auth_->queue(kSignInPath, tovrin_testing::Reply::json(200, token_body("tok-1", "r-1")));
  auth_->queue(kRefreshPath, tovrin_testing::Reply::json(200, token_body("tok-2", "r-2")));
  start();

  sign_in_from_settings("wrong-password");
  ASSERT_TRUE(p.truthy(p.wait_for(
      "return document.querySelector('.account-section [role=alert]')?.innerText ?? null;")))
      << account_text();
  EXPECT_EQ(p.text_of(".account-section [role=alert]"), "Those sign-in details were not accepted.");
  screenshot("settings-sign-in-refused");
  EXPECT_NE(account_text().find("Signed out"), std::string::npos) << account_text();
  EXPECT_EQ(account_dot_size(), json::array({7, 7})) << "the signed-out dot is not drawn";

  type_into("Password", kPassword);
  p.click_named("Sign in");
  ASSERT_TRUE(p.truthy(p.wait_for(
      "return document.querySelector('.account-section')?.innerText.includes('Sign out');")))
      << account_text();
  const std::string shown = account_text();
  EXPECT_NE(shown.find("Signed in"), std::string::npos) << shown;
  EXPECT_NE(shown.find(kEmail), std::string::npos) << shown;
  EXPECT_EQ(account_dot_size(), json::array({7, 7})) << "the signed-in dot is not drawn";
  screenshot("settings-signed-in");

  const auto sent = auth_->received();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& request : sent) {
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.path(), kSignInPath);
    EXPECT_EQ(request.header("apikey"), kApiKey);
  }
  EXPECT_EQ(json::parse(sent[1].body), (json{{"email", kEmail}, {"password", kPassword}}));
  EXPECT_TRUE(fs::exists(p.data_folder() / "session.bin"));

  // The restarted program reads the stored sign-in and refreshes it at the service it was
  // pointed at, which it knows only from the arguments it was started with. Neither the call
  // nor the script is answered: the process becomes the program anew, which the driver's
  // session does not follow.
  p.command("POST", "/execute/sync",
            json{{"script", "window.__TOVRIN__.invoke('restart_app');"}, {"args", json::array()}});
  EXPECT_TRUE(auth_->await_requests(3)) << "the restarted program did not refresh its sign-in";
  const auto after_restart = auth_->received();
  ASSERT_GE(after_restart.size(), 3u);
  EXPECT_EQ(after_restart[2].path(), kRefreshPath);
  EXPECT_EQ(after_restart[2].body, R"({"refresh_token":"r-1"})");
  EXPECT_TRUE(p.running(kProcessName));
}

// What the analysis service answers: one recommendation for every key, Rapid Trigger with its
// sensitivity, a mode for the A/D pair, and more settings than the panel holds at once.
json recommendation(const char* setting, const char* unit, double suggested, const char* control) {
  return {{"setting", setting}, {"unit", unit}, {"suggested", suggested}, {"control", control}};
}
const json kRecommendations = {{"recommendations",
                                {recommendation("actuation_point", "mm", 1.2, "all"),
                                 recommendation("rapid_trigger", "enabled", 1, "all"),
                                 recommendation("rapid_trigger_sensitivity", "mm", 0.3, "all"),
                                 recommendation("snappy_tappy", "mode", 3, "AD"),
                                 recommendation("continuous_rapid_trigger", "enabled", 1, "all"),
                                 recommendation("dynamic_keystroke", "enabled", 0, "all"),
                                 recommendation("mod_tap", "enabled", 0, "all"),
                                 recommendation("toggle_key", "disabled", 0, "W")}}};

// Signed in, a capture recorded through the page with XTest input, the game chosen in the
// Recommendations panel and "Analyse capture" pressed: the service gets the capture with the
// sign-in's token, and its recommendations become the panel's cards.
TEST_F(ServicesTest, AnAnalysedCaptureShowsTheServicesRecommendationsOnTheDashboard) {
  ProgramDriver& p = program();
  auth_->queue(kSignInPath, tovrin_testing::Reply::json(200, token_body("tok-1", "r-1")));
  api_->queue(kAnalyzePath, tovrin_testing::Reply::json(200, kRecommendations.dump()));
  start();
  sign_in_from_settings(kPassword);
  ASSERT_TRUE(p.truthy(p.wait_for(
      "return document.querySelector('.account-section')?.innerText.includes('Sign out');")))
      << account_text();

  p.click_named("Dashboard");
  record_capture();
  p.click_named("Game", "[role=combobox]");
  p.click_named("CS2", "[role=option]");
  p.click_named("Analyse capture");
  const json cards = p.wait_for(
      "const cards = [...document.querySelectorAll('.recommendation-card')];"
      "return cards.length ? cards.map((c) => c.innerText.replace(/\\s+/g, ' ').trim()) : null;");
  ASSERT_TRUE(cards.is_array()) << p.text_of(".recommendations");
  const std::vector<std::string> expected = {"WASD Actuation Point 1.2 mm",
                                             "WASD Rapid Trigger On (0.3 mm)",
                                             "WASD Continuous Rapid Trigger On",
                                             "A / D Snappy Tappy (SOCD) A Priority Disable on CS2",
                                             "WASD Dynamic Keystroke (DKS) Off",
                                             "WASD Mod Tap Off",
                                             "W Toggle Key Off"};
  EXPECT_EQ(cards.get<std::vector<std::string>>(), expected);
  screenshot("dashboard-recommendations");

  // In WebKitGTK too the cards scroll inside a viewport bounded by its panel, with a scroll bar
  // while they move, and the last card comes into view.
  const json before = p.script(R"(
    const panel = document.querySelector('.recommendations').getBoundingClientRect();
    const viewport = document.querySelector('.recommendation-viewport');
    return {inside: viewport.getBoundingClientRect().bottom <= panel.bottom + 0.5,
            scrolls: viewport.scrollHeight > viewport.clientHeight,
            fade: document.querySelector('.recommendation-body.has-more') !== null};)");
  EXPECT_EQ(before, json({{"inside", true}, {"scrolls", true}, {"fade", true}})) << before.dump();
  p.script("document.querySelector('.recommendation-viewport').scrollTop = 100000;");
  const json bar = p.wait_for(R"(
    const thumb = document.querySelector('.recommendation-scroll-thumb');
    return thumb ? {width: document.querySelector('.recommendation-scrollbar').getBoundingClientRect().width,
                    thumb: getComputedStyle(thumb).backgroundColor} : null;)");
  ASSERT_TRUE(bar.is_object()) << "no scroll bar appeared";
  EXPECT_GE(bar["width"].get<double>(), 6.0) << bar.dump();
  EXPECT_NE(bar["thumb"], "rgba(0, 0, 0, 0)");
  const json end = p.wait_for(R"(
    const viewport = document.querySelector('.recommendation-viewport').getBoundingClientRect();
    const last = document.querySelector('.recommendation-card:last-child').getBoundingClientRect();
    return document.querySelector('.recommendation-body.has-more') === null && last.bottom <= viewport.bottom + 1;)");
  EXPECT_TRUE(p.truthy(end)) << "the last card stayed out of view";
  screenshot("dashboard-recommendations-scrolled");
  EXPECT_TRUE(
      p.truthy(p.wait_for("return document.querySelector('.recommendation-scrollbar') === null;")))
      << "the scroll bar did not hide";

  const auto sent = api_->received();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].method, "POST");
  EXPECT_EQ(sent[0].path(), kAnalyzePath);
  EXPECT_EQ(sent[0].header("Authorization"), "Bearer tok-1");
  const json body = json::parse(sent[0].body);
  EXPECT_EQ(body["game"], "cs2");
  EXPECT_FALSE(body["installationId"].get<std::string>().empty());
  EXPECT_TRUE(body["summary"].is_object());
  // The request carries the presses made for the capture.
  std::vector<std::string> pressed;
  for (const json& event : body["events"]) {
    if (event["kind"] == "input" && event["pressed"] == true) pressed.push_back(event["control"]);
  }
  EXPECT_EQ(pressed, (std::vector<std::string>{"A", "D", "Mouse1"})) << body["events"].dump();
}

// "Check for updates" finds the release the update service publishes; installing it shows the
// download's progress while the server holds the second half of the package back; the signed
// package is then started as the installer with the relaunch of this run, and the program ends
// with exit code 0.
TEST_F(ServicesTest, AnUpdateIsFoundDownloadedWithItsProgressShownAndItsInstallerStarted) {
  ProgramDriver& p = program();
  const fs::path package = scratch_ / "package";
  std::ofstream(package, std::ios::binary)
      << tovrin_testing::recording_installer(installer_record(), kPackageBytes);
  const std::string signature =
      tovrin_testing::minisign_sign(key_, package, tovrin_testing::SignatureForm::Prehashed);
  const std::string package_path = std::string("/packages/") + kNewVersion;
  updates_->serve(
      kManifestPath,
      {{200,
        json{{"version", kNewVersion},
             {"notes", "Notes."},
             {"pub_date", "2024-05-01T10:00:00Z"},
             {"platforms",
              {{"linux-x86_64", {{"url", updates_->url(package_path)}, {"signature", signature}}}}}}
            .dump()}});
  UpdateServer::Reply held{200, read_text(package)};
  held.hold_after = kHeldAfterBytes;
  updates_->serve(package_path, {held});
  start();

  open_settings("General");
  p.click_named("Check for updates");
  const std::string install = p.named(std::string("Install v") + kNewVersion);
  ASSERT_FALSE(install.empty()) << p.text_of(".settings-content");
  screenshot("settings-update-found");
  p.click(install);
  // The server stops at half the package, so the progress comes to rest there.
  ASSERT_TRUE(p.truthy(p.wait_for(
      "return document.querySelector('.update-button')?.innerText === 'Downloading 50%';")))
      << p.text_of(".settings-content");
  EXPECT_TRUE(p.truthy(p.script("return document.querySelector('.update-button').disabled;")))
      << "the update button can be pressed again during the download";
  screenshot("settings-update-progress");
  updates_->release_held();

  const auto arguments = tovrin_testing::await_file(installer_record(), kEndLimit);
  ASSERT_TRUE(arguments) << "the installer did not run";
  // The installer starts the program again as this run was started, services included.
  std::string expected = "--passive\n--relaunch\n" + fs::canonical(kProgram).string() + "\n";
  expected += "--automation\n";
  for (const auto& option : service_options()) expected += option + "\n";
  EXPECT_EQ(*arguments, expected);
  EXPECT_EQ(read_exit_status(), "exit 0\n");
  EXPECT_EQ(updates_->requests(kManifestPath), 2u) << "installing asks for the manifest again";
  EXPECT_EQ(updates_->requests(package_path), 1u);
}

}  // namespace
}  // namespace e2e
