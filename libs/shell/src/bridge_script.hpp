#pragma once

#include <string>
#include <string_view>

namespace shell {

// The page-side interface injected at document start in the main frame: `window.__TOVRIN__`,
// drag regions and, when the opener handles links, the link rule. `token` authenticates the
// page's calls to the call scheme.
std::string bridge_script(std::string_view token, bool handle_links);

inline constexpr std::string_view kCallScheme = "tovrin-ipc";
inline constexpr std::string_view kCallOrigin = "tovrin-ipc://localhost";
inline constexpr std::string_view kPageScheme = "tovrin";
inline constexpr std::string_view kPageOrigin = "tovrin://localhost";
// The function the bridge script defines for the web-process extension to hand over a large
// answer's parsed value: (call id, value) -> whether a call of this document awaited it.
inline constexpr std::string_view kAnswerReceiver = "__tovrinAnswer";

}  // namespace shell
