// The cloud client's object, its account view and the restore thread.
#include <stdexcept>
#include <system_error>
#include <thread>

#include "capture/json_writer.hpp"
#include "cloud/cloud.hpp"
#include "cloud/config.hpp"
#include "cloud/stored_session.hpp"

namespace cloud {

// Compact JSON with the keys in the order signedIn, email, configured.
std::string account_view_text(const AccountView& view) {
  std::string out;
  capture::JsonWriter writer(out);
  writer.begin_object();
  writer.field("signedIn", view.signedIn);
  writer.field("email", view.email);
  writer.field("configured", view.configured);
  writer.end_object();
  return out;
}

// An empty clock falls back to the system clock, so callers may pass none.
Cloud::Cloud(std::optional<std::filesystem::path> data_folder, Clock clock)
    : session_path_(data_folder ? std::optional(*data_folder / kSessionFileName) : std::nullopt),
      clock_(clock ? std::move(clock) : Clock([] { return std::chrono::system_clock::now(); })) {}

std::uint64_t Cloud::now_s() const {
  const auto seconds =
      std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
  // A clock set before 1970 gives a negative count, which is reported as 0.
  return seconds < 0 ? 0 : static_cast<std::uint64_t>(seconds);
}

AccountView Cloud::account_view() {
  AccountView view;
  view.configured = config().has_value();
  if (auto state = state_.lock()) {
    // Either token is enough, so a restored refresh token without an access token yet counts as
    // signed in.
    view.signedIn = (*state)->accessToken.has_value() || (*state)->refreshToken.has_value();
    view.email = (*state)->email;
  }
  return view;
}

// Leaves the state lock by a thrown exception, so tests can exercise what later lock() calls do
// after that.
void Cloud::break_state_lock_for_testing() {
  try {
    auto held = state_.lock();
    throw std::runtime_error("left by an exception");
  } catch (const std::runtime_error&) {
  }
}

void Cloud::break_restore_lock_for_testing() {
  try {
    auto held = restored_.lock();
    throw std::runtime_error("left by an exception");
  } catch (const std::runtime_error&) {
  }
}

void restore_at_startup(const std::shared_ptr<Cloud>& cloud) {
  // A null pointer does nothing.
  if (cloud) cloud->restore();
}

// Returns false when the system cannot start a thread; the restore then never runs.
bool start_restore_thread(std::shared_ptr<Cloud> cloud) {
  try {
    // The thread shares the object, so it stays valid however long the restore takes.
    std::thread([cloud = std::move(cloud)] { restore_at_startup(cloud); }).detach();
    return true;
  } catch (const std::system_error&) {
    return false;
  }
}

}  // namespace cloud
