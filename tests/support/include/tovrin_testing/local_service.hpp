// Local stand-ins for the account and analysis services: HTTP or HTTPS servers on 127.0.0.1 that
// answer what the test scripted and record what they received. Test support only.
//
// Each connection carries one request and is closed after the answer ("Connection: close"), as
// every request of the program's client uses a connection of its own. A request whose target is
// in absolute form ("http://host:port/path", as a client sends it to a proxy) is answered as one
// for its path, so a service serves as a recording proxy too.
//
// Threads: one accepting thread and one thread per connection; every member may be called from
// any thread. Delays and held answers end early when the service stops, so a test never waits
// for them at its end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "tovrin_testing/test_certificates.hpp"

namespace tovrin_testing {

struct Reply {
  enum class Cut {
    None,
    BeforeAnswer,  // the connection closes without any answer
    InBody,        // the headers promise more body than is sent before the connection closes
  };

  int status = 200;
  std::string body;
  // Sent after the status line, before Content-Length; the answer always carries
  // "Content-Length" and "Connection: close" of its own.
  std::vector<std::pair<std::string, std::string>> headers = {{"Content-Type", "application/json"}};
  // Waits this long after the request arrived (the test's end cuts it short).
  std::chrono::milliseconds delay{0};
  // Waits until release_held() (or the service stops) before answering.
  bool hold = false;
  Cut cut = Cut::None;

  static Reply json(int status, std::string body) {
    Reply reply;
    reply.status = status;
    reply.body = std::move(body);
    return reply;
  }
};

struct Received {
  std::string method;
  std::string target;  // as sent: origin form, or absolute form through a proxy
  std::vector<std::pair<std::string, std::string>> headers;  // in the order received
  std::string body;

  // The first header of that name (case-insensitive), if any.
  std::optional<std::string> header(std::string_view name) const;
  // The path and query of the target, whatever its form.
  std::string path() const;
};

class LocalService {
 public:
  enum class Transport { Http, Https };

  // An HTTP service, or an HTTPS one presenting `certificates`' server certificate.
  LocalService();
  explicit LocalService(const TestCertificates& certificates);
  ~LocalService();
  LocalService(const LocalService&) = delete;
  LocalService& operator=(const LocalService&) = delete;

  std::uint16_t port() const { return port_; }
  // "http://127.0.0.1:PORT" or "https://127.0.0.1:PORT", without a trailing slash.
  std::string base_url() const;

  // Answers for requests to `path` (path and query, "/auth/v1/token?grant_type=password"):
  // queued ones in order, then the standing one; with neither, 404 and an empty body.
  void queue(const std::string& path, Reply reply);
  void always(const std::string& path, Reply reply);

  std::vector<Received> received() const;
  // Waits (at most `limit`) until `count` requests have arrived; false when they did not.
  bool await_requests(std::size_t count,
                      std::chrono::milliseconds limit = std::chrono::seconds(30)) const;
  // Lets every held answer, and every later one, go.
  void release_held();

 private:
  struct Connection;
  void accept_loop();
  void serve(int fd);
  Reply reply_for(const std::string& path);
  // Sleeps until `deadline`, or while held, unless the service stops; false when it stopped.
  bool wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool held);

  struct Tls;
  std::unique_ptr<Tls> tls_;
  int listener_ = -1;
  std::uint16_t port_ = 0;

  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  bool stopping_ = false;
  bool released_ = false;
  std::map<std::string, std::deque<Reply>> queued_;
  std::map<std::string, Reply> standing_;
  std::vector<Received> received_;
  std::vector<int> open_fds_;
  std::vector<std::thread> connections_;
  std::thread acceptor_;
};

// A port on 127.0.0.1 whose listener accepts nothing and has a full queue, so a connection to it
// never completes: for connection time limits.
class StalledPort {
 public:
  StalledPort();
  ~StalledPort();
  StalledPort(const StalledPort&) = delete;
  StalledPort& operator=(const StalledPort&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  int listener_ = -1;
  int filler_ = -1;
  std::uint16_t port_ = 0;
};

}  // namespace tovrin_testing
