// A pipe that libevdev takes for an evdev node, so that the evdev driver's whole reading path
// runs without a kernel device. The test program's ioctl() (fake_evdev_node.cpp) answers the
// evdev requests on the node's descriptors from the node's description and key state, and hands
// every other call to the kernel. Events written to the pipe are what the node reads.
#pragma once

#include <linux/input.h>

#include <memory>
#include <string>
#include <vector>

#include "unique_fd.hpp"

namespace win32_tests {

struct FakeNodeSpec {
  std::string name = "Fake input";
  std::vector<unsigned> keys;  // the EV_KEY codes it has (buttons included)
  bool relative = false;       // REL_X, REL_Y, REL_WHEEL, REL_HWHEEL
};

class FakeEvdevNode {
 public:
  explicit FakeEvdevNode(FakeNodeSpec spec);
  ~FakeEvdevNode();
  FakeEvdevNode(const FakeEvdevNode&) = delete;
  FakeEvdevNode& operator=(const FakeEvdevNode&) = delete;

  // A new non-blocking descriptor of the node's read end, known to the fake ioctl().
  win32::detail::UniqueFd open();

  // One event at the given kernel time (seconds, microseconds).
  void send(unsigned short type, unsigned short code, int value, long sec = 0, long usec = 0);
  // Several events in one write, read by the node at once.
  void send_all(const std::vector<input_event>& events);
  // Bytes that are no whole number of events.
  void send_bytes(std::size_t count);
  // What EVIOCGKEY reports from now on (the kernel's view, used after SYN_DROPPED).
  void set_key_down(unsigned code, bool down);
  // The node's end: readers see a hang-up once they have read what is left.
  void close_writer();

  struct State;

 private:
  std::shared_ptr<State> state_;
  win32::detail::UniqueFd reader_;
  win32::detail::UniqueFd writer_;
};

input_event make_event(unsigned short type, unsigned short code, int value, long sec = 0,
                       long usec = 0);

}  // namespace win32_tests
