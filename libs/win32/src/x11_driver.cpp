#include "x11_driver.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>
#include <linux/input-event-codes.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "device_paths.hpp"
#include "input_records.hpp"
#include "unique_fd.hpp"
#include "utf16.hpp"

namespace win32::detail {
namespace {

constexpr int kXiMajor = 2;
constexpr int kXiMinor = 2;
constexpr int kKeycodeOffset = 8;  // X key codes are the kernel's plus 8
constexpr const char* kThreadName = "tovrin-x11";
constexpr const char* kProductIdProperty = "Device Product ID";
constexpr std::string_view kInstancePrefix = "x11&id";

// X button numbers as kernel buttons; 4 to 7 are the wheels.
constexpr std::array<std::pair<int, unsigned>, 5> kButtons{
    {{1, BTN_LEFT}, {2, BTN_MIDDLE}, {3, BTN_RIGHT}, {8, BTN_SIDE}, {9, BTN_EXTRA}}};
struct WheelButton {
  int button;
  int notches;
  bool horizontal;
};
constexpr std::array<WheelButton, 4> kWheelButtons{
    {{4, 1, false}, {5, -1, false}, {6, -1, true}, {7, 1, true}}};

// Xlib's error handlers are one each for the process. Errors on the drivers' own connections
// are expected and dropped: a device that went between listing and reading its property, or the
// connection itself breaking (the default handler would end the process; returning hands over
// to the connection's exit handler, see X11Driver). Others go to the handlers there were before.
struct ErrorRouting {
  std::mutex mutex;
  std::set<Display*> ours;
  XErrorHandler previous = nullptr;
  XIOErrorHandler previous_io = nullptr;
  std::atomic<std::size_t> io_errors{0};  // on our connections
};

ErrorRouting& error_routing() {
  static ErrorRouting instance;
  return instance;
}

bool is_ours(Display* display) {
  std::lock_guard lock(error_routing().mutex);
  return error_routing().ours.contains(display);
}

int route_error(Display* display, XErrorEvent* error) {
  if (is_ours(display)) return 0;
  XErrorHandler previous = error_routing().previous;
  return previous != nullptr ? previous(display, error) : 0;
}

int route_io_error(Display* display) {
  if (is_ours(display)) {
    ++error_routing().io_errors;
    return 0;
  }
  XIOErrorHandler previous = error_routing().previous_io;
  return previous != nullptr ? previous(display) : 0;
}

void adopt_connection(Display* display) {
  static std::once_flag installed;
  std::call_once(installed, [] {
    error_routing().previous = XSetErrorHandler(route_error);
    error_routing().previous_io = XSetIOErrorHandler(route_io_error);
  });
  std::lock_guard lock(error_routing().mutex);
  error_routing().ours.insert(display);
}

void release_connection(Display* display) {
  std::lock_guard lock(error_routing().mutex);
  error_routing().ours.erase(display);
}

struct DisplayCloser {
  void operator()(Display* display) const {
    XCloseDisplay(display);
    release_connection(display);
  }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

// Whether a poll result says the server hung up or the connection failed. A server that ends
// closes its end, so the hang-up is seen before anything is read from it.
bool hung_up(short revents) {
  return (revents & (POLLHUP | POLLRDHUP | POLLERR | POLLNVAL)) != 0;
}

bool connection_hung_up(int connection) {
  pollfd check{connection, POLLRDHUP, 0};
  return poll(&check, 1, 0) > 0 && hung_up(check.revents);
}

struct Slave {
  DWORD type = RIM_TYPEKEYBOARD;
  std::string name;
  HANDLE handle = nullptr;
};

class X11Driver final : public InputDriver {
 public:
  X11Driver(DisplayPtr display, int opcode, UniqueFd stop)
      : display_(std::move(display)),
        connection_(ConnectionNumber(display_.get())),
        opcode_(opcode),
        stop_(std::move(stop)) {
    // After the I/O error handler, Xlib exits the process unless the exit handler returns. The
    // reader avoids that path (see run()); this is the last resort for a server that goes away
    // in the middle of a request.
    XSetIOErrorExitHandler(display_.get(), &X11Driver::connection_broke, this);
  }

  ~X11Driver() override {
    if (reader_.joinable()) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
      reader_.join();
    }
    if (lost_) {
      // Closing a lost connection would talk to the server, and Xlib would meet the broken
      // socket after all (or, after its I/O error, wait forever for the lock it left held). It
      // is left as it is, once per process at most: the driver is chosen once.
      Display* dead = display_.release();
      release_connection(dead);
    }
  }

  X11Driver(const X11Driver&) = delete;
  X11Driver& operator=(const X11Driver&) = delete;

  std::string_view name() const override { return "x11"; }

  void start() override {
    select_events();
    rescan();
    reader_ = std::thread([this] {
      pthread_setname_np(pthread_self(), kThreadName);
      run();
    });
  }

 private:
  static void connection_broke(Display*, void* driver) {
    static_cast<X11Driver*>(driver)->lost_ = true;
  }

  void select_events() {
    std::array<unsigned char, XIMaskLen(XI_LASTEVENT)> mask{};
    XISetMask(mask.data(), XI_RawKeyPress);
    XISetMask(mask.data(), XI_RawKeyRelease);
    XISetMask(mask.data(), XI_RawButtonPress);
    XISetMask(mask.data(), XI_RawButtonRelease);
    XISetMask(mask.data(), XI_HierarchyChanged);
    // All devices, so that each event comes from the slave that made it (its master repeats
    // it, and is no device of ours).
    XIEventMask selection{XIAllDevices, static_cast<int>(mask.size()), mask.data()};
    XISelectEvents(display_.get(), DefaultRootWindow(display_.get()), &selection, 1);
    XFlush(display_.get());
  }

  // Xlib is never asked to read from a connection whose server hung up: its I/O error path
  // returns into code that unlocks the display's lock a second time. So the socket is polled
  // first, and Xlib reads only while it is sound; what a server sent before it went is dropped
  // with its devices.
  void run() {
    while (!lost_) {
      // Events Xlib already holds come first; counting them reads nothing.
      while (!lost_ && XEventsQueued(display_.get(), QueuedAlready) > 0) {
        XEvent event;
        XNextEvent(display_.get(), &event);
        handle(event);
      }
      if (lost_) break;
      std::array<pollfd, 2> waits{{{connection_, POLLIN | POLLRDHUP, 0}, {stop_.get(), POLLIN, 0}}};
      if (poll(waits.data(), waits.size(), -1) < 0) continue;
      if (waits[1].revents != 0) return;
      if (hung_up(waits[0].revents)) {
        lost_ = true;
        break;
      }
      if (waits[0].revents != 0) XEventsQueued(display_.get(), QueuedAfterReading);
    }
    for (const auto& [id, slave] : slaves_) report_removal(slave.handle);
    slaves_.clear();
  }

  void handle(XEvent& event) {
    XGenericEventCookie& cookie = event.xcookie;
    if (cookie.type != GenericEvent || cookie.extension != opcode_) return;
    if (!XGetEventData(display_.get(), &cookie)) return;
    if (cookie.evtype == XI_HierarchyChanged) {
      // Listing the devices is a round trip; a server that just went would break it.
      if (connection_hung_up(connection_)) {
        lost_ = true;
      } else {
        rescan();
      }
    } else {
      handle_raw(cookie.evtype, *static_cast<const XIRawEvent*>(cookie.data));
    }
    XFreeEventData(display_.get(), &cookie);
  }

  void handle_raw(int type, const XIRawEvent& raw) {
    auto slave = slaves_.find(raw.deviceid);
    if (slave == slaves_.end()) return;
    const HANDLE device = slave->second.handle;
    const bool pressed = type == XI_RawKeyPress || type == XI_RawButtonPress;
    if (type == XI_RawKeyPress || type == XI_RawKeyRelease) {
      if (raw.detail < kKeycodeOffset) return;
      const auto code = static_cast<unsigned>(raw.detail - kKeycodeOffset);
      if (auto record = keyboard_record(code, pressed ? 1 : 0)) {
        report_input(keyboard_report(device, *record, std::nullopt));
      }
      return;
    }
    for (const auto& [button, kernel_button] : kButtons) {
      if (button != raw.detail) continue;
      RAWMOUSE record{};
      record.usFlags = MOUSE_MOVE_RELATIVE;
      record.usButtonFlags = *button_flag(kernel_button, pressed);
      report_input(mouse_report(device, record, std::nullopt));
      return;
    }
    for (const WheelButton& wheel : kWheelButtons) {
      if (wheel.button == raw.detail && pressed) {
        report_input(
            mouse_report(device, wheel_record(wheel.notches, wheel.horizontal), std::nullopt));
      }
    }
  }

  // The server's view of the slaves, against the list: removals first, then arrivals in id
  // order. A device id given to another device in between counts as a removal and an arrival.
  void rescan() {
    std::map<int, Slave> now;
    int count = 0;
    XIDeviceInfo* devices = XIQueryDevice(display_.get(), XIAllDevices, &count);
    for (int i = 0; i < count && devices != nullptr; ++i) {
      const XIDeviceInfo& info = devices[i];
      if (!info.enabled || (info.use != XISlaveKeyboard && info.use != XISlavePointer)) continue;
      now[info.deviceid] = {info.use == XISlaveKeyboard ? RIM_TYPEKEYBOARD : RIM_TYPEMOUSE,
                            info.name != nullptr ? info.name : "", nullptr};
    }
    if (devices != nullptr) XIFreeDeviceInfo(devices);
    for (auto known = slaves_.begin(); known != slaves_.end();) {
      auto current = now.find(known->first);
      if (current != now.end() && current->second.type == known->second.type &&
          current->second.name == known->second.name) {
        ++known;
        continue;
      }
      report_removal(known->second.handle);
      known = slaves_.erase(known);
    }
    for (auto& [id, slave] : now) {
      if (slaves_.contains(id)) continue;
      slave.handle = new_device_handle();
      const std::string instance = std::string(kInstancePrefix) + std::to_string(id);
      report_arrival({slave.handle, slave.type, device_path(slave.type, usb_ids(id), instance),
                      to_utf16(slave.name)});
      slaves_.emplace(id, std::move(slave));
    }
  }

  // The vendor and product the server's input driver found, when it publishes them.
  std::optional<UsbIds> usb_ids(int device) {
    const Atom property = XInternAtom(display_.get(), kProductIdProperty, True);
    if (property == None) return std::nullopt;
    Atom type = None;
    int format = 0;
    unsigned long items = 0;
    unsigned long remaining = 0;
    unsigned char* data = nullptr;
    constexpr long kValues = 2;  // vendor, product
    if (XIGetProperty(display_.get(), device, property, 0, kValues, False, XA_INTEGER, &type,
                      &format, &items, &remaining, &data) != Success) {
      return std::nullopt;
    }
    std::optional<UsbIds> ids;
    // Unlike window properties, XI properties of format 32 come as 32-bit values.
    if (type == XA_INTEGER && format == 32 && items == kValues && data != nullptr) {
      const auto* values = reinterpret_cast<const std::uint32_t*>(data);
      if (values[0] != 0 && values[0] <= 0xFFFF && values[1] <= 0xFFFF) {
        ids = UsbIds{static_cast<USHORT>(values[0]), static_cast<USHORT>(values[1])};
      }
    }
    if (data != nullptr) XFree(data);
    return ids;
  }

  DisplayPtr display_;
  int connection_;  // the display's socket
  int opcode_;
  UniqueFd stop_;  // an eventfd: written once to end the reader
  // The connection is gone: seen by the reader, or set by Xlib's exit handler on the thread
  // that met the broken connection. Xlib is not called on it again.
  std::atomic<bool> lost_{false};
  // The reader's own after start().
  std::map<int, Slave> slaves_;  // by XI device id
  std::thread reader_;           // last: joined before anything above goes
};

}  // namespace

std::size_t io_errors_on_driver_connections() {
  return error_routing().io_errors.load();
}

std::expected<std::unique_ptr<InputDriver>, std::string> connect_x11_driver(
    const std::string& display) {
  XInitThreads();
  DisplayPtr connection(XOpenDisplay(display.empty() ? nullptr : display.c_str()));
  if (!connection) return std::unexpected("No X display is reachable.");
  adopt_connection(connection.get());
  int opcode = 0;
  int first_event = 0;
  int first_error = 0;
  if (!XQueryExtension(connection.get(), "XInputExtension", &opcode, &first_event, &first_error)) {
    return std::unexpected("The X server has no input extension.");
  }
  int major = kXiMajor;
  int minor = kXiMinor;
  if (XIQueryVersion(connection.get(), &major, &minor) != Success) {
    return std::unexpected("The X server lacks XInput 2.2.");
  }
  UniqueFd stop(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  return std::make_unique<X11Driver>(std::move(connection), opcode, std::move(stop));
}

}  // namespace win32::detail
