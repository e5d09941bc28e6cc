#include "input_driver.hpp"

#include <mutex>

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

struct DriverSlot {
  std::mutex mutex;
  std::unique_ptr<InputDriver> driver;
};

DriverSlot& slot() {
  static DriverSlot instance;
  return instance;
}

}  // namespace

std::unique_ptr<InputDriver> make_none_driver() {
  return std::make_unique<NoneDriver>();
}
std::unique_ptr<InputDriver> make_sim_driver() {
  return std::make_unique<SimDriver>();
}

InputDriver& active_driver() {
  DriverSlot& current = slot();
  std::lock_guard lock(current.mutex);
  if (!current.driver) {
    // Only test control chooses "sim"; real devices arrive with later drivers.
    current.driver = make_none_driver();
    current.driver->start();
  }
  return *current.driver;
}

void install_driver(std::unique_ptr<InputDriver> driver) {
  DriverSlot& current = slot();
  std::lock_guard lock(current.mutex);
  current.driver = std::move(driver);
  current.driver->start();
}

}  // namespace win32::detail
