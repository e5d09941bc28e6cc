// The Settings and Keyboard pages of the real program: what the user chooses is stored where the
// program and the desktop read it.
#include <cstdint>
#include <fstream>

#include "program_test.hpp"

namespace e2e {
namespace {

// An empty fixture: each test here uses what ProgramTest gives, the driver from program() and
// screenshot().
class SettingsTest : public ProgramTest {};

// Answers true or false by the switch's is-on class, and null when no Start on boot control is on
// the page, so a missing control is not mistaken for one that is off.
constexpr const char* kStartOnBootShownOn =
    "return document.querySelector('[aria-label=\"Start on boot\"]')"
    "?.classList.contains('is-on') ?? null;";

TEST_F(SettingsTest, TheGameChoiceIsStoredAndStartOnBootWritesTheAutostartEntry) {
  ProgramDriver& p = program();
  p.start();
  p.click_named("Settings");
  screenshot("settings-general");

  p.click_named("Game", "button, [role=combobox]");
  p.click_named("CS2", "[role=option]");
  const auto preferences = p.data_folder() / "preferences.json";
  // The loop only waits; if the limit passes, the parse and EXPECT below report it with the file's
  // text.
  const auto give_up = Clock::now() + kWaitLimit;
  while (read_text(preferences).find("cs2") == std::string::npos && Clock::now() < give_up) {
    std::this_thread::sleep_for(kPollPause);
  }
  // Parsed without exceptions, so a file caught half-written does not throw at this line.
  const json stored = json::parse(read_text(preferences), nullptr, false);
  EXPECT_EQ(stored.value("game", ""), "cs2") << read_text(preferences);

  // The desktop entry in the XDG autostart folder of the test's own config home.
  const auto entry = p.config_home() / "autostart" / "app.tovrin.desktop.desktop";
  p.click_named("Start on boot", "button, [role=switch]");
  const auto written_by = Clock::now() + kWaitLimit;
  while (!std::filesystem::exists(entry) && Clock::now() < written_by) {
    std::this_thread::sleep_for(kPollPause);
  }
  const std::string text = read_text(entry);
  // The newlines on each side make both checks match whole lines, and Exec must quote the
  // program's own path.
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + std::string(TOVRIN_PROGRAM) + "\"\n"), std::string::npos)
      << text;
  // The switch is checked only after the file exists, so a shown state with no entry behind it
  // fails.
  p.wait_until(kStartOnBootShownOn, "the switch to show start on boot on");
  screenshot("settings-start-on-boot");

  // A second click turns start on boot off, and the entry must then be deleted.
  p.click_named("Start on boot", "button, [role=switch]");
  const auto removed_by = Clock::now() + kWaitLimit;
  while (std::filesystem::exists(entry) && Clock::now() < removed_by) {
    std::this_thread::sleep_for(kPollPause);
  }
  EXPECT_FALSE(std::filesystem::exists(entry));

  // A new start reads the stored choice back.
  p.end_program();
  p.start();
  p.click_named("Settings");
  // On failure the settings text is printed, showing what the Game control reads instead.
  EXPECT_TRUE(ProgramDriver::truthy(p.wait_for(
      "return document.querySelector('[aria-label=Game]')?.innerText.trim() === 'CS2';")))
      << p.text_of(".settings-content");
  // Exactly false, not null: the control is shown and stays off after a restart.
  EXPECT_EQ(p.script(kStartOnBootShownOn), false);
}

// Every file the program reads at start-up and on its first screens claims a terabyte (a sparse
// file, on no disk): the program starts all the same, reads each as that file's unreadable case,
// and lists the capture whose files are sound.
TEST_F(SettingsTest, FilesClaimingATerabyteAreReadAsUnreadableAndTheProgramStarts) {
  ProgramDriver& p = program();
  const auto data = p.data_folder();
  // Writes the text, then grows the file to 2^40 bytes; resize_file pads it with zeros, so the
  // text stays at its start. The parent folder is made first, for the session folders.
  const auto claim = [](const std::filesystem::path& file, const std::string& text) {
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
    std::filesystem::resize_file(file, std::uintmax_t(1) << 40);
  };
  claim(data / "preferences.json", R"({"game":"valorant","gameChosen":true})");
  claim(data / "analysis-timings.json", "[]");
  claim(data / "installation-id", "kept-id");
  claim(data / "session.bin", "");
  claim(data / "sessions" / "session-5" / "session.json", "{}");
  claim(data / "sessions" / "session-7" / "events.ndjson", "[1]\n");
  // Written without claim, so session-7's record is the one sound file, while its events file is
  // oversized.
  std::ofstream(data / "sessions" / "session-7" / "session.json")
      << R"({"id":"session-7","startedEpochS":7,"game":"cs2","complete":true,"durationUs":5})";

  p.start();
  // The oversized preferences read as defaults: game unknown and gameChosen false, not the file's
  // valorant and true.
  EXPECT_EQ(p.invoke("preferences"),
            json::parse(R"({"ok":{"game":"unknown","autoUpdateCheck":true,"gameChosen":false}})"));
  EXPECT_EQ(p.invoke("analysis_timings"), json::parse(R"({"ok":[]})"));
  const json id = p.invoke("installation_id");
  // A 36-character id, so not the stored "kept-id".
  EXPECT_EQ(id.value("ok", "").size(), 36u) << id.dump();
  p.click_named("Captures");
  // Only session-7 is listed; session-5, whose session.json is oversized, is left out.
  p.wait_until("return document.querySelectorAll('.capture-row').length === 1;",
               "the one sound capture to be listed");
  const json opened = p.invoke("open_capture", {{"id", "session-7"}});
  // Its oversized events file opens as no events.
  EXPECT_EQ(opened["ok"]["events"], json::array()) << opened.dump().substr(0, 400);
  // After every read above, the program has not stopped.
  EXPECT_TRUE(p.running());
}

TEST_F(SettingsTest, TheKeyboardPageShows) {
  ProgramDriver& p = program();
  p.start();
  p.click_named("Keyboard");
  // The page counts as shown once the workspace is labelled Keyboard.
  p.wait_until(
      "return document.querySelector('.workspace')?.getAttribute('aria-label') ==="
      " 'Keyboard';",
      "the Keyboard page");
  screenshot("keyboard");
}

}  // namespace
}  // namespace e2e
