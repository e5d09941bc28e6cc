// The build tree a test or benchmark belongs to (TOVRIN_BUILD_DIR, installed with TOVRIN_CMAKE),
// installed into a temporary prefix.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <string>

#include "tovrin_testing/command_output.hpp"

namespace e2e {

inline constexpr const char* kEntryName = "app.tovrin.desktop.desktop";

// This build tree installed with `cmake --install` into a temporary prefix, removed with it. The
// prefix's last folder is `name`; by default it holds a blank, as "/opt/My Programs" would.
class Installation {
 public:
  explicit Installation(const std::string& name = "installed tovrin") {
    char pattern[] = "/tmp/tovrin-install-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
      failure_ = "no temporary folder could be made";
      return;
    }
    folder_ = pattern;
    prefix_ = folder_ / name;
    const auto run =
        tovrin_testing::run_command(tovrin_testing::shell_quote(TOVRIN_CMAKE) + " --install " +
                                    tovrin_testing::shell_quote(TOVRIN_BUILD_DIR) + " --prefix " +
                                    tovrin_testing::shell_quote(prefix_.string()) + " 2>&1");
    if (run.exit_code != 0) {
      failure_ = "cmake --install failed:";
      for (const auto& line : run.lines) failure_ += "\n" + line;
    }
  }
  ~Installation() {
    std::error_code ignored;
    if (!folder_.empty()) std::filesystem::remove_all(folder_, ignored);
  }
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  // Empty when the installation succeeded.
  const std::string& failure() const { return failure_; }
  const std::filesystem::path& prefix() const { return prefix_; }
  std::filesystem::path program() const { return prefix_ / "bin" / "tovrin"; }
  std::filesystem::path resources() const { return prefix_ / "share" / "tovrin"; }
  std::filesystem::path entry() const { return prefix_ / "share" / "applications" / kEntryName; }

 private:
  std::filesystem::path folder_;
  std::filesystem::path prefix_;
  std::string failure_;
};

}  // namespace e2e
