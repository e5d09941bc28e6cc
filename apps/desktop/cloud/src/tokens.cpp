// Tokens in memory, sign-out and the stored sign-in.
#include <exception>
#include <limits>
#include <optional>
#include <system_error>

#include "cloud/cloud.hpp"
#include "cloud/stored_session.hpp"
#include "cloud/time_limits.hpp"
#include "session_file.hpp"

namespace cloud {
namespace {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a
             ? std::numeric_limits<std::uint64_t>::max()
             : a + b;
}

}  // namespace

void Cloud::store_token(SessionState& held, const TokenResponse& answer) const {
  if (answer.user) {
    if (answer.user->email) held.email = answer.user->email;
    if (answer.user->id) held.userId = answer.user->id;
  }
  if (answer.refresh_token) held.refreshToken = answer.refresh_token;
  held.expiresAt =
      answer.expires_in ? std::optional(saturating_add(now_s(), *answer.expires_in)) : std::nullopt;
  held.accessToken = answer.access_token;
}

std::expected<void, std::string> Cloud::apply_token(const TokenResponse& answer) {
  auto state = state_.lock();
  if (!state) return std::unexpected(std::string(kStateUnavailable));
  store_token(**state, answer);
  return {};
}

std::expected<std::optional<std::string>, std::string> Cloud::access_token() {
  std::optional<std::string> held_token;
  {
    auto state = state_.lock();
    if (!state) return std::unexpected(std::string(kStateUnavailable));
    const SessionState& held = **state;
    if (held.accessToken && held.expiresAt &&
        *held.expiresAt > saturating_add(now_s(), kRefreshMarginS)) {
      return held.accessToken;
    }
    held_token = held.accessToken;
    if (!held.refreshToken) return held_token;
  }
  std::uint64_t generation = 0;
  switch (refresh_session(time_limits().token_refresh, generation)) {
    case RefreshOutcome::Refreshed: {
      persist();
      auto state = state_.lock();
      if (!state) return std::unexpected(std::string(kStateUnavailable));
      return (*state)->accessToken;
    }
    case RefreshOutcome::Unreachable:
      // A stale token may still be accepted; without one there is nothing to send.
      if (held_token) return held_token;
      return std::unexpected(std::string(kServerUnreachable));
    case RefreshOutcome::Rejected:
      if (sign_out_of(generation)) return std::unexpected(std::string(kSignInExpired));
      break;
    case RefreshOutcome::Superseded:
      break;
  }
  // The user signed in or out meanwhile: what is held now is the answer.
  auto state = state_.lock();
  if (!state) return std::unexpected(std::string(kStateUnavailable));
  return (*state)->accessToken;
}

bool Cloud::clear_state(std::optional<std::uint64_t> generation) {
  auto state = state_.lock();
  // A broken lock cannot be cleared; the caller goes on as after a sign-out.
  if (!state) return true;
  if (generation && *generation != generation_) return false;
  **state = SessionState{};
  ++generation_;
  return true;
}

bool Cloud::sign_out_of(std::optional<std::uint64_t> generation) {
  // A restore still running finishes first, so it cannot sign the account back in afterwards.
  if (auto restored = restored_.lock()) **restored = true;
  if (!clear_state(generation)) return false;
  persist();
  return true;
}

AccountView Cloud::sign_out() {
  sign_out_of(std::nullopt);
  return account_view();
}

void Cloud::delete_session_file() {
  if (!session_path_) return;
  std::lock_guard file(file_);
  std::error_code ignored;
  std::filesystem::remove(*session_path_, ignored);
}

void Cloud::persist() {
  if (!session_path_) return;
  // The state is copied and written under the file lock, so of two writes the later one holds
  // the later state, and nothing written after a sign-out brings the sign-in back.
  std::lock_guard file(file_);
  StoredSession stored;
  {
    auto state = state_.lock();
    if (!state) return;
    if (!(*state)->refreshToken) {
      state.reset();
      std::error_code ignored;
      std::filesystem::remove(*session_path_, ignored);
      return;
    }
    stored = StoredSession{*(*state)->refreshToken, (*state)->email, (*state)->userId};
  }
  // A refusal leaves an existing file as it was; the sign-in still holds for this run.
  auto sealed = protect_signin(stored_session_text(stored));
  if (!sealed) return;
  detail::replace_private_file(*session_path_, *sealed);
}

void Cloud::restore() {
  auto restored = restored_.lock();
  if (!restored) return;
  if (**restored) return;
  **restored = true;
  if (!session_path_) return;
  // A stored sign-in that cannot be read restores nothing, whatever kept it from being read.
  std::optional<StoredSession> stored;
  try {
    const auto file = detail::read_whole_file(*session_path_);
    if (!file) return;
    const auto opened = unprotect_signin(*file);
    if (!opened) return;
    stored = read_stored_session(*opened);
    if (!stored) return;
  } catch (const std::exception&) {
    return;
  }
  if (auto state = state_.lock()) {
    (*state)->refreshToken = stored->refreshToken;
    (*state)->email = stored->email;
    (*state)->userId = stored->userId;
    ++generation_;
  }
  std::uint64_t generation = 0;
  switch (refresh_session(time_limits().restore_refresh, generation)) {
    case RefreshOutcome::Rejected:
      if (clear_state(generation)) delete_session_file();
      break;
    case RefreshOutcome::Refreshed:
      persist();
      break;
    case RefreshOutcome::Unreachable:
      // The stored refresh token stays, for the next access token to try again.
    case RefreshOutcome::Superseded:
      break;
  }
}

}  // namespace cloud
