#include "layer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include "messages_internal.hpp"
#include "raw_input_internal.hpp"

namespace win32::detail {
namespace {

// A settle that takes this long has a thread stuck outside the layer (or a deadlock): better a
// failing test with a diagnosis than a hung one.
constexpr auto kQuietWatchdog = std::chrono::seconds(30);

struct Threads {
  std::map<std::uint64_t, std::unique_ptr<ThreadRecord>> records;
  std::uint64_t next_serial = 1;
  std::size_t counted = 0;
  std::size_t running = 0;  // counted and not idle
  std::condition_variable quiet;
};

Threads& threads() {
  static Threads instance;
  return instance;
}

// Removes the record when its thread ends: its windows and unread input go with it.
struct ThreadExit {
  ThreadRecord* record = nullptr;
  ~ThreadExit() {
    if (record == nullptr) return;
    Lock lock(layer_mutex());
    forget_thread_windows(lock, *record);
    drop_queued_input(lock, *record);
    auto& all = threads();
    if (record->counted) {
      --all.counted;
      if (!record->idle) --all.running;
    }
    all.records.erase(record->serial);
    all.quiet.notify_all();
  }
};

thread_local ThreadExit this_thread_exit;

}  // namespace

std::mutex& layer_mutex() {
  static std::mutex instance;
  return instance;
}

ThreadRecord& this_thread(const Lock&) {
  if (this_thread_exit.record == nullptr) {
    auto& all = threads();
    auto record = std::make_unique<ThreadRecord>();
    record->serial = all.next_serial++;
    this_thread_exit.record = record.get();
    all.records.emplace(record->serial, std::move(record));
  }
  return *this_thread_exit.record;
}

ThreadRecord& this_layer_thread(const Lock& lock) {
  ThreadRecord& record = this_thread(lock);
  if (!record.counted) {
    record.counted = true;
    auto& all = threads();
    ++all.counted;
    ++all.running;
    all.quiet.notify_all();
  }
  return record;
}

std::vector<ThreadRecord*> all_threads(const Lock&) {
  std::vector<ThreadRecord*> result;
  for (auto& [serial, record] : threads().records) result.push_back(record.get());
  return result;
}

void release(ThreadRecord& thread) {
  if (thread.idle) {
    thread.idle = false;
    if (thread.counted) ++threads().running;
  }
  thread.wake.notify_one();
}

void enter_idle(ThreadRecord& thread, const char* where) {
  thread.blocked_in = where;
  if (thread.idle) return;
  thread.idle = true;
  if (thread.counted) {
    auto& all = threads();
    if (--all.running <= 1) all.quiet.notify_all();
  }
}

void leave_idle(ThreadRecord& thread) {
  thread.blocked_in = nullptr;
  if (!thread.idle) return;
  thread.idle = false;
  if (thread.counted) ++threads().running;
}

void wait_until_quiet(Lock& lock, const ThreadRecord* caller, std::size_t wanted) {
  auto& all = threads();
  const bool caller_counted = caller != nullptr && caller->counted;
  auto others_running = [&] { return all.running - (caller_counted && !caller->idle ? 1 : 0); };
  auto others = [&] { return all.counted - (caller_counted ? 1 : 0); };
  const bool done = all.quiet.wait_for(lock, kQuietWatchdog,
                                       [&] { return others() >= wanted && others_running() == 0; });
  if (done) return;
  std::fprintf(stderr,
               "win32::testing: layer threads did not settle within %lld s (%zu of %zu running, "
               "%zu awaited)\n",
               static_cast<long long>(kQuietWatchdog.count()), others_running(), others(), wanted);
  for (auto& [serial, record] : all.records) {
    if (!record->counted || record.get() == caller) continue;
    std::fprintf(stderr, "  layer thread %llu: %s%s, %zu queued messages\n",
                 static_cast<unsigned long long>(serial), record->idle ? "waiting in " : "running",
                 record->idle && record->blocked_in ? record->blocked_in : "",
                 record->queue.size());
  }
  std::fflush(stderr);
  std::abort();
}

}  // namespace win32::detail
