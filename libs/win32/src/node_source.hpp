// Where the evdev driver finds input nodes: the present ones, the arrivals and removals after,
// and opening one for reading. On a real machine it is udev (udev_node_source.cpp); tests give
// nodes of their own whose event streams are pipes.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <vector>

#include "evdev_node.hpp"
#include "unique_fd.hpp"

namespace win32::detail {

struct NodeChange {
  enum class Kind {
    added,    // `node` is a node of a keyboard or a mouse
    removed,  // only `node.syspath` is sure to be set
    missed,   // changes were lost (the watch overflowed): what is present must be listed again
  };
  Kind kind = Kind::removed;
  NodeDescription node;
};

// Used by the thread that builds the driver, then by its reader thread only.
class NodeSource {
 public:
  virtual ~NodeSource() = default;
  // The nodes of keyboards and mice present now. Changes are watched from before this call, so
  // a node that arrives meanwhile is not missed (it may be both listed and announced).
  virtual std::vector<NodeDescription> present() = 0;
  // Readable while changes wait; -1 when there is no watching.
  virtual int changes_fd() const = 0;
  // The next waiting change, if any.
  virtual std::optional<NodeChange> next_change() = 0;
  // The node opened for non-blocking reading, or the errno of the failure.
  virtual std::expected<UniqueFd, int> open(const NodeDescription& node) = 0;
};

std::unique_ptr<NodeSource> make_udev_node_source();

}  // namespace win32::detail
