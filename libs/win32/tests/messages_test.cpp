// Windows, classes and message queues: the receiver's message loop across threads, shutdown by
// WM_CLOSE, messages during creation, class rules and failures.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "receiver.hpp"
#include "tovrin_windows.h"
#include "win32/testing.hpp"

namespace {

using win32_tests::Receiver;

constexpr UINT kTestMessage = WM_USER + 7;

class Messages : public ::testing::Test {
 protected:
  win32::testing::SimScope scope;
};

std::vector<UINT> messages_of(const std::vector<win32_tests::Seen>& seen) {
  std::vector<UINT> result;
  for (const auto& s : seen) result.push_back(s.message);
  return result;
}

TEST_F(Messages, MessagesPostedFromOtherThreadsArriveInOrderWithTheirParameters) {
  Receiver receiver;
  std::thread other([&] {
    for (WPARAM i = 0; i < 50; ++i)
      ASSERT_TRUE(PostMessageW(receiver.window(), kTestMessage, i, -LPARAM(i)));
  });
  other.join();
  for (WPARAM i = 50; i < 100; ++i)
    ASSERT_TRUE(PostMessageW(receiver.window(), kTestMessage, i, -LPARAM(i)));
  win32::testing::settle();

  const auto seen = receiver.seen(kTestMessage);
  ASSERT_EQ(seen.size(), 100u);
  for (WPARAM i = 0; i < seen.size(); ++i) {
    EXPECT_EQ(seen[i].wparam, i);
    EXPECT_EQ(seen[i].lparam, -LPARAM(i));
  }
}

// The queue keeps posting order across taking from its front, growing while it has wrapped
// around, and a filtered GetMessageW taking from its middle.
TEST_F(Messages, AFilteredGetMessageTakesFromTheMiddleAndTheRestKeepTheirOrder) {
  MSG message{};
  auto post = [](UINT first, UINT last) {
    for (UINT i = first; i < last; ++i) ASSERT_TRUE(PostMessageW(nullptr, WM_USER + i, i, 0));
  };
  post(0, 10);
  for (UINT i = 0; i < 5; ++i) {
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    EXPECT_EQ(message.message, WM_USER + i);
  }
  post(10, 60);
  for (UINT i = 30; i < 35; ++i) {
    ASSERT_EQ(GetMessageW(&message, nullptr, WM_USER + 30, WM_USER + 34), TRUE);
    EXPECT_EQ(message.message, WM_USER + i);
  }
  std::vector<UINT> rest;
  for (int left = 50; left > 0; --left) {
    ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
    rest.push_back(message.message - WM_USER);
  }
  std::vector<UINT> expected;
  for (UINT i = 5; i < 60; ++i) {
    if (i < 30 || i >= 35) expected.push_back(i);
  }
  EXPECT_EQ(rest, expected);
}

TEST_F(Messages, CloseDestroysTheWindowAndEndsTheLoopWithQuit) {
  Receiver receiver;
  const HWND window = receiver.window();
  receiver.stop();

  EXPECT_EQ(messages_of(receiver.seen()), (std::vector<UINT>{WM_CLOSE, WM_DESTROY, WM_NCDESTROY}));
  EXPECT_EQ(receiver.loop_result(), 0);
  EXPECT_EQ(receiver.quit_code(), 0u);
  SetLastError(0);
  EXPECT_FALSE(PostMessageW(window, kTestMessage, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
}

TEST_F(Messages, QuitComesOnlyAfterTheMessagesAlreadyPosted) {
  PostMessageW(nullptr, kTestMessage, 1, 0);
  PostQuitMessage(3);
  PostMessageW(nullptr, kTestMessage, 2, 0);
  MSG message{};
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.wParam, 1u);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.wParam, 2u);
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), 0);
  EXPECT_EQ(message.message, WM_QUIT);
  EXPECT_EQ(message.wParam, 3u);
}

// What the procedure saw during creation: each message with the user data at that moment.
struct CreationTrace {
  std::vector<std::pair<UINT, LONG_PTR>> seen;
  LRESULT create_result = 0;
};
CreationTrace* creation_trace = nullptr;

LRESULT CALLBACK tracing_procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
  creation_trace->seen.emplace_back(message, GetWindowLongPtrW(window, GWLP_USERDATA));
  if (message == WM_CREATE) return creation_trace->create_result;
  return DefWindowProcW(window, message, wparam, lparam);
}

HWND create_traced_window(CreationTrace& trace) {
  creation_trace = &trace;
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = tracing_procedure;
  window_class.lpszClassName = u"traced";
  RegisterClassW(&window_class);
  return CreateWindowExW(0, u"traced", u"traced", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                         GetModuleHandleW(nullptr), nullptr);
}

TEST_F(Messages, TheProcedureGetsCreationMessagesBeforeUserDataIsSet) {
  CreationTrace trace;
  HWND window = create_traced_window(trace);
  ASSERT_NE(window, nullptr);
  int context = 0;
  EXPECT_EQ(SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(&context)), 0);
  ASSERT_TRUE(PostMessageW(window, kTestMessage, 0, 0));
  MSG message{};
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  DispatchMessageW(&message);

  const std::vector<std::pair<UINT, LONG_PTR>> expected{
      {WM_NCCREATE, 0}, {WM_CREATE, 0}, {kTestMessage, reinterpret_cast<LONG_PTR>(&context)}};
  EXPECT_EQ(trace.seen, expected);
  EXPECT_TRUE(DestroyWindow(window));
}

TEST_F(Messages, CreateResultOfMinusOneFailsTheCreation) {
  CreationTrace trace;
  trace.create_result = -1;
  EXPECT_EQ(create_traced_window(trace), nullptr);
  const std::vector<std::pair<UINT, LONG_PTR>> expected{
      {WM_NCCREATE, 0}, {WM_CREATE, 0}, {WM_DESTROY, 0}, {WM_NCDESTROY, 0}};
  EXPECT_EQ(trace.seen, expected);
  EXPECT_TRUE(UnregisterClassW(u"traced", nullptr));  // no window of the class is left
}

TEST_F(Messages, ClassRules) {
  WNDCLASSW window_class{};
  window_class.lpfnWndProc = DefWindowProcW;
  window_class.lpszClassName = u"Rules";
  ASSERT_NE(RegisterClassW(&window_class), 0);

  window_class.lpszClassName = u"RULES";  // names compare without case
  EXPECT_EQ(RegisterClassW(&window_class), 0);
  EXPECT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);

  EXPECT_EQ(CreateWindowExW(0, u"missing", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr,
                            nullptr),
            nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);

  HWND window =
      CreateWindowExW(0, u"rules", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(UnregisterClassW(u"Rules", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_HAS_WINDOWS);
  EXPECT_EQ(GetWindowLongPtrW(window, 0), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_INDEX);

  EXPECT_TRUE(DestroyWindow(window));
  EXPECT_FALSE(DestroyWindow(window));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterClassW(u"Rules", nullptr));
  EXPECT_FALSE(UnregisterClassW(u"Rules", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_CLASS_DOES_NOT_EXIST);
}

TEST_F(Messages, OnlyTheOwnerThreadDestroysOrDispatchesToAWindow) {
  Receiver receiver;
  EXPECT_FALSE(DestroyWindow(receiver.window()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  const MSG foreign{receiver.window(), kTestMessage, 0, 0, 0, {0, 0}, 0};
  EXPECT_EQ(DispatchMessageW(&foreign), 0);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  win32::testing::settle();
  EXPECT_TRUE(receiver.seen(kTestMessage).empty());
}

TEST_F(Messages, AWindowGoesWithItsThread) {
  HWND window = nullptr;
  std::thread owner([&] {
    WNDCLASSW window_class{};
    window_class.lpfnWndProc = DefWindowProcW;
    window_class.lpszClassName = u"short-lived";
    RegisterClassW(&window_class);
    window = CreateWindowExW(0, u"short-lived", nullptr, 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr,
                             nullptr, nullptr);
  });
  owner.join();
  ASSERT_NE(window, nullptr);
  EXPECT_FALSE(PostMessageW(window, kTestMessage, 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_WINDOW_HANDLE);
  EXPECT_TRUE(UnregisterClassW(u"short-lived", nullptr));
}

TEST_F(Messages, AnInjectedFailureWakesABlockedGetMessage) {
  Receiver receiver;
  win32::testing::await_threads(1);
  win32::testing::fail_next("GetMessageW", 1, ERROR_INVALID_WINDOW_HANDLE);
  receiver.stop();
  EXPECT_EQ(receiver.loop_result(), -1);
}

TEST_F(Messages, MessageTimeIsTheTickCountWhenPosted) {
  win32::testing::use_manual_clock();
  win32::testing::advance_to(std::chrono::milliseconds(1234));
  PostMessageW(nullptr, kTestMessage, 0, 0);
  win32::testing::advance_to(std::chrono::milliseconds(2000));
  MSG message{};
  ASSERT_EQ(GetMessageW(&message, nullptr, 0, 0), TRUE);
  EXPECT_EQ(message.time, 1234u);
  EXPECT_EQ(GetMessageTime(), 1234);
  EXPECT_EQ(GetTickCount64(), 2000u);
}

}  // namespace
