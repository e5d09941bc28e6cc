// The raw-input receiver's own record and the functions of its thread. Everything here runs on
// the receiver thread only, so the maps take no lock; changes of the shared state happen under
// the state lock.
#pragma once

#include <cstdint>
#include <expected>
#include <future>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "capture/engine.hpp"
#include "platform.hpp"

namespace capture {

struct KeyboardInfo {
  std::optional<std::string> product_name;
  std::optional<std::string> usb_id;
};

struct ReceiverContext {
  SharedState state;
  // Ordered, so removals are reported in handle order.
  std::map<HANDLE, std::uint32_t> device_ids;
  std::map<HANDLE, KeyboardInfo> known_keyboards;
  std::int64_t clock_frequency = 0;
  std::int64_t clock_start = 0;
  std::uint32_t next_device_id = 1;

  std::uint64_t now_us() const { return elapsed_us(clock_frequency, clock_start); }
};

// The one-shot start-up report: the window (ready) or the failure text.
using ReceiverReport = std::promise<std::expected<HWND, std::string>>;

void raw_input_thread_main(ReceiverContext& context, ReceiverReport& report);
LRESULT CALLBACK raw_input_wnd_proc(HWND window, UINT message, WPARAM wparam, LPARAM lparam);

// "step: <system message> (os error N)" for the calling thread's last error.
std::string last_os_error_context(std::string_view step);

std::expected<void, std::string> enumerate_input_devices(ReceiverContext& context,
                                                         bool emit_connection_events);

// A device gone at t: its "disconnected" event and, for the analysis, a release of every control
// it still held (it will never send them; no event is stored for them). State lock held.
void record_device_removal(CaptureState& state, std::uint64_t t, std::uint32_t device);

}  // namespace capture
