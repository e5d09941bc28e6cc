/*
 * Joins the configured policy directives with "; " into one header value, then appends a
 * script-src directive for the script hash when one is given.
 */
#include "shell/config.hpp"

namespace shell {

std::string policy_header(const Config& config, std::string_view script_hash) {
  std::string header;
  for (const auto& directive : config.content_security_policy) {
    if (!header.empty()) header += "; ";
    header += directive;
  }
  if (!script_hash.empty()) {
    if (!header.empty()) header += "; ";
    header += "script-src 'self' ";
    header += script_hash;
  }
  return header;
}

}  // namespace shell
