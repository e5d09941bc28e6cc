// The thread that reads the input driver in its own message wait.
//
// A driver with a thread of its own reads its input there and posts WM_INPUT into the receiving
// thread's queue: one thread hand-off per record. If waiters can read the driver
// (InputDriver::readable_by_waiters), a thread that owns the target window of an RIDEV_INPUTSINK
// registration instead waits for its messages in epoll, on an eventfd of its own (which
// release() writes) and on the driver's descriptors, and reads the driver itself when one is
// readable: its WM_INPUT is then queued on the very thread that handles it. One thread at a time
// is the driver's waiter; while there is one, the driver's own thread leaves the reading to it.
// Only on the real clock: under the manual clock every wait is one the virtual time can see.
//
// The waiter stays attached between its waits. It is detached, and the driver's thread reads
// again, as soon as it no longer qualifies (its registration or window went, another part of the
// process took the registration, the manual clock came in, the thread ended), and before the
// driver is replaced: withdraw_input_driver returns only once the waiter is out of the driver's
// read_ready() and the driver's descriptors have left its set, so the driver may then go.
//
// Everything here expects the layer mutex held (the Lock argument).
#pragma once

#include "input_driver.hpp"
#include "layer.hpp"

namespace win32::detail {

// The installed driver, if waiters can read it, is offered to them from now on.
void offer_input_driver(const Lock& lock, InputDriver& driver);
// The offered driver is taken back: its waiter is detached and out of read_ready() on return.
void withdraw_input_driver(Lock& lock);

// For GetMessageW, whose queue holds nothing for the caller: waits once for a message or for the
// driver's input, reading the driver when it has some, and answers true; the caller then looks
// at its queue again. False when the thread may not wait this way (another thread is the waiter,
// no driver is offered, the thread has no input-sink target, the manual clock): the caller waits
// as usual.
bool wait_reading_input(Lock& lock, ThreadRecord& thread);

// Whether wait_reading_input would wait (for GetMessageW's ordinary wait, which a release() ends
// when this becomes true: the driver was offered or the registrations changed).
bool may_wait_reading_input(const Lock& lock, const ThreadRecord& thread);

// Registrations, windows or the clock changed: a waiter that no longer qualifies is detached,
// and while there is none, a thread that qualifies is released from its ordinary wait.
void review_input_waiter(const Lock& lock);

}  // namespace win32::detail
