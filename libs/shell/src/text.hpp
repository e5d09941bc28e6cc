#pragma once

#include <string>
#include <string_view>

namespace shell {

// Joins texts; GCC 12's library has no std::format.
template <class... Parts>
std::string concat(const Parts&... parts) {
  std::string out;
  (out.append(std::string_view(parts)), ...);
  return out;
}

}  // namespace shell
