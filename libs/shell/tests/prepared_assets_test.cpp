// The start page's assets decompressed ahead of their requests: each handed out once, with the
// same bytes the scheme handler would decompress itself, and nothing for a path that cannot be.
#include "prepared_assets.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "shell_test_pages.hpp"

namespace {

using namespace std::chrono_literals;

std::string decompressed(std::string_view path) {
  const shell::EmbeddedAsset* asset = shell_test::pages.find(path);
  EXPECT_NE(asset, nullptr) << path;
  return asset != nullptr ? shell::decompress(*asset).value_or("") : "";
}

// Takes `path` once it is ready; the worker prepares in order, so everything listed before it
// has been dealt with by then.
std::optional<std::string> take_when_ready(shell::PreparedAssets& prepared, std::string_view path) {
  const auto give_up = std::chrono::steady_clock::now() + 10s;
  while (std::chrono::steady_clock::now() < give_up) {
    if (auto content = prepared.take(path)) return content;
    std::this_thread::sleep_for(1ms);
  }
  return std::nullopt;
}

TEST(StartPageAssets, AreTheDocumentFirstThenItsScriptsStylesAndFaces) {
  EXPECT_EQ(shell::start_page_assets(shell_test::pages),
            (std::vector<std::string>{"/index.html", "/assets/a.js", "/assets/nested/style.css"}));
}

TEST(PreparedAssets, HandsOutEachPreparedAssetOnceAndLeavesOutWhatCannotBePrepared) {
  const shell::EmbeddedAsset* index = shell_test::pages.find("/index.html");
  const shell::EmbeddedAsset* script = shell_test::pages.find("/assets/a.js");
  ASSERT_NE(index, nullptr);
  ASSERT_NE(script, nullptr);
  // The document's stream, recorded one byte too long.
  const shell::EmbeddedAsset entries[] = {
      *script,
      {"/bad.js", index->brotli, index->size + 1},
      *index,
  };
  const shell::AssetTable table{entries, {}};
  shell::PreparedAssets prepared(table, {"/index.html", "/missing.js", "/bad.js", "/assets/a.js"});

  EXPECT_EQ(take_when_ready(prepared, "/assets/a.js"), decompressed("/assets/a.js"));
  EXPECT_EQ(prepared.take("/index.html"), decompressed("/index.html"));
  for (const char* path : {"/index.html", "/assets/a.js", "/bad.js", "/missing.js"}) {
    EXPECT_EQ(prepared.take(path), std::nullopt) << path;
  }
}

}  // namespace
