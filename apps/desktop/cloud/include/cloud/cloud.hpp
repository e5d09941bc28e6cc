// The cloud client: the sign-in held in memory, the account service's requests, the stored
// sign-in and the analysis request. One `Cloud` exists per run, created by the setup step on the
// data folder and kept by the shell as managed state.
//
// Threads: the sign-in restore thread (restore_at_startup) and the runtime's workers running the
// account and analysis commands, several at once. Every member may be called from any thread and
// blocks it for its network calls.
//
// Locks, in this order: the restore lock (`restored_`), then the state lock (`state_`); nothing
// takes the restore lock while holding the state lock. The state lock is held only for short
// copies, never across a request, a file access or data protection. The restore lock is held by
// `restore` for its whole run (file, data protection, refresh request); sign-in, sign-up and
// sign-out take it once their request is done, so that a restore still running finishes before
// they change the sign-in and can never bring back what they replaced. A lock whose holder left
// by an exception stays broken: its value then counts as unavailable.
//
// A refresh runs without the state lock, so a sign-in or sign-out may happen while it waits for
// its answer. Each of those counts a new generation of the sign-in; a refresh's outcome (new
// tokens, or a refusal that signs out) applies only to the generation it started from. The file
// lock (`file_`) is taken before the state lock and held by `persist` across its file work, so
// session.bin is written in the order the states were applied and always holds the last one.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "capture/guarded.hpp"
#include "cloud/service_answers.hpp"

namespace cloud {

inline constexpr std::string_view kNoConfiguration =
    "This build has no account configuration, so analysis is unavailable.";
inline constexpr std::string_view kStateUnavailable = "Account state unavailable.";
inline constexpr std::string_view kSignInExpired = "This sign-in has expired. Sign in again.";
inline constexpr std::string_view kServerUnreachable = "The server could not be reached.";
inline constexpr std::string_view kServerUnreachablePrefix = "The server could not be reached: ";
inline constexpr std::string_view kSignInUnreadablePrefix =
    "The sign-in response could not be read: ";
inline constexpr std::string_view kSignUpUnreadablePrefix =
    "The sign-up response could not be read: ";
inline constexpr std::string_view kAccountCreated =
    "Account created. Confirm the email address, then sign in.";
inline constexpr std::string_view kSignInToAnalyse = "Sign in to request an analysis.";
inline constexpr std::string_view kAnalysisUnreadablePrefix =
    "The analysis response could not be read: ";
inline constexpr std::string_view kAnalysisInvalidPrefix = "The analysis response was not valid: ";
inline constexpr std::string_view kRestoreThreadError =
    "tovrin could not start the thread that restores the stored sign-in.";

// An access token is refreshed when its expiry is unknown or at most this far away.
inline constexpr std::uint64_t kRefreshMarginS = 120;

// The sign-in held in memory; every field absent at first.
struct SessionState {
  std::optional<std::uint64_t> expiresAt;  // Unix seconds
  std::optional<std::string> accessToken;
  std::optional<std::string> refreshToken;
  std::optional<std::string> email;
  std::optional<std::string> userId;
};

struct AccountView {
  bool signedIn = false;
  std::optional<std::string> email;
  bool configured = false;

  bool operator==(const AccountView&) const = default;
};
// {"signedIn":..,"email":..,"configured":..}, `email` null when absent.
std::string account_view_text(const AccountView& view);

// `Superseded`: a sign-in or sign-out happened while the refresh was under way, so its answer
// was dropped and nothing changed.
enum class RefreshOutcome { Rejected, Unreachable, Refreshed, Superseded };

// The analysis request's arguments, passed through as the page gave them.
struct AnalysisInput {
  nlohmann::json summary;
  nlohmann::json events;
  nlohmann::json samples;
  std::string installationId;
  std::string game;
};

class Cloud {
 public:
  // The system time; tests give their own.
  using Clock = std::function<std::chrono::system_clock::time_point()>;

  // On the data folder (session.bin inside it), or on none (nothing is ever stored). Touches no
  // file and makes no request.
  explicit Cloud(std::optional<std::filesystem::path> data_folder, Clock clock = {});
  Cloud(const Cloud&) = delete;
  Cloud& operator=(const Cloud&) = delete;

  AccountView account_view();

  std::expected<AccountView, std::string> sign_in(const std::string& email,
                                                  const std::string& password);
  std::expected<AccountView, std::string> sign_up(const std::string& email,
                                                  const std::string& password);
  // Never persists; its callers decide.
  RefreshOutcome refresh_session(std::chrono::milliseconds limit);

  std::expected<void, std::string> apply_token(const TokenResponse& answer);
  // A usable access token (refreshed first when due), none when signed out, or a sentence.
  std::expected<std::optional<std::string>, std::string> access_token();
  // Forgets the tokens and deletes session.bin; makes no request.
  AccountView sign_out();
  // Writes session.bin from the state, or deletes it when no refresh token is held; silent.
  void persist();
  // Restores the stored sign-in once per run, checked with one refresh; later calls wait for a
  // running one and then do nothing.
  void restore();

  std::expected<nlohmann::json, std::string> request_analysis(const AnalysisInput& input);

  const std::optional<std::filesystem::path>& session_path() const { return session_path_; }

  // Tests only: leave the lock by an exception, so it stays broken.
  void break_state_lock_for_testing();
  void break_restore_lock_for_testing();

 private:
  // Unix seconds now; 0 while the clock reads before 1970.
  std::uint64_t now_s() const;
  // Sign-in and sign-up after their answer was read as a token answer.
  std::expected<AccountView, std::string> open_session(const std::string& typed_email,
                                                       const TokenResponse& answer);
  // The refresh, with the generation of the sign-in it started from.
  RefreshOutcome refresh_session(std::chrono::milliseconds limit, std::uint64_t& generation);
  // Signs out when the sign-in is still of `generation` (any, when none); false when another
  // sign-in or sign-out came first, which is then left as it is.
  bool sign_out_of(std::optional<std::uint64_t> generation);
  // Stores a token answer in the held state; state lock held.
  void store_token(SessionState& held, const TokenResponse& answer) const;
  // Forgets the tokens when the sign-in is still of `generation` (any, when none); false when
  // another sign-in or sign-out came first.
  bool clear_state(std::optional<std::uint64_t> generation);
  void delete_session_file();

  const std::optional<std::filesystem::path> session_path_;
  capture::Guarded<SessionState> state_;
  // Counts sign-ins, sign-outs and restores of a stored sign-in; guarded by the state lock.
  std::uint64_t generation_ = 0;
  capture::Guarded<bool> restored_{false};
  // Serialises the writes and deletions of session.bin.
  std::mutex file_;
  const Clock clock_;
};

// The body of the sign-in restore thread: restores, then ends.
void restore_at_startup(const std::shared_ptr<Cloud>& cloud);
// Starts that thread, detached; false when it could not be started.
bool start_restore_thread(std::shared_ptr<Cloud> cloud);

}  // namespace cloud
