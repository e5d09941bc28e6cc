// How long each request of the cloud client may take, as a whole (and, for the analysis, to
// connect).
#pragma once

#include <chrono>

namespace cloud {

using namespace std::chrono_literals;

struct TimeLimits {
  // The refresh that checks the stored sign-in at start-up, while `account` may be waiting.
  std::chrono::milliseconds restore_refresh = 12s;
  // The refresh before an analysis request.
  std::chrono::milliseconds token_refresh = 30s;
  std::chrono::milliseconds sign_in = 30s;
  std::chrono::milliseconds sign_up = 30s;
  // The same bound as the longest analysis duration the program records.
  std::chrono::milliseconds analysis = 390s;
  std::chrono::milliseconds analysis_connect = 15s;
};

// The limits in force: the ones above, or a test program's.
TimeLimits time_limits();

}  // namespace cloud
