// A thread's message queue: the messages in the order they were posted, in a ring that grows
// when full and never shrinks, so that posting and taking messages allocates nothing once it has
// held the most messages ever waiting at once.
#pragma once

#include <cstddef>
#include <vector>

#include "win32/types.hpp"

namespace win32::detail {

class MessageRing {
 public:
  std::size_t size() const { return count_; }
  bool empty() const { return count_ == 0; }
  // The i-th oldest message.
  const MSG& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }

  void push_back(const MSG& message) {
    if (count_ == slots_.size()) grow();
    slots_[(head_ + count_) % slots_.size()] = message;
    ++count_;
  }

  // Removes the i-th oldest message; the others keep their order.
  MSG take(std::size_t i) {
    const MSG taken = (*this)[i];
    if (i == 0) {
      head_ = (head_ + 1) % slots_.size();
    } else {
      for (std::size_t later = i + 1; later < count_; ++later) at(later - 1) = (*this)[later];
    }
    --count_;
    return taken;
  }

  void clear() {
    head_ = 0;
    count_ = 0;
  }

 private:
  static constexpr std::size_t kFirstSize = 16;

  MSG& at(std::size_t i) { return slots_[(head_ + i) % slots_.size()]; }

  void grow() {
    std::vector<MSG> larger(slots_.empty() ? kFirstSize : 2 * slots_.size());
    for (std::size_t i = 0; i < count_; ++i) larger[i] = (*this)[i];
    slots_ = std::move(larger);
    head_ = 0;
  }

  std::vector<MSG> slots_;
  std::size_t head_ = 0;
  std::size_t count_ = 0;
};

}  // namespace win32::detail
