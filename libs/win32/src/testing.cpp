// Test control: what win32::testing offers, on top of the layer's internal state.
#include "win32/testing.hpp"

#include <algorithm>
#include <stdexcept>
#include <vector>

#include "failure_injection.hpp"
#include "input_driver.hpp"
#include "input_records.hpp"
#include "input_waiters.hpp"
#include "kernel_objects.hpp"
#include "layer.hpp"
#include "local_memory.hpp"
#include "messages_internal.hpp"
#include "raw_input_internal.hpp"
#include "virtual_clock.hpp"
#include "x11_driver.hpp"

namespace win32::testing {
namespace {

using detail::Lock;

void require_sim(const char* what) {
  if (detail::active_driver().name() != "sim") {
    throw std::logic_error(std::string("win32::testing::") + what +
                           " needs the sim driver (use_sim_driver or SimScope)");
  }
}

void require_manual_clock(const char* what) {
  if (!detail::clock_state().manual.load()) {
    throw std::logic_error(std::string("win32::testing::") + what +
                           " needs the manual clock (use_manual_clock)");
  }
}

}  // namespace

void reset() {
  // The old driver stops first, so that nothing it still reports outlives the clean-up below.
  detail::install_driver(detail::make_none_driver());
  {
    Lock lock(detail::layer_mutex());
    for (detail::ThreadRecord* thread : detail::all_threads(lock)) {
      detail::drop_queued_input(lock, *thread);
      thread->queue.clear();
      thread->quit_posted = false;
      thread->quit_code = 0;
      thread->message_time = 0;
    }
    detail::clear_windows(lock);
    detail::clear_raw_input(lock);
    detail::close_all_objects(lock);
    detail::clear_due(lock);
    auto& clock = detail::clock_state();
    clock.manual.store(false);
    clock.virtual_ns.store(0);
    clock.frequency.store(detail::kRealCounterFrequency);
  }
  detail::clear_failures();
}

void use_sim_driver() {
  detail::install_driver(detail::make_sim_driver());
}

void use_x11_driver(const std::string& display) {
  auto driver = detail::connect_x11_driver(display);
  if (!driver) throw std::runtime_error(driver.error());
  detail::install_driver(std::move(*driver));
}

SimScope::SimScope() {
  reset();
  use_sim_driver();
}

SimScope::~SimScope() {
  reset();
}

void plug(const SimDevice& device) {
  require_sim("plug");
  if (!detail::report_arrival({device.handle, device.type, device.path, device.product})) {
    throw std::logic_error("win32::testing::plug: the device handle is already present");
  }
}

void unplug(HANDLE device) {
  require_sim("unplug");
  if (!detail::report_removal(device)) {
    throw std::logic_error("win32::testing::unplug: no device with that handle is present");
  }
}

void key(HANDLE device, USHORT make_code, USHORT flags, DWORD age_ms) {
  require_sim("key");
  const RAWKEYBOARD keyboard{
      make_code, flags, 0, 0, (flags & RI_KEY_BREAK) != 0 ? WM_KEYUP : WM_KEYDOWN, 0};
  detail::report_input(detail::keyboard_report(device, keyboard, std::nullopt, age_ms));
}

void mouse(HANDLE device, USHORT button_flags, DWORD age_ms) {
  require_sim("mouse");
  RAWMOUSE record{};
  record.usButtonFlags = button_flags;
  detail::report_input(detail::mouse_report(device, record, std::nullopt, age_ms));
}

void record(HANDLE device, DWORD type, Usage usage, std::span<const BYTE> payload, DWORD age_ms) {
  require_sim("record");
  if (payload.size() > detail::kMaxInputPayload) {
    throw std::logic_error("win32::testing::record: the payload is longer than " +
                           std::to_string(detail::kMaxInputPayload) + " bytes");
  }
  detail::InputReport report{device,      type,        usage.page,
                             usage.usage, {},          static_cast<UINT>(payload.size()),
                             age_ms,      std::nullopt};
  std::copy(payload.begin(), payload.end(), report.payload.begin());
  detail::report_input(report);
}

void fail_next(std::string_view function, std::uint32_t count, DWORD error) {
  Lock lock(detail::layer_mutex());
  detail::arm_failure(function, count, error);
  if (function != "GetMessageW") return;
  for (detail::ThreadRecord* thread : detail::all_threads(lock)) {
    if (thread->blocked_in == detail::kGetMessageWait) detail::release(*thread);
  }
}

void clear_failures() {
  detail::clear_failures();
}

void replace_registration(const RAWINPUTDEVICE& entry) {
  Lock lock(detail::layer_mutex());
  detail::replace_registration(lock, entry);
}

void use_manual_clock(std::int64_t frequency) {
  auto& clock = detail::clock_state();
  clock.frequency.store(frequency);
  clock.virtual_ns.store(0);
  clock.manual.store(true);
  Lock lock(detail::layer_mutex());
  detail::review_input_waiter(lock);
}

void set_counter_frequency(std::int64_t frequency) {
  require_manual_clock("set_counter_frequency");
  detail::clock_state().frequency.store(frequency);
}

std::chrono::nanoseconds now() {
  require_manual_clock("now");
  return std::chrono::nanoseconds(detail::clock_state().virtual_ns.load());
}

void advance_to(std::chrono::nanoseconds t) {
  require_manual_clock("advance_to");
  Lock lock(detail::layer_mutex());
  if (t.count() < detail::clock_state().virtual_ns.load()) {
    throw std::logic_error("win32::testing::advance_to: the time lies before now()");
  }
  detail::advance_virtual_time(lock, &detail::this_thread(lock), t.count());
}

void advance_by(std::chrono::nanoseconds d) {
  advance_to(now() + d);
}

void settle() {
  Lock lock(detail::layer_mutex());
  detail::wait_until_quiet(lock, &detail::this_thread(lock), 0);
}

void await_threads(std::size_t count) {
  Lock lock(detail::layer_mutex());
  detail::wait_until_quiet(lock, &detail::this_thread(lock), count);
}

std::size_t layer_thread_count() {
  Lock lock(detail::layer_mutex());
  auto threads = detail::all_threads(lock);
  return static_cast<std::size_t>(std::count_if(
      threads.begin(), threads.end(), [](const detail::ThreadRecord* t) { return t->counted; }));
}

LocalMemory local_memory() {
  return detail::local_memory_counts();
}

}  // namespace win32::testing
