// Timing of the receiver's input handling, for benchmarks. Without a probe (the product) the
// receiver pays one relaxed load per message.
#pragma once

#include <cstdint>

namespace capture {

struct ReceiverTiming {
  std::uint64_t lock_hold_ns;  // how long the message held the state lock
  std::uint64_t handling_ns;   // the whole WM_INPUT handling, from the timestamp on
};

using ReceiverProbe = void (*)(const ReceiverTiming&);

// Called on the receiver thread after each WM_INPUT that reached the state lock.
void set_receiver_probe(ReceiverProbe probe);

}  // namespace capture
