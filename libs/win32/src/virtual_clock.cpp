#include "virtual_clock.hpp"

#include <time.h>

#include <map>

namespace win32::detail {
namespace {

struct DueList {
  std::map<DueKey, std::function<void()>> entries;
  std::uint64_t next_sequence = 0;
};

DueList& due_list() {
  static DueList instance;
  return instance;
}

std::int64_t monotonic_ns() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * kNanosPerSecond + now.tv_nsec;
}

}  // namespace

ClockState& clock_state() {
  static ClockState instance;
  return instance;
}

std::int64_t now_ns() {
  const ClockState& clock = clock_state();
  if (clock.manual.load(std::memory_order_acquire)) {
    return clock.virtual_ns.load(std::memory_order_acquire);
  }
  return monotonic_ns();
}

std::uint64_t tick_ms() {
  return static_cast<std::uint64_t>(now_ns() / kNanosPerMilli);
}

DueKey add_due(const Lock&, std::int64_t due_ns, std::function<void()> fire) {
  DueList& list = due_list();
  DueKey key{due_ns, list.next_sequence++};
  list.entries.emplace(key, std::move(fire));
  return key;
}

void cancel_due(const Lock&, const DueKey& key) {
  due_list().entries.erase(key);
}

void advance_virtual_time(Lock& lock, const ThreadRecord* caller, std::int64_t target_ns) {
  ClockState& clock = clock_state();
  DueList& list = due_list();
  wait_until_quiet(lock, caller, 0);
  while (!list.entries.empty() && list.entries.begin()->first.first <= target_ns) {
    auto entry = list.entries.begin();
    const std::int64_t due = entry->first.first;
    std::function<void()> fire = std::move(entry->second);
    list.entries.erase(entry);
    if (due > clock.virtual_ns.load()) clock.virtual_ns.store(due, std::memory_order_release);
    fire();
    wait_until_quiet(lock, caller, 0);
  }
  clock.virtual_ns.store(target_ns, std::memory_order_release);
}

void clear_due(const Lock&) {
  due_list().entries.clear();
}

}  // namespace win32::detail
