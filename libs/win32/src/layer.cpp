#include "layer.hpp"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>

#include <thread>

#include "messages_internal.hpp"
#include "raw_input_internal.hpp"
#include "virtual_clock.hpp"

namespace win32::detail {
namespace {

// A settle that takes this long has a thread stuck outside the layer (or a deadlock): better a
// failing test with a diagnosis than a hung one.
constexpr auto kQuietWatchdog = std::chrono::seconds(30);
// How long a hand-over under the manual clock is waited for by spinning before sleeping; longer
// than one round of an engine thread's work between two waits.
constexpr auto kSpinBudget = std::chrono::microseconds(100);
constexpr int kSpinsPerClockRead = 64;

struct Threads {
  std::map<std::uint64_t, std::unique_ptr<ThreadRecord>> records;
  std::uint64_t next_serial = 1;
  std::size_t counted = 0;
  std::atomic<std::size_t> running{0};  // counted and not idle; written under the layer mutex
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

void cpu_relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#else
  std::this_thread::yield();
#endif
}

// Spins with the layer mutex released until `done()` or the budget is spent; the mutex is held
// again on return, and the caller decides anew under it. Only under the manual clock: real-time
// waits never spin.
template <class Done>
void spin(Lock& lock, Done done) {
  if (!clock_state().manual.load(std::memory_order_relaxed)) return;
  lock.unlock();
  const auto give_up = std::chrono::steady_clock::now() + kSpinBudget;
  for (int i = 1; !done(); ++i) {
    cpu_relax();
    if (i % kSpinsPerClockRead != 0) continue;
    if (std::chrono::steady_clock::now() > give_up) break;
    // On a machine with fewer cores than busy threads, the awaited thread may need this core.
    std::this_thread::yield();
  }
  lock.lock();
}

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
  if (thread.polling) {
    thread.polling = false;
    const std::uint64_t one = 1;
    // An eventfd write of 8 bytes cannot fall short.
    [[maybe_unused]] const auto written = ::write(thread.poll_wake.get(), &one, sizeof one);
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

bool spin_until_released(Lock& lock, ThreadRecord& thread) {
  spin(lock, [&] { return !thread.idle.load(std::memory_order_acquire); });
  // Decided under the mutex again: a release() may have come after the last look.
  return !thread.idle;
}

void wait_until_quiet(Lock& lock, const ThreadRecord* caller, std::size_t wanted) {
  auto& all = threads();
  const bool caller_counted = caller != nullptr && caller->counted;
  auto others_running = [&] { return all.running - (caller_counted && !caller->idle ? 1 : 0); };
  auto others = [&] { return all.counted - (caller_counted ? 1 : 0); };
  auto quiet = [&] { return others() >= wanted && others_running() == 0; };
  const std::size_t caller_running = caller_counted && !caller->idle ? 1 : 0;
  auto looks_quiet = [&] { return all.running.load(std::memory_order_acquire) <= caller_running; };
  if (quiet()) return;
  spin(lock, looks_quiet);
  const bool done = all.quiet.wait_for(lock, kQuietWatchdog, quiet);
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
