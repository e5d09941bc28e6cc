#pragma once

#include <cstdint>
#include <span>

namespace config {

// The built-in window icon: 32 x 32 RGBA pixels (4,096 bytes).
std::span<const std::uint8_t> window_icon();

}  // namespace config
