// The "evdev" input driver: the keyboards and mice among the kernel's input nodes, found and
// watched through a NodeSource (udev on a real machine), read with libevdev on one reader thread
// ("tovrin-evdev") that waits for all nodes, for the source's changes and for the stop signal in
// one epoll set.
//
// Each readable node gives its devices (evdev_node.hpp), each with a handle of its own. The
// reader turns events into records (evdev_translator.hpp), with the kernel's event time on
// CLOCK_MONOTONIC as the message time, and resynchronises a node after SYN_DROPPED through
// libevdev. A node that fails while read (unplugged, revoked, a read that is no whole number of
// events) leaves the device list with removal notifications; the reader goes on with the rest.
// When the source lost changes, the present nodes are listed again and compared with the open ones.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <thread>
#include <vector>

#include "evdev_translator.hpp"
#include "input_driver.hpp"
#include "node_source.hpp"
#include "unique_fd.hpp"

namespace win32::detail {

class EvdevDriver final : public InputDriver {
 public:
  // Opens every present node it can read; nothing is reported before start().
  explicit EvdevDriver(std::unique_ptr<NodeSource> source);
  ~EvdevDriver() override;
  EvdevDriver(const EvdevDriver&) = delete;
  EvdevDriver& operator=(const EvdevDriver&) = delete;

  std::string_view name() const override { return "evdev"; }
  void start() override;
  // How many nodes are open (before start(): how many present nodes could be read).
  std::size_t open_nodes() const { return nodes_.size(); }

 private:
  struct Node;
  using Nodes = std::map<std::uint64_t, std::unique_ptr<Node>>;

  void open_node(NodeDescription description);
  void watch(std::uint64_t key, int fd);
  static void announce(const Node& node);
  void run();
  void take_changes();
  void add(NodeDescription description);
  void list_again();
  // Reads what the node has; false when it failed.
  bool drain(Node& node);
  void deliver(const Node& node);
  // The next node.
  Nodes::iterator remove(Nodes::iterator node);

  std::unique_ptr<NodeSource> source_;
  UniqueFd epoll_;
  UniqueFd stop_;  // an eventfd: written once to end the reader
  // Touched by the constructing thread until start(), then by the reader thread only.
  Nodes nodes_;
  std::uint64_t next_key_;
  std::vector<TranslatedRecord> records_;
  std::thread reader_;  // last: joined before anything above goes
};

}  // namespace win32::detail
