// Raw input: the process's registration table, the device list, the input records and their
// delivery as WM_INPUT and WM_INPUT_DEVICE_CHANGE.
#include <algorithm>
#include <array>
#include <cstring>
#include <map>
#include <optional>
#include <span>
#include <vector>

#include "failure_injection.hpp"
#include "input_driver.hpp"
#include "input_records.hpp"
#include "input_waiters.hpp"
#include "messages_internal.hpp"
#include "raw_input_internal.hpp"
#include "virtual_clock.hpp"
#include "win32/errors.hpp"
#include "win32/raw_input.hpp"

namespace win32::detail {
namespace {

constexpr UINT kHeaderSize = sizeof(RAWINPUTHEADER);
constexpr UINT kFailure = static_cast<UINT>(-1);

using UsageKey = std::pair<USHORT, USHORT>;

// The records behind HRAWINPUT handles, in slots that are reused, so that delivering input
// allocates nothing once the pool has grown to the most records ever unread at once. A handle
// is the slot's index in its low bits under a serial that never repeats in a process, so a stale
// handle never reads a newer record.
class RecordPool {
 public:
  // Null when no slot is left (as many unread records as the handle has room for).
  HRAWINPUT add(const RAWINPUTHEADER& header, const InputReport& input) {
    std::size_t index = 0;
    if (!free_.empty()) {
      index = free_.back();
      free_.pop_back();
    } else if (slots_.size() < kSlots) {
      index = slots_.size();
      slots_.emplace_back();
    } else {
      return nullptr;
    }
    Slot& slot = slots_[index];
    slot.handle = reinterpret_cast<HRAWINPUT>((next_serial_++ << kSlotBits) | index);
    slot.size = kHeaderSize + input.payload_size;
    std::memcpy(slot.bytes.data(), &header, kHeaderSize);
    std::memcpy(slot.bytes.data() + kHeaderSize, input.payload.data(), input.payload_size);
    return slot.handle;
  }

  // The record's bytes; empty for a handle that names none.
  std::span<const BYTE> find(HRAWINPUT handle) const {
    const auto index = index_of(handle);
    if (!index) return {};
    const Slot& slot = slots_[*index];
    return std::span(slot.bytes.data(), slot.size);
  }

  void release(HRAWINPUT handle) {
    const auto index = index_of(handle);
    if (!index) return;
    slots_[*index].handle = nullptr;
    free_.push_back(*index);
  }

  void clear() {
    slots_.clear();
    free_.clear();
  }

 private:
  static constexpr unsigned kSlotBits = 24;
  static constexpr std::size_t kSlots = std::size_t{1} << kSlotBits;
  // From 1, so that no handle is a small value that a caller might pass by mistake.
  static constexpr UINT_PTR kFirstSerial = 1;

  struct Slot {
    HRAWINPUT handle = nullptr;  // null while free
    UINT size = 0;
    std::array<BYTE, kHeaderSize + kMaxInputPayload> bytes{};
  };

  std::optional<std::size_t> index_of(HRAWINPUT handle) const {
    const auto index = static_cast<std::size_t>(reinterpret_cast<UINT_PTR>(handle) & (kSlots - 1));
    if (handle == nullptr || index >= slots_.size() || slots_[index].handle != handle) {
      return std::nullopt;
    }
    return index;
  }

  std::vector<Slot> slots_;
  std::vector<std::size_t> free_;
  UINT_PTR next_serial_ = kFirstSerial;
};

// Guarded by the layer mutex.
struct RawInput {
  std::map<UsageKey, RAWINPUTDEVICE> registrations;
  std::vector<std::shared_ptr<Device>> devices;  // present devices, in arrival order
  RecordPool records;
};

RawInput& raw_input() {
  static RawInput instance;
  return instance;
}

std::optional<UsageKey> usage_of_device_type(DWORD type) {
  if (type == RIM_TYPEKEYBOARD) return UsageKey{kKeyboardUsagePage, kKeyboardUsageId};
  if (type == RIM_TYPEMOUSE) return UsageKey{kMouseUsagePage, kMouseUsageId};
  return std::nullopt;  // a HID device's usage is its own; no notification is routed for it
}

std::vector<std::shared_ptr<Device>>::iterator find_device(HANDLE handle) {
  auto& devices = raw_input().devices;
  return std::find_if(devices.begin(), devices.end(),
                      [&](const auto& device) { return device->handle == handle; });
}

void notify_device_change(const Lock& lock, DWORD device_type, WPARAM change, HANDLE device) {
  auto usage = usage_of_device_type(device_type);
  if (!usage) return;
  auto& registrations = raw_input().registrations;
  auto it = registrations.find(*usage);
  if (it == registrations.end()) return;
  const RAWINPUTDEVICE& entry = it->second;
  if ((entry.dwFlags & RIDEV_DEVNOTIFY) == 0 || entry.hwndTarget == nullptr) return;
  post_to_window(lock, entry.hwndTarget, WM_INPUT_DEVICE_CHANGE, change,
                 reinterpret_cast<LPARAM>(device), static_cast<DWORD>(tick_ms()));
}

// Windows announces every present device of a usage to a new RIDEV_DEVNOTIFY registration.
void announce_present_devices(const Lock& lock, const RAWINPUTDEVICE& entry) {
  if ((entry.dwFlags & RIDEV_DEVNOTIFY) == 0 || entry.hwndTarget == nullptr) return;
  for (const auto& device : raw_input().devices) {
    if (usage_of_device_type(device->type) == UsageKey{entry.usUsagePage, entry.usUsage}) {
      post_to_window(lock, entry.hwndTarget, WM_INPUT_DEVICE_CHANGE, GIDC_ARRIVAL,
                     reinterpret_cast<LPARAM>(device->handle), static_cast<DWORD>(tick_ms()));
    }
  }
}

bool equal_ignoring_ascii_case(std::u16string_view a, std::u16string_view b) {
  auto lower = [](char16_t c) { return c >= u'A' && c <= u'Z' ? char16_t(c - u'A' + u'a') : c; };
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(),
                    [&](char16_t x, char16_t y) { return lower(x) == lower(y); });
}

}  // namespace

std::shared_ptr<const Device> device_by_path(const Lock&, std::u16string_view path) {
  for (const auto& device : raw_input().devices) {
    if (equal_ignoring_ascii_case(device->path, path)) return device;
  }
  return nullptr;
}

void release_input(const Lock&, HRAWINPUT input) {
  raw_input().records.release(input);
}

bool owns_input_sink_target(const Lock& lock, const ThreadRecord& thread) {
  for (const auto& [usage, entry] : raw_input().registrations) {
    if ((entry.dwFlags & RIDEV_INPUTSINK) != 0 && entry.hwndTarget != nullptr &&
        window_owner(lock, entry.hwndTarget) == &thread) {
      return true;
    }
  }
  return false;
}

void drop_queued_input(const Lock& lock, ThreadRecord& thread) {
  for (std::size_t i = 0; i < thread.queue.size(); ++i) {
    const MSG& message = thread.queue[i];
    if (message.message == WM_INPUT)
      release_input(lock, reinterpret_cast<HRAWINPUT>(message.lParam));
  }
  if (thread.current_input != nullptr) release_input(lock, thread.current_input);
  thread.current_input = nullptr;
}

void clear_raw_input(const Lock& lock) {
  RawInput& all = raw_input();
  all.registrations.clear();
  for (auto& device : all.devices) device->present = false;
  all.devices.clear();
  all.records.clear();
  review_input_waiter(lock);
}

void replace_registration(const Lock& lock, const RAWINPUTDEVICE& entry) {
  auto& registrations = raw_input().registrations;
  const UsageKey key{entry.usUsagePage, entry.usUsage};
  if ((entry.dwFlags & RIDEV_REMOVE) != 0) {
    registrations.erase(key);
  } else {
    registrations[key] = entry;
  }
  review_input_waiter(lock);
}

bool report_arrival(DeviceReport report) {
  Lock lock(layer_mutex());
  if (find_device(report.handle) != raw_input().devices.end()) return false;
  auto device = std::make_shared<Device>(Device{std::move(report), true});
  raw_input().devices.push_back(device);
  notify_device_change(lock, device->type, GIDC_ARRIVAL, device->handle);
  return true;
}

bool report_removal(HANDLE handle) {
  Lock lock(layer_mutex());
  auto it = find_device(handle);
  if (it == raw_input().devices.end()) return false;
  const DWORD type = (*it)->type;
  (*it)->present = false;
  raw_input().devices.erase(it);
  notify_device_change(lock, type, GIDC_REMOVAL, handle);
  return true;
}

void report_input(const InputReport& input) {
  Lock lock(layer_mutex());
  RawInput& all = raw_input();
  auto it = all.registrations.find(UsageKey{input.usage_page, input.usage});
  // No window has the focus on Linux: only background (RIDEV_INPUTSINK) targets receive input.
  if (it == all.registrations.end() || (it->second.dwFlags & RIDEV_INPUTSINK) == 0 ||
      it->second.hwndTarget == nullptr) {
    return;
  }
  const HWND target = it->second.hwndTarget;
  const RAWINPUTHEADER header{input.type, kHeaderSize + input.payload_size, input.device,
                              RIM_INPUTSINK};
  const HRAWINPUT handle = all.records.add(header, input);
  if (handle == nullptr) return;
  const DWORD time = input.time ? *input.time : static_cast<DWORD>(tick_ms()) - input.age_ms;
  if (!post_to_window(lock, target, WM_INPUT, RIM_INPUTSINK, reinterpret_cast<LPARAM>(handle),
                      time)) {
    all.records.release(handle);
  }
}

}  // namespace win32::detail

using win32::detail::kFailure;
using win32::detail::Lock;
using win32::detail::raw_input;

BOOL RegisterRawInputDevices(PCRAWINPUTDEVICE pRawInputDevices, UINT uiNumDevices, UINT cbSize) {
  if (win32::detail::injected_failure("RegisterRawInputDevices")) return FALSE;
  if (pRawInputDevices == nullptr || uiNumDevices == 0 || cbSize != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  win32::detail::active_driver();
  Lock lock(win32::detail::layer_mutex());
  const std::span entries(pRawInputDevices, uiNumDevices);
  for (const RAWINPUTDEVICE& entry : entries) {
    const bool remove = (entry.dwFlags & RIDEV_REMOVE) != 0;
    if ((remove && entry.hwndTarget != nullptr) ||
        (!remove && (entry.dwFlags & RIDEV_INPUTSINK) != 0 && entry.hwndTarget == nullptr)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (entry.hwndTarget != nullptr && !win32::detail::is_window(lock, entry.hwndTarget)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return FALSE;
    }
  }
  for (const RAWINPUTDEVICE& entry : entries) {
    win32::detail::replace_registration(lock, entry);
    if ((entry.dwFlags & RIDEV_REMOVE) == 0) win32::detail::announce_present_devices(lock, entry);
  }
  return TRUE;
}

UINT GetRegisteredRawInputDevices(PRAWINPUTDEVICE pRawInputDevices, PUINT puiNumDevices,
                                  UINT cbSize) {
  if (win32::detail::injected_failure("GetRegisteredRawInputDevices")) return kFailure;
  if (puiNumDevices == nullptr || cbSize != sizeof(RAWINPUTDEVICE)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailure;
  }
  Lock lock(win32::detail::layer_mutex());
  const auto& registrations = raw_input().registrations;
  const auto count = static_cast<UINT>(registrations.size());
  if (count == 0) {
    *puiNumDevices = 0;
    return 0;
  }
  if (pRawInputDevices == nullptr || *puiNumDevices < count) {
    *puiNumDevices = count;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return kFailure;
  }
  for (const auto& [usage, entry] : registrations) *pRawInputDevices++ = entry;
  return count;
}

UINT GetRawInputDeviceList(PRAWINPUTDEVICELIST pRawInputDeviceList, PUINT puiNumDevices,
                           UINT cbSize) {
  if (win32::detail::injected_failure("GetRawInputDeviceList")) return kFailure;
  if (puiNumDevices == nullptr || cbSize != sizeof(RAWINPUTDEVICELIST)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailure;
  }
  win32::detail::active_driver();
  Lock lock(win32::detail::layer_mutex());
  const auto& devices = raw_input().devices;
  const auto count = static_cast<UINT>(devices.size());
  if (pRawInputDeviceList == nullptr) {
    *puiNumDevices = count;
    return 0;
  }
  if (*puiNumDevices < count) {
    *puiNumDevices = count;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return kFailure;
  }
  for (const auto& device : devices) {
    *pRawInputDeviceList++ = RAWINPUTDEVICELIST{device->handle, device->type};
  }
  return count;
}

UINT GetRawInputDeviceInfoW(HANDLE hDevice, UINT uiCommand, LPVOID pData, PUINT pcbSize) {
  if (win32::detail::injected_failure("GetRawInputDeviceInfoW")) return kFailure;
  if (pcbSize == nullptr || uiCommand != RIDI_DEVICENAME) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailure;
  }
  win32::detail::active_driver();
  Lock lock(win32::detail::layer_mutex());
  auto it = win32::detail::find_device(hDevice);
  if (it == raw_input().devices.end()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFailure;
  }
  const std::u16string& path = (*it)->path;
  const auto needed = static_cast<UINT>(path.size() + 1);  // in WCHARs, with the NUL
  if (pData == nullptr) {
    *pcbSize = needed;
    return 0;
  }
  if (*pcbSize < needed) {
    *pcbSize = needed;
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return kFailure;
  }
  auto* out = static_cast<WCHAR*>(pData);
  *std::copy(path.begin(), path.end(), out) = u'\0';
  return needed;
}

UINT GetRawInputData(HRAWINPUT hRawInput, UINT uiCommand, LPVOID pData, PUINT pcbSize,
                     UINT cbSizeHeader) {
  if (win32::detail::injected_failure("GetRawInputData")) return kFailure;
  if (pcbSize == nullptr || cbSizeHeader != win32::detail::kHeaderSize ||
      (uiCommand != RID_INPUT && uiCommand != RID_HEADER)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return kFailure;
  }
  Lock lock(win32::detail::layer_mutex());
  const std::span<const BYTE> record = raw_input().records.find(hRawInput);
  if (record.empty()) {
    SetLastError(ERROR_INVALID_HANDLE);
    return kFailure;
  }
  const auto needed =
      uiCommand == RID_HEADER ? win32::detail::kHeaderSize : static_cast<UINT>(record.size());
  if (pData == nullptr) {
    *pcbSize = needed;
    return 0;
  }
  if (*pcbSize < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return kFailure;
  }
  std::memcpy(pData, record.data(), needed);
  return needed;
}
