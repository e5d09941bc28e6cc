// The Settings and Keyboard pages of the real program: what the user chooses is stored where the
// program and the desktop read it.
#include "program_test.hpp"

namespace e2e {
namespace {

class SettingsTest : public ProgramTest {};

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
  const auto give_up = Clock::now() + kWaitLimit;
  while (read_text(preferences).find("cs2") == std::string::npos && Clock::now() < give_up) {
    std::this_thread::sleep_for(kPollPause);
  }
  const json stored = json::parse(read_text(preferences), nullptr, false);
  EXPECT_EQ(stored.value("game", ""), "cs2") << read_text(preferences);

  const auto entry = p.config_home() / "autostart" / "app.tovrin.desktop.desktop";
  p.click_named("Start on boot", "button, [role=switch]");
  const auto written_by = Clock::now() + kWaitLimit;
  while (!std::filesystem::exists(entry) && Clock::now() < written_by) {
    std::this_thread::sleep_for(kPollPause);
  }
  const std::string text = read_text(entry);
  EXPECT_NE(text.find("[Desktop Entry]\nType=Application\n"), std::string::npos) << text;
  EXPECT_NE(text.find("\nExec=\"" + std::string(TOVRIN_PROGRAM) + "\"\n"), std::string::npos)
      << text;
  p.wait_until(kStartOnBootShownOn, "the switch to show start on boot on");
  screenshot("settings-start-on-boot");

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
  EXPECT_TRUE(ProgramDriver::truthy(p.wait_for(
      "return document.querySelector('[aria-label=Game]')?.innerText.trim() === 'CS2';")))
      << p.text_of(".settings-content");
  EXPECT_EQ(p.script(kStartOnBootShownOn), false);
}

TEST_F(SettingsTest, TheKeyboardPageShows) {
  ProgramDriver& p = program();
  p.start();
  p.click_named("Keyboard");
  p.wait_until(
      "return document.querySelector('.workspace')?.getAttribute('aria-label') ==="
      " 'Keyboard';",
      "the Keyboard page");
  screenshot("keyboard");
}

}  // namespace
}  // namespace e2e
