// Sequences of evdev events as the raw-input records they give.
#include "evdev_translator.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "fake_evdev_node.hpp"

namespace {

using win32::detail::EvdevTranslator;
using win32::detail::TranslatedRecord;
using win32_tests::make_event;

std::string describe(const TranslatedRecord& translated) {
  char text[96];
  if (const auto* key = std::get_if<RAWKEYBOARD>(&translated.record)) {
    std::snprintf(text, sizeof text, "key %02X flags %u", key->MakeCode, key->Flags);
  } else {
    const RAWMOUSE& mouse = std::get<RAWMOUSE>(translated.record);
    std::snprintf(text, sizeof text, "mouse %04X data %d move %d,%d", mouse.usButtonFlags,
                  static_cast<SHORT>(mouse.usButtonData), mouse.lLastX, mouse.lLastY);
  }
  return text;
}

std::vector<std::string> translate(const std::vector<input_event>& events) {
  EvdevTranslator translator;
  std::vector<TranslatedRecord> records;
  for (const input_event& event : events) translator.feed(event, records);
  std::vector<std::string> described;
  for (const auto& record : records) described.push_back(describe(record));
  return described;
}

input_event key(unsigned short code, int value) {
  return make_event(EV_KEY, code, value);
}
input_event rel(unsigned short code, int value) {
  return make_event(EV_REL, code, value);
}
const input_event kSync = make_event(EV_SYN, SYN_REPORT, 0);
const input_event kDropped = make_event(EV_SYN, SYN_DROPPED, 0);

struct Sequence {
  const char* name;
  std::vector<input_event> events;
  std::vector<std::string> records;
};

class Translation : public ::testing::TestWithParam<Sequence> {};

TEST_P(Translation, GivesTheRecordsWindowsWouldSend) {
  EXPECT_EQ(translate(GetParam().events), GetParam().records);
}

INSTANTIATE_TEST_SUITE_P(
    Sequences, Translation,
    ::testing::Values(
        Sequence{"HeldKeyRepeatsItsMake",
                 {make_event(EV_MSC, MSC_SCAN, 0x7001a), key(KEY_W, 1), kSync, key(KEY_W, 2), kSync,
                  key(KEY_W, 2), kSync, key(KEY_W, 0), kSync},
                 {"key 11 flags 0", "key 11 flags 0", "key 11 flags 0", "key 11 flags 1"}},
        Sequence{"ExtendedKeysCarryE0",
                 {key(KEY_RIGHTCTRL, 1), key(KEY_UP, 1), kSync, key(KEY_UP, 0), kSync},
                 {"key 1D flags 2", "key 48 flags 2", "key 48 flags 3"}},
        Sequence{"LeftButtonPressAndRelease",
                 {key(BTN_LEFT, 1), kSync, key(BTN_LEFT, 0), kSync},
                 {"mouse 0001 data 0 move 0,0", "mouse 0002 data 0 move 0,0"}},
        Sequence{"AFrameIsOneRecord",
                 {rel(REL_X, 5), rel(REL_Y, -3), key(BTN_RIGHT, 1), rel(REL_X, 2), kSync},
                 {"mouse 0004 data 0 move 7,-3"}},
        Sequence{"EachWheelHasARecord",
                 {rel(REL_WHEEL, -1), rel(REL_HWHEEL, 2), kSync},
                 {"mouse 0400 data -120 move 0,0", "mouse 0800 data 240 move 0,0"}},
        Sequence{"HighResolutionWheelIsNotCountedTwice",
                 {rel(REL_WHEEL, 1), rel(REL_WHEEL_HI_RES, 120), kSync},
                 {"mouse 0400 data 120 move 0,0"}},
        Sequence{"DroppedEventsDiscardTheUnfinishedFrame",
                 {rel(REL_X, 4), key(BTN_LEFT, 1), kDropped, kSync, key(BTN_LEFT, 0), kSync},
                 {"mouse 0002 data 0 move 0,0"}},
        Sequence{"OtherEventsGiveNothing",
                 {key(KEY_BRIGHTNESSUP, 1), key(BTN_TOUCH, 1), make_event(EV_ABS, ABS_X, 10),
                  make_event(EV_LED, LED_CAPSL, 1), kSync},
                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(Translation, RecordsCarryTheirEventsKernelTimeInMilliseconds) {
  EvdevTranslator translator;
  std::vector<TranslatedRecord> records;
  translator.feed(make_event(EV_KEY, KEY_A, 1, 1234, 567'890), records);
  translator.feed(make_event(EV_KEY, BTN_LEFT, 1, 1234, 568'000), records);
  translator.feed(make_event(EV_SYN, SYN_REPORT, 0, 1234, 569'999), records);
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].time_ms, 1'234'567u);
  EXPECT_EQ(records[1].time_ms, 1'234'569u);  // a frame's record has its SYN_REPORT's time
}

}  // namespace
