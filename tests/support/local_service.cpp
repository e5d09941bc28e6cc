/*
 * Runs a loopback HTTP or HTTPS server for tests, with scripted replies per path, plus a port that
 * accepts no connections. An acceptor thread accepts each connection and starts a thread for it.
 * That thread reads the request head and a body of the declared length, records the request, and
 * takes a reply: queued ones first, then the standing one, else 404. It then waits out the reply's
 * delay or hold and writes it with Connection: close. mutex_ guards the recorded requests,
 * replies, open sockets and flags, and changed_ wakes waiters when a request arrives, held replies
 * are released or the service stops.
 */
#include "tovrin_testing/local_service.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <stdexcept>

namespace tovrin_testing {
namespace {

// A head with no blank line in its first 64 KiB ends the connection unanswered; the last read may
// overshoot the limit by one buffer.
constexpr std::size_t kHeaderLimit = 64 * 1024;
// With Cut::InBody, Content-Length claims this many bytes more than are sent: a 20-byte body is
// announced as 120, then the connection closes.
constexpr std::size_t kInBodyShortfall = 100;

// Header names are matched case-insensitively through this.
std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return out;
}

// Trims only spaces and tabs, from header values.
std::string trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return std::string(text);
}

// A status not listed keeps its number but takes "Status" as its reason phrase.
const char* reason_of(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 204:
      return "No Content";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 404:
      return "Not Found";
    case 413:
      return "Payload Too Large";
    case 422:
      return "Unprocessable Entity";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Port 0 is left in address, so the system picks a free port, which getsockname reads back into
// port. Any failure closes the socket before throwing.
int listening_socket(int backlog, std::uint16_t& port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("the local service could not open a socket");
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, backlog) != 0 ||
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(fd);
    throw std::runtime_error("the local service could not listen on 127.0.0.1");
  }
  port = ntohs(address.sin_port);
  return fd;
}

}  // namespace

// Answers the first header whose name matches, ignoring case: "content-length" finds
// "Content-Length".
std::optional<std::string> Received::header(std::string_view name) const {
  const std::string wanted = lower(name);
  for (const auto& [key, value] : headers) {
    if (lower(key) == wanted) return value;
  }
  return std::nullopt;
}

std::string Received::path() const {
  const auto scheme = target.find("://");
  if (scheme == std::string::npos) return target;
  const auto slash = target.find('/', scheme + 3);
  return slash == std::string::npos ? "/" : target.substr(slash);
}

// Frees the server context when the service goes.
struct LocalService::Tls {
  SSL_CTX* context = nullptr;
  ~Tls() { SSL_CTX_free(context); }
};

// One accepted connection, plain or TLS.
struct LocalService::Connection {
  int fd;
  SSL* ssl = nullptr;

  // Does not close fd: serve closes it after this destructor has run, so a TLS connection sends
  // its shutdown first.
  ~Connection() {
    if (ssl != nullptr) {
      SSL_shutdown(ssl);
      SSL_free(ssl);
    }
  }

  // Answers the byte count, or 0 or less when the peer closed or reading failed.
  long read(char* buffer, std::size_t size) {
    if (ssl != nullptr) return SSL_read(ssl, buffer, static_cast<int>(size));
    return ::recv(fd, buffer, size, 0);
  }

  // Loops because a send can take fewer bytes than offered; MSG_NOSIGNAL turns a closed peer into
  // an error instead of SIGPIPE.
  bool write(std::string_view data) {
    while (!data.empty()) {
      const long n = ssl != nullptr ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                                    : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

LocalService::LocalService() {
  listener_ = listening_socket(64, port_);
  // The thread starts only after listener_ and port_ are set, since accept_loop reads them.
  acceptor_ = std::thread([this] { accept_loop(); });
}

LocalService::LocalService(const TestCertificates& certificates) : tls_(std::make_unique<Tls>()) {
  tls_->context = certificates.server_context();
  listener_ = listening_socket(64, port_);
  acceptor_ = std::thread([this] { accept_loop(); });
}

// The stop flag is set and every open connection shut so blocked reads end; waiters in wait() are
// woken; the listener is shut so accept4 returns and accept_loop sees the flag. The acceptor is
// joined before connections_ is taken, so no thread is added after the swap, then the connection
// threads are joined.
LocalService::~LocalService() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listener_, SHUT_RDWR);
  acceptor_.join();
  ::close(listener_);
  std::vector<std::thread> connections;
  {
    std::lock_guard lock(mutex_);
    connections.swap(connections_);
  }
  for (auto& thread : connections) thread.join();
}

std::string LocalService::base_url() const {
  return std::string(tls_ ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_);
}

// Queued replies for a path are used once each, first in first out, before any standing reply.
void LocalService::queue(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  queued_[path].push_back(std::move(reply));
}

// Replaces any earlier standing reply for path; it is copied for every request once the queue is
// empty.
void LocalService::always(const std::string& path, Reply reply) {
  std::lock_guard lock(mutex_);
  standing_[path] = std::move(reply);
}

std::vector<Received> LocalService::received() const {
  std::lock_guard lock(mutex_);
  return received_;
}

// True once at least count requests, on any path, were recorded; false when limit passes first.
bool LocalService::await_requests(std::size_t count, std::chrono::milliseconds limit) const {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, limit, [&] { return received_.size() >= count; });
}

// The flag stays set, so held replies arriving later go on at once.
void LocalService::release_held() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  changed_.notify_all();
}

// E.g. queue A, queue B, then always C: the requests get A, B, C, C and so on. A path with neither
// kind gets 404 with its headers cleared.
Reply LocalService::reply_for(const std::string& path) {
  std::lock_guard lock(mutex_);
  if (auto found = queued_.find(path); found != queued_.end() && !found->second.empty()) {
    Reply reply = std::move(found->second.front());
    found->second.pop_front();
    return reply;
  }
  if (auto found = standing_.find(path); found != standing_.end()) return found->second;
  Reply missing;
  missing.status = 404;
  missing.headers.clear();
  return missing;
}

// Sleeps until the deadline unless the stop comes first, then, for a held reply, until release or
// stop. False means the service is stopping and nothing should be written.
bool LocalService::wait(std::optional<std::chrono::steady_clock::time_point> deadline, bool held) {
  std::unique_lock lock(mutex_);
  if (deadline) changed_.wait_until(lock, *deadline, [&] { return stopping_; });
  if (held) changed_.wait(lock, [&] { return stopping_ || released_; });
  return !stopping_;
}

void LocalService::accept_loop() {
  while (true) {
    // The lock is taken only after accept4 returns, so the destructor can take it while accept
    // blocks.
    const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    std::lock_guard lock(mutex_);
    // A connection accepted as the service stops is closed unanswered.
    if (stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    if (fd < 0) continue;
    // The fd joins open_fds_ under the same lock as the stop check, so the destructor shuts down
    // every connection its threads may block on.
    open_fds_.push_back(fd);
    connections_.emplace_back([this, fd] { serve(fd); });
  }
}

void LocalService::serve(int fd) {
  // Taken before the handshake and the read, so a reply's delay counts from arrival: a 500 ms
  // delay on a request that took 200 ms to arrive waits about 300 ms more.
  const auto arrived = std::chrono::steady_clock::now();
  {
    Connection connection{fd};
    bool ok = true;
    if (tls_) {
      connection.ssl = SSL_new(tls_->context);
      SSL_set_fd(connection.ssl, fd);
      ok = SSL_accept(connection.ssl) == 1;
      // ssl is freed and cleared so the Connection destructor does not shut down a failed
      // handshake; with ok false nothing is recorded.
      if (!ok) {
        SSL_free(connection.ssl);
        connection.ssl = nullptr;
      }
    }
    std::string data;
    std::size_t header_end = std::string::npos;
    char buffer[16 * 1024];
    // Reads until the blank line that ends the head; any body bytes read with it stay in data.
    while (ok && (header_end = data.find("\r\n\r\n")) == std::string::npos &&
           data.size() < kHeaderLimit) {
      const long n = connection.read(buffer, sizeof buffer);
      if (n <= 0) ok = false;
      if (ok) data.append(buffer, static_cast<std::size_t>(n));
    }
    ok = ok && header_end != std::string::npos;

    Received request;
    std::size_t body_length = 0;
    if (ok) {
      const std::string head = data.substr(0, header_end);
      std::size_t line_end = head.find("\r\n");
      const std::string request_line = head.substr(0, line_end);
      // The method is everything before the first space, the target what lies between the first
      // and second.
      const auto first = request_line.find(' ');
      const auto second = request_line.find(' ', first + 1);
      request.method = request_line.substr(0, first);
      request.target = request_line.substr(first + 1, second - first - 1);
      // Walks each line after the request line; lines without a colon are skipped.
      while (line_end != std::string::npos) {
        const std::size_t start = line_end + 2;
        line_end = head.find("\r\n", start);
        const std::string line = head.substr(start, line_end - start);
        const auto colon = line.find(':');
        if (colon == std::string::npos) continue;
        request.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      }
      // Without Content-Length the body is only what arrived with the head.
      if (auto length = request.header("Content-Length")) body_length = std::stoul(*length);
      request.body = data.substr(header_end + 4);
      // The interim 100 Continue goes out only while body bytes are still missing.
      if (request.header("Expect") && lower(*request.header("Expect")) == "100-continue" &&
          request.body.size() < body_length) {
        ok = connection.write("HTTP/1.1 100 Continue\r\n\r\n");
      }
      // Reads until at least body_length bytes are held; extra bytes from the last read are kept.
      while (ok && request.body.size() < body_length) {
        const long n = connection.read(buffer, sizeof buffer);
        if (n <= 0) ok = false;
        if (ok) request.body.append(buffer, static_cast<std::size_t>(n));
      }
    }

    if (ok) {
      const std::string path = request.path();
      {
        std::lock_guard lock(mutex_);
        // The request is recorded and waiters woken before the reply is chosen and waited on, so
        // await_requests sees a request whose reply is held.
        received_.push_back(std::move(request));
      }
      changed_.notify_all();
      const Reply reply = reply_for(path);
      std::optional<std::chrono::steady_clock::time_point> deadline;
      if (reply.delay.count() > 0) deadline = arrived + reply.delay;
      // Cut::BeforeAnswer closes without writing anything.
      if (wait(deadline, reply.hold) && reply.cut != Reply::Cut::BeforeAnswer) {
        std::string answer =
            "HTTP/1.1 " + std::to_string(reply.status) + " " + reason_of(reply.status) + "\r\n";
        for (const auto& [name, value] : reply.headers) answer += name + ": " + value + "\r\n";
        const std::size_t promised =
            reply.body.size() + (reply.cut == Reply::Cut::InBody ? kInBodyShortfall : 0);
        // The server always adds its own Content-Length and Connection: close after the reply's
        // headers.
        answer += "Content-Length: " + std::to_string(promised) + "\r\nConnection: close\r\n\r\n";
        // The body goes out only when the whole head was written.
        if (connection.write(answer)) connection.write(reply.body);
      }
    }
  }
  std::lock_guard lock(mutex_);
  // The fd leaves open_fds_ before it is closed, so the destructor never shuts down a number the
  // system may already have reused.
  open_fds_.erase(std::find(open_fds_.begin(), open_fds_.end(), fd));
  ::close(fd);
}

StalledPort::StalledPort() {
  // Backlog 0 keeps the queue as small as the system allows.
  listener_ = listening_socket(0, port_);
  // The one place the queue holds is taken, so later handshakes are left unanswered.
  filler_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port_);
  if (filler_ < 0 ||
      ::connect(filler_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    throw std::runtime_error("the stalled port could not fill its queue");
  }
}

// Closing filler_ and the listener frees the port.
StalledPort::~StalledPort() {
  ::close(filler_);
  ::close(listener_);
}

}  // namespace tovrin_testing
