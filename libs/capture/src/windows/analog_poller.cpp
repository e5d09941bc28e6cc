#include "platform.hpp"
#include "threads.hpp"

namespace capture {

namespace {
// How long the poller naps between looks at its stop flag while it has nothing to poll.
constexpr DWORD kIdleNapMs = 200;
}  // namespace

void analog_poller_main(SharedState, SharedFlag analog_stop, std::int64_t, std::int64_t) {
  while (!analog_stop->load()) Sleep(kIdleNapMs);
}

}  // namespace capture
