// The analog poller's sentences and its one step under the state lock that feeds a reading to
// the recording. The thread body itself is `analog_poller_main` (threads.hpp).
#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

#include "capture/analog_sdk.hpp"
#include "capture/engine.hpp"

namespace capture {

// The sentence for the user after a load that gave no usable keyboard.
std::string analog_setup_hint(const AnalogSdkStatus& status);
// True when the name, with ASCII letters in lower case, contains "monsgeek" or "akko".
bool is_monsgeek_or_akko(std::string_view name);

// Hands one buffer read, taken at engine time t, to the analog recorder and the analysis; a
// failed read is counted instead. The limit is applied at t first, so a reading at or beyond
// the recording's 45 minutes reaches neither. Called with the state lock held.
void record_analog_read(CaptureState& state, std::uint64_t t,
                        const std::expected<void, AnalogReadError>& read,
                        const AnalogReadings& readings);

}  // namespace capture
