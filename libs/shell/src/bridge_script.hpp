#pragma once

#include <string>
#include <string_view>

namespace shell {

// The page-side interface injected at document start in the main frame: `window.__TOVRIN__`
// and drag regions. `token` authenticates the page's calls to the call scheme. Links the user
// clicks are taken from the web view's navigation decisions, not here.
std::string bridge_script(std::string_view token);

inline constexpr std::string_view kCallScheme = "tovrin-ipc";
inline constexpr std::string_view kCallOrigin = "tovrin-ipc://localhost";
inline constexpr std::string_view kPageScheme = "tovrin";
inline constexpr std::string_view kPageOrigin = "tovrin://localhost";
// The function the bridge script defines for the web-process extension to hand over a large
// answer's parsed value: (call id, value) -> whether a call of this document awaited it.
inline constexpr std::string_view kAnswerReceiver = "__tovrinAnswer";

}  // namespace shell
