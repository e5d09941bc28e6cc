// Waitable timers, WaitForSingleObject and Sleep on the real clock and on the manual clock.
#include <gtest/gtest.h>

#include <sys/prctl.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Due times in 100 ns units, negative for "from now".
LARGE_INTEGER relative(std::chrono::nanoseconds delay) {
  LARGE_INTEGER due{};
  due.QuadPart = -(delay.count() / 100);
  return due;
}

LONGLONG counter() {
  LARGE_INTEGER value{};
  QueryPerformanceCounter(&value);
  return value.QuadPart;
}

// An owner of a timer handle for the tests.
struct Timer {
  explicit Timer(DWORD flags)
      : handle(CreateWaitableTimerExW(nullptr, nullptr, flags, TIMER_ALL_ACCESS)) {}
  ~Timer() {
    if (handle != nullptr) CloseHandle(handle);
  }
  Timer(const Timer&) = delete;
  Timer& operator=(const Timer&) = delete;
  BOOL set(std::chrono::nanoseconds delay) const {
    const LARGE_INTEGER due = relative(delay);
    return SetWaitableTimer(handle, &due, 0, nullptr, nullptr, FALSE);
  }
  HANDLE handle;
};

class RealClockWaits : public ::testing::Test {
 protected:
  void SetUp() override { win32::testing::reset(); }
};

TEST_F(RealClockWaits, ATimerEndsTheWaitWhenDue) {
  Timer timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
  ASSERT_NE(timer.handle, nullptr);
  const auto start = Clock::now();
  ASSERT_TRUE(timer.set(3ms));
  EXPECT_EQ(WaitForSingleObject(timer.handle, 1000), WAIT_OBJECT_0);
  EXPECT_GE(Clock::now() - start, 3ms);
  // A synchronization timer is reset by the wait it ended.
  EXPECT_EQ(WaitForSingleObject(timer.handle, 0), WAIT_TIMEOUT);
}

TEST_F(RealClockWaits, AManualResetTimerStaysSignalledUntilSetAgain) {
  Timer timer(CREATE_WAITABLE_TIMER_MANUAL_RESET);
  ASSERT_TRUE(timer.set(0ns));
  EXPECT_EQ(WaitForSingleObject(timer.handle, 1000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(timer.handle, 0), WAIT_OBJECT_0);
  ASSERT_TRUE(timer.set(1h));
  EXPECT_EQ(WaitForSingleObject(timer.handle, 0), WAIT_TIMEOUT);
}

TEST_F(RealClockWaits, TimeOutsAndSleepsLastAtLeastTheirTime) {
  Timer timer(0);
  auto start = Clock::now();
  EXPECT_EQ(WaitForSingleObject(timer.handle, 15), WAIT_TIMEOUT);
  EXPECT_GE(Clock::now() - start, 15ms);
  start = Clock::now();
  Sleep(12);
  EXPECT_GE(Clock::now() - start, 12ms);
}

TEST_F(RealClockWaits, TheHighResolutionFlagSetsTheThreadTimerSlackToOneNanosecond) {
  std::thread plain([] {
    const int before = prctl(PR_GET_TIMERSLACK);
    Timer timer(0);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK), before);
  });
  plain.join();
  std::thread precise([] {
    Timer timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
    EXPECT_EQ(prctl(PR_GET_TIMERSLACK), 1);
  });
  precise.join();
}

TEST_F(RealClockWaits, RefusedArguments) {
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, u"named", 0, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateWaitableTimerExW(nullptr, nullptr, 0x8, TIMER_ALL_ACCESS), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  Timer timer(0);
  LARGE_INTEGER absolute{};
  absolute.QuadPart = 133'000'000'000'000'000;
  EXPECT_FALSE(SetWaitableTimer(timer.handle, &absolute, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  const LARGE_INTEGER soon = relative(1ms);
  EXPECT_FALSE(SetWaitableTimer(timer.handle, &soon, 10, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);

  const HANDLE nothing = reinterpret_cast<HANDLE>(0x4444);
  EXPECT_EQ(WaitForSingleObject(nothing, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(SetWaitableTimer(nothing, &soon, 0, nullptr, nullptr, FALSE));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

// What a waiting thread saw: the wait's result and the counter when it returned.
struct Woken {
  DWORD result;
  LONGLONG counter;
  bool operator==(const Woken&) const = default;
};

class ManualClockWaits : public ::testing::Test {
 protected:
  void SetUp() override { win32::testing::use_manual_clock(); }

  void record(DWORD result) {
    std::lock_guard lock(mutex);
    woken.push_back({result, counter()});
  }

  std::vector<Woken> taken() {
    std::lock_guard lock(mutex);
    return woken;
  }

  win32::testing::SimScope scope;
  std::mutex mutex;
  std::vector<Woken> woken;
};

TEST_F(ManualClockWaits, APollingLoopWakesOncePerIntervalAsTimeAdvances) {
  std::thread poller([&] {
    Timer timer(CREATE_WAITABLE_TIMER_HIGH_RESOLUTION);
    for (int i = 0; i < 10; ++i) {
      ASSERT_TRUE(timer.set(1ms));
      record(WaitForSingleObject(timer.handle, 1000));
    }
  });
  win32::testing::await_threads(1);
  win32::testing::advance_to(3500us);
  EXPECT_EQ(taken().size(), 3u);
  win32::testing::advance_to(10ms);
  poller.join();
  std::vector<Woken> expected;
  for (LONGLONG ms = 1; ms <= 10; ++ms) expected.push_back({WAIT_OBJECT_0, ms * 10'000});
  EXPECT_EQ(taken(), expected);
}

TEST_F(ManualClockWaits, TimeOutsExpireOnTheVirtualClock) {
  Timer timer(0);
  std::thread waiter([&] { record(WaitForSingleObject(timer.handle, 1000)); });
  win32::testing::await_threads(1);
  win32::testing::advance_to(999ms);
  EXPECT_TRUE(taken().empty());
  win32::testing::advance_to(5s);
  waiter.join();
  EXPECT_EQ(taken(), (std::vector<Woken>{{WAIT_TIMEOUT, 10'000'000}}));
}

TEST_F(ManualClockWaits, ATimerDueWithItsTimeOutWinsBecauseItWasSetFirst) {
  std::thread waiter([&] {
    Timer timer(0);
    timer.set(1s);
    record(WaitForSingleObject(timer.handle, 1000));
    timer.set(0ns);  // due at once: no advance needed
    record(WaitForSingleObject(timer.handle, 1000));
  });
  win32::testing::await_threads(1);
  win32::testing::advance_to(2s);
  waiter.join();
  EXPECT_EQ(taken(),
            (std::vector<Woken>{{WAIT_OBJECT_0, 10'000'000}, {WAIT_OBJECT_0, 10'000'000}}));
}

TEST_F(ManualClockWaits, SleepsEndInTimeOrderAndTiesInTheOrderTheyBegan) {
  std::vector<std::thread> sleepers;
  const DWORD durations[] = {30, 10, 20, 10};
  for (DWORD index = 0; index < 4; ++index) {
    sleepers.emplace_back([&, index] {
      Sleep(durations[index]);
      record(index);
    });
    win32::testing::await_threads(sleepers.size());  // each has begun its sleep
  }
  win32::testing::advance_to(1s);
  for (auto& s : sleepers) s.join();
  EXPECT_EQ(taken(), (std::vector<Woken>{{1, 100'000}, {3, 100'000}, {2, 200'000}, {0, 300'000}}));
  EXPECT_EQ(win32::testing::now(), 1s);
}

TEST_F(ManualClockWaits, AwaitThreadsWaitsForAThreadThatHasNotCalledInYet) {
  const std::size_t threads_before = win32::testing::layer_thread_count();  // this one, maybe
  std::thread late([&] {
    std::this_thread::sleep_for(30ms);  // real time, outside the layer
    Sleep(5);
    record(1);
  });
  // Without the await, the advance would end before the sleep began, and the sleep would never
  // end.
  win32::testing::await_threads(1);
  win32::testing::advance_to(5ms);
  late.join();
  EXPECT_EQ(taken(), (std::vector<Woken>{{1, 50'000}}));
  EXPECT_EQ(win32::testing::layer_thread_count(), threads_before);  // an ended one counts no more
}

}  // namespace
