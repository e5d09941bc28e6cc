#include "capture/device_names.hpp"

#include <gtest/gtest.h>

namespace capture {
namespace {

TEST(Utf16ToText, PairsSurrogatesAndReplacesLoneOnes) {
  struct Case {
    std::u16string in;
    std::string out;
  };
  const Case cases[] = {
      {u"Wooting 60HE", "Wooting 60HE"},
      {u"Gr\u00FC\u00DF", "Gr\xC3\xBC\xC3\x9F"},
      {u"\U0001F3AE pad", "\xF0\x9F\x8E\xAE pad"},
      {std::u16string{u'a', char16_t(0xD83C), u'b'},
       "a\xEF\xBF\xBD"
       "b"},                                                      // lone high
      {std::u16string{char16_t(0xDF2E), u'x'}, "\xEF\xBF\xBDx"},  // lone low
      {std::u16string{char16_t(0xD83C)}, "\xEF\xBF\xBD"},         // high at the end
      {std::u16string{char16_t(0xDF2E), char16_t(0xD83C)}, "\xEF\xBF\xBD\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) EXPECT_EQ(utf16_to_text(c.in), c.out);
}

TEST(CleanProductName, DropsControlsThenCutsAtTheLimit) {
  EXPECT_EQ(clean_product_name("Key\tboard\x7F"), "Keyboard");
  EXPECT_EQ(clean_product_name("A\xC2\x85"
                               "B\xC2\x9F"
                               "C\xC2\xA0"),
            "ABC\xC2\xA0");
  const std::string long_name(100, 'x');
  EXPECT_EQ(clean_product_name(long_name), std::string(80, 'x'));
  // Characters, not bytes, are counted; removed controls do not count.
  std::string umlauts;
  for (int i = 0; i < 85; ++i) umlauts += "\x01\xC3\xBC";
  std::string expected;
  for (int i = 0; i < 80; ++i) expected += "\xC3\xBC";
  EXPECT_EQ(clean_product_name(umlauts), expected);
}

TEST(TrimWhiteSpace, UnicodeWhiteSpaceAtBothEnds) {
  EXPECT_EQ(trim_white_space("  Huntsman V2 Analog \xE3\x80\x80"), "Huntsman V2 Analog");
  EXPECT_EQ(trim_white_space("\xC2\xA0"
                             "a b\xE2\x80\x8A"),
            "a b");
  EXPECT_EQ(trim_white_space("   "), "");
  EXPECT_EQ(trim_white_space(""), "");
}

TEST(UsbIds, ReadFromTheFirstMarkerOfTheUpperCasedPath) {
  struct Case {
    const char* path;
    std::optional<std::string> id;
  };
  const Case cases[] = {
      {R"(\\?\HID#VID_31E3&PID_1322&MI_00#7&1a2b#0)", "31e3:1322"},
      {R"(\\?\hid#vid_1532&pid_0266&mi_01#8&2c3d#1)", "1532:0266"},
      {R"(\\?\HID#VID_31E3&PID_13G2#0)", std::nullopt},  // not a hexadecimal digit
      {R"(\\?\HID#VID_31E3#0)", std::nullopt},           // no product field
      {R"(\\?\ACPI#PNP0303#4&1d)", std::nullopt},        // not a USB device
      {R"(\\?\HID#VID_31E)", std::nullopt},              // cut short
      {R"(\\?\HID#VID_ABCD&PID_00ff&VID_1111)", "abcd:00ff"},
      {R"(\\?\HID#VID_ZZZZ&VID_1234&PID_5678)", std::nullopt},  // only the first marker counts
  };
  for (const Case& c : cases) EXPECT_EQ(usb_id_from_path(c.path), c.id) << c.path;
  EXPECT_EQ(usb_id_part("VID_12AB", "VID_"), "12ab");
}

}  // namespace
}  // namespace capture
