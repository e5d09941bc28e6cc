// The signed-update service against a local HTTPS server with a test CA: version comparison,
// the manifest check, the download piece by piece, minisign verification (packages signed with
// the minisign tool) and the installer's start.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>

#include "minisign.hpp"
#include "shell/updater.hpp"
#include "shell/version.hpp"
#include "tovrin_testing/temp_dir.hpp"
#include "tovrin_testing/update_server.hpp"
#include "tovrin_testing/update_signing.hpp"
#include "update_requests.hpp"

namespace {

namespace fs = std::filesystem;
using tovrin_testing::SignatureForm;
using tovrin_testing::UpdateServer;
using Reply = UpdateServer::Reply;
using namespace std::chrono_literals;

// The manifest is fetched from this path, and each published manifest points at the package path.
constexpr const char* kManifestPath = "/updates/windows/latest.json";
constexpr const char* kPackagePath = "/packages/tovrin-0.2.0";
// 40 KiB, so a download of it comes in several pieces of at most 16 KiB.
constexpr std::size_t kPackageBytes = 40 * 1024;

TEST(Versions, CompareBySemanticPrecedence) {
  // Each pair is in ascending order.
  const std::pair<const char*, const char*> ascending[] = {
      {"0.1.20", "0.1.21"},
      {"0.1.20", "0.2.0"},
      {"0.9.9", "1.0.0"},
      {"0.1.9", "0.1.20"},
      {"1.0.0-rc.1", "1.0.0"},
      {"1.0.0-alpha", "1.0.0-alpha.1"},
      {"1.0.0-alpha.1", "1.0.0-alpha.beta"},
      {"1.0.0-beta.2", "1.0.0-beta.11"},
      {"1.0.0-beta.11", "1.0.0-rc.1"},
  };
  // Both directions are checked, so the comparison's sign must flip when the order of its
  // arguments does.
  for (const auto& [low, high] : ascending) {
    const auto a = shell::parse_version(low);
    const auto b = shell::parse_version(high);
    ASSERT_TRUE(a && b) << low << " " << high;
    EXPECT_TRUE(shell::compare_versions(*a, *b) < 0) << low << " < " << high;
    EXPECT_TRUE(shell::compare_versions(*b, *a) > 0) << high << " > " << low;
  }
  const auto plain = shell::parse_version("1.0.0");
  const auto built = shell::parse_version("1.0.0+build.7");
  // Build metadata after "+" is ignored, so 1.0.0 and 1.0.0+build.7 compare equal.
  EXPECT_TRUE(shell::compare_versions(*plain, *built) == 0) << "build metadata does not count";
  // A leading "v" is not accepted as part of a version.
  EXPECT_FALSE(shell::parse_version("v1.0.0"));
}

TEST(Downloads, OnlyAPlainDecimalContentLengthIsATotal) {
  // Surrounding spaces and a trailing CRLF are allowed, and so are leading zeros. 2^64 − 1 fits,
  // but one more overflows and gives no total. Empty text, signs, hexadecimal and inner spaces
  // give none either.
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {" 40960\r\n", 40960},
      {"0", 0},
      {"007", 7},
      {"18446744073709551615", 18446744073709551615ull},
      {"18446744073709551616", std::nullopt},
      {"", std::nullopt},
      {" \r\n", std::nullopt},
      {"12abc", std::nullopt},
      {"1 2", std::nullopt},
      {"-1", std::nullopt},
      {"+1", std::nullopt},
      {"0x10", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    EXPECT_EQ(shell::update_requests::declared_length(value), expected) << value;
  }
}

using tovrin_testing::TempDir;

std::string read_text(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every manifest offers a single linux-x86_64 entry. The tests' other manifests show that only the
// entry for this platform is looked at.
std::string manifest(const std::string& version, const std::string& url,
                     const std::string& signature) {
  return nlohmann::json{{"version", version},
                        {"notes", "Fixes."},
                        {"pub_date", "2024-05-01T10:00:00Z"},
                        {"platforms", {{"linux-x86_64", {{"url", url}, {"signature", signature}}}}}}
      .dump();
}

// Sets an environment variable for the life of the value, then puts back what was there.
class ScopedVariable {
 public:
  // When the variable was unset, saved_ stays empty, so the destructor unsets it again rather than
  // setting it to an empty value.
  ScopedVariable(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) saved_ = old;
    set(value);
  }
  ~ScopedVariable() { set(saved_); }
  // Copies are refused, so each saved value is put back by exactly one destructor.
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  void set(const std::optional<std::string>& value) {
    if (value) {
      ::setenv(name_, value->c_str(), 1);
    } else {
      ::unsetenv(name_);
    }
  }
  const char* name_;
  std::optional<std::string> saved_;
};

// One server, one signing key and a second one, and the user's cache folder in the test's own
// folder so what is left behind can be seen; the temporary folder is one of the test's too, to
// see that nothing goes there.
class Updater : public ::testing::Test {
 protected:
  // The temporary folder must exist because package_folder_empty calls fs::is_empty on it, and a
  // folder that does not exist cannot be checked that way.
  void SetUp() override {
    fs::create_directories(temporary_);
    server_ = std::make_unique<UpdateServer>(scratch_.path() / "tls");
    // Packages are signed with key_, whose public key goes into the config; other_key_ signs
    // packages that must fail verification.
    key_ = tovrin_testing::make_minisign_key(scratch_.path() / "key");
    other_key_ = tovrin_testing::make_minisign_key(scratch_.path() / "other-key");
  }

  shell::Config config() const {
    shell::Config config;
    // The running version is 0.1.20; the manifest version of every check is compared with it.
    config.identity = {"tovrin", "0.1.20", "app.tovrin.updater-test"};
    config.updater.endpoints = {server_->url(kManifestPath)};
    config.updater.pubkey = key_.pubkey_setting();
    // The passive mode is passed to the installer as "--passive", as the recorded arguments show.
    config.updater.install_mode = "passive";
    return config;
  }

  shell::UpdaterService service(shell::UpdateLimits limits = {}) {
    // Each service trusts the test server's CA file, counts calls to its end callback in ended_,
    // and uses the given limits.
    return shell::UpdaterService({server_->ca_file(), [this] { ++ended_; }, limits});
  }

  // A new updater is built for each check, so changes to the environment or the served replies
  // between checks are picked up. A failure to build is returned as the check's error.
  std::expected<std::optional<shell::Update>, std::string> check(shell::UpdateLimits limits = {}) {
    auto updater = service(limits).updater(config());
    if (!updater) return std::unexpected(updater.error());
    return updater->check();
  }

  // A recording installer of kPackageBytes, written and signed; answers its signature text.
  std::string signed_package(const fs::path& file, SignatureForm form,
                             const tovrin_testing::MinisignKey& key) {
    // The installer records its arguments in record() when it runs, which is how the tests see
    // whether it was started.
    std::ofstream(file, std::ios::binary)
        << tovrin_testing::recording_installer(record(), kPackageBytes);
    return tovrin_testing::minisign_sign(key, file, form);
  }

  // The manifest always offers 0.2.0, newer than 0.1.20, so a check always finds an update
  // pointing at the package. length chooses how the package's Content-Length is sent.
  void publish(const std::string& package, const std::string& signature,
               Reply::Length length = Reply::Length::Declared) {
    server_->serve(kManifestPath,
                   {{200, manifest("0.2.0", server_->url(kPackagePath), signature)}});
    server_->serve(kPackagePath, {{200, package, length}});
  }

  fs::path record() const { return scratch_.path() / "installer-arguments"; }

  // No download folder is left in the updater's folder, and nothing in the temporary folder.
  bool package_folder_empty() const {
    // A packages folder that was never created counts as empty, but the temporary folder must
    // exist, which SetUp ensures.
    return (!fs::exists(packages_) || fs::is_empty(packages_)) && fs::is_empty(temporary_);
  }

  // Members are initialised in this order, so scratch_ exists before the paths and variables built
  // from its path. XDG_CACHE_HOME points at scratch/cache, which makes packages_ the updater's
  // cache folder.
  TempDir scratch_;
  fs::path packages_ = scratch_.path() / "cache" / "tovrin";
  fs::path temporary_ = scratch_.path() / "tmp";
  ScopedVariable cache_home_{"XDG_CACHE_HOME", (scratch_.path() / "cache").string()};
  ScopedVariable tmpdir_{"TMPDIR", temporary_.string()};
  std::unique_ptr<UpdateServer> server_;
  tovrin_testing::MinisignKey key_;
  tovrin_testing::MinisignKey other_key_;
  // ended_ counts the calls to the service's end callback; tests compare it before and after an
  // install.
  std::atomic<int> ended_{0};
};

TEST_F(Updater, BuildingNeedsHttpsEndpointsAKeyAndAVersion) {
  struct Case {
    const char* name;
    std::function<void(shell::Config&)> change;
    bool builds;
  };
  const Case cases[] = {
      {"as configured (the Base64 of the key file)", [](shell::Config&) {}, true},
      {"the bare key line", [this](shell::Config& c) { c.updater.pubkey = key_.key_line(); }, true},
      {"no endpoint", [](shell::Config& c) { c.updater.endpoints.clear(); }, false},
      {"an http endpoint",
       [](shell::Config& c) { c.updater.endpoints = {"http://127.0.0.1/latest.json"}; }, false},
      {"not an address", [](shell::Config& c) { c.updater.endpoints = {"latest.json"}; }, false},
      {"no key", [](shell::Config& c) { c.updater.pubkey.clear(); }, false},
      {"a key that is not minisign's", [](shell::Config& c) { c.updater.pubkey = "bm90IGEga2V5"; },
       false},
      {"a version that is not semantic", [](shell::Config& c) { c.identity.version = "0.1"; },
       false},
  };
  // Each case changes a fresh copy of the config. Every build error must end with a full stop.
  for (const auto& c : cases) {
    shell::Config changed = config();
    c.change(changed);
    auto updater = service().updater(changed);
    EXPECT_EQ(updater.has_value(), c.builds) << c.name;
    if (!updater) {
      EXPECT_TRUE(updater.error().ends_with(".")) << updater.error();
    }
  }
}

TEST_F(Updater, CheckComparesTheManifestVersionWithTheProgramsOwn) {
  const std::string url = server_->url(kPackagePath);
  struct Case {
    std::string version;
    bool offered;
  };
  // Against 0.1.20: 0.1.21-rc.1 is newer, while 0.1.20-rc.1 is a pre-release of the running
  // version and so older. 0.1.20+build.3 is equal because build metadata is ignored. Only versions
  // strictly newer are offered.
  const Case cases[] = {
      {"0.2.0", true},        {"0.1.21", true},          {"0.1.21-rc.1", true},
      {"1.0.0", true},        {"0.1.20", false},         {"0.1.9", false},
      {"0.1.20-rc.1", false}, {"0.1.20+build.3", false}, {"0.0.99", false},
  };
  for (const auto& c : cases) {
    server_->serve(kManifestPath, {{200, manifest(c.version, url, "sig")}});
    auto update = check();
    ASSERT_TRUE(update) << c.version << ": " << update.error();
    ASSERT_EQ(update->has_value(), c.offered) << c.version;
    if (c.offered) {
      EXPECT_EQ((*update)->version(), c.version);
      EXPECT_EQ((*update)->notes(), "Fixes.");
      EXPECT_EQ((*update)->pub_date(), "2024-05-01T10:00:00Z");
    }
  }
}

TEST_F(Updater, ManifestsThatCannotBeReadFailTheCheck) {
  const std::string url = server_->url(kPackagePath);
  // Every one of these makes the check itself fail: a manifest that does not parse or lacks a
  // field, a newer release with no usable entry for this platform, or an HTTP error status.
  const std::pair<const char*, Reply> cases[] = {
      {"not JSON", {200, "<html>"}},
      {"an array", {200, "[]"}},
      {"no version", {200, R"({"platforms":{}})"}},
      {"a version that is not semantic", {200, R"({"version":"2","platforms":{}})"}},
      {"a version that is a number", {200, R"({"version":2,"platforms":{}})"}},
      {"no platforms", {200, R"({"version":"0.2.0"})"}},
      {"notes that are not text", {200, R"({"version":"0.2.0","notes":5,"platforms":{}})"}},
      {"newer but nothing for this platform",
       {200, R"({"version":"0.2.0","platforms":{"windows-x86_64":{"url":"x","signature":"y"}}})"}},
      {"this platform without a signature",
       {200, R"({"version":"0.2.0","platforms":{"linux-x86_64":{"url":"https://x/"}}})"}},
      {"a failing endpoint", {500, manifest("0.2.0", url, "sig")}},
      {"a missing manifest", {404, ""}},
  };
  for (const auto& [name, reply] : cases) {
    server_->serve(kManifestPath, {reply});
    auto update = check();
    ASSERT_FALSE(update) << name;
    EXPECT_TRUE(update.error().ends_with(".")) << update.error();
  }
  // Nothing offered for this platform is no failure while the release is not newer.
  server_->serve(kManifestPath, {{200, R"({"version":"0.1.20","notes":null,"platforms":{}})"}});
  auto update = check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_FALSE(update->has_value());
}

TEST_F(Updater, UnreachableEndpointsFailAndTheNextEndpointIsAsked) {
  shell::Config unreachable = config();
  unreachable.updater.endpoints = {UpdateServer::unreachable_url(kManifestPath)};
  auto updater = service().updater(unreachable);
  ASSERT_TRUE(updater);
  auto update = updater->check();
  ASSERT_FALSE(update);
  // The error for an unreachable endpoint contains "failed".
  EXPECT_NE(update.error().find("failed"), std::string::npos) << update.error();

  // A server whose certificate the client does not trust is as good as unreachable.
  auto untrusting = shell::UpdaterService().updater(config());
  ASSERT_TRUE(untrusting);
  EXPECT_FALSE(untrusting->check());

  server_->serve(kManifestPath, {{200, manifest("0.2.0", server_->url(kPackagePath), "sig")}});
  shell::Config second = config();
  // The unreachable endpoint is asked first; the check moves on to the working one and returns its
  // update.
  second.updater.endpoints.insert(second.updater.endpoints.begin(),
                                  UpdateServer::unreachable_url(kManifestPath));
  update = service().updater(second)->check();
  ASSERT_TRUE(update) << update.error();
  EXPECT_EQ((*update)->version(), "0.2.0");
}

struct Download {
  // One entry for each progress callback: the bytes in that piece and the total, if one was
  // declared.
  std::vector<std::pair<std::uint64_t, std::optional<std::uint64_t>>> pieces;
  int finished = 0;
  std::expected<void, std::string> outcome;
  std::uint64_t received() const {
    std::uint64_t sum = 0;
    for (const auto& piece : pieces) sum += piece.first;
    return sum;
  }
};

// The callbacks write into the local record by reference, and the record is returned once
// download_and_install has returned with its outcome.
Download install(const shell::Update& update) {
  Download download;
  download.outcome = update.download_and_install(
      [&](std::uint64_t length, std::optional<std::uint64_t> total) {
        download.pieces.emplace_back(length, total);
      },
      [&] { ++download.finished; });
  return download;
}

TEST_F(Updater, AVerifiedPackageStartsItsInstallerAndEndsTheProgram) {
  // Packages made in both signature forms must verify and install the same way.
  for (const SignatureForm form : {SignatureForm::Prehashed, SignatureForm::Legacy}) {
    fs::remove(record());
    const fs::path file = scratch_.path() / "package";
    const std::string signature = signed_package(file, form, key_);
    // The line after the untrusted comment begins with the prefix for the form the tool was asked
    // to make.
    EXPECT_EQ(signature.substr(signature.find('\n') + 1, 2),
              form == SignatureForm::Prehashed ? "RU" : "RW")
        << "the tool makes the form asked for (ED or Ed)";
    publish(read_text(file), signature);
    auto update = check();
    ASSERT_TRUE(update && *update);
    const int ended_before = ended_;
    const Download download = install(**update);
    ASSERT_TRUE(download.outcome) << download.outcome.error();
    // A verified install calls the end callback exactly once, and the finished callback exactly
    // once.
    EXPECT_EQ(ended_, ended_before + 1);
    EXPECT_EQ(download.finished, 1);
    EXPECT_EQ(download.received(), kPackageBytes);
    // A piece is at most 16 KiB, so a 40 KiB package arrives in several.
    EXPECT_GE(download.pieces.size(), 3u);
    for (const auto& [length, total] : download.pieces) {
      EXPECT_GT(length, 0u);
      EXPECT_EQ(total, kPackageBytes);
    }
    const auto arguments = tovrin_testing::await_file(record(), 10s);
    ASSERT_TRUE(arguments) << "the installer did not run";
    // The installer gets the passive mode, --relaunch, and the path of the running executable as
    // read from /proc/self/exe, each on its own line.
    EXPECT_EQ(*arguments,
              "--passive\n--relaunch\n" + fs::read_symlink("/proc/self/exe").string() + "\n");
  }
}

TEST_F(Updater, SignatureFilesWithWindowsLineEndsRead) {
  const fs::path file = scratch_.path() / "package";
  std::string text = signed_package(file, SignatureForm::Prehashed, key_);
  std::string crlf;
  // Every LF becomes CRLF, so each line of the signature text now ends in a carriage return as
  // well.
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  const std::string package = read_text(file);
  const auto key = shell::minisign::parse_public_key(key_.pubkey_setting());
  const auto signature = shell::minisign::parse_signature(crlf);
  ASSERT_TRUE(key && signature);
  // The trusted comment is read without the trailing carriage return.
  EXPECT_EQ(signature->trusted_comment, "tovrin test");
  EXPECT_TRUE(shell::minisign::verify(
      *key, *signature,
      std::span(reinterpret_cast<const unsigned char*>(package.data()), package.size())));
}

TEST_F(Updater, APackageThatDoesNotVerifyIsNeverStartedAndIsRemoved) {
  const fs::path file = scratch_.path() / "package";
  const std::string good = signed_package(file, SignatureForm::Prehashed, key_);
  const std::string package = read_text(file);
  std::string flipped = package;
  // Flipping the low bit of the middle byte changes the package by a single bit, and its good
  // signature must no longer match.
  flipped[flipped.size() / 2] ^= 0x01;
  const std::string by_other_key = signed_package(file, SignatureForm::Prehashed, other_key_);
  const std::string legacy_by_other_key = signed_package(file, SignatureForm::Legacy, other_key_);
  // Another key's signature under this key's id: 16 Base64 characters are the algorithm, the
  // 8-byte id and 2 bytes of the signature.
  std::string claimed_id = by_other_key;
  const std::size_t line = claimed_id.find('\n') + 1;
  const std::size_t good_line = good.find('\n') + 1;
  // The first 16 Base64 characters of the signature line are swapped for this key's, so the
  // signature claims this key's id while still holding the other key's signature bytes.
  claimed_id.replace(line, 16, good.substr(good_line, 16));
  std::string edited_comment = good;
  // "\ntrusted comment: " is 18 characters, so the replacement starts at the comment text and
  // changes its first six characters, "tovrin", leaving the global signature unchanged.
  edited_comment.replace(edited_comment.find("\ntrusted comment: ") + 18, 6, "trust?");
  // Searching backwards from the second-to-last character passes over a trailing line end, so the
  // cut drops the last line, which is the signature over the trusted comment.
  const std::string dropped_comment_signature = good.substr(0, good.rfind('\n', good.size() - 2));

  struct Case {
    const char* name;
    std::string package;
    std::string signature;
  };
  const Case cases[] = {
      {"a flipped byte", flipped, good},
      {"signed by another key", package, by_other_key},
      {"signed by another key, legacy form", package, legacy_by_other_key},
      {"another key under this key's id", package, claimed_id},
      {"an edited trusted comment", package, edited_comment},
      {"no trusted comment signature", package, dropped_comment_signature},
      {"not a signature", package, "RWQ"},
  };
  // Every case downloads in full and calls finished once, then fails verification with a message
  // ending in a full stop. It leaves no folder behind and never runs the installer or the end
  // callback.
  for (const auto& c : cases) {
    publish(c.package, c.signature);
    auto update = check();
    ASSERT_TRUE(update && *update) << c.name;
    const Download download = install(**update);
    ASSERT_FALSE(download.outcome) << c.name;
    EXPECT_TRUE(download.outcome.error().ends_with(".")) << download.outcome.error();
    // The whole download happened before the check: the page saw its progress.
    EXPECT_EQ(download.received(), kPackageBytes) << c.name;
    EXPECT_EQ(download.finished, 1) << c.name;
    EXPECT_TRUE(package_folder_empty()) << c.name;
  }
  EXPECT_EQ(ended_, 0);
  EXPECT_FALSE(fs::exists(record())) << "an unverified installer ran";
}

TEST_F(Updater, BrokenOrRefusedDownloadsFailBeforeTheEnd) {
  const fs::path file = scratch_.path() / "package";
  const std::string signature = signed_package(file, SignatureForm::Prehashed, key_);
  const std::string package = read_text(file);

  struct Case {
    const char* name;
    Reply reply;
    bool pieces;
  };
  // Overstated declares more bytes than the server sends, so pieces arrive before the failure. A
  // 404 or 503 fails before any piece is reported.
  const Case cases[] = {
      {"truncated", {200, package, Reply::Length::Overstated}, true},
      {"not found", {404, "no such package"}, false},
      {"server error", {503, package}, false},
  };
  for (const auto& c : cases) {
    server_->serve(kManifestPath,
                   {{200, manifest("0.2.0", server_->url(kPackagePath), signature)}});
    server_->serve(kPackagePath, {c.reply});
    auto update = check();
    ASSERT_TRUE(update && *update);
    const Download download = install(**update);
    EXPECT_FALSE(download.outcome) << c.name;
    EXPECT_EQ(download.finished, 0) << c.name;
    EXPECT_EQ(!download.pieces.empty(), c.pieces) << c.name;
    EXPECT_TRUE(package_folder_empty()) << c.name;
  }
  EXPECT_EQ(ended_, 0);

  // A package address the client may not use (plain http) fails the same way.
  server_->serve(kManifestPath, {{200, manifest("0.2.0", "http://127.0.0.1/x", signature)}});
  auto update = check();
  ASSERT_TRUE(update && *update);
  EXPECT_FALSE(install(**update).outcome);
}

TEST_F(Updater, WithoutAPlainDeclaredLengthEveryPieceHasNoTotal) {
  const fs::path file = scratch_.path() / "package";
  const std::string signature = signed_package(file, SignatureForm::Prehashed, key_);
  // Whether the length header is missing or cannot be read as a plain decimal, every piece reports
  // no total, and the install still succeeds.
  for (const auto length : {Reply::Length::Absent, Reply::Length::Unreadable}) {
    publish(read_text(file), signature, length);
    auto update = check();
    ASSERT_TRUE(update && *update);
    const Download download = install(**update);
    ASSERT_TRUE(download.outcome) << download.outcome.error();
    EXPECT_EQ(download.received(), kPackageBytes);
    ASSERT_FALSE(download.pieces.empty());
    for (const auto& piece : download.pieces) EXPECT_EQ(piece.second, std::nullopt);
    // The installer writes into the test's folder: it is done before the folder goes.
    EXPECT_TRUE(tovrin_testing::await_file(record(), 10s));
    fs::remove(record());
  }
}

TEST_F(Updater, AManifestOfMoreThanOneMebibyteFailsTheCheck) {
  constexpr std::size_t kLimit = 1024 * 1024;
  const std::string text = manifest("0.2.0", server_->url(kPackagePath), "sig");
  // The manifest is padded with spaces to exactly 1 MiB; whitespace after the JSON still parses.
  const std::string at_limit = text + std::string(kLimit - text.size(), ' ');
  struct Case {
    const char* name;
    Reply reply;
    bool read;
  };
  // Both a byte over the limit and a declared length over it fail, whether or not the length is
  // declared. The last case declares kLimit + 1 but sends only the short manifest, so the declared
  // length alone refuses it.
  const Case cases[] = {
      {"exactly the limit", {200, at_limit}, true},
      {"a byte more, declared", {200, at_limit + " "}, false},
      {"a byte more, undeclared", {200, at_limit + " ", Reply::Length::Absent}, false},
      {"declared beyond the limit, never sent",
       {200, text, Reply::Length::Declared, 16 * 1024, 0ms, kLimit + 1},
       false},
  };
  for (const auto& c : cases) {
    server_->serve(kManifestPath, {c.reply});
    const auto update = check();
    EXPECT_EQ(update.has_value(), c.read) << c.name << ": " << (update ? "" : update.error());
  }
}

TEST_F(Updater, APackageBeyondItsLimitFailsAndADeclaredOneBeforeItsDownload) {
  const fs::path file = scratch_.path() / "package";
  const std::string signature = signed_package(file, SignatureForm::Prehashed, key_);
  const std::string package = read_text(file);
  struct Case {
    const char* name;
    std::uint64_t limit;
    Reply::Length length;
    bool installed;
  };
  // With a limit one byte under the package, a declared length is refused before any piece
  // arrives, and an undeclared one fails once the bytes pass the limit. A package exactly at the
  // limit installs.
  const Case cases[] = {
      {"declared beyond the limit", kPackageBytes - 1, Reply::Length::Declared, false},
      {"undeclared, beyond the limit", kPackageBytes - 1, Reply::Length::Absent, false},
      {"exactly the limit", kPackageBytes, Reply::Length::Declared, true},
  };
  for (const auto& c : cases) {
    fs::remove(record());
    publish(package, signature, c.length);
    shell::UpdateLimits limits;
    limits.package_bytes = c.limit;
    auto update = check(limits);
    ASSERT_TRUE(update && *update) << c.name;
    const Download download = install(**update);
    EXPECT_EQ(download.outcome.has_value(), c.installed) << c.name;
    // Even the undeclared case stops without reporting more bytes than the limit.
    EXPECT_LE(download.received(), c.limit) << c.name;
    if (c.installed) {
      EXPECT_TRUE(tovrin_testing::await_file(record(), 10s)) << c.name;
      continue;
    }
    EXPECT_EQ(download.finished, 0) << c.name;
    if (c.length == Reply::Length::Declared) {
      EXPECT_TRUE(download.pieces.empty()) << c.name << ": the download went ahead";
    }
    EXPECT_TRUE(package_folder_empty()) << c.name;
  }
  // The shipped limit is 512 MiB: a package declared one byte longer is never fetched.
  const auto shipped = shell::UpdateLimits{};
  EXPECT_EQ(shipped.package_bytes, 512ull * 1024 * 1024);
  // Only the package is served again; the manifest from the previous publish still points at it.
  // It declares 512 MiB + 1, so the download is refused with no piece reported.
  server_->serve(kPackagePath, {{200, package, Reply::Length::Declared, 16 * 1024, 0ms,
                                 shipped.package_bytes + 1}});
  auto update = check();
  ASSERT_TRUE(update && *update);
  const Download download = install(**update);
  EXPECT_FALSE(download.outcome);
  EXPECT_TRUE(download.pieces.empty());
}

TEST_F(Updater, ATransferSlowerThanTheLowestSpeedFails) {
  const fs::path file = scratch_.path() / "package";
  const std::string signature = signed_package(file, SignatureForm::Prehashed, key_);
  // 1 KiB a second for 60 seconds when shipped; the test waits 1 second at the same speed.
  shell::UpdateLimits limits;
  // The shipped lowest speed is 1024 bytes a second held for 60 seconds; the test keeps the speed
  // but shortens the time to 1 second.
  EXPECT_EQ(limits.low_speed_bytes_per_s, 1024);
  EXPECT_EQ(limits.low_speed_time, 60s);
  limits.low_speed_time = 1s;
  // 256 bytes each 400 ms: about 640 bytes a second.
  const auto slow = [](std::string body) {
    Reply reply{200, std::move(body)};
    reply.piece = 256;
    reply.pause = 400ms;
    return reply;
  };
  // 4096 spaces of padding make the manifest at least 16 pieces of 256 bytes, about 6.4 s at 400
  // ms each, well past the 1 s allowed below 1024 bytes a second.
  server_->serve(kManifestPath, {slow(manifest("0.2.0", server_->url(kPackagePath), signature) +
                                      std::string(4096, ' '))});
  const auto slow_check = check(limits);
  EXPECT_FALSE(slow_check) << "a manifest that crawls was read";

  publish(read_text(file), signature);
  // The manifest is served at full speed while the package crawls. At 160 pieces it would take
  // about 64 s, so the download fails partway, before finished is called.
  server_->serve(kPackagePath, {slow(read_text(file))});
  auto update = check(limits);
  ASSERT_TRUE(update && *update);
  const Download download = install(**update);
  EXPECT_FALSE(download.outcome);
  EXPECT_EQ(download.finished, 0);
  EXPECT_LT(download.received(), kPackageBytes);
  EXPECT_TRUE(package_folder_empty());
  EXPECT_EQ(ended_, 0);
}

TEST_F(Updater, TheInstallerRunsFromAPrivateFolderInTheUsersCache) {
  const fs::path file = scratch_.path() / "package";
  const std::string signature = signed_package(file, SignatureForm::Prehashed, key_);
  publish(read_text(file), signature);
  // What an earlier update left (its installer ran from there), and what is not the updater's.
  fs::create_directories(packages_ / "update-earlier");
  std::ofstream(packages_ / "update-earlier" / "tovrin-installer") << "old";
  std::ofstream(packages_ / "other") << "kept";
  // The cache folder starts readable by group and others, so the final check shows the updater
  // narrows it to the owner alone.
  fs::permissions(packages_, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                 fs::perms::others_read | fs::perms::others_exec);

  auto update = check();
  ASSERT_TRUE(update && *update);
  const Download download = install(**update);
  ASSERT_TRUE(download.outcome) << download.outcome.error();
  ASSERT_TRUE(tovrin_testing::await_file(record(), 10s));
  // Folders left by an earlier update ("update-" names) are removed, and anything else in the
  // cache folder is kept.
  EXPECT_FALSE(fs::exists(packages_ / "update-earlier"));
  EXPECT_TRUE(fs::exists(packages_ / "other"));
  EXPECT_EQ(fs::status(packages_).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::is_empty(temporary_)) << "the update went to the temporary folder";
  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(packages_)) {
    if (entry.path().filename().string().starts_with("update-")) kept.push_back(entry.path());
  }
  // Exactly one update folder remains, owner-only, and it holds the installer that was started
  // from it.
  ASSERT_EQ(kept.size(), 1u) << "the installer's folder stays while it runs";
  EXPECT_EQ(fs::status(kept[0]).permissions() & fs::perms::all, fs::perms::owner_all);
  EXPECT_TRUE(fs::exists(kept[0] / "tovrin-installer"));

  // The next update removes it.
  fs::remove(record());
  auto next = check();
  ASSERT_TRUE(next && *next);
  ASSERT_TRUE(install(**next).outcome);
  ASSERT_TRUE(tovrin_testing::await_file(record(), 10s));
  // The next install removes the folder the previous installer ran from.
  EXPECT_FALSE(fs::exists(kept[0]));

  // Without XDG_CACHE_HOME the folder is ~/.cache/tovrin.
  const fs::path home = scratch_.path() / "home";
  fs::create_directories(home);
  // These restore their variables when the test ends, before the fixture's own ScopedVariables put
  // back the values from before the test.
  const ScopedVariable no_cache_home("XDG_CACHE_HOME", std::nullopt);
  const ScopedVariable home_variable("HOME", home.string());
  fs::remove(record());
  auto from_home = check();
  ASSERT_TRUE(from_home && *from_home);
  ASSERT_TRUE(install(**from_home).outcome);
  ASSERT_TRUE(tovrin_testing::await_file(record(), 10s));
  // With XDG_CACHE_HOME unset, the folder is HOME/.cache/tovrin, created owner-only.
  EXPECT_EQ(fs::status(home / ".cache" / "tovrin").permissions() & fs::perms::all,
            fs::perms::owner_all);
}

}  // namespace
