// The performance counter and tick counts on the real and the manual clock.
#include <gtest/gtest.h>

#include <time.h>

#include <chrono>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using namespace std::chrono_literals;

LONGLONG counter() {
  LARGE_INTEGER value{};
  EXPECT_TRUE(QueryPerformanceCounter(&value));
  return value.QuadPart;
}

LONGLONG frequency() {
  LARGE_INTEGER value{};
  EXPECT_TRUE(QueryPerformanceFrequency(&value));
  return value.QuadPart;
}

TEST(RealClock, CountsHundredNanosecondTicksOfTheMonotonicClock) {
  win32::testing::reset();
  EXPECT_EQ(frequency(), 10'000'000);
  timespec before{};
  clock_gettime(CLOCK_MONOTONIC, &before);
  const LONGLONG ticks = counter();
  const ULONGLONG tick_count = GetTickCount64();
  timespec after{};
  clock_gettime(CLOCK_MONOTONIC, &after);
  const LONGLONG low = (before.tv_sec * 1'000'000'000LL + before.tv_nsec) / 100;
  const LONGLONG high = (after.tv_sec * 1'000'000'000LL + after.tv_nsec) / 100;
  EXPECT_GE(ticks, low);
  EXPECT_LE(ticks, high);
  EXPECT_GE(tick_count, static_cast<ULONGLONG>(before.tv_sec * 1000 + before.tv_nsec / 1'000'000));
  EXPECT_LE(tick_count, static_cast<ULONGLONG>(after.tv_sec * 1000 + after.tv_nsec / 1'000'000));
}

struct ManualCase {
  LONGLONG frequency;
  std::chrono::nanoseconds time;
  LONGLONG counter;
};

TEST(ManualClock, TheCounterIsTimeTimesFrequency) {
  const ManualCase cases[] = {
      {10'000'000, 0ns, 0},
      {10'000'000, 1500ms, 15'000'000},
      {3'579'545, 1s, 3'579'545},
      {3'579'545, 45min, 3'579'545LL * 2700},
      {1'000'000'000'000, 45min, 1'000'000'000'000LL * 2700},  // 128-bit product
      {0, 10s, 0},
      {24'000'000, 333ns, 7},  // truncated
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frequency);
    win32::testing::reset();
    win32::testing::use_manual_clock(c.frequency);
    win32::testing::advance_to(c.time);
    EXPECT_EQ(frequency(), c.frequency);
    EXPECT_EQ(counter(), c.counter);
    EXPECT_EQ(GetTickCount64(), static_cast<ULONGLONG>(c.time / 1ms));
  }
  win32::testing::reset();
}

TEST(ManualClock, TheFrequencyCanChangeAndTimeOnlyMovesForward) {
  win32::testing::reset();
  win32::testing::use_manual_clock(1000);
  win32::testing::advance_by(2s);
  EXPECT_EQ(counter(), 2000);
  win32::testing::set_counter_frequency(0);
  EXPECT_EQ(frequency(), 0);
  EXPECT_EQ(win32::testing::now(), 2s);
  EXPECT_THROW(win32::testing::advance_to(1s), std::logic_error);
  win32::testing::reset();
  EXPECT_THROW(win32::testing::now(), std::logic_error);
  EXPECT_EQ(frequency(), 10'000'000);
}

TEST(Clock, NullPointersFail) {
  EXPECT_FALSE(QueryPerformanceCounter(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_FALSE(QueryPerformanceFrequency(nullptr));
}

}  // namespace
