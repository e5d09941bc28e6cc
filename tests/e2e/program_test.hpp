// The fixture of the end-to-end tests: one Xvfb server per test program, and per test a
// program driver with a temporary home of its own. A step that cannot be taken throws, which
// fails the test with its reason.
#pragma once

#include <gtest/gtest.h>

#include <memory>

#include "program_driver.hpp"

namespace e2e {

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

  void TearDown() override {
    if (HasFailure() && program_) {
      std::fprintf(stderr, "driver and program output:\n%s\n", program_->log().c_str());
    }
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
