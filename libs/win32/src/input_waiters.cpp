#include "input_waiters.hpp"

#include <sys/epoll.h>
#include <sys/eventfd.h>

#include <array>
#include <cerrno>
#include <condition_variable>
#include <cstdint>

#include "raw_input_internal.hpp"
#include "virtual_clock.hpp"

namespace win32::detail {
namespace {

// More ready descriptors wait for the next round.
constexpr int kReadyPerWait = 16;

// Guarded by the layer mutex.
struct Waiters {
  InputDriver* driver = nullptr;   // the offered driver
  ThreadRecord* waiter = nullptr;  // attached: the driver's descriptors are in its poll set
  bool servicing = false;          // the waiter is in read_ready(), without the mutex
  bool unfinished = false;         // the driver wants read_ready() again without a wait
  std::condition_variable serviced;
};

Waiters& waiters() {
  static Waiters instance;
  return instance;
}

bool qualifies(const Lock& lock, const ThreadRecord& thread) {
  return waiters().driver != nullptr && !clock_state().manual.load(std::memory_order_acquire) &&
         owns_input_sink_target(lock, thread);
}

// The thread's own set and wake-up, made at its first wait of this kind.
bool has_poll_set(ThreadRecord& thread) {
  if (thread.poll_set) return true;
  UniqueFd set(epoll_create1(EPOLL_CLOEXEC));
  UniqueFd wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!set || !wake) return false;
  epoll_event interest{};
  interest.events = EPOLLIN;
  interest.data.u64 = kWaiterWakeKey;
  if (epoll_ctl(set.get(), EPOLL_CTL_ADD, wake.get(), &interest) != 0) return false;
  thread.poll_set = std::move(set);
  thread.poll_wake = std::move(wake);
  return true;
}

bool attach(ThreadRecord& thread) {
  Waiters& all = waiters();
  if (!has_poll_set(thread) || !all.driver->attach_waiter(thread.poll_set.get())) {
    // epoll fails: the driver's own thread goes on reading, for good.
    all.driver = nullptr;
    return false;
  }
  all.waiter = &thread;
  all.unfinished = true;  // the driver's own thread may have left some
  return true;
}

// While nobody is the waiter, a thread that qualifies but blocks for messages as any other is
// released, to come back to wait_reading_input.
void invite(const Lock& lock) {
  if (waiters().waiter != nullptr) return;
  for (ThreadRecord* thread : all_threads(lock)) {
    if (thread->blocked_in == kGetMessageWait && qualifies(lock, *thread)) release(*thread);
  }
}

// Safe while the waiter sleeps in epoll_wait: it goes on waiting for its wake-up alone.
void detach() {
  Waiters& all = waiters();
  all.driver->detach_waiter();
  all.waiter = nullptr;
  all.unfinished = false;  // the driver's own thread finishes it
}

// Marks the waiter as inside read_ready() for as long as it is, also when that throws.
class Servicing {
 public:
  explicit Servicing(Lock& lock) : lock_(lock) {
    waiters().servicing = true;
    lock_.unlock();
  }
  ~Servicing() {
    lock_.lock();
    waiters().servicing = false;
    waiters().serviced.notify_all();
  }
  Servicing(const Servicing&) = delete;
  Servicing& operator=(const Servicing&) = delete;

 private:
  Lock& lock_;
};

}  // namespace

void offer_input_driver(const Lock& lock, InputDriver& driver) {
  if (!driver.readable_by_waiters()) return;
  waiters().driver = &driver;
  invite(lock);
}

void withdraw_input_driver(Lock& lock) {
  Waiters& all = waiters();
  if (all.waiter != nullptr) detach();
  all.driver = nullptr;
  all.serviced.wait(lock, [&] { return !all.servicing; });
}

bool wait_reading_input(Lock& lock, ThreadRecord& thread) {
  Waiters& all = waiters();
  if (all.waiter != &thread) {
    if (all.waiter != nullptr || !qualifies(lock, thread) || !attach(thread)) return false;
  }
  // With input left unfinished this only looks what else is ready: no wait, and not idle.
  const bool waits = !all.unfinished;
  if (waits) {
    thread.polling = true;
    enter_idle(thread, kGetMessageWait);
  }
  lock.unlock();
  std::array<epoll_event, kReadyPerWait> ready{};
  const int count = epoll_wait(thread.poll_set.get(), ready.data(), kReadyPerWait, waits ? -1 : 0);
  const int wait_error = errno;
  lock.lock();
  if (waits) {
    thread.polling = false;
    leave_idle(thread);
  }
  if (count < 0) {
    if (wait_error == EINTR) return true;
    // The set itself broke: the driver's own thread goes on reading, for good.
    if (all.waiter == &thread) detach();
    all.driver = nullptr;
    return false;
  }
  // The driver's entries go to the front.
  std::size_t input = 0;
  for (int i = 0; i < count; ++i) {
    if (ready[i].data.u64 == kWaiterWakeKey) {
      std::uint64_t wakes = 0;
      [[maybe_unused]] const auto got = ::read(thread.poll_wake.get(), &wakes, sizeof wakes);
    } else {
      ready[input++] = ready[i];
    }
  }
  // Detached meanwhile (the driver may be on its way out): the input is no longer this
  // thread's to read.
  if ((input > 0 || all.unfinished) && all.waiter == &thread) {
    InputDriver& driver = *all.driver;
    bool unfinished = false;
    {
      Servicing servicing(lock);
      unfinished = driver.read_ready(std::span(ready.data(), input));
    }
    if (all.waiter == &thread) all.unfinished = unfinished;
  }
  return true;
}

void review_input_waiter(const Lock& lock) {
  Waiters& all = waiters();
  if (all.waiter != nullptr && !qualifies(lock, *all.waiter)) detach();
  invite(lock);
}

bool may_wait_reading_input(const Lock& lock, const ThreadRecord& thread) {
  const Waiters& all = waiters();
  return all.waiter == &thread || (all.waiter == nullptr && qualifies(lock, thread));
}

}  // namespace win32::detail
