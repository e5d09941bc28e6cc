// The layer's shared state: one mutex for everything the Windows calls share (queues, windows,
// registrations, devices, timers, the virtual clock's waits), and one record per thread that
// calls into the layer.
//
// Every function here expects the layer mutex to be held by the caller (the Lock argument says
// so where it matters); none of them calls out to user code.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <vector>

#include "message_ring.hpp"
#include "unique_fd.hpp"
#include "win32/types.hpp"

namespace win32::detail {

using Lock = std::unique_lock<std::mutex>;

std::mutex& layer_mutex();

// What the layer knows of one thread. Owned by the layer; lives until the thread ends.
struct ThreadRecord {
  std::uint64_t serial = 0;  // the order in which threads first called in
  std::condition_variable wake;
  MessageRing queue;
  bool quit_posted = false;
  int quit_code = 0;
  LONG message_time = 0;
  HRAWINPUT current_input = nullptr;  // released at this thread's next GetMessageW
  // Layer threads take part in quiescence (win32::testing::settle). A layer thread is `idle`
  // while it is blocked in a layer wait that nothing has released yet. Written under the layer
  // mutex; atomic so that a spinning waiter may read it without the mutex.
  bool counted = false;
  std::atomic<bool> idle{false};
  const char* blocked_in = nullptr;  // the waiting call, for diagnostics
  // A thread that reads the input driver in its message wait (input_waiters.hpp) waits in epoll
  // on `poll_set`; while `polling`, release() wakes it through the eventfd `poll_wake`.
  UniqueFd poll_set;
  UniqueFd poll_wake;
  bool polling = false;
};

// What a thread waiting for messages is blocked in; fail_next("GetMessageW") wakes these. An
// array, so that every unit compares against the one address (a pointer to a literal may hold
// each unit's own copy).
inline constexpr char kGetMessageWait[] = "GetMessageW";

// The calling thread's record, created on first use.
ThreadRecord& this_thread(const Lock& lock);
// The same, made a layer thread (counted for quiescence) if it was not one yet.
ThreadRecord& this_layer_thread(const Lock& lock);
// Every living thread record, in serial order.
std::vector<ThreadRecord*> all_threads(const Lock& lock);

// `thread` has something to do (a message, a fired wait): it stops being idle and is woken.
void release(ThreadRecord& thread);
// The calling thread begins or ends a wait outside the layer mutex (a real sleep or poll).
void enter_idle(ThreadRecord& thread, const char* where);
void leave_idle(ThreadRecord& thread);

// Under the manual clock, waits briefly with the mutex released for a release() of the idle
// calling thread before it blocks: virtual time hands control from thread to thread thousands
// of times a second, and a futex sleep per hand-over would dominate. Returns whether the
// thread was released meanwhile.
bool spin_until_released(Lock& lock, ThreadRecord& thread);

// Blocks the calling thread (whose record is `thread`) until `ready()` holds; only release()
// makes it re-check, so whatever makes `ready()` true must release the thread.
template <class Ready>
void block(Lock& lock, ThreadRecord& thread, const char* where, Ready ready) {
  while (!ready()) {
    enter_idle(thread, where);
    if (spin_until_released(lock, thread)) continue;
    thread.wake.wait(lock);
  }
  leave_idle(thread);
}

// Quiescence: wait until no layer thread other than `caller` is running, or (await) until at
// least `threads` layer threads other than the caller exist first. Abort after the watchdog.
void wait_until_quiet(Lock& lock, const ThreadRecord* caller, std::size_t threads);

}  // namespace win32::detail
