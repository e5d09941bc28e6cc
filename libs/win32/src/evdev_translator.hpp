// The events of one evdev node as raw-input records. Keys give a keyboard record each, at once;
// mouse buttons, the wheels and relative motion of one frame (up to its SYN_REPORT) give one
// mouse record, and a second one when the horizontal wheel turned too (a record carries one
// wheel delta). A SYN_DROPPED discards the unfinished frame: the events that resynchronise the
// node come after it. Each record's time is its event's kernel time in milliseconds.
#pragma once

#include <linux/input.h>

#include <variant>
#include <vector>

#include "win32/types.hpp"

namespace win32::detail {

struct TranslatedRecord {
  std::variant<RAWKEYBOARD, RAWMOUSE> record;
  DWORD time_ms = 0;
};

// Used on the reader thread only.
class EvdevTranslator {
 public:
  // Appends the records that `event` completes to `out`.
  void feed(const input_event& event, std::vector<TranslatedRecord>& out);

 private:
  void feed_key(const input_event& event, std::vector<TranslatedRecord>& out);
  void feed_motion(const input_event& event);
  void finish_frame(DWORD time_ms, std::vector<TranslatedRecord>& out);

  // The unfinished frame of mouse events.
  USHORT buttons_ = 0;
  LONG dx_ = 0;
  LONG dy_ = 0;
  int wheel_ = 0;
  int hwheel_ = 0;
};

// The kernel time of an event in milliseconds, wrapped as message times are.
DWORD event_time_ms(const input_event& event);

}  // namespace win32::detail
