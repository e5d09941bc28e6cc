// The raw-input device list as the capture engine reads it (type, device name, product string
// through CreateFileW), and waiting for what a driver's own thread delivers.
#pragma once

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "tovrin_windows.h"

namespace win32_tests {

struct ListedDevice {
  HANDLE handle = nullptr;
  DWORD type = 0;
  std::u16string path;
  std::optional<std::u16string> product;
};

inline std::vector<ListedDevice> listed_devices() {
  UINT count = 0;
  GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST));
  std::vector<RAWINPUTDEVICELIST> entries(count);
  const UINT read = GetRawInputDeviceList(entries.data(), &count, sizeof(RAWINPUTDEVICELIST));
  if (read == UINT(-1)) return {};
  entries.resize(read);
  std::vector<ListedDevice> devices;
  for (const RAWINPUTDEVICELIST& entry : entries) {
    ListedDevice device{entry.hDevice, entry.dwType, {}, {}};
    UINT length = 0;
    GetRawInputDeviceInfoW(entry.hDevice, RIDI_DEVICENAME, nullptr, &length);
    std::u16string path(length, u'\0');
    if (GetRawInputDeviceInfoW(entry.hDevice, RIDI_DEVICENAME, path.data(), &length) > 0) {
      path.resize(length - 1);
      device.path = path;
    }
    HANDLE file = CreateFileW(device.path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file != INVALID_HANDLE_VALUE) {
      WCHAR product[256] = {};
      if (HidD_GetProductString(file, product, sizeof product)) device.product = product;
      CloseHandle(file);
    }
    devices.push_back(device);
  }
  return devices;
}

// Whether `done` holds within `limit`, looking every millisecond: a real driver delivers from
// its own thread, which test control does not wait for.
inline bool eventually(const std::function<bool()>& done,
                       std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  const auto give_up = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > give_up) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

}  // namespace win32_tests
