// Recording with the real program: the Dashboard's devices, a capture made with XTest input and
// what it leaves on the timeline, on disk and on the Captures page.
#include "program_test.hpp"

namespace e2e {
namespace {

class CaptureTest : public ProgramTest {};

// The x11 driver lists Xvfb's XTEST keyboard and pointer; the stand-in SDK names the analog
// keyboard, which the keyboard tile shows.
TEST_F(CaptureTest, TheDashboardShowsBothDevicesConnected) {
  ProgramDriver& p = program();
  p.start();
  const json tiles = p.wait_for(
      "const tiles = [...document.querySelectorAll('.device-tile')].map((t) => t.innerText);"
      "return tiles.length === 2 && tiles.every((t) => t.includes('Connected')) ? tiles : null;");
  ASSERT_TRUE(tiles.is_array()) << p.text_of(".device-section");
  EXPECT_EQ(tiles[0].get<std::string>().substr(0, std::string(kAnalogKeyboard).size()),
            kAnalogKeyboard);
  EXPECT_NE(tiles[1].get<std::string>().find("Mouse Input"), std::string::npos);
  EXPECT_FALSE(p.named("Start Capture").empty());
  EXPECT_TRUE(
      p.truthy(p.wait_for("return document.querySelector('.capture-button')?.disabled === false;")))
      << "the capture button stays disabled with both devices connected";
  screenshot("dashboard");
}

}  // namespace
}  // namespace e2e
