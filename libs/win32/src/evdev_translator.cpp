#include "evdev_translator.hpp"

#include "input_records.hpp"

namespace win32::detail {
namespace {

constexpr long kMillisPerSecond = 1000;
constexpr long kMicrosPerMilli = 1000;

// Key codes below this are keyboard keys; from here on the kernel numbers buttons.
constexpr unsigned kFirstButtonCode = BTN_MISC;

}  // namespace

DWORD event_time_ms(const input_event& event) {
  const auto ms = static_cast<unsigned long long>(event.input_event_sec) * kMillisPerSecond +
                  static_cast<unsigned long long>(event.input_event_usec) / kMicrosPerMilli;
  return static_cast<DWORD>(ms);
}

void EvdevTranslator::feed(const input_event& event, std::vector<TranslatedRecord>& out) {
  switch (event.type) {
    case EV_KEY:
      feed_key(event, out);
      break;
    case EV_REL:
      feed_motion(event);
      break;
    case EV_SYN:
      if (event.code == SYN_REPORT) finish_frame(event_time_ms(event), out);
      if (event.code == SYN_DROPPED) *this = EvdevTranslator{};
      break;
    default:
      break;
  }
}

void EvdevTranslator::feed_key(const input_event& event, std::vector<TranslatedRecord>& out) {
  if (event.code < kFirstButtonCode) {
    if (auto record = keyboard_record(event.code, event.value)) {
      out.push_back({*record, event_time_ms(event)});
    }
    return;
  }
  // A held button repeats nothing on Windows; only its changes count.
  constexpr int kAutoRepeat = 2;
  if (event.value == kAutoRepeat) return;
  if (auto flag = button_flag(event.code, event.value != 0)) buttons_ |= *flag;
}

void EvdevTranslator::feed_motion(const input_event& event) {
  switch (event.code) {
    case REL_X:
      dx_ += event.value;
      break;
    case REL_Y:
      dy_ += event.value;
      break;
    case REL_WHEEL:
      wheel_ += event.value;
      break;
    case REL_HWHEEL:
      hwheel_ += event.value;
      break;
    default:
      break;  // the high-resolution wheels repeat REL_WHEEL and REL_HWHEEL in finer steps
  }
}

void EvdevTranslator::finish_frame(DWORD time_ms, std::vector<TranslatedRecord>& out) {
  if (buttons_ != 0 || dx_ != 0 || dy_ != 0 || wheel_ != 0) {
    RAWMOUSE record = wheel_ != 0 ? wheel_record(wheel_, false) : RAWMOUSE{};
    record.usFlags = MOUSE_MOVE_RELATIVE;
    record.usButtonFlags |= buttons_;
    record.lLastX = dx_;
    record.lLastY = dy_;
    out.push_back({record, time_ms});
  }
  if (hwheel_ != 0) out.push_back({wheel_record(hwheel_, true), time_ms});
  buttons_ = 0;
  dx_ = dy_ = 0;
  wheel_ = hwheel_ = 0;
}

}  // namespace win32::detail
