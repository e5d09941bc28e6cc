// The manual clock drives threads shaped like the capture engine's (a receiver in its message
// loop, a poller on a high-resolution timer, a writer that sleeps) through a scripted run: the
// same script gives the same messages in the same order every time, and long runs take little
// real time.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <tuple>
#include <vector>

#include "receiver.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using namespace std::chrono_literals;
using win32_tests::Receiver;

constexpr UINT kPollerMessage = WM_USER + 1;
constexpr UINT kWriterMessage = WM_USER + 2;
const HANDLE kKeyboard = reinterpret_cast<HANDLE>(0x1001);
const HANDLE kMouse = reinterpret_cast<HANDLE>(0x2001);

// message, wParam, counter when handled, message time, make code or button flags
using TraceEntry = std::tuple<UINT, WPARAM, LONGLONG, LONG, USHORT>;

// Engine-shaped threads around one receiver. `poll_every` paces the poller's timer; every
// `report_every` polls it posts one message to the receiver. The writer sleeps `nap_ms`.
class Script {
 public:
  Script(std::chrono::microseconds poll_every, int report_every, DWORD nap_ms)
      : receiver_([](HWND window) {
          win32_tests::register_keyboard_and_mouse(window, RIDEV_INPUTSINK | RIDEV_DEVNOTIFY);
        }) {
    const HWND window = receiver_.window();
    poller_ = std::thread([this, window, poll_every, report_every] {
      HANDLE timer = CreateWaitableTimerExW(nullptr, nullptr, CREATE_WAITABLE_TIMER_HIGH_RESOLUTION,
                                            TIMER_ALL_ACCESS);
      LARGE_INTEGER due{};
      due.QuadPart = -(std::chrono::nanoseconds(poll_every).count() / 100);
      for (WPARAM polls = 1; !stop_; ++polls) {
        SetWaitableTimer(timer, &due, 0, nullptr, nullptr, FALSE);
        WaitForSingleObject(timer, 1000);
        if (polls % report_every == 0) PostMessageW(window, kPollerMessage, polls, 0);
      }
      CloseHandle(timer);
    });
    writer_ = std::thread([this, window, nap_ms] {
      for (WPARAM passes = 1; !stop_; ++passes) {
        PostMessageW(window, kWriterMessage, passes, 0);
        Sleep(nap_ms);
      }
    });
    win32::testing::await_threads(3);
  }

  ~Script() { finish(); }

  void finish() {
    if (!poller_.joinable()) return;
    stop_ = true;
    win32::testing::advance_by(1s);  // every loop wakes once more and sees the flag
    poller_.join();
    writer_.join();
    receiver_.stop();
  }

  std::vector<TraceEntry> trace() const {
    std::vector<TraceEntry> entries;
    for (const auto& s : receiver_.seen()) {
      USHORT detail = 0;
      if (s.message == WM_INPUT) {
        detail = s.data.header.dwType == RIM_TYPEKEYBOARD ? s.data.data.keyboard.MakeCode
                                                          : s.data.data.mouse.usButtonFlags;
      }
      // A WM_INPUT's lParam is a record handle, new in every run: not part of the trace.
      entries.emplace_back(s.message, s.message == WM_INPUT_DEVICE_CHANGE ? s.lparam : s.wparam,
                           s.counter, s.time, detail);
    }
    return entries;
  }

  std::size_t count(UINT message) const { return receiver_.seen(message).size(); }

 private:
  Receiver receiver_;
  std::atomic<bool> stop_{false};
  std::thread poller_;
  std::thread writer_;
};

std::vector<TraceEntry> run_script() {
  win32::testing::SimScope scope;
  win32::testing::use_manual_clock(3'579'545);
  win32::testing::plug({kKeyboard, RIM_TYPEKEYBOARD, u"kbd", u"Board"});
  Script script(1000us, 50, 100);
  win32::testing::advance_to(250ms);
  win32::testing::key(kKeyboard, 0x11, RI_KEY_MAKE, 3);
  win32::testing::advance_to(250500us);
  win32::testing::mouse(kMouse, RI_MOUSE_LEFT_BUTTON_DOWN);
  win32::testing::plug({kMouse, RIM_TYPEMOUSE, u"mouse", std::nullopt});
  win32::testing::advance_to(400ms);
  win32::testing::key(kKeyboard, 0x11, RI_KEY_BREAK);
  win32::testing::unplug(kKeyboard);
  win32::testing::advance_to(1s);
  script.finish();
  return script.trace();
}

TEST(Determinism, OneScriptRunTwiceGivesIdenticalTraces) {
  const auto first = run_script();
  const auto second = run_script();
  EXPECT_EQ(first, second);

  // The script's own landmarks, so that two equally wrong runs do not pass.
  ASSERT_FALSE(first.empty());
  const TraceEntry key_down{WM_INPUT, RIM_INPUTSINK, 3'579'545LL / 4, 247, 0x11};
  EXPECT_NE(std::find(first.begin(), first.end(), key_down), first.end());
  std::size_t poller_reports = 0;
  std::size_t writer_passes = 0;
  for (const auto& entry : first) {
    poller_reports += std::get<0>(entry) == kPollerMessage;
    writer_passes += std::get<0>(entry) == kWriterMessage;
  }
  // 1 s of scripted time plus the 1 s that finish() advances; each loop checks its flag once
  // after waking, so the last wake ends it.
  EXPECT_GE(poller_reports, 20u);
  EXPECT_GE(writer_passes, 11u);
}

TEST(Determinism, FortyFiveMinutesOfWriterAndNapsRunInLittleRealTime) {
  win32::testing::SimScope scope;
  win32::testing::use_manual_clock();
  const auto start = std::chrono::steady_clock::now();
  {
    Script script(200ms, 1, 100);
    win32::testing::advance_to(45min);
    EXPECT_EQ(script.count(kWriterMessage), 27'001u);  // at 0, 100 ms, ..., 45 min
    EXPECT_EQ(script.count(kPollerMessage), 13'500u);
  }
  std::printf("45 virtual minutes took %.2f s\n",
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
}

TEST(Determinism, AJoinOfSleepingThreadsEndsWhileTheTestAdvancesTime) {
  win32::testing::SimScope scope;
  win32::testing::use_manual_clock();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    while (!stop) Sleep(100);
  });
  win32::testing::await_threads(1);
  auto stopped = std::async(std::launch::async, [&] {
    stop = true;
    writer.join();
  });
  while (stopped.wait_for(0s) != std::future_status::ready) win32::testing::advance_by(100ms);
  EXPECT_GE(win32::testing::now(), 100ms);
}

}  // namespace
