#include "input_driver.hpp"

#include <atomic>
#include <mutex>

#include "input_waiters.hpp"
#include "layer.hpp"
#include "messages_internal.hpp"
#include "raw_input_internal.hpp"

namespace win32::detail {
namespace {

class NoneDriver final : public InputDriver {
 public:
  std::string_view name() const override { return "none"; }
  void start() override {}
};

// Sim devices and input come from win32::testing, which calls the report functions itself.
class SimDriver final : public InputDriver {
 public:
  std::string_view name() const override { return "sim"; }
  void start() override {}
};

// Device handles are never reused in a process, so a stale handle never names a newer device.
constexpr UINT_PTR kFirstDeviceHandle = 0x10001;

struct DriverSlot {
  std::mutex mutex;
  std::unique_ptr<InputDriver> driver;
};

DriverSlot& slot() {
  // A real driver's thread reports into the layer's state until the driver is destroyed, at the
  // latest when the process exits. Statics are destroyed in the reverse order of their
  // construction, so that state is built before the slot and outlives the driver.
  static const bool layer_state_built = [] {
    Lock lock(layer_mutex());
    this_thread(lock);
    is_window(lock, nullptr);
    device_by_path(lock, u"");
    review_input_waiter(lock);
    return true;
  }();
  (void)layer_state_built;
  static DriverSlot instance;
  return instance;
}

// Slot mutex held.
void start_driver(std::unique_ptr<InputDriver> driver, DriverSlot& current) {
  current.driver = std::move(driver);
  current.driver->start();
  Lock lock(layer_mutex());
  offer_input_driver(lock, *current.driver);
}

}  // namespace

std::unique_ptr<InputDriver> make_none_driver() {
  return std::make_unique<NoneDriver>();
}
std::unique_ptr<InputDriver> make_sim_driver() {
  return std::make_unique<SimDriver>();
}

HANDLE new_device_handle() {
  static std::atomic<UINT_PTR> next{kFirstDeviceHandle};
  return reinterpret_cast<HANDLE>(next.fetch_add(1));
}

InputDriver& active_driver() {
  DriverSlot& current = slot();
  std::lock_guard lock(current.mutex);
  if (!current.driver) start_driver(make_system_driver(), current);
  return *current.driver;
}

void install_driver(std::unique_ptr<InputDriver> driver) {
  DriverSlot& current = slot();
  std::lock_guard lock(current.mutex);
  if (current.driver) {
    Lock layer(layer_mutex());
    withdraw_input_driver(layer);
  }
  current.driver.reset();
  start_driver(std::move(driver), current);
}

}  // namespace win32::detail
