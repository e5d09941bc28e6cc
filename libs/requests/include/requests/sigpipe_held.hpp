// OpenSSL writes to the socket with write(), so a server that hangs up can raise SIGPIPE in the
// writing thread, which would end the program. Every request holds the signal back in its thread
// while it runs (libcurl's CURLOPT_NOSIGNAL alone does not), and a pending one is taken off before
// the mask is put back; other threads and the process's dispositions are left alone, so programs
// the process starts keep the default.
#pragma once

#include <signal.h>

#include <ctime>

namespace requests {

class SigpipeHeld {
 public:
  SigpipeHeld() {
    sigemptyset(&pipe_);
    sigaddset(&pipe_, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_, &previous_);
  }
  ~SigpipeHeld() {
    const timespec no_wait{0, 0};
    while (sigtimedwait(&pipe_, nullptr, &no_wait) == SIGPIPE) {
    }
    pthread_sigmask(SIG_SETMASK, &previous_, nullptr);
  }
  SigpipeHeld(const SigpipeHeld&) = delete;
  SigpipeHeld& operator=(const SigpipeHeld&) = delete;

 private:
  sigset_t pipe_;
  sigset_t previous_;
};

}  // namespace requests
