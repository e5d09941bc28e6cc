// The installation: `cmake --install` of this build tree into a temporary prefix gives the
// program, its desktop entry, its icons and its resource folder, and the installed program shows
// its page and finds its resources under that prefix rather than in the build tree.
//
// The prefix holds a blank, as "/opt/My Programs" would: the program must find its resources all
// the same. The desktop entry's test installs into a prefix holding every character its Exec
// key must quote or escape.
#include <gdk-pixbuf/gdk-pixbuf.h>
#include <unistd.h>

#include <cstdlib>
#include <map>

#include "installation.hpp"
#include "program_test.hpp"

namespace e2e {
namespace {

namespace fs = std::filesystem;
using tovrin_testing::shell_quote;

constexpr const char* kIconName = "app.tovrin.desktop";
constexpr const char* kLicenceName = "wooting-analog-sdk-MPL-2.0.txt";

// The keys of a desktop entry's [Desktop Entry] group, values as written.
std::map<std::string, std::string> desktop_entry_keys(const fs::path& file) {
  std::map<std::string, std::string> keys;
  bool in_group = false;
  for (const auto& line : read_lines(file)) {
    if (line.starts_with("[")) {
      in_group = line == "[Desktop Entry]";
      continue;
    }
    const auto equals = line.find('=');
    if (!in_group || line.starts_with("#") || equals == std::string::npos) continue;
    keys[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return keys;
}

// The program an Exec value starts, read as the desktop does: the value's own escapes first
// (a backslash before a backslash, s, n, t or r), then its first word, unquoted (inside double
// quotes a backslash escapes the next character), then "%%" as one "%".
std::string exec_program(const std::string& value) {
  std::string exec;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (value[i] != '\\' || i + 1 == value.size()) {
      exec += value[i];
      continue;
    }
    const char next = value[++i];
    exec += next == 's' ? ' ' : next == 'n' ? '\n' : next == 't' ? '\t' : next == 'r' ? '\r' : next;
  }
  std::string program;
  if (!exec.starts_with('"')) {
    program = exec.substr(0, exec.find(' '));
  } else {
    for (std::size_t i = 1; i < exec.size() && exec[i] != '"'; ++i) {
      if (exec[i] == '\\' && i + 1 < exec.size()) ++i;
      program += exec[i];
    }
  }
  std::string plain;
  for (std::size_t i = 0; i < program.size(); ++i) {
    plain += program[i];
    if (program[i] == '%' && i + 1 < program.size() && program[i + 1] == '%') ++i;
  }
  return plain;
}

class InstalledTree : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(installation_.failure(), ""); }
  Installation installation_;
};

TEST_F(InstalledTree, HoldsTheProgramAndTheSdkLicenceOfTheBuild) {
  const fs::path program = installation_.program();
  ASSERT_TRUE(fs::is_regular_file(program)) << program;
  EXPECT_EQ(access(program.c_str(), X_OK), 0) << program << " is not executable";

  const fs::path licence = installation_.resources() / "resources" / kLicenceName;
  ASSERT_TRUE(fs::is_regular_file(licence)) << licence;
  const std::string text = read_text(licence);
  EXPECT_TRUE(text.starts_with("Mozilla Public License Version 2.0")) << text.substr(0, 80);
  EXPECT_EQ(text, read_text(fs::path(TOVRIN_BUILD_DIR) / "apps/desktop/resources" / kLicenceName))
      << "the installed licence text differs from the build tree's";
}

// Every file under `folder` whose name is `name`.
std::vector<fs::path> files_named(const fs::path& folder, const std::string& name) {
  std::vector<fs::path> found;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.path().filename() == name) found.push_back(entry.path());
  }
  return found;
}

constexpr const char* kWebExtension = "libtovrin-web-extension.so";

// WebKit loads every module of the extensions folder, so the shell's has one of its own.
TEST_F(InstalledTree, HoldsTheWebExtensionInAFolderOfItsOwn) {
  const auto found = files_named(installation_.prefix(), kWebExtension);
  ASSERT_EQ(found.size(), 1u);
  const fs::path folder = found[0].parent_path();
  EXPECT_EQ(folder.filename(), "web-extensions");
  EXPECT_EQ(std::distance(fs::directory_iterator(folder), fs::directory_iterator()), 1)
      << folder << " holds more than the extension";
}

TEST_F(InstalledTree, HasAPngIconOfEachSize) {
  for (const int size : {32, 128, 256}) {
    const std::string folder = std::to_string(size) + "x" + std::to_string(size);
    const fs::path icon = installation_.prefix() / "share/icons/hicolor" / folder / "apps" /
                          (std::string(kIconName) + ".png");
    SCOPED_TRACE(icon.string());
    int width = 0, height = 0;
    GdkPixbufFormat* format = gdk_pixbuf_get_file_info(icon.c_str(), &width, &height);
    ASSERT_NE(format, nullptr) << "not a picture";
    gchar* name = gdk_pixbuf_format_get_name(format);
    EXPECT_STREQ(name, "png");
    g_free(name);
    EXPECT_EQ(width, size);
    EXPECT_EQ(height, size);
  }
}

// Checks an entry as the desktop reads it: its keys, the program its Exec key starts and, with
// Debian's desktop-file-utils, its whole format.
void expect_valid_entry(const fs::path& entry, const fs::path& program) {
  ASSERT_TRUE(fs::is_regular_file(entry)) << entry;
  auto keys = desktop_entry_keys(entry);
  EXPECT_EQ(keys["Type"], "Application");
  EXPECT_EQ(keys["Name"], "tovrin");
  EXPECT_EQ(keys["Icon"], kIconName) << "the entry's icon is not the installed one";
  EXPECT_EQ(exec_program(keys["Exec"]), program.string()) << keys["Exec"];

  // Without the tool the checks above stand alone.
  if (std::system("command -v desktop-file-validate >/dev/null 2>&1") != 0) {
    std::printf("desktop-file-validate is not installed: the entry's format is not checked\n");
    return;
  }
  const auto run =
      tovrin_testing::run_command("desktop-file-validate " + shell_quote(entry.string()) + " 2>&1");
  std::string said;
  for (const auto& line : run.lines) said += line + "\n";
  EXPECT_EQ(run.exit_code, 0) << said;
  EXPECT_EQ(said, "") << "desktop-file-validate has remarks";
}

// The entry names the program by its path under the prefix, so a prefix holding the characters
// an Exec value must quote or escape shows whether it does.
TEST(InstalledEntry, IsValidAndStartsTheInstalledProgramWhateverThePrefixHolds) {
  const Installation installation("installed \"tovrin\" `1` $HOME %f");
  ASSERT_EQ(installation.failure(), "");
  expect_valid_entry(installation.entry(), installation.program());
}

// `cmake --install` itself cannot install below a prefix holding a backslash, so the step that
// writes the entry is run alone for a program path holding one.
TEST(InstalledEntry, ABackslashInTheProgramsPathIsEscapedToo) {
  char pattern[] = "/tmp/tovrin-entry-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const fs::path folder = pattern;
  const fs::path program = folder / "a \\x \"q\" `1` $HOME %f" / "bin" / "tovrin";
  const fs::path entry = folder / kEntryName;
  const auto run = tovrin_testing::run_command(
      shell_quote(TOVRIN_CMAKE) + " " +
      shell_quote("-DTOVRIN_INSTALLED_PROGRAM=" + program.string()) + " " +
      shell_quote("-DTOVRIN_ENTRY_TEMPLATE=" TOVRIN_PACKAGING_DIR
                  "/app.tovrin.desktop.desktop.in") +
      " " + shell_quote("-DTOVRIN_ENTRY_FILE=" + entry.string()) + " -P " +
      shell_quote(TOVRIN_PACKAGING_DIR "/install_desktop_entry.cmake") + " 2>&1");
  EXPECT_EQ(run.exit_code, 0);
  expect_valid_entry(entry, program);
  std::error_code ignored;
  fs::remove_all(folder, ignored);
}

class InstalledProgramTest : public ProgramTest {
 protected:
  void SetUp() override {
    ProgramTest::SetUp();
    ASSERT_EQ(installation_.failure(), "");
  }
  Installation installation_;
};

// The installed program has no build tree beside it: its resource folder is <prefix>/share/tovrin,
// the licence text is answered from there, and there is no SDK installer to offer.
TEST_F(InstalledProgramTest, ShowsItsPageAndAnswersFromItsInstalledResources) {
  ProgramDriver& p = program();
  Launch launch;
  launch.program = installation_.program().string();
  p.start(launch);
  p.wait_until(
      "return [...document.querySelectorAll('.device-tile .device-status')]"
      "    .filter((s) => s.innerText.includes('Connected')).length === 2;",
      "the Dashboard showing both devices connected");
  // The screen shows a change only once a frame with it has been drawn.
  p.async_script(
      "await new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r)));");
  screenshot("installed-dashboard");

  const json folder = p.async_script(
      "try { return {ok: await window.__TOVRIN__.shell('path.resource_folder', {})}; }"
      " catch (e) { return {error: String(e)}; }");
  EXPECT_EQ(folder, (json{{"ok", installation_.resources().string()}}));

  const std::string licence = (installation_.resources() / "resources" / kLicenceName).string();
  EXPECT_EQ(p.invoke("analog_sdk_licence"), (json{{"ok", licence}}));
  EXPECT_EQ(p.invoke("analog_sdk_installer"), (json{{"ok", nullptr}}));

  // The page's process has the installed web extension loaded, not the build tree's.
  const auto extension = files_named(installation_.prefix(), kWebExtension);
  ASSERT_EQ(extension.size(), 1u);
  bool loaded = false;
  for (const pid_t page_process : p.processes("WebKitWebProces")) {
    const std::string maps = read_text("/proc/" + std::to_string(page_process) + "/maps");
    EXPECT_EQ(maps.find(std::string(TOVRIN_BUILD_DIR) + "/apps/desktop/web-extensions"),
              std::string::npos);
    loaded = loaded || maps.find(extension[0].string()) != std::string::npos;
  }
  EXPECT_TRUE(loaded) << "no page process of the installed program has " << extension[0];
}

}  // namespace
}  // namespace e2e
