// The build's service settings, and the replacements a test program may put in their place.
#include <mutex>

#include "cloud/config.hpp"
#include "cloud/testing.hpp"
#include "cloud/time_limits.hpp"
#include "service_settings.hpp"

#ifndef TOVRIN_AUTH_BASE_URL
#error "TOVRIN_AUTH_BASE_URL is set by the build"
#endif
#ifndef TOVRIN_API_BASE_URL
#error "TOVRIN_API_BASE_URL is set by the build"
#endif
#ifndef TOVRIN_PUBLIC_API_KEY
#error "TOVRIN_PUBLIC_API_KEY is set by the build"
#endif

namespace cloud {
namespace {

// Built afresh on each call from the build's three macros.
std::optional<CloudConfig> build_config() {
  CloudConfig built{TOVRIN_AUTH_BASE_URL, TOVRIN_PUBLIC_API_KEY, TOVRIN_API_BASE_URL};
  // The build checks that the three come together; an empty one means none was given.
  if (built.authBaseUrl.empty() || built.apiKey.empty() || built.apiBaseUrl.empty()) {
    return std::nullopt;
  }
  return built;
}

// One mutex guards all three fields. For config, an empty outer optional means no replacement,
// while an outer one holding none means a test asked for a build without configuration.
struct Replacements {
  std::mutex mutex;
  std::optional<std::optional<CloudConfig>> config;
  std::optional<std::filesystem::path> ca_file;
  std::optional<TimeLimits> limits;
};

// A function-local static, so the first use from any thread creates it exactly once.
Replacements& replacements() {
  static Replacements instance;
  return instance;
}

}  // namespace

std::optional<CloudConfig> config() {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  // A replacement holding none wins, so config() gives none even when the build has settings.
  if (r.config) return *r.config;
  return build_config();
}

TimeLimits time_limits() {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  // Without a replacement, the defaults declared in TimeLimits apply.
  return r.limits.value_or(TimeLimits{});
}

namespace detail {

// Returns a copy taken under the lock, so the lock is not held during the request.
std::optional<std::filesystem::path> ca_file() {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  return r.ca_file;
}

}  // namespace detail

namespace testing {

void use_config(std::optional<CloudConfig> config) {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  r.config = std::move(config);
}

void use_ca_file(std::filesystem::path file) {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  r.ca_file = std::move(file);
}

void use_time_limits(TimeLimits limits) {
  Replacements& r = replacements();
  std::lock_guard lock(r.mutex);
  r.limits = limits;
}

}  // namespace testing
}  // namespace cloud
