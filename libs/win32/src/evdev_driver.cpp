#include "evdev_driver.hpp"

#include <libevdev/libevdev.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <time.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>

#include "input_records.hpp"

namespace win32::detail {
namespace {

// epoll keys of the nodes' set: the source's changes, then one per node.
constexpr std::uint64_t kChangesKey = 1;
constexpr std::uint64_t kFirstNodeKey = 2;
// epoll keys of the reader's set.
constexpr std::uint64_t kStopKey = 0;
constexpr std::uint64_t kWaitedKey = 1;
constexpr std::uint64_t kNodesKey = 2;
constexpr int kEventsPerWait = 16;
constexpr const char* kThreadName = "tovrin-evdev";

struct EvdevDeleter {
  void operator()(libevdev* device) const { libevdev_free(device); }
};

}  // namespace

struct EvdevDriver::Node {
  std::string syspath;
  UniqueFd fd;  // declared before `evdev`, which reads it, so that it outlives it
  std::unique_ptr<libevdev, EvdevDeleter> evdev;
  std::vector<NodeDevice> devices;
  std::vector<HANDLE> handles;  // one per device
  HANDLE keyboard = nullptr;
  HANDLE mouse = nullptr;
  bool monotonic_times = false;  // else the message time is the time the event was read
  bool unfinished = false;       // libevdev may hold more of its events: read it before waiting
  EvdevTranslator translator;
};

EvdevDriver::EvdevDriver(std::unique_ptr<NodeSource> source)
    : source_(std::move(source)),
      nodes_epoll_(epoll_create1(EPOLL_CLOEXEC)),
      reader_epoll_(epoll_create1(EPOLL_CLOEXEC)),
      stop_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      waited_signal_(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)),
      next_key_(kFirstNodeKey) {
  for (NodeDescription& node : source_->present()) open_node(std::move(node));
}

EvdevDriver::~EvdevDriver() {
  if (reader_.joinable()) {
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot fall short.
    [[maybe_unused]] const auto written = ::write(stop_.get(), &one, sizeof one);
    reader_.join();
  }
}

void EvdevDriver::start() {
  for (const auto& [key, node] : nodes_) {
    announce(*node);
    watch(key, node->fd.get());
  }
  if (source_->changes_fd() >= 0) watch(kChangesKey, source_->changes_fd());
  for (const auto& [key, fd] :
       {std::pair{kStopKey, stop_.get()}, std::pair{kWaitedKey, waited_signal_.get()},
        std::pair{kNodesKey, nodes_epoll_.get()}}) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = key;
    epoll_ctl(reader_epoll_.get(), EPOLL_CTL_ADD, fd, &interest);
  }
  reader_ = std::thread([this] {
    pthread_setname_np(pthread_self(), kThreadName);
    run();
  });
}

void EvdevDriver::open_node(NodeDescription description) {
  for (const auto& [key, node] : nodes_) {
    if (node->syspath == description.syspath) return;  // listed and announced both
  }
  auto fd = source_->open(description);
  if (!fd) return;  // not ours to read (permissions), or gone already
  libevdev* device = nullptr;
  if (libevdev_new_from_fd(fd->get(), &device) < 0) return;
  auto node = std::make_unique<Node>();
  node->syspath = std::move(description.syspath);
  node->fd = std::move(*fd);
  node->evdev.reset(device);
  // Message times are tick counts, which run on CLOCK_MONOTONIC; the kernel stamps events with
  // the realtime clock unless told otherwise.
  node->monotonic_times = libevdev_set_clock_id(device, CLOCK_MONOTONIC) == 0;
  node->devices = devices_of_node(description);
  for (const NodeDevice& entry : node->devices) {
    const HANDLE handle = new_device_handle();
    node->handles.push_back(handle);
    (entry.type == RIM_TYPEKEYBOARD ? node->keyboard : node->mouse) = handle;
  }
  nodes_.emplace(next_key_++, std::move(node));
}

void EvdevDriver::watch(std::uint64_t key, int fd) {
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.u64 = key;
  std::lock_guard lock(waiter_mutex_);
  epoll_ctl(nodes_epoll_.get(), EPOLL_CTL_ADD, fd, &interest);
  if (waiter_set_ >= 0) epoll_ctl(waiter_set_, EPOLL_CTL_ADD, fd, &interest);
  watched_.emplace(key, fd);
}

void EvdevDriver::unwatch(std::uint64_t key, int fd) {
  std::lock_guard lock(waiter_mutex_);
  epoll_ctl(nodes_epoll_.get(), EPOLL_CTL_DEL, fd, nullptr);
  if (waiter_set_ >= 0) epoll_ctl(waiter_set_, EPOLL_CTL_DEL, fd, nullptr);
  watched_.erase(key);
}

void EvdevDriver::announce(const Node& node) {
  for (std::size_t i = 0; i < node.devices.size(); ++i) {
    const NodeDevice& entry = node.devices[i];
    report_arrival({node.handles[i], entry.type, entry.path, entry.product});
  }
}

void EvdevDriver::run() {
  std::array<epoll_event, 3> ready{};
  while (true) {
    const int count = epoll_wait(reader_epoll_.get(), ready.data(), ready.size(), -1);
    if (count < 0) {
      if (errno == EINTR) continue;
      return;  // the set itself broke: nothing left to wait with
    }
    for (int i = 0; i < count; ++i) {
      switch (ready[i].data.u64) {
        case kStopKey:
          return;
        case kWaitedKey:
          follow_waiter();
          // A waiter that left may have left a node unfinished, which no descriptor announces.
          read_as_reader();
          break;
        default:
          read_as_reader();
          break;
      }
    }
  }
}

void EvdevDriver::read_as_reader() {
  if (waited_.load(std::memory_order_acquire)) return;
  std::lock_guard lock(service_mutex_);
  bool unfinished = true;
  // A waiter that came meanwhile reads the rest.
  while (unfinished && !waited_.load(std::memory_order_acquire)) {
    std::array<epoll_event, kEventsPerWait> ready{};
    const int count = epoll_wait(nodes_epoll_.get(), ready.data(), kEventsPerWait, 0);
    unfinished =
        read_entries(std::span(ready.data(), static_cast<std::size_t>(std::max(count, 0))));
  }
}

void EvdevDriver::follow_waiter() {
  std::uint64_t changes = 0;
  [[maybe_unused]] const auto got = ::read(waited_signal_.get(), &changes, sizeof changes);
  epoll_event interest{};
  interest.events = waited_.load(std::memory_order_acquire) ? 0u : std::uint32_t{EPOLLIN};
  interest.data.u64 = kNodesKey;
  epoll_ctl(reader_epoll_.get(), EPOLL_CTL_MOD, nodes_epoll_.get(), &interest);
}

void EvdevDriver::signal_reader() {
  const std::uint64_t one = 1;
  // An eventfd write of 8 bytes cannot fall short.
  [[maybe_unused]] const auto written = ::write(waited_signal_.get(), &one, sizeof one);
}

bool EvdevDriver::attach_waiter(int set) {
  std::lock_guard lock(waiter_mutex_);
  for (auto entry = watched_.begin(); entry != watched_.end(); ++entry) {
    epoll_event interest{};
    interest.events = EPOLLIN;
    interest.data.u64 = entry->first;
    if (epoll_ctl(set, EPOLL_CTL_ADD, entry->second, &interest) == 0) continue;
    for (auto added = watched_.begin(); added != entry; ++added) {
      epoll_ctl(set, EPOLL_CTL_DEL, added->second, nullptr);
    }
    return false;
  }
  waiter_set_ = set;
  waited_.store(true, std::memory_order_release);
  signal_reader();
  return true;
}

void EvdevDriver::detach_waiter() {
  std::lock_guard lock(waiter_mutex_);
  for (const auto& [key, fd] : watched_) epoll_ctl(waiter_set_, EPOLL_CTL_DEL, fd, nullptr);
  waiter_set_ = -1;
  waited_.store(false, std::memory_order_release);
  signal_reader();
}

bool EvdevDriver::read_ready(std::span<const epoll_event> ready) {
  std::lock_guard lock(service_mutex_);
  return read_entries(ready);
}

bool EvdevDriver::read_entries(std::span<const epoll_event> ready) {
  for (auto node = nodes_.begin(); node != nodes_.end();) {
    node = node->second->unfinished ? read_node(node, 0) : std::next(node);
  }
  for (const epoll_event& entry : ready) {
    const std::uint64_t key = entry.data.u64;
    if (key == kChangesKey) {
      take_changes();
      continue;
    }
    auto node = nodes_.find(key);
    // Removed earlier in this round or before, or read above already.
    if (node == nodes_.end() || node->second->unfinished) continue;
    read_node(node, entry.events);
  }
  return std::ranges::any_of(nodes_, [](const auto& node) { return node.second->unfinished; });
}

EvdevDriver::Nodes::iterator EvdevDriver::read_node(Nodes::iterator node, std::uint32_t events) {
  const Drained result = drain(*node->second);
  const bool hung_up = (events & (EPOLLHUP | EPOLLERR)) != 0;
  // A node that hung up goes once everything it still holds has been read.
  if (result == Drained::failed || (result == Drained::drained && hung_up)) return remove(node);
  return std::next(node);
}

void EvdevDriver::take_changes() {
  while (auto change = source_->next_change()) {
    switch (change->kind) {
      case NodeChange::Kind::added:
        add(std::move(change->node));
        break;
      case NodeChange::Kind::removed:
        for (auto node = nodes_.begin(); node != nodes_.end(); ++node) {
          if (node->second->syspath == change->node.syspath) {
            remove(node);
            break;
          }
        }
        break;
      case NodeChange::Kind::missed:
        list_again();
        break;
    }
  }
}

void EvdevDriver::add(NodeDescription description) {
  const std::uint64_t key = next_key_;
  open_node(std::move(description));
  auto node = nodes_.find(key);
  if (node == nodes_.end()) return;
  announce(*node->second);
  watch(key, node->second->fd.get());
}

// Arrivals and removals were lost: the nodes that went leave, those that came are added (a
// change still waiting after the gap then finds its work done).
void EvdevDriver::list_again() {
  std::vector<NodeDescription> present = source_->present();
  for (auto node = nodes_.begin(); node != nodes_.end();) {
    const bool still_there = std::ranges::any_of(present, [&](const NodeDescription& entry) {
      return entry.syspath == node->second->syspath;
    });
    node = still_there ? std::next(node) : remove(node);
  }
  for (NodeDescription& description : present) add(std::move(description));
}

EvdevDriver::Drained EvdevDriver::drain(Node& node) {
  records_.clear();
  input_event event{};
  Drained result = Drained::failed;
  while (true) {
    int status = libevdev_next_event(node.evdev.get(), LIBEVDEV_READ_FLAG_NORMAL, &event);
    if (status == LIBEVDEV_READ_STATUS_SYNC) {
      // SYN_DROPPED: libevdev compares the node's state with what it saw and hands over the
      // differences as events, up to a SYN_REPORT of their own.
      node.translator.feed(event, records_);
      do {
        status = libevdev_next_event(node.evdev.get(), LIBEVDEV_READ_FLAG_SYNC, &event);
        if (status == LIBEVDEV_READ_STATUS_SYNC) node.translator.feed(event, records_);
      } while (status == LIBEVDEV_READ_STATUS_SYNC);
      if (status == -EAGAIN) continue;
    } else if (status == LIBEVDEV_READ_STATUS_SUCCESS) {
      node.translator.feed(event, records_);
      // A finished frame goes out at once; finding out that nothing follows it would take
      // another read, which can wait until the frame has been handled.
      if (event.type == EV_SYN && event.code == SYN_REPORT && !records_.empty()) {
        result = Drained::unfinished;
        break;
      }
      continue;
    } else if (status == -EAGAIN) {
      result = Drained::drained;
      break;
    }
    break;
  }
  node.unfinished = result == Drained::unfinished;
  deliver(node);
  return result;
}

void EvdevDriver::deliver(const Node& node) {
  for (const TranslatedRecord& translated : records_) {
    const std::optional<DWORD> time =
        node.monotonic_times ? std::optional<DWORD>(translated.time_ms) : std::nullopt;
    if (const auto* keyboard = std::get_if<RAWKEYBOARD>(&translated.record)) {
      if (node.keyboard != nullptr) report_input(keyboard_report(node.keyboard, *keyboard, time));
    } else if (node.mouse != nullptr) {
      report_input(mouse_report(node.mouse, std::get<RAWMOUSE>(translated.record), time));
    }
  }
}

EvdevDriver::Nodes::iterator EvdevDriver::remove(Nodes::iterator node) {
  unwatch(node->first, node->second->fd.get());
  for (HANDLE handle : node->second->handles) report_removal(handle);
  return nodes_.erase(node);
}

}  // namespace win32::detail
