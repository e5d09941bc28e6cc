// What a request reads when it starts: the configuration, the authorities to trust and the time
// limits, each the build's unless a test program replaced it.
#pragma once

#include <filesystem>
#include <optional>

namespace cloud::detail {

// The PEM file of the authorities to trust, when a test program named one; otherwise the
// system's.
std::optional<std::filesystem::path> ca_file();

}  // namespace cloud::detail
