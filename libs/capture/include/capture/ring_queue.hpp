// A bounded double-ended queue in one contiguous ring: appending and dropping the oldest are
// constant time and allocation-free until the ring must grow (by doubling, up to its limit).
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <utility>
#include <vector>

namespace capture {

template <class T>
class RingQueue {
 public:
  RingQueue() = default;

  // Releases the old storage and reserves room for `initial` elements; the queue never holds
  // more than `limit`.
  void reset(std::size_t initial, std::size_t limit) {
    limit_ = limit;
    std::vector<T> fresh;
    fresh.resize(std::min(std::max<std::size_t>(initial, 1), std::max<std::size_t>(limit, 1)));
    slots_ = std::move(fresh);
    head_ = 0;
    size_ = 0;
  }

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  bool full() const { return size_ >= limit_; }
  std::size_t limit() const { return limit_; }
  // How many elements fit before the ring must grow.
  std::size_t capacity() const { return slots_.size(); }

  // i counts from the oldest element.
  const T& operator[](std::size_t i) const { return slots_[(head_ + i) % slots_.size()]; }
  const T& back() const { return (*this)[size_ - 1]; }

  void pop_front() {
    assert(size_ > 0);
    head_ = (head_ + 1) % slots_.size();
    --size_;
  }

  // The caller drops the oldest first when full().
  void push_back(const T& v) {
    if (size_ == slots_.size()) grow();
    slots_[(head_ + size_) % slots_.size()] = v;
    ++size_;
  }

  // Takes every element out, oldest first, leaving an empty queue without storage.
  std::vector<T> take_all() {
    std::rotate(slots_.begin(), slots_.begin() + static_cast<std::ptrdiff_t>(head_), slots_.end());
    slots_.resize(size_);
    std::vector<T> out = std::move(slots_);
    slots_.clear();
    slots_.shrink_to_fit();
    head_ = 0;
    size_ = 0;
    return out;
  }

  // Copies the elements from position `first` (counting from the oldest) to the newest.
  void copy_from(std::size_t first, std::vector<T>& out) const {
    if (first < size_) out.reserve(out.size() + (size_ - first));
    for (std::size_t i = first; i < size_; ++i) out.push_back((*this)[i]);
  }

 private:
  void grow() {
    const std::size_t bigger = std::min(std::max<std::size_t>(slots_.size() * 2, 1), limit_);
    std::vector<T> fresh(bigger);
    for (std::size_t i = 0; i < size_; ++i) fresh[i] = std::move((*this)[i]);
    slots_ = std::move(fresh);
    head_ = 0;
  }

  std::vector<T> slots_;
  std::size_t head_ = 0;
  std::size_t size_ = 0;
  std::size_t limit_ = 0;
};

}  // namespace capture
