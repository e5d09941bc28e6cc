// A fresh folder per test, removed afterwards, and the small file readers the tests check with.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>

#include <atomic>
#endif

namespace tovrin_testing {

class TempDir {
 public:
#ifdef _WIN32
  // The user's temporary folder (GetTempPathW, behind temp_directory_path), and a name no other
  // folder there has: the process id tells test programs running side by side apart, the counter
  // one program's folders, and an existing folder (a leftover) is passed over.
  TempDir() {
    static std::atomic<unsigned> counter{0};
    const auto base = std::filesystem::temp_directory_path();
    for (;;) {
      path_ = base / ("tovrin-test-" + std::to_string(::_getpid()) + "-" +
                      std::to_string(counter.fetch_add(1)));
      std::error_code ec;
      if (std::filesystem::create_directory(path_, ec)) break;
      if (ec) std::abort();
    }
  }
#else
  TempDir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "tovrin-test-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
#endif
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

inline std::string read_file(const std::filesystem::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

inline std::vector<std::string> read_lines(const std::filesystem::path& p) {
  std::vector<std::string> lines;
  std::istringstream in(read_file(p));
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace tovrin_testing
