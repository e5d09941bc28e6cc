// Opening input devices by path, their HID product strings, and closing handles.
#include <algorithm>

#include "failure_injection.hpp"
#include "input_driver.hpp"
#include "kernel_objects.hpp"
#include "win32/errors.hpp"
#include "win32/hid.hpp"

using win32::detail::Lock;

HANDLE CreateFileW(LPCWSTR lpFileName, DWORD, DWORD, LPSECURITY_ATTRIBUTES,
                   DWORD dwCreationDisposition, DWORD, HANDLE) {
  if (win32::detail::injected_failure("CreateFileW")) return INVALID_HANDLE_VALUE;
  if (lpFileName == nullptr || dwCreationDisposition != OPEN_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  win32::detail::active_driver();
  Lock lock(win32::detail::layer_mutex());
  auto device = win32::detail::device_by_path(lock, lpFileName);
  if (!device) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  return win32::detail::add_object(lock, win32::detail::DeviceFile{std::move(device)});
}

BOOLEAN HidD_GetProductString(HANDLE HidDeviceObject, PVOID Buffer, ULONG BufferLength) {
  if (win32::detail::injected_failure("HidD_GetProductString")) return FALSE;
  Lock lock(win32::detail::layer_mutex());
  auto* object = win32::detail::find_object(lock, HidDeviceObject);
  auto* file = object ? std::get_if<win32::detail::DeviceFile>(object) : nullptr;
  if (file == nullptr) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  const win32::detail::Device& device = *file->device;
  if (!device.present) {
    SetLastError(ERROR_DEVICE_NOT_CONNECTED);
    return FALSE;
  }
  if (!device.product) {
    SetLastError(ERROR_GEN_FAILURE);
    return FALSE;
  }
  if (Buffer == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const std::size_t capacity = BufferLength / sizeof(WCHAR);
  const std::u16string& product = *device.product;
  const std::size_t copied = std::min(product.size(), capacity);
  auto* out = static_cast<WCHAR*>(Buffer);
  std::copy_n(product.begin(), copied, out);
  if (copied < capacity) out[copied] = u'\0';
  return TRUE;
}

BOOL CloseHandle(HANDLE hObject) {
  if (win32::detail::injected_failure("CloseHandle")) return FALSE;
  Lock lock(win32::detail::layer_mutex());
  if (!win32::detail::close_object(lock, hObject)) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  return TRUE;
}
