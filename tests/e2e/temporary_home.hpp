// A temporary home with its XDG folders, and the display settings for an Xvfb server, so that a
// program started from here writes nothing of the user's and draws on the test's own screen.
// Used by the end-to-end tests and the benchmarks.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <utility>

namespace e2e {

class TemporaryHome {
 public:
  // Makes /tmp/<prefix>-XXXXXX; throws when no folder can be made there.
  explicit TemporaryHome(const std::string& prefix) {
    std::string pattern = "/tmp/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      throw std::runtime_error("no temporary home could be made");
    }
    path_ = pattern;
  }
  ~TemporaryHome() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  TemporaryHome(const TemporaryHome&) = delete;
  TemporaryHome& operator=(const TemporaryHome&) = delete;

  // Points this process's environment (and so its children's) at the home.
  void use() const {
    setenv("HOME", path_.c_str(), 1);
    for (const auto& [name, folder] : {std::pair{"XDG_DATA_HOME", "data"},
                                       {"XDG_CONFIG_HOME", "config"},
                                       {"XDG_CACHE_HOME", "cache"}}) {
      std::filesystem::create_directories(path_ / folder);
      setenv(name, (path_ / folder).c_str(), 1);
    }
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Points this process's environment (and so its children's) at an X display.
inline void use_display(const std::string& display) {
  setenv("DISPLAY", display.c_str(), 1);
  unsetenv("WAYLAND_DISPLAY");
  // Xvfb has no GPU: without this WebKit's DMA-BUF renderer leaves the view unpainted.
  setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 1);
}

}  // namespace e2e
