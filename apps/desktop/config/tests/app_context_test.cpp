/*
 * Tests the built-in configuration by building it with an empty asset table, then checking its
 * values, the policy header made from it, its grants and what those grants admit, plus the
 * semantic-version parser. Each test builds its own copy through `built`.
 */
#include "config/app_context.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

#include "shell/operations.hpp"
#include "shell/version.hpp"

namespace {

namespace fs = std::filesystem;

// Records a failure if building fails but still returns a default Config, so the checks that
// follow fail rather than touch an empty expected.
shell::Config built() {
  auto config = config::build_app_context({});
  EXPECT_TRUE(config.has_value());
  return config.value_or(shell::Config{});
}

TEST(AppContext, IdentityWindowAndIcon) {
  const auto config = built();
  EXPECT_EQ(config.identity.product_name, "tovrin");
  EXPECT_EQ(config.identity.version, "0.1.20");
  EXPECT_EQ(config.identity.identifier, "app.tovrin.desktop");
  EXPECT_EQ(config.window.label, "main");
  EXPECT_EQ(config.window.url, "index.html");
  EXPECT_EQ(config.window.title, "tovrin");
  EXPECT_EQ(config.window.width, 1060);
  EXPECT_EQ(config.window.height, 620);
  EXPECT_EQ(config.window.min_width, 860);
  EXPECT_EQ(config.window.min_height, 560);
  EXPECT_FALSE(config.window.decorations);
  EXPECT_TRUE(config.window.shadow);
  EXPECT_TRUE(config.window.resizable);
  EXPECT_TRUE(config.window.file_drop);
  // 32 x 32 pixels x 4 bytes of RGBA = 4,096.
  EXPECT_EQ(config.icon.rgba.size(), 4096u);
  EXPECT_EQ(config.updater.install_mode, "passive");
  ASSERT_EQ(config.updater.endpoints.size(), 1u);
  EXPECT_TRUE(config.updater.endpoints[0].starts_with("https://"));
  EXPECT_TRUE(config.updater.endpoints[0].ends_with("/updates/windows/latest.json"));
}

TEST(AppContext, PolicyHasItsSevenDirectivesInOrder) {
  const auto config = built();
  // With an empty hash, the seven directives are joined by "; " and no script-src is added.
  EXPECT_EQ(shell::policy_header(config, ""),
            "default-src 'self'; connect-src tovrin-ipc: tovrin-ipc://localhost; "
            "style-src 'self' 'unsafe-inline'; img-src 'self' data:; object-src 'none'; "
            "base-uri 'self'; frame-src 'none'");
  const std::string hash = "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='";
  EXPECT_TRUE(shell::policy_header(config, hash).ends_with("; script-src 'self' " + hash));
}

TEST(AppContext, GrantsOfTheMainWindow) {
  const auto config = built();
  const auto defaults = shell::default_set_grants("main");
  // Defaults, plus the 4 window and 3 autostart operations, plus the 2 scoped opener grants.
  EXPECT_EQ(config.grants.size(), defaults.size() + 4 + 3 + 2);
  for (const auto& grant : config.grants) EXPECT_EQ(grant.window, "main");
  const auto scoped =
      std::ranges::count_if(config.grants, [](const auto& g) { return !g.allow.empty(); });
  // Only the two opener grants carry an allow list.
  EXPECT_EQ(scoped, 2);
}

// What the page may ask of the shell with the program's own grants.
TEST(AppContext, ThePageMayOpenOnlyShippedResourcesAndTheSdkMakersPages) {
  const auto config = built();
  // A per-process folder under the temporary directory keeps concurrent runs apart. The same file
  // name sits both inside resources and beside it, so only the scope decides which one is
  // admitted.
  const fs::path root = fs::temp_directory_path() / ("tovrin-config-" + std::to_string(getpid()));
  fs::create_directories(root / "resources");
  std::ofstream(root / "resources" / "wooting_analog_sdk_v0.9.1.msi") << "msi";
  std::ofstream(root / "wooting_analog_sdk_v0.9.1.msi") << "beside the program";
  const shell::ScopeContext context{root};
  struct Case {
    const char* operation;
    std::optional<std::string> argument;
    bool admitted;
  };
  // Under these grants the dialog and updater operations must be refused, while the unscoped
  // window and autostart operations pass.
  const Case cases[] = {
      {"opener.open_path", (root / "resources/wooting_analog_sdk_v0.9.1.msi").string(), true},
      {"opener.open_path", (root / "wooting_analog_sdk_v0.9.1.msi").string(), false},
      {"opener.open_url", "https://github.com/WootingKb/wooting-analog-sdk/releases/latest", true},
      {"opener.open_url", "https://github.com/someone-else/x", false},
      {"dialog.open", std::nullopt, false},
      {"dialog.save", std::nullopt, false},
      {"updater.check", std::nullopt, false},
      {"updater.download_and_install", std::nullopt, false},
      {"window.start_dragging", std::nullopt, true},
      {"autostart.is_enabled", std::nullopt, true},
  };
  for (const auto& c : cases) {
    const auto admitted =
        shell::admit_operation(config.grants, "main", c.operation, c.argument, context);
    EXPECT_EQ(admitted.has_value(), c.admitted) << c.operation << " " << c.argument.value_or("");
  }
  // Every check above is an EXPECT, so this cleanup is reached even when a case fails.
  fs::remove_all(root);
}

TEST(AppContext, VersionsParseAsSemanticVersions) {
  // Valid versions have three numeric parts with optional pre-release and build parts. Invalid
  // ones have two or four parts, a leading zero, an empty pre-release or an empty dot-separated
  // identifier in it, letters, empty text or a minus sign.
  const std::pair<const char*, bool> cases[] = {
      {"0.1.20", true}, {"1.0.0-rc.1", true}, {"1.0.0+build.5", true}, {"1.0.0-a.b+c", true},
      {"1.0", false},   {"1.0.0.0", false},   {"01.0.0", false},       {"1.0.0-", false},
      {"a.b.c", false}, {"", false},          {"1.0.0-a..b", false},   {"1.-1.0", false},
  };
  for (const auto& [text, valid] : cases) {
    EXPECT_EQ(shell::parse_version(text).has_value(), valid) << text;
  }
  const auto version = shell::parse_version("0.1.20");
  ASSERT_TRUE(version);
  EXPECT_EQ(version->major, 0u);
  EXPECT_EQ(version->minor, 1u);
  EXPECT_EQ(version->patch, 20u);
}

}  // namespace
