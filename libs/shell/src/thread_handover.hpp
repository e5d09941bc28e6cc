// GLib hands work between threads (idle sources, GTask's thread pool and its completion) under
// locks of its own that ThreadSanitizer does not see: GLib is not instrumented and its mutexes
// wait on futexes directly. These tell it that `what`, and all the handing thread wrote before,
// passes to the thread that takes it over; without ThreadSanitizer they do nothing.
#pragma once

#if defined(__SANITIZE_THREAD__)
#define TOVRIN_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TOVRIN_THREAD_SANITIZER 1
#endif
#endif
#if defined(TOVRIN_THREAD_SANITIZER)
#include <sanitizer/tsan_interface.h>
#endif

namespace shell::handover {

// Before GLib is given `what` for another thread.
inline void hand_over(void* what) {
#if defined(TOVRIN_THREAD_SANITIZER)
  __tsan_release(what);
#else
  (void)what;
#endif
}

// On the thread GLib gave `what` to, before it is used.
inline void take_over(void* what) {
#if defined(TOVRIN_THREAD_SANITIZER)
  __tsan_acquire(what);
#else
  (void)what;
#endif
}

}  // namespace shell::handover
