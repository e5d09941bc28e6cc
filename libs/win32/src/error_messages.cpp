// FormatMessageW: the system's English message for every error code the layer sets.
#include <algorithm>
#include <string_view>
#include <utility>

#include "failure_injection.hpp"
#include "win32/errors.hpp"

namespace {

// The texts Windows gives for these codes, without the closing "\r\n" that is appended.
constexpr std::pair<DWORD, std::u16string_view> kMessages[] = {
    {ERROR_SUCCESS, u"The operation completed successfully."},
    {ERROR_FILE_NOT_FOUND, u"The system cannot find the file specified."},
    {ERROR_PATH_NOT_FOUND, u"The system cannot find the path specified."},
    {ERROR_ACCESS_DENIED, u"Access is denied."},
    {ERROR_INVALID_HANDLE, u"The handle is invalid."},
    {ERROR_NOT_ENOUGH_MEMORY,
     u"Not enough memory resources are available to process this command."},
    {ERROR_INVALID_DATA, u"The data is invalid."},
    {ERROR_OUTOFMEMORY, u"Not enough memory resources are available to complete this operation."},
    {ERROR_GEN_FAILURE, u"A device attached to the system is not functioning."},
    {ERROR_NOT_SUPPORTED, u"The request is not supported."},
    {ERROR_INVALID_PARAMETER, u"The parameter is incorrect."},
    {ERROR_DISK_FULL, u"There is not enough space on the disk."},
    {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small."},
    {ERROR_MOD_NOT_FOUND, u"The specified module could not be found."},
    {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found."},
    {ERROR_BAD_EXE_FORMAT, u"%1 is not a valid Win32 application."},
    {ERROR_MR_MID_NOT_FOUND,
     u"The system cannot find message text for message number 0x%1 in the message file for %2."},
    {ERROR_INVALID_FLAGS, u"Invalid flags."},
    {ERROR_DEVICE_NOT_CONNECTED, u"The device is not connected."},
    {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle."},
    {ERROR_CANNOT_FIND_WND_CLASS, u"Cannot find window class."},
    {ERROR_CLASS_ALREADY_EXISTS, u"Class already exists."},
    {ERROR_CLASS_DOES_NOT_EXIST, u"Class does not exist."},
    {ERROR_CLASS_HAS_WINDOWS, u"Class still has open windows."},
    {ERROR_INVALID_INDEX, u"Invalid index."},
    {ERROR_NO_SYSTEM_RESOURCES,
     u"Insufficient system resources exist to complete the requested service."},
    {ERROR_TIMEOUT, u"This operation returned because the timeout period expired."},
};

constexpr std::u16string_view kLineEnd = u"\r\n";
constexpr DWORD kSupportedFlags = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

}  // namespace

DWORD FormatMessageW(DWORD dwFlags, LPCVOID, DWORD dwMessageId, DWORD, LPWSTR lpBuffer, DWORD nSize,
                     va_list*) {
  if (win32::detail::injected_failure("FormatMessageW")) return 0;
  if (dwFlags != kSupportedFlags) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  const auto* found = std::find_if(std::begin(kMessages), std::end(kMessages),
                                   [&](const auto& entry) { return entry.first == dwMessageId; });
  if (found == std::end(kMessages)) {
    SetLastError(ERROR_MR_MID_NOT_FOUND);
    return 0;
  }
  const std::u16string_view text = found->second;
  const std::size_t length = text.size() + kLineEnd.size();
  if (lpBuffer == nullptr || nSize < length + 1) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  WCHAR* end = std::copy(text.begin(), text.end(), lpBuffer);
  end = std::copy(kLineEnd.begin(), kLineEnd.end(), end);
  *end = u'\0';
  return static_cast<DWORD>(length);
}
