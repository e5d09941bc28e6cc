// The "evdev" input driver: the keyboards and mice among the kernel's input nodes, found and
// watched through a NodeSource (udev on a real machine), read with libevdev. All nodes and the
// source's changes are in one epoll set, for which its reader thread ("tovrin-evdev") waits
// beside its stop signal. While a waiter (input_waiters.hpp) is attached, the same descriptors
// are in the waiter's set too, the waiter reads them in its own message wait, and the reader
// waits for its stop signal and for the waiter to go.
//
// Each readable node gives its devices (evdev_node.hpp), each with a handle of its own. Whoever
// reads turns events into records (evdev_translator.hpp), with the kernel's event time on
// CLOCK_MONOTONIC as the message time, and resynchronises a node after SYN_DROPPED through
// libevdev. A finished frame is reported as soon as it is read; the rest of the node is read
// after it. A node that fails while read (unplugged, revoked, a read that is no whole number of
// events) leaves the device list with removal notifications; reading goes on with the rest.
// When the source lost changes, the present nodes are listed again and compared with the open ones.
#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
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
  bool readable_by_waiters() const override { return true; }
  bool attach_waiter(int set) override;
  void detach_waiter() override;
  bool read_ready(std::span<const epoll_event> ready) override;
  // How many nodes are open (before start(): how many present nodes could be read).
  std::size_t open_nodes() const { return nodes_.size(); }

 private:
  struct Node;
  using Nodes = std::map<std::uint64_t, std::unique_ptr<Node>>;

  void open_node(NodeDescription description);
  void watch(std::uint64_t key, int fd);
  void unwatch(std::uint64_t key, int fd);
  static void announce(const Node& node);
  void run();
  // The reader's set follows waited_: the nodes' set is watched only while nobody else reads it.
  void follow_waiter();
  void signal_reader();
  // On the reader thread, unless a waiter reads: whatever the nodes have.
  void read_as_reader();
  // Service mutex held for these. The unfinished nodes, then those that `ready` names; true
  // when a node is left unfinished.
  bool read_entries(std::span<const epoll_event> ready);
  // The next node.
  Nodes::iterator read_node(Nodes::iterator node, std::uint32_t events);
  void take_changes();
  void add(NodeDescription description);
  void list_again();
  enum class Drained { drained, unfinished, failed };
  // Reads what the node has, or up to the first finished frame that gives records.
  Drained drain(Node& node);
  void deliver(const Node& node);
  // The next node.
  Nodes::iterator remove(Nodes::iterator node);

  std::unique_ptr<NodeSource> source_;
  UniqueFd nodes_epoll_;    // every open node and the source's changes
  UniqueFd reader_epoll_;   // the reader's own: the stop signal, waited_signal_ and nodes_epoll_
  UniqueFd stop_;           // an eventfd: written once to end the reader
  UniqueFd waited_signal_;  // an eventfd: written after each change of waited_
  std::atomic<bool> waited_{false};
  // The descriptors in the nodes' set by key, and the set of the attached waiter (-1: none),
  // which holds them too. Taken under the layer mutex or the service mutex; takes nothing else.
  std::mutex waiter_mutex_;
  std::map<std::uint64_t, int> watched_;
  int waiter_set_ = -1;
  // Held while reading, by the reader or a waiter. Guards what follows; before start() these
  // belong to the constructing thread.
  std::mutex service_mutex_;
  Nodes nodes_;
  std::uint64_t next_key_;
  std::vector<TranslatedRecord> records_;
  std::thread reader_;  // last: joined before anything above goes
};

}  // namespace win32::detail
