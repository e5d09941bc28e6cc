// An Xvfb server of a test's own: on a display number the server picks itself (-displayfd), so
// that tests running side by side never share one, with access control off (-ac) so that no
// authority file is needed, and killed when the owner goes (or when the test program dies).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>

namespace win32_tests {

class XvfbServer {
 public:
  // `screen` is Xvfb's WIDTHxHEIGHTxDEPTH.
  explicit XvfbServer(std::string screen = "640x480x24") : screen_(std::move(screen)) { launch(); }
  ~XvfbServer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
  XvfbServer(const XvfbServer&) = delete;
  XvfbServer& operator=(const XvfbServer&) = delete;

  bool running() const { return !display_.empty(); }
  // ":N" once running.
  const std::string& display() const { return display_; }
  // Why it is not running.
  const std::string& failure() const { return failure_; }

 private:
  static constexpr auto kStartLimit = std::chrono::seconds(20);

  void launch() {
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
      failure_ = "no pipe for -displayfd";
      return;
    }
    const std::string fd_text = std::to_string(ends[1]);
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
      // Only calls that are safe after fork() in a threaded program, up to exec.
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      fcntl(ends[1], F_SETFD, 0);  // the one descriptor the server inherits
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      dup2(quiet, STDERR_FILENO);
      execlp("Xvfb", "Xvfb", "-displayfd", fd_text.c_str(), "-screen", "0", screen_.c_str(),
             "-nolisten", "tcp", "-ac", "-noreset", static_cast<char*>(nullptr));
      _exit(127);
    }
    close(ends[1]);
    if (pid_ < 0) {
      close(ends[0]);
      failure_ = "fork failed";
      return;
    }
    read_display(ends[0]);
    close(ends[0]);
  }

  // The server writes its display number and a newline once it accepts connections.
  void read_display(int fd) {
    std::string number;
    const auto give_up = std::chrono::steady_clock::now() + kStartLimit;
    while (std::chrono::steady_clock::now() < give_up) {
      pollfd wait{fd, POLLIN, 0};
      if (poll(&wait, 1, 100) <= 0) continue;
      char c = 0;
      if (read(fd, &c, 1) != 1) break;  // the server ended (or never started)
      if (c == '\n') {
        display_ = ":" + number;
        return;
      }
      number += c;
    }
    failure_ = "Xvfb did not start (is it installed? scripts/bootstrap installs it)";
  }

  std::string screen_;
  pid_t pid_ = -1;
  std::string display_;
  std::string failure_;
};

}  // namespace win32_tests
