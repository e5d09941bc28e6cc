// Last errors, FormatMessageW texts, and injected failures.
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <thread>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

constexpr DWORD kSystemMessage = FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS;

std::u16string message_of(DWORD code) {
  std::array<WCHAR, 512> buffer{};
  const DWORD length =
      FormatMessageW(kSystemMessage, nullptr, code, 0, buffer.data(), buffer.size(), nullptr);
  return std::u16string(buffer.data(), length);
}

TEST(LastError, IsKeptPerThread) {
  SetLastError(ERROR_INVALID_HANDLE);
  std::thread other([] {
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
    SetLastError(ERROR_ACCESS_DENIED);
  });
  other.join();
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(FormatMessage, GivesTheSystemTextOfEveryCodeTheLayerSets) {
  const std::pair<DWORD, std::u16string> cases[] = {
      {ERROR_INVALID_HANDLE, u"The handle is invalid.\r\n"},
      {ERROR_INSUFFICIENT_BUFFER, u"The data area passed to a system call is too small.\r\n"},
      {ERROR_CLASS_ALREADY_EXISTS, u"Class already exists.\r\n"},
      {ERROR_MOD_NOT_FOUND, u"The specified module could not be found.\r\n"},
      {ERROR_PROC_NOT_FOUND, u"The specified procedure could not be found.\r\n"},
      {ERROR_INVALID_WINDOW_HANDLE, u"Invalid window handle.\r\n"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(message_of(code), text) << code;

  const DWORD every_code[] = {ERROR_SUCCESS,
                              ERROR_FILE_NOT_FOUND,
                              ERROR_PATH_NOT_FOUND,
                              ERROR_ACCESS_DENIED,
                              ERROR_INVALID_HANDLE,
                              ERROR_NOT_ENOUGH_MEMORY,
                              ERROR_INVALID_DATA,
                              ERROR_OUTOFMEMORY,
                              ERROR_GEN_FAILURE,
                              ERROR_NOT_SUPPORTED,
                              ERROR_INVALID_PARAMETER,
                              ERROR_DISK_FULL,
                              ERROR_INSUFFICIENT_BUFFER,
                              ERROR_MOD_NOT_FOUND,
                              ERROR_PROC_NOT_FOUND,
                              ERROR_BAD_EXE_FORMAT,
                              ERROR_MR_MID_NOT_FOUND,
                              ERROR_INVALID_FLAGS,
                              ERROR_DEVICE_NOT_CONNECTED,
                              ERROR_INVALID_WINDOW_HANDLE,
                              ERROR_CANNOT_FIND_WND_CLASS,
                              ERROR_CLASS_ALREADY_EXISTS,
                              ERROR_CLASS_DOES_NOT_EXIST,
                              ERROR_CLASS_HAS_WINDOWS,
                              ERROR_INVALID_INDEX,
                              ERROR_NO_SYSTEM_RESOURCES,
                              ERROR_TIMEOUT};
  for (DWORD code : every_code) {
    const std::u16string text = message_of(code);
    ASSERT_GT(text.size(), 3u) << code;
    EXPECT_EQ(text.substr(text.size() - 3), u".\r\n") << code;
  }
}

TEST(FormatMessage, Failures) {
  std::array<WCHAR, 512> buffer{};
  EXPECT_EQ(
      FormatMessageW(kSystemMessage, nullptr, 123456, 0, buffer.data(), buffer.size(), nullptr),
      0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
  // "Class already exists.\r\n" is 23 units and needs 24 with its NUL.
  EXPECT_EQ(FormatMessageW(kSystemMessage, nullptr, ERROR_CLASS_ALREADY_EXISTS, 0, buffer.data(),
                           23, nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(FormatMessageW(kSystemMessage, nullptr, ERROR_CLASS_ALREADY_EXISTS, 0, buffer.data(),
                           24, nullptr),
            23u);
  EXPECT_EQ(FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | 0x100, nullptr, ERROR_INVALID_HANDLE, 0,
                           buffer.data(), buffer.size(), nullptr),
            0u);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

struct InjectedCall {
  const char* function;
  std::function<bool()> fails;  // calls it; true when it returned its failure value
};

TEST(FailureInjection, TheNextCallsFailWithTheChosenCodeThenCallsSucceedAgain) {
  win32::testing::SimScope scope;
  const HANDLE keyboard = reinterpret_cast<HANDLE>(0x10);
  win32::testing::plug({keyboard, RIM_TYPEKEYBOARD, u"kbd", u"Board"});
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = u"injected";
  ASSERT_NE(RegisterClassW(&window_class), 0);
  HWND window = CreateWindowExW(0, u"injected", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                nullptr, nullptr);
  ASSERT_NE(window, nullptr);

  int class_number = 0;
  const InjectedCall calls[] = {
      {"QueryPerformanceFrequency",
       [] {
         LARGE_INTEGER f{};
         return !QueryPerformanceFrequency(&f);
       }},
      {"QueryPerformanceCounter",
       [] {
         LARGE_INTEGER c{};
         return !QueryPerformanceCounter(&c);
       }},
      {"RegisterClassW",
       [&] {
         std::u16string name = u"injected-" + std::u16string(1, u'a' + class_number++);
         WNDCLASSW wc{};
         wc.lpfnWndProc = DefWindowProcW;
         wc.lpszClassName = name.c_str();
         return RegisterClassW(&wc) == 0;
       }},
      {"CreateWindowExW",
       [] {
         HWND w = CreateWindowExW(0, u"injected", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                                  nullptr, nullptr);
         if (w != nullptr) DestroyWindow(w);
         return w == nullptr;
       }},
      {"PostMessageW", [&] { return !PostMessageW(window, WM_USER, 0, 0); }},
      {"RegisterRawInputDevices",
       [&] {
         const RAWINPUTDEVICE entry{0x01, 0x06, RIDEV_INPUTSINK, window};
         return !RegisterRawInputDevices(&entry, 1, sizeof entry);
       }},
      {"GetRawInputDeviceList",
       [] {
         UINT count = 0;
         return GetRawInputDeviceList(nullptr, &count, sizeof(RAWINPUTDEVICELIST)) == UINT(-1);
       }},
      {"GetRawInputDeviceInfoW",
       [&] {
         UINT length = 0;
         return GetRawInputDeviceInfoW(keyboard, RIDI_DEVICENAME, nullptr, &length) == UINT(-1);
       }},
      {"CreateFileW",
       [] {
         HANDLE f = CreateFileW(u"kbd", 0, 3, nullptr, OPEN_EXISTING, 0, nullptr);
         if (f != INVALID_HANDLE_VALUE) CloseHandle(f);
         return f == INVALID_HANDLE_VALUE;
       }},
      {"CreateWaitableTimerExW",
       [] {
         HANDLE t = CreateWaitableTimerExW(nullptr, nullptr, 0, TIMER_ALL_ACCESS);
         if (t != nullptr) CloseHandle(t);
         return t == nullptr;
       }},
      {"LoadLibraryExW",
       [] {
         HMODULE m = LoadLibraryExW(TOVRIN_WIDE(TEST_LIBRARY_PATH), nullptr, 0);
         if (m != nullptr) FreeLibrary(m);
         return m == nullptr;
       }},
  };
  for (const auto& call : calls) {
    SCOPED_TRACE(call.function);
    ASSERT_FALSE(call.fails());
    win32::testing::fail_next(call.function, 2, ERROR_NOT_ENOUGH_MEMORY);
    SetLastError(0);
    EXPECT_TRUE(call.fails());
    EXPECT_EQ(GetLastError(), ERROR_NOT_ENOUGH_MEMORY);
    EXPECT_TRUE(call.fails());
    EXPECT_FALSE(call.fails());
  }
  DestroyWindow(window);
}

TEST(FailureInjection, UnknownNamesAreRefusedAndClearingDisarms) {
  EXPECT_THROW(win32::testing::fail_next("QueryPerformanceCountr", 1, 5), std::invalid_argument);
  win32::testing::fail_next("QueryPerformanceCounter", 3, ERROR_INVALID_HANDLE);
  win32::testing::clear_failures();
  LARGE_INTEGER counter{};
  EXPECT_TRUE(QueryPerformanceCounter(&counter));
}

}  // namespace
