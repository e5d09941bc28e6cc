// The asset table here is packed from tests/pages by the real build step, so these tests check the
// tool, the CMake function and the runtime together.
#include "shell/assets.hpp"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <sodium.h>

#include "shell_test_pages.hpp"

namespace {

namespace fs = std::filesystem;

// The text between the tags of the one inline script of tests/pages/index.html (split where a hex
// escape would swallow the next letter).
constexpr std::string_view kInlineScript =
    "\n      window.shellTest = { greeting: \"gr\xC3\xBC\xC3\x9F"
    "e\", tag: \"</scrip\" };\n    ";

// Reads the whole file as raw bytes. If the file cannot be opened, the stream yields nothing and
// the result is an empty string. PackTool::pack relies on that to tell a run that wrote no output.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the quoted Content-Security-Policy hash source for `text`: SHA-256, then standard base64
// with padding, wrapped as 'sha256-…'. The 32-byte digest encodes to 44 characters, so with the
// 8-character prefix and the closing quote the result is always 53 characters long.
std::string sha256_hash_source(std::string_view text) {
  unsigned char digest[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(digest, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  // The encoded length includes the terminating NUL, so std::string(base64) below stops exactly at
  // the end of the encoding.
  char base64[sodium_base64_ENCODED_LEN(sizeof digest, sodium_base64_VARIANT_ORIGINAL)];
  sodium_bin2base64(base64, sizeof base64, digest, sizeof digest, sodium_base64_VARIANT_ORIGINAL);
  return "'sha256-" + std::string(base64) + "'";
}

// What the table must hold: every file of the folder and the one extra file.
std::map<std::string, fs::path> expected_sources() {
  // Keyed by URL path. The map iterates in sorted byte order, and a path can appear only once.
  std::map<std::string, fs::path> sources;
  const fs::path folder = TOVRIN_TEST_PAGES;
  // Every regular file below the folder, at any depth, becomes "/" plus its relative path with
  // forward slashes. For example, <folder>/assets/nested/style.css becomes
  // "/assets/nested/style.css". Folders themselves are skipped.
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file()) {
      sources["/" + entry.path().lexically_relative(folder).generic_string()] = entry.path();
    }
  }
  // The licence is handed to the tool on its own rather than found in the folder. Assigning it
  // after the loop means it wins over a folder file of the same path.
  sources["/licenses/test-MIT.txt"] = TOVRIN_TEST_LICENCE;
  return sources;
}

// Together with the equal sizes, finding every expected path proves the table holds exactly these
// files, no more and no fewer.
TEST(AssetTable, HoldsEveryFileOfTheFolderSortedAndDecompressingToItsBytes) {
  const shell::AssetTable& table = shell_test::pages;
  const auto sources = expected_sources();
  ASSERT_EQ(table.assets.size(), sources.size());
  // Strictly ascending, as the lookup's binary search needs.
  EXPECT_EQ(std::ranges::adjacent_find(table.assets, std::ranges::greater_equal{},
                                       &shell::EmbeddedAsset::path),
            table.assets.end());

  // For each file, the lookup must return the entry of that exact path. The recorded size must be
  // the uncompressed byte count, and decompressing must give the file's bytes back unchanged.
  for (const auto& [path, file] : sources) {
    SCOPED_TRACE(path);
    const shell::EmbeddedAsset* asset = table.find(path);
    ASSERT_NE(asset, nullptr);
    EXPECT_EQ(asset->path, path);
    const std::string expected = read_file(file);
    EXPECT_EQ(asset->size, expected.size());
    const auto content = shell::decompress(*asset);
    ASSERT_TRUE(content.has_value()) << content.error();
    EXPECT_EQ(*content, expected);
  }
}

// Lookup is exact and case-sensitive. The root, a path without its leading slash, folder names
// with or without a trailing slash, a file name with a trailing slash, a path sorting after every
// entry and an upper-cased path all miss.
TEST(AssetTable, FindsNothingForPathsItDoesNotHold) {
  for (const std::string_view path : {"", "/", "index.html", "/index.htm", "/assets", "/assets/",
                                      "/assets/a.js/", "/zzz", "/ASSETS/A.JS"}) {
    EXPECT_EQ(shell_test::pages.find(path), nullptr) << path;
  }
}

// First guards the fixture itself: the page must still hold this exact script between upper-case
// tags. The script text contains "</scrip", which must not end the script, so the expected hash
// also pins down tag matching.
TEST(AssetTable, HashesTheInlineScriptOfTheIndexPage) {
  ASSERT_NE(read_file(fs::path(TOVRIN_TEST_PAGES) / "index.html")
                .find("<SCRIPT>" + std::string(kInlineScript) + "</SCRIPT>"),
            std::string::npos)
      << "tests/pages/index.html no longer holds the script this test hashes";

  const auto hash = shell_test::pages.script_hash("/index.html");
  ASSERT_TRUE(hash.has_value());
  // 53 = 8 for "'sha256-" + 44 base64 characters + 1 closing quote.
  EXPECT_EQ(hash->size(), 53u);
  EXPECT_EQ(*hash, sha256_hash_source(kInlineScript));
  // A script asset has no inline-script hash; only HTML pages get one.
  EXPECT_FALSE(shell_test::pages.script_hash("/assets/a.js").has_value());
}

// A folder of its own for each run of the packing tool.
class PackTool : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX in place inside pattern's buffer, so afterwards pattern names the
  // folder it created. A failed assert here stops the test before it runs.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "asset-pack-test-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    root_ = pattern;
    // The tool packs only this subfolder, so table.cpp and errors.txt written beside it never end
    // up in the table.
    fs::create_directory(root_ / "page");
  }
  // Removes the page folder, the generated source and the captured errors together.
  void TearDown() override { fs::remove_all(root_); }

  // Creates missing parent folders, so nested relative paths work. An existing file is
  // overwritten, which lets one test rewrite index.html case after case.
  void write(const fs::path& relative, std::string_view content) {
    fs::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << content;
  }

  struct Run {
    int exit_code;
    std::string source;
    std::string error;
  };
  // Runs the packing tool on the page folder and captures its exit code, generated source and
  // stderr. `extra_arguments` is pasted into the shell command unquoted.
  Run pack(std::string_view extra_arguments = "") {
    const fs::path source = root_ / "table.cpp";
    const fs::path errors = root_ / "errors.txt";
    // Removing the previous output makes a failed run read back as an empty source instead of the
    // last run's table.
    fs::remove(source);
    const std::string command = std::string("'") + TOVRIN_ASSET_PACK + "' --name t --output '" +
                                source.string() + "' '" + (root_ / "page").string() + "' " +
                                std::string(extra_arguments) + " 2>'" + errors.string() + "'";
    const int status = std::system(command.c_str());
    // std::system returns a wait status. A tool killed by a signal is reported as -1, which no
    // test expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file(source), read_file(errors)};
  }

  // The hash source the generated table gives /index.html.
  std::optional<std::string> packed_hash(std::string_view html) {
    write("page/index.html", html);
    const Run run = pack();
    // Takes the first 'sha256- in the generated source and the 53 characters from there, which is
    // the whole quoted hash source.
    const std::size_t at = run.source.find("'sha256-");
    // Empty when the tool failed or wrote no hash. A page without an inline script still gets one:
    // the hash of the empty text, as the cases below expect.
    if (run.exit_code != 0 || at == std::string::npos) return std::nullopt;
    return run.source.substr(at, 53);
  }

  fs::path root_;
};

TEST(ScriptHashSource, MatchesAKnownAnswer) {
  // From `printf '' | openssl dgst -sha256 -binary | base64`: anchors the helper the other tests
  // compare with, so the tool and the helper cannot agree on a wrong form.
  EXPECT_EQ(sha256_hash_source(""), "'sha256-47DEQpj8HBSa+/TImW+5JCeuQeRkm5NMpJWZG3hSuFU='");
}

// Only a script tag without a src attribute counts, and the attribute name is matched in any case.
// data-src is not src, and a quoted '>' inside an attribute does not close the tag. Whitespace is
// allowed before an end tag's '>', and "</scrip" inside the script does not end it. Commented-out
// tags and <scripts> are ignored. Pages with no inline script hash the empty text.
TEST_F(PackTool, HashesTheInlineScriptOfTheIndexPageOnly) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"<script>a()</script>", "a()"},
      {"<script type=\"module\" src=\"/x.js\"></script><script>b()</script>", "b()"},
      {"<script data-src=\"x.js\">c()</script>", "c()"},
      {"<script type='text/javascript' >d()</script >", "d()"},
      {"<script title='>' >e()</script>", "e()"},
      {"<script>let s = \"</scrip\" + \"t>\";</script>", "let s = \"</scrip\" + \"t>\";"},
      {"<script src=/x.js></script>", ""},
      {"<script SRC=\"/x.js\">ignored()</script>", ""},
      {"<!-- <script>f()</script> -->", ""},
      {"<scripts>g()</scripts>", ""},
      {"<p>no script</p>", ""},
  };
  for (const auto& [html, script] : cases) {
    EXPECT_EQ(packed_hash(html), sha256_hash_source(script)) << html;
  }
}

// Each refusal must exit with 1, print exactly one line "asset-pack: <sentence>" to stderr and
// leave no generated source behind. "/index.html=/dev/null" collides with the folder's own index
// page. The same file given as "index.html=/dev/null" lacks the leading slash.
TEST_F(PackTool, RefusesWhatItCannotPackFaithfully) {
  struct Case {
    const char* name;
    std::string_view html;
    std::string_view extra_arguments;
    std::string_view error;
  };
  const Case cases[] = {
      {"two inline scripts", "<script>a()</script><script>b()</script>", "",
       "/index.html holds 2 inline scripts, but its policy allows one script hash."},
      {"a script without an end tag", "<script>a()", "", "A script of /index.html has no end tag."},
      {"an unclosed script tag", "<script type=\"module", "",
       "A script tag of /index.html is not closed."},
      {"two files for one path", "<p></p>", "/index.html=/dev/null",
       "Two files would be served as /index.html."},
      {"an extra file without a path", "<p></p>", "index.html=/dev/null",
       "The extra file \"index.html=/dev/null\" is not of the form /URLPATH=FILE."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write("page/index.html", c.html);
    const Run run = pack(c.extra_arguments);
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.error, "asset-pack: " + std::string(c.error) + "\n");
    EXPECT_TRUE(run.source.empty());
  }
}

// A folder that packs cleanly otherwise is still refused when nothing would be served as
// /index.html.
TEST_F(PackTool, RefusesAFolderWithoutAnIndexPage) {
  write("page/other.html", "<p></p>");
  const Run run = pack();
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_EQ(run.error, "asset-pack: The assets hold no /index.html.\n");
}

TEST(Decompress, RefusesStreamsThatDoNotMatchTheirRecord) {
  const shell::EmbeddedAsset* good = shell_test::pages.find("/index.html");
  ASSERT_NE(good, nullptr);
  // A copy of a valid stream, to be altered into each broken case.
  const std::vector<std::uint8_t> stream(good->brotli.begin(), good->brotli.end());
  std::vector<std::uint8_t> trailing = stream;
  trailing.push_back(0x00);
  const std::vector<std::uint8_t> truncated(stream.begin(), stream.begin() + stream.size() / 2);
  const std::vector<std::uint8_t> not_brotli = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
  const std::vector<std::uint8_t> empty;

  struct Case {
    const char* name;
    // A reference to the vectors above, which outlive the cases array.
    const std::vector<std::uint8_t>& bytes;
    std::size_t size;
  };
  // The last two cases pass an intact stream but a wrong record. The stream inflates to good->size
  // bytes, so recording good->size - 1 makes the output longer than recorded, and good->size + 1
  // makes it shorter.
  const Case cases[] = {
      {"not a Brotli stream", not_brotli, good->size},
      {"truncated", truncated, good->size},
      {"empty", empty, good->size},
      {"bytes after the stream", trailing, good->size},
      {"longer than recorded", stream, good->size - 1},
      {"shorter than recorded", stream, good->size + 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // An asset record with the real path, so the error can be checked for naming it.
    const shell::EmbeddedAsset asset{"/index.html", c.bytes, c.size};
    const auto content = shell::decompress(asset);
    ASSERT_FALSE(content.has_value());
    // Every refusal is a sentence that quotes the asset path and ends with a period.
    EXPECT_NE(content.error().find("\"/index.html\""), std::string::npos) << content.error();
    EXPECT_TRUE(content.error().ends_with(".")) << content.error();
  }
}

// The type is chosen from the text after the last dot of the last segment, compared in any case.
// "/assets/index.js.map" takes "map". "/assets.js/file" has its dot only in a folder name,
// "/file." has an empty extension and .xhtml is not listed; all three fall back to
// application/octet-stream.
TEST(ContentType, ChosenByExtension) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/index-LnkeSLdu.js", "text/javascript"},
      {"/assets/index-xB5SMp9X.css", "text/css"},
      {"/assets/chakra-petch-latin-400-normal-SafcrIr2.woff2", "font/woff2"},
      {"/assets/chakra-petch-latin-400-normal-D7EtbySE.woff", "font/woff"},
      {"/licenses/chakra-petch-OFL.txt", "text/plain; charset=utf-8"},
      {"/data.json", "application/json"},
      {"/icon.svg", "image/svg+xml"},
      {"/icons/32x32.png", "image/png"},
      {"/favicon.ico", "image/x-icon"},
      {"/module.wasm", "application/wasm"},
      {"/assets/index.js.map", "application/json"},
      {"/INDEX.HTML", "text/html; charset=utf-8"},
      {"/assets/bytes.bin", "application/octet-stream"},
      {"/LICENSE", "application/octet-stream"},
      {"/assets.js/file", "application/octet-stream"},
      {"/file.", "application/octet-stream"},
      {"/file.xhtml", "application/octet-stream"},
  };
  for (const auto& [path, type] : cases) EXPECT_EQ(shell::content_type_for(path), type) << path;
}

// An empty or "/" path maps to /index.html. The path is cut at the first '?' or '#' and
// percent-escapes are decoded in either hex case. "." and names merely containing ".." pass.
// Refused are a ".." segment, whether written out or produced by decoding, an encoded slash, an
// encoded NUL, a truncated or non-hex escape, and a path not starting with '/'.
TEST(RequestPath, NormalizedOrRefused) {
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"/", "/index.html"},
      {"", "/index.html"},
      {"/?v=1", "/index.html"},
      {"/index.html", "/index.html"},
      {"/assets/a.js", "/assets/a.js"},
      {"/assets/a.js?v=2#top", "/assets/a.js"},
      {"/assets/a.js#top?v=2", "/assets/a.js"},
      {"/licenses/with%20space.txt", "/licenses/with space.txt"},
      {"/gr%C3%BC%c3%9f", "/gr\xC3\xBC\xC3\x9F"},
      {"/a/..b/c..", "/a/..b/c.."},
      {"/a/./b", "/a/./b"},
      // Refused: the handler answers 404.
      {"/%2e%2e/x", ""},
      {"/%2E%2E/x", ""},
      {"/a/../b", ""},
      {"/..", ""},
      {"/a/..", ""},
      {"/a%2f..%2fb", ""},
      {"/a%00.js", ""},
      {"/a%0", ""},
      {"/a%", ""},
      {"/a%zz", ""},
      {"index.html", ""},
  };
  for (const auto& [uri_path, expected] : cases) {
    EXPECT_EQ(shell::normalize_request_path(uri_path), expected) << uri_path;
  }
  // A raw NUL byte in the request is refused too. The explicit length keeps the view from stopping
  // at the NUL.
  EXPECT_EQ(shell::normalize_request_path(std::string_view("/a\0b", 4)), "");
}

}  // namespace
