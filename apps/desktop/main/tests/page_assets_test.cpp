// The program's embedded page as the build packed it: everything the start page and its
// stylesheet load is in the table, and the licence texts are the packages' own.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <string>
#include <vector>

#include "desktop_page_assets.hpp"

namespace {

std::string content(std::string_view path) {
  const shell::EmbeddedAsset* asset = app::kPageAssets.find(path);
  if (asset == nullptr) {
    ADD_FAILURE() << path << " is not in the table";
    return {};
  }
  auto text = shell::decompress(*asset);
  EXPECT_TRUE(text.has_value()) << path;
  return text.value_or("");
}

std::vector<std::string> matches(const std::string& text, const std::regex& pattern) {
  std::vector<std::string> found;
  for (std::sregex_iterator it(text.begin(), text.end(), pattern), end; it != end; ++it) {
    found.push_back((*it)[1].str());
  }
  return found;
}

TEST(PageAssets, TheStartPageLoadsOneBundleAndOneStylesheetFromTheTable) {
  const std::string index = content("/index.html");
  const auto scripts =
      matches(index, std::regex(R"re(<script type="module" crossorigin src="([^"]+)")re"));
  const auto styles =
      matches(index, std::regex(R"re(<link rel="stylesheet" crossorigin href="([^"]+)")re"));
  ASSERT_EQ(scripts.size(), 1u);
  ASSERT_EQ(styles.size(), 1u);
  EXPECT_NE(app::kPageAssets.find(scripts[0]), nullptr) << scripts[0];
  EXPECT_NE(app::kPageAssets.find(styles[0]), nullptr) << styles[0];
  // The root holds the static first screen, inert until React replaces it.
  EXPECT_TRUE(std::regex_search(
      index, std::regex(R"re(<div id="root">\s*<div class="app-shell" inert>)re")));
  const auto hash = app::kPageAssets.script_hash("/index.html");
  ASSERT_TRUE(hash.has_value());
  EXPECT_EQ(hash->size(), 53u);
}

// The WOFF2 faces are named in the start page's head, so that the first frame has them.
TEST(PageAssets, EveryFontTheStylesheetNamesIsPackedAndTheStartPagePreloadsItsWoff2Faces) {
  const std::string index = content("/index.html");
  const auto styles = matches(index, std::regex(R"re(href="(/assets/[^"]+\.css)")re"));
  ASSERT_EQ(styles.size(), 1u);
  const std::string css = content(styles[0]);
  const auto fonts = matches(css, std::regex(R"re(url\((/assets/[^)]+\.woff2?)\))re"));
  // Chakra Petch in four weights and IBM Plex Mono in one, each as WOFF2 and WOFF.
  EXPECT_EQ(fonts.size(), 10u);
  for (const auto& font : fonts) EXPECT_NE(app::kPageAssets.find(font), nullptr) << font;

  std::set<std::string> woff2;
  for (const auto& font : fonts) {
    if (font.ends_with(".woff2")) woff2.insert(font);
  }
  const auto preloaded = matches(
      index,
      std::regex(
          R"re(<link rel="preload" href="([^"]+)" as="font" type="font/woff2" crossorigin)re"));
  EXPECT_EQ(std::set<std::string>(preloaded.begin(), preloaded.end()), woff2);
  EXPECT_EQ(preloaded.size(), woff2.size());
}

struct Licence {
  std::string_view path;
  const char* source;
};

TEST(PageAssets, TheLicenceTextsAreThoseTheirPackagesShip) {
  const Licence licences[] = {
      {"/licenses/chakra-petch-OFL.txt", TOVRIN_LICENCE_CHAKRA_PETCH},
      {"/licenses/ibm-plex-mono-OFL.txt", TOVRIN_LICENCE_IBM_PLEX_MONO},
      {"/licenses/wooting-analog-sdk-MPL-2.0.txt", TOVRIN_LICENCE_ANALOG_SDK},
      {"/licenses/radix-ui-react-select-MIT.txt", TOVRIN_LICENCE_SELECT},
      {"/licenses/radix-ui-react-scroll-area-MIT.txt", TOVRIN_LICENCE_SCROLL_AREA},
      {"/licenses/tabler-icons-react-MIT.txt", TOVRIN_LICENCE_ICONS},
  };
  for (const auto& licence : licences) {
    std::ifstream file(licence.source, std::ios::binary);
    ASSERT_TRUE(file) << licence.source;
    const std::string expected{std::istreambuf_iterator<char>(file), {}};
    EXPECT_FALSE(expected.empty()) << licence.source;
    EXPECT_EQ(content(licence.path), expected) << licence.path;
  }
  // The page, its start script and the app's script, the stylesheet, ten faces, six licences.
  EXPECT_EQ(app::kPageAssets.assets.size(), 20u);
}

}  // namespace
