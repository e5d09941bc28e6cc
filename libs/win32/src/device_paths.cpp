#include "device_paths.hpp"

#include <charconv>
#include <cstdio>

#include "utf16.hpp"

namespace win32::detail {
namespace {

constexpr std::string_view kPathStart = "\\\\?\\HID#";
// The device interface classes Windows gives keyboards and mice.
constexpr std::string_view kKeyboardInterface = "{884b96c3-56ef-11d1-bc8c-00a0c91e6545}";
constexpr std::string_view kMouseInterface = "{378de44c-56ef-11d1-bc8c-00a0c91e6545}";
constexpr std::size_t kHexDigits = 4;

std::optional<USHORT> four_hex_digits(std::string_view text) {
  if (text.size() != kHexDigits) return std::nullopt;
  USHORT value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 16);
  if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
  return value;
}

}  // namespace

std::u16string device_path(DWORD type, std::optional<UsbIds> ids, std::string_view instance) {
  std::string path(kPathStart);
  if (ids) {
    char buffer[sizeof "VID_0000&PID_0000#"];
    std::snprintf(buffer, sizeof buffer, "VID_%04X&PID_%04X#", unsigned{ids->vendor},
                  unsigned{ids->product});
    path += buffer;
  }
  path += instance;
  path += '#';
  path += type == RIM_TYPEMOUSE ? kMouseInterface : kKeyboardInterface;
  return to_utf16(path);
}

std::optional<UsbIds> usb_ids_from_hex(std::string_view vendor, std::string_view product) {
  const auto vendor_id = four_hex_digits(vendor);
  const auto product_id = four_hex_digits(product);
  if (!vendor_id || !product_id) return std::nullopt;
  return UsbIds{*vendor_id, *product_id};
}

}  // namespace win32::detail
