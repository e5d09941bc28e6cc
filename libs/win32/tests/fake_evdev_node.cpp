#include "fake_evdev_node.hpp"

#include <fcntl.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <bitset>
#include <cerrno>
#include <cstdarg>
#include <cstring>
#include <map>
#include <mutex>
#include <stdexcept>

namespace win32_tests {

struct FakeEvdevNode::State {
  FakeNodeSpec spec;
  std::bitset<KEY_CNT> keys_down;  // guarded by the registry's mutex
};

namespace {

constexpr int kDriverVersion = 0x010001;
constexpr int kVendor = 0x046D;
constexpr int kProduct = 0xC52B;

struct Registry {
  std::mutex mutex;
  std::map<int, std::shared_ptr<FakeEvdevNode::State>> nodes;  // by descriptor
};

Registry& registry() {
  static Registry instance;
  return instance;
}

void set_bit(void* bits, std::size_t size, unsigned bit) {
  if (bit / 8 < size) static_cast<unsigned char*>(bits)[bit / 8] |= 1u << (bit % 8);
}

// Answers one evdev request for a fake node; errno-style result.
int answer(const FakeEvdevNode::State& node, unsigned long request, void* arg) {
  const unsigned nr = _IOC_NR(request);
  const std::size_t size = _IOC_SIZE(request);
  if (request == EVIOCGVERSION) {
    *static_cast<int*>(arg) = kDriverVersion;
    return 0;
  }
  if (request == EVIOCGID) {
    *static_cast<input_id*>(arg) = input_id{BUS_USB, kVendor, kProduct, 1};
    return 0;
  }
  if (request == EVIOCSCLOCKID) return 0;
  if (_IOC_DIR(request) != _IOC_READ) {
    errno = EINVAL;
    return -1;
  }
  if (nr == _IOC_NR(EVIOCGPHYS(0)) || nr == _IOC_NR(EVIOCGUNIQ(0))) {
    errno = ENOENT;
    return -1;
  }
  std::memset(arg, 0, size);
  if (nr == _IOC_NR(EVIOCGNAME(0))) {
    const std::size_t length = std::min(size, node.spec.name.size() + 1);
    std::memcpy(arg, node.spec.name.c_str(), length);
    return static_cast<int>(length);
  }
  if (nr == _IOC_NR(EVIOCGKEY(0))) {
    for (unsigned code = 0; code < KEY_CNT; ++code) {
      if (node.keys_down.test(code)) set_bit(arg, size, code);
    }
  } else if (nr == _IOC_NR(EVIOCGBIT(0, 0))) {
    set_bit(arg, size, EV_SYN);
    set_bit(arg, size, EV_KEY);
    if (node.spec.relative) set_bit(arg, size, EV_REL);
  } else if (nr == _IOC_NR(EVIOCGBIT(EV_KEY, 0))) {
    for (unsigned code : node.spec.keys) set_bit(arg, size, code);
  } else if (nr == _IOC_NR(EVIOCGBIT(EV_REL, 0)) && node.spec.relative) {
    for (unsigned code : {REL_X, REL_Y, REL_WHEEL, REL_HWHEEL}) set_bit(arg, size, code);
  }
  // Every other read (properties, other event types, LEDs, switches) is all zero.
  return static_cast<int>(size);
}

}  // namespace

input_event make_event(unsigned short type, unsigned short code, int value, long sec, long usec) {
  input_event event{};
  event.input_event_sec = sec;
  event.input_event_usec = usec;
  event.type = type;
  event.code = code;
  event.value = value;
  return event;
}

FakeEvdevNode::FakeEvdevNode(FakeNodeSpec spec)
    : state_(std::make_shared<State>(State{std::move(spec), {}})) {
  int ends[2];
  if (pipe2(ends, O_CLOEXEC) != 0) throw std::runtime_error("pipe2 failed");
  reader_ = win32::detail::UniqueFd(ends[0]);
  writer_ = win32::detail::UniqueFd(ends[1]);
  // The status flag belongs to the pipe, so every descriptor open() gives shares it.
  fcntl(reader_.get(), F_SETFL, O_NONBLOCK);
}

FakeEvdevNode::~FakeEvdevNode() {
  std::lock_guard lock(registry().mutex);
  std::erase_if(registry().nodes, [&](const auto& entry) { return entry.second == state_; });
}

win32::detail::UniqueFd FakeEvdevNode::open() {
  win32::detail::UniqueFd fd(fcntl(reader_.get(), F_DUPFD_CLOEXEC, 0));
  std::lock_guard lock(registry().mutex);
  registry().nodes[fd.get()] = state_;
  return fd;
}

void FakeEvdevNode::send(unsigned short type, unsigned short code, int value, long sec, long usec) {
  send_all({make_event(type, code, value, sec, usec)});
}

void FakeEvdevNode::send_all(const std::vector<input_event>& events) {
  const std::size_t bytes = events.size() * sizeof(input_event);
  if (::write(writer_.get(), events.data(), bytes) != static_cast<ssize_t>(bytes)) {
    throw std::runtime_error("writing events to the fake node failed");
  }
}

void FakeEvdevNode::send_bytes(std::size_t count) {
  const std::vector<char> bytes(count, '\x7f');
  if (::write(writer_.get(), bytes.data(), count) != static_cast<ssize_t>(count)) {
    throw std::runtime_error("writing bytes to the fake node failed");
  }
}

void FakeEvdevNode::set_key_down(unsigned code, bool down) {
  std::lock_guard lock(registry().mutex);
  state_->keys_down.set(code, down);
}

void FakeEvdevNode::close_writer() {
  writer_.reset();
}

}  // namespace win32_tests

// The test program's ioctl: libevdev calls it through the dynamic linker, which finds the
// program's definition before the C library's.
extern "C" int ioctl(int fd, unsigned long request, ...) noexcept {
  va_list args;
  va_start(args, request);
  void* arg = va_arg(args, void*);
  va_end(args);
  if (_IOC_TYPE(request) == 'E') {
    auto& nodes = win32_tests::registry().nodes;
    std::lock_guard lock(win32_tests::registry().mutex);
    auto node = nodes.find(fd);
    if (node != nodes.end()) return win32_tests::answer(*node->second, request, arg);
  }
  return static_cast<int>(syscall(SYS_ioctl, fd, request, arg));
}
