#include "window_icon.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

namespace config {

namespace {

constexpr int kSide = 32;

// The accent orange of the page's theme and the near-black of text on it.
constexpr std::array<std::uint8_t, 3> kAccent{0xf2, 0x8c, 0x38};
constexpr std::array<std::uint8_t, 3> kInk{0x07, 0x05, 0x05};

// The picture is drawn on a 32-unit grid; `scale` pixels make one unit.

// Coverage of a rounded square with corner radius 7, sampled 4 x 4 per pixel for smooth edges.
double tile_coverage(int x, int y, double scale) {
  constexpr double kRadius = 7.0;
  constexpr double kLow = 1.0, kHigh = kSide - 1.0;
  int inside = 0;
  for (int sy = 0; sy < 4; ++sy) {
    for (int sx = 0; sx < 4; ++sx) {
      const double px = (x + (sx + 0.5) / 4.0) / scale, py = (y + (sy + 0.5) / 4.0) / scale;
      const double cx = std::clamp(px, kLow + kRadius, kHigh - kRadius);
      const double cy = std::clamp(py, kLow + kRadius, kHigh - kRadius);
      const bool in_box = px >= kLow && px <= kHigh && py >= kLow && py <= kHigh;
      if (in_box && std::hypot(px - cx, py - cy) <= kRadius) ++inside;
    }
  }
  return inside / 16.0;
}

// A lower-case "t": a stem and a cross bar, with a foot turning right.
bool ink(int x, int y) {
  const bool stem = x >= 12 && x <= 15 && y >= 6 && y <= 23;
  const bool bar = x >= 8 && x <= 22 && y >= 11 && y <= 13;
  const bool foot = x >= 12 && x <= 22 && y >= 22 && y <= 25;
  return stem || bar || foot;
}

}  // namespace

std::vector<std::uint8_t> render_icon(int side) {
  const double scale = static_cast<double>(side) / kSide;
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(side) * side * 4);
  for (int y = 0; y < side; ++y) {
    for (int x = 0; x < side; ++x) {
      const auto& colour =
          ink(static_cast<int>(x / scale), static_cast<int>(y / scale)) ? kInk : kAccent;
      std::uint8_t* pixel = &pixels[(static_cast<std::size_t>(y) * side + x) * 4];
      pixel[0] = colour[0];
      pixel[1] = colour[1];
      pixel[2] = colour[2];
      pixel[3] = static_cast<std::uint8_t>(std::lround(255.0 * tile_coverage(x, y, scale)));
    }
  }
  return pixels;
}

std::span<const std::uint8_t> window_icon() {
  static const std::vector<std::uint8_t> pixels = render_icon(kSide);
  return pixels;
}

}  // namespace config
