// LoadLibraryExW, GetProcAddress and FreeLibrary on a small test library, and the error mode.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <string>

#include "tovrin_windows.h"

namespace {

using Answer = int (*)();

// FARPROC is INT_PTR (*)() as on Windows; a cast through void (*)() keeps -Wcast-function-type
// quiet on both systems.
Answer as_answer(FARPROC procedure) {
  return reinterpret_cast<Answer>(reinterpret_cast<void (*)()>(procedure));
}

TEST(Libraries, LoadByPathOrBareNameAndResolve) {
  const LPCWSTR names[] = {TOVRIN_WIDE(TEST_LIBRARY_PATH), u"tovrin_win32_test_library",
                           u"tovrin_win32_test_library.DLL"};
  for (LPCWSTR name : names) {
    HMODULE module = LoadLibraryExW(name, nullptr, 0);
    ASSERT_NE(module, nullptr);
    auto answer = as_answer(GetProcAddress(module, "tovrin_test_answer"));
    ASSERT_NE(answer, nullptr);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(GetProcAddress(module, "tovrin_test_missing"), nullptr);
    EXPECT_EQ(GetLastError(), ERROR_PROC_NOT_FOUND);
    EXPECT_TRUE(FreeLibrary(module));
  }
}

TEST(Libraries, AModuleIsFreedAsOftenAsItWasLoaded) {
  HMODULE first = LoadLibraryExW(TOVRIN_WIDE(TEST_LIBRARY_PATH), nullptr, 0);
  HMODULE second = LoadLibraryExW(u"tovrin_win32_test_library", nullptr, 0);
  ASSERT_EQ(first, second);
  EXPECT_EQ(GetModuleHandleW(u"tovrin_win32_test_library"), first);
  EXPECT_TRUE(FreeLibrary(first));
  EXPECT_TRUE(FreeLibrary(second));
  EXPECT_FALSE(FreeLibrary(first));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_EQ(GetProcAddress(first, "tovrin_test_answer"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST(Libraries, LoadFailures) {
  EXPECT_EQ(LoadLibraryExW(u"tovrin_no_such_library", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);
  EXPECT_EQ(LoadLibraryExW(u"C:\\Program Files\\nowhere\\nothing.dll", nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_MOD_NOT_FOUND);

  char path[] = "/tmp/tovrin-win32-not-a-library-XXXXXX";
  const int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, "text", 4), 4);
  close(fd);
  std::u16string wide(path, path + std::char_traits<char>::length(path));
  EXPECT_EQ(LoadLibraryExW(wide.c_str(), nullptr, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_BAD_EXE_FORMAT);
  unlink(path);

  EXPECT_EQ(LoadLibraryExW(TOVRIN_WIDE(TEST_LIBRARY_PATH), nullptr, 0x800), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

TEST(Libraries, TheThreadErrorModeIsKeptAndRestored) {
  DWORD old_mode = 99;
  ASSERT_TRUE(SetThreadErrorMode(SEM_FAILCRITICALERRORS, &old_mode));
  EXPECT_EQ(old_mode, 0u);
  ASSERT_TRUE(SetThreadErrorMode(old_mode, &old_mode));
  EXPECT_EQ(old_mode, SEM_FAILCRITICALERRORS);
  EXPECT_FALSE(SetThreadErrorMode(0x4, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
