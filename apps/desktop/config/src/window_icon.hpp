#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace config {

// The built-in window icon: 32 x 32 RGBA pixels (4,096 bytes).
std::span<const std::uint8_t> window_icon();

// The same picture as `side` x `side` RGBA pixels, for the packaged icon files.
std::vector<std::uint8_t> render_icon(int side);

}  // namespace config
