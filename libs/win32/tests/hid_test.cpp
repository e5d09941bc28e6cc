// Opening a device by its path and reading its HID product string.
#include <gtest/gtest.h>

#include <array>
#include <string>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

const HANDLE kKeyboard = reinterpret_cast<HANDLE>(0x1001);
const HANDLE kNameless = reinterpret_cast<HANDLE>(0x1002);
constexpr const char16_t* kPath = u"\\\\?\\HID#VID_31E3&PID_1310&MI_00#8&2f1a&0&0000#{884b96c3}";
constexpr const char16_t* kNamelessPath = u"\\\\?\\HID#VID_1234&PID_0001#1";

class Hid : public ::testing::Test {
 protected:
  void SetUp() override {
    win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, kPath, u"Wooting 60HE"});
    win32::testing::plug({kNameless, RIM_TYPEKEYBOARD, kNamelessPath, std::nullopt});
  }

  static HANDLE open(const char16_t* path) {
    return CreateFileW(path, 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                       nullptr);
  }

  win32::testing::SimScope scope;
};

TEST_F(Hid, TheProductStringOfAnOpenDevice) {
  HANDLE file = open(kPath);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  std::array<WCHAR, 256> name{};
  name.fill(u'x');
  ASSERT_TRUE(HidD_GetProductString(file, name.data(), sizeof name));
  EXPECT_EQ(std::u16string(name.data()), u"Wooting 60HE");
  EXPECT_TRUE(CloseHandle(file));
  EXPECT_FALSE(CloseHandle(file));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(HidD_GetProductString(file, name.data(), sizeof name));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(Hid, PathsCompareWithoutCase) {
  std::u16string lower(kPath);
  for (auto& c : lower) {
    if (c >= u'A' && c <= u'Z') c = char16_t(c - u'A' + u'a');
  }
  HANDLE file = open(lower.c_str());
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  CloseHandle(file);
}

TEST_F(Hid, AStringLongerThanTheBufferFillsItWithoutTerminator) {
  HANDLE file = open(kPath);
  std::array<WCHAR, 8> name{};
  name.fill(u'x');
  ASSERT_TRUE(HidD_GetProductString(file, name.data(), 7 * sizeof(WCHAR)));
  EXPECT_EQ(std::u16string(name.data(), 8), u"Wootingx");
  CloseHandle(file);
}

struct ProductFailure {
  const char* what;
  const char16_t* path;
  bool unplug_first;
  DWORD error;
};

TEST_F(Hid, ProductStringFailures) {
  const ProductFailure cases[] = {
      {"a device without a product string", kNamelessPath, false, ERROR_GEN_FAILURE},
      {"a device unplugged after opening", kPath, true, ERROR_DEVICE_NOT_CONNECTED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    HANDLE file = open(c.path);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    if (c.unplug_first) win32::testing::unplug(kKeyboard);
    std::array<WCHAR, 256> name{};
    EXPECT_FALSE(HidD_GetProductString(file, name.data(), sizeof name));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_TRUE(CloseHandle(file));
  }
  EXPECT_EQ(open(kPath), INVALID_HANDLE_VALUE);  // unplugged: the path is gone
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST_F(Hid, OnlyPresentDevicePathsOpen) {
  EXPECT_EQ(open(u"\\\\?\\HID#VID_0000&PID_0000#none"), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(CreateFileW(kPath, 0, 0, nullptr, 2 /* CREATE_ALWAYS */, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
