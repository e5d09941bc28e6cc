/*
 * Runs an HTTPS server on a loopback port for tests; a background thread answers one connection at
 * a time with scripted replies chosen by path. The constructor makes the certificates, writes the
 * authority file, binds a port chosen by the system and starts loop. serve and requests share
 * replies_ and requests_ with that thread under mutex_. Two eventfds steer the thread: stop_ ends
 * loop and any hold in progress, and release_ lets held replies finish. run_tool spawns a command
 * with its output sent to a log, and unreachable_url gives an address where nothing listens.
 */
#include "tovrin_testing/update_server.hpp"

#include "tovrin_testing/test_certificates.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <stdexcept>

extern char** environ;

namespace tovrin_testing {

namespace fs = std::filesystem;

namespace {

// A client that stops talking does not hold the server for longer than this.
constexpr int kSocketTimeoutS = 5;
// Reading stops at 16384 bytes; if the request head is not complete by then, the client gets no
// reply.
constexpr std::size_t kMaxRequestBytes = 16 * 1024;
// Added to the true size for Overstated replies: a 10-byte body is advertised as 1010 bytes.
constexpr std::size_t kOverstatement = 1000;

// Only the three codes used here have a real reason phrase; every other code gets the generic
// "Status".
std::string reason(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

// Loops until every byte is written and reports false at the first failed write, leaving the rest
// unsent.
bool write_all(SSL* ssl, std::string_view bytes) {
  while (!bytes.empty()) {
    const int written = SSL_write(ssl, bytes.data(), static_cast<int>(bytes.size()));
    if (written <= 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(written));
  }
  return true;
}

}  // namespace

// Copies argv because posix_spawnp takes non-const char* arguments, ending with a null pointer;
// returns the exit code, or -1 if the spawn or the wait fails or the child ends by a signal.
int run_tool(const std::vector<std::string>& argv, const fs::path& log) {
  std::vector<std::string> owned = argv;
  std::vector<char*> pointers;
  for (auto& argument : owned) pointers.push_back(argument.data());
  pointers.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  // This must come after the stdout open, so that stderr shares the log descriptor opened just
  // before.
  posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  pid_t child = 0;
  const int error = posix_spawnp(&child, pointers[0], &actions, nullptr, pointers.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) return -1;
  int status = 0;
  // A wait interrupted by a signal is retried; any other error gives -1.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

UpdateServer::UpdateServer(const fs::path& folder) {
  // A client that hangs up mid-reply must not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  fs::create_directories(folder);
  const TestCertificates certificates = TestCertificates::make();
  ca_file_ = folder / "ca.pem";
  certificates.write_ca(ca_file_);
  context_ = certificates.server_context();

  // Port 0 in address lets the system choose a free port, which getsockname then writes back into
  // address.
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
      ::listen(listener_, 16) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    throw std::runtime_error("The test server could not listen on 127.0.0.1.");
  }
  port_ = ntohs(address.sin_port);
  stop_ = ::eventfd(0, EFD_CLOEXEC);
  release_ = ::eventfd(0, EFD_CLOEXEC);
  // The thread starts last, so loop sees every member already set.
  thread_ = std::thread([this] { loop(); });
}

// One write to stop_ wakes both loop's poll and any await_release; the join must finish before the
// descriptors and context are released, since the thread uses them.
UpdateServer::~UpdateServer() {
  const std::uint64_t one = 1;
  if (::write(stop_, &one, sizeof one) < 0) {
    // Nothing else can stop the thread; the join below would wait for ever.
    std::terminate();
  }
  thread_.join();
  ::close(stop_);
  ::close(release_);
  ::close(listener_);
  SSL_CTX_free(context_);
}

std::string UpdateServer::url(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

// Replaces any earlier list for the path; the path's request count carries on and is not reset.
void UpdateServer::serve(const std::string& path, std::vector<Reply> replies) {
  std::lock_guard lock(mutex_);
  replies_[path] = std::move(replies);
}

// Counts only requests whose head arrived whole, since only those reach next_reply; a path never
// asked for gives 0.
std::size_t UpdateServer::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  const auto found = requests_.find(path);
  return found == requests_.end() ? 0 : found->second;
}

void UpdateServer::release_held() {
  // The counter is never read back, so the descriptor stays readable: later holds pass at once.
  const std::uint64_t one = 1;
  if (::write(release_, &one, sizeof one) < 0) std::terminate();
}

// Returns true once release_ is readable, and false when stop_ is signalled or poll fails; if both
// are readable, stop wins.
bool UpdateServer::await_release() const {
  while (true) {
    pollfd watched[2] = {{release_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    return watched[1].revents == 0;
  }
}

// Binding to port 0 makes the system assign a port, and closing the socket leaves nothing
// listening on it.
std::string UpdateServer::unreachable_url(std::string_view path) {
  // A port the system just handed out and took back: nothing listens there.
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), length);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return "https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + std::string(path);
}

// index is the count before this request, and past the end the last reply repeats: with replies
// {A, B}, the third request has index 2, min(2, 1) = 1, so it gets B; a path with no replies gets
// 404 but is still counted.
UpdateServer::Reply UpdateServer::next_reply(const std::string& path) {
  std::lock_guard lock(mutex_);
  const std::size_t index = requests_[path]++;
  const auto found = replies_.find(path);
  if (found == replies_.end() || found->second.empty()) return Reply{404, "not found"};
  return found->second[std::min(index, found->second.size() - 1)];
}

void UpdateServer::loop() {
  while (true) {
    pollfd watched[2] = {{listener_, POLLIN, 0}, {stop_, POLLIN, 0}};
    if (::poll(watched, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // When stop_ and a connection are both ready, stopping takes precedence.
    if (watched[1].revents != 0) return;
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    // A failed accept is ignored and the loop waits again.
    if (connection < 0) continue;
    // Five-second timeouts keep a silent client from blocking SSL reads and writes longer than
    // that.
    const timeval timeout{kSocketTimeoutS, 0};
    ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &timeout, sizeof timeout);
    answer(connection);
    ::close(connection);
  }
}

void UpdateServer::answer(int connection) {
  SSL* ssl = SSL_new(context_);
  SSL_set_fd(ssl, connection);
  std::string request;
  bool complete = false;
  if (SSL_accept(ssl) == 1) {
    char buffer[4096];
    while (request.size() < kMaxRequestBytes) {
      const int read = SSL_read(ssl, buffer, sizeof buffer);
      if (read <= 0) break;
      request.append(buffer, static_cast<std::size_t>(read));
      // The whole accumulated text is searched, so a blank line split across two reads is still
      // found.
      if (request.find("\r\n\r\n") != std::string::npos) {
        complete = true;
        break;
      }
    }
  }
  if (complete) {
    // "GET /path?query HTTP/1.1"
    const auto first_space = request.find(' ');
    const auto second_space = request.find(' ', first_space + 1);
    // The path is the text between the first two spaces, without its query: "GET /a?b=1 HTTP/1.1"
    // gives "/a".
    std::string path = request.substr(first_space + 1, second_space - first_space - 1);
    path = path.substr(0, path.find('?'));
    const Reply reply = next_reply(path);

    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " + reason(reply.status) +
                       "\r\nConnection: close\r\nContent-Type: application/octet-stream\r\n";
    switch (reply.length) {
      case Reply::Length::Declared:
        // claimed_length, when set, replaces the true body size in the header.
        head +=
            "Content-Length: " + std::to_string(reply.claimed_length.value_or(reply.body.size())) +
            "\r\n";
        break;
      case Reply::Length::Overstated:
        head += "Content-Length: " + std::to_string(reply.body.size() + kOverstatement) + "\r\n";
        break;
      case Reply::Length::Unreadable:
        // Beyond 64 bits: clients drop the header and read the body up to the connection's end.
        head += "Content-Length: 99999999999999999999\r\n";
        break;
      case Reply::Length::Absent:
        break;
    }
    head += "\r\n";
    bool sent = write_all(ssl, head);
    const std::string_view body = reply.body;
    // Bytes sent before the hold; with hold_after unset the whole body goes out with no hold. Body
    // 100, hold_after 40, piece 16: sends 16, 16, 8, waits, then 16, 16, 16, 12.
    const std::size_t before_hold = std::min(reply.hold_after.value_or(body.size()), body.size());
    const auto write_piece = [&](std::string_view piece) {
      if (!write_all(ssl, piece)) return false;
      if (reply.pause.count() > 0) std::this_thread::sleep_for(reply.pause);
      return true;
    };
    for (std::size_t at = 0; sent && at < before_hold; at += reply.piece) {
      sent = write_piece(body.substr(at, std::min(reply.piece, before_hold - at)));
    }
    // The hold happens only if bytes remain; a stop during the hold drops the rest of the body.
    if (sent && before_hold < body.size()) sent = await_release();
    for (std::size_t at = before_hold; sent && at < body.size(); at += reply.piece) {
      // substr trims the last piece to what remains of the body.
      sent = write_piece(body.substr(at, reply.piece));
    }
  }
  // Runs even when the handshake failed; clearing the thread's OpenSSL error queue keeps this
  // connection's errors from showing up on the next.
  SSL_shutdown(ssl);
  SSL_free(ssl);
  ERR_clear_error();
}

}  // namespace tovrin_testing
