// The kernel's input nodes as libudev lists them and its monitor announces them.
#include <fcntl.h>
#include <libudev.h>

#include <cerrno>
#include <string_view>

#include "node_source.hpp"

namespace win32::detail {
namespace {

constexpr const char* kSubsystem = "input";
constexpr const char* kEventNodes = "event*";
constexpr std::string_view kEventNodePrefix = "event";

struct UdevDeleter {
  void operator()(udev* handle) const { udev_unref(handle); }
  void operator()(udev_monitor* handle) const { udev_monitor_unref(handle); }
  void operator()(udev_enumerate* handle) const { udev_enumerate_unref(handle); }
  void operator()(udev_device* handle) const { udev_device_unref(handle); }
};
template <class T>
using UdevPtr = std::unique_ptr<T, UdevDeleter>;

std::optional<std::string> text(const char* value) {
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

// The device's own properties, and the names the devices above it give.
NodeDescription describe(udev_device* device) {
  NodeDescription node;
  node.syspath = udev_device_get_syspath(device);
  for (udev_list_entry* entry = udev_device_get_properties_list_entry(device); entry != nullptr;
       entry = udev_list_entry_get_next(entry)) {
    const char* value = udev_list_entry_get_value(entry);
    node.properties.emplace(udev_list_entry_get_name(entry), value ? value : "");
  }
  // The parents belong to `device` and go with it.
  if (udev_device* usb =
          udev_device_get_parent_with_subsystem_devtype(device, "usb", "usb_device")) {
    node.usb_product = text(udev_device_get_sysattr_value(usb, "product"));
  }
  if (udev_device* hid = udev_device_get_parent_with_subsystem_devtype(device, "hid", nullptr)) {
    node.hid_name = text(udev_device_get_property_value(hid, "HID_NAME"));
  }
  if (udev_device* input =
          udev_device_get_parent_with_subsystem_devtype(device, "input", nullptr)) {
    node.input_name = text(udev_device_get_sysattr_value(input, "name"));
  }
  return node;
}

bool is_event_node(udev_device* device) {
  const char* name = udev_device_get_sysname(device);
  return name != nullptr && std::string_view(name).starts_with(kEventNodePrefix);
}

class UdevNodeSource final : public NodeSource {
 public:
  UdevNodeSource() : udev_(udev_new()) {
    if (!udev_) return;
    // Watching starts before listing (see present()). Without a monitor there is no hot-plug,
    // but the present nodes still work.
    monitor_.reset(udev_monitor_new_from_netlink(udev_.get(), "udev"));
    if (monitor_ &&
        (udev_monitor_filter_add_match_subsystem_devtype(monitor_.get(), kSubsystem, nullptr) < 0 ||
         udev_monitor_enable_receiving(monitor_.get()) < 0)) {
      monitor_.reset();
    }
  }

  std::vector<NodeDescription> present() override {
    std::vector<NodeDescription> nodes;
    if (!udev_) return nodes;
    UdevPtr<udev_enumerate> listing(udev_enumerate_new(udev_.get()));
    if (!listing || udev_enumerate_add_match_subsystem(listing.get(), kSubsystem) < 0 ||
        udev_enumerate_add_match_sysname(listing.get(), kEventNodes) < 0 ||
        udev_enumerate_scan_devices(listing.get()) < 0) {
      return nodes;
    }
    for (udev_list_entry* entry = udev_enumerate_get_list_entry(listing.get()); entry != nullptr;
         entry = udev_list_entry_get_next(entry)) {
      UdevPtr<udev_device> device(
          udev_device_new_from_syspath(udev_.get(), udev_list_entry_get_name(entry)));
      if (!device) continue;  // gone since the scan
      NodeDescription node = describe(device.get());
      if (is_keyboard_or_mouse(node)) nodes.push_back(std::move(node));
    }
    return nodes;
  }

  int changes_fd() const override { return monitor_ ? udev_monitor_get_fd(monitor_.get()) : -1; }

  std::optional<NodeChange> next_change() override {
    if (!monitor_) return std::nullopt;
    while (true) {
      // The monitor's socket does not block: null when nothing waits, or when it failed.
      errno = 0;
      UdevPtr<udev_device> device{udev_monitor_receive_device(monitor_.get())};
      if (!device) {
        // The kernel drops messages that do not fit the socket's buffer and says so once; the
        // messages after the gap still come.
        if (errno == ENOBUFS) return NodeChange{NodeChange::Kind::missed, {}};
        return std::nullopt;
      }
      if (!is_event_node(device.get())) continue;
      const std::string_view action =
          udev_device_get_action(device.get()) ? udev_device_get_action(device.get()) : "";
      if (action == "remove") {
        NodeChange change{NodeChange::Kind::removed, {}};
        change.node.syspath = udev_device_get_syspath(device.get());
        return change;
      }
      if (action != "add") continue;
      NodeDescription node = describe(device.get());
      if (is_keyboard_or_mouse(node)) return NodeChange{NodeChange::Kind::added, std::move(node)};
    }
  }

  std::expected<UniqueFd, int> open(const NodeDescription& node) override {
    const std::string devnode = devnode_of(node);
    if (devnode.empty()) return std::unexpected(ENOENT);
    UniqueFd fd(::open(devnode.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd) return std::unexpected(errno);
    return fd;
  }

 private:
  UdevPtr<udev> udev_;
  UdevPtr<udev_monitor> monitor_;
};

}  // namespace

std::unique_ptr<NodeSource> make_udev_node_source() {
  return std::make_unique<UdevNodeSource>();
}

}  // namespace win32::detail
