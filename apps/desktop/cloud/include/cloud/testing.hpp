// For test programs only: what the cloud client's requests use in place of the build's
// settings. Product code never calls these. Each may be called at any time, from any thread;
// a request reads them once, when it starts.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>

#include "cloud/config.hpp"
#include "cloud/time_limits.hpp"

namespace cloud::testing {

// Replaces the build's configuration (none: a build without one) for the rest of the process.
void use_config(std::optional<CloudConfig> config);
// Trusts only the authorities in this PEM file for HTTPS, in place of the system's.
void use_ca_file(std::filesystem::path file);
// Shorter time limits, so tests of them do not wait for the real ones.
void use_time_limits(TimeLimits limits);

}  // namespace cloud::testing
