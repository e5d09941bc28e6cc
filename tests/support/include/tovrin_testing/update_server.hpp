// A local HTTPS server for the update tests: a test CA and a certificate for 127.0.0.1 made
// afresh for each server, and replies set per path (a manifest, a package, a failure).
//
// Threads: the server answers one connection at a time on a thread of its own; `serve` and
// `requests` may be called from any thread while it runs.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

struct ssl_ctx_st;

namespace tovrin_testing {

// Runs a tool found on PATH with its standard input empty and its output appended to `log`;
// answers its exit code (-1 when it could not run or was killed).
int run_tool(const std::vector<std::string>& argv, const std::filesystem::path& log);

class UpdateServer {
 public:
  struct Reply {
    enum class Length {
      Declared,    // Content-Length is the body's length
      Absent,      // no Content-Length: the body ends when the connection closes
      Overstated,  // Content-Length promises more than is sent before the connection closes
      Unreadable,  // Content-Length is a number beyond 64 bits
    };
    int status = 200;
    std::string body;
    Length length = Length::Declared;
    // The body is written in pieces of at most this many bytes, with this long a pause after
    // each (a slow server).
    std::size_t piece = 16 * 1024;
    std::chrono::milliseconds pause{0};
    // With Length::Declared, the length the Content-Length header claims in place of the
    // body's own.
    std::optional<std::uint64_t> claimed_length = std::nullopt;
    // After this many bytes of the body the rest waits for release_held() (or the server's
    // end), so a test can see a download part-way; no other connection is answered meanwhile.
    std::optional<std::size_t> hold_after = std::nullopt;
  };

  // Writes the test CA into `folder` and starts listening on 127.0.0.1 on a free port.
  explicit UpdateServer(const std::filesystem::path& folder);
  ~UpdateServer();
  UpdateServer(const UpdateServer&) = delete;
  UpdateServer& operator=(const UpdateServer&) = delete;

  std::string url(std::string_view path) const;
  // The test CA, to be trusted by the client.
  const std::filesystem::path& ca_file() const { return ca_file_; }

  // The replies for `path`, one per request in this order; the last one repeats. A path with
  // none gets 404.
  void serve(const std::string& path, std::vector<Reply> replies);
  std::size_t requests(const std::string& path) const;
  // Lets every held reply, and every later one, go on.
  void release_held();

  // An https address on 127.0.0.1 where nothing listens.
  static std::string unreachable_url(std::string_view path);

 private:
  void loop();
  void answer(int connection);
  Reply next_reply(const std::string& path);
  // Waits until the held replies are released or the server stops; false when it stopped.
  bool await_release() const;

  std::filesystem::path ca_file_;
  ssl_ctx_st* context_ = nullptr;
  int listener_ = -1;
  int stop_ = -1;
  int release_ = -1;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::map<std::string, std::vector<Reply>> replies_;
  std::map<std::string, std::size_t> requests_;
  std::thread thread_;
};

}  // namespace tovrin_testing
