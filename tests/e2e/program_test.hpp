// The fixture of the end-to-end tests: one Xvfb server per test program, and per test a
// program driver with a temporary home of its own. A step that cannot be taken throws, which
// fails the test with its reason.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <memory>
#include <string_view>

#include "program_driver.hpp"

namespace e2e {

// How each sanitizer's report begins (UndefinedBehaviorSanitizer's follows the code's place).
inline constexpr std::array<std::string_view, 4> kSanitizerReportMarks = {
    "WARNING: ThreadSanitizer:", "ERROR: AddressSanitizer:", "ERROR: LeakSanitizer:",
    ": runtime error: "};

inline bool holds_sanitizer_report(std::string_view output) {
  return std::ranges::any_of(kSanitizerReportMarks, [output](std::string_view mark) {
    return output.find(mark) != std::string_view::npos;
  });
}

class ProgramTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    xvfb_ = new win32_tests::XvfbServer(kScreen);
    curl_global_init(CURL_GLOBAL_DEFAULT);
  }
  static void TearDownTestSuite() {
    delete xvfb_;
    xvfb_ = nullptr;
  }

  void SetUp() override {
    ASSERT_TRUE(xvfb_->running()) << xvfb_->failure();
    program_ = std::make_unique<ProgramDriver>(xvfb_->display());
  }

  // Under the sanitizer presets the program's reports go to its output in the driver's log, and
  // the program may be killed with its driver before it could end with the sanitizer's exit
  // code: so the log is read once the program has ended, and a report there fails the test.
  void TearDown() override {
    if (!program_) return;
    program_->end_program();
    const std::string log = program_->log();
    if (holds_sanitizer_report(log)) ADD_FAILURE() << "the program made a sanitizer report";
    if (HasFailure()) std::fprintf(stderr, "driver and program output:\n%s\n", log.c_str());
    program_.reset();
  }

  ProgramDriver& program() { return *program_; }

  // Saves what the window shows to the test output folder as NAME.png.
  void screenshot(const std::string& name) {
    program_->screenshot(std::filesystem::path(TOVRIN_E2E_SCREENSHOTS) / (name + ".png"));
  }

 private:
  std::unique_ptr<ProgramDriver> program_;
  static inline win32_tests::XvfbServer* xvfb_ = nullptr;
};

}  // namespace e2e
