// A program started as the leader of a process group of its own. WebKit's helper processes
// outlive the program that started them, so the owner ends the whole group: it kills every
// member and reaps them, which works because the owning process adopts orphans of its
// descendants (a child subreaper).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace desktop_tests {

class ProcessGroup {
 public:
  // Starts `args` (the first looked up on PATH) with its output appended to `log`.
  ProcessGroup(const std::vector<std::string>& args, const std::filesystem::path& log) {
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    std::vector<char*> argv;
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    const std::string log_path = log.string();
    const pid_t parent = getpid();
    leader_ = fork();
    if (leader_ == 0) {
      // Only calls that are safe after fork() in a threaded program, up to exec.
      setpgid(0, 0);
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      if (getppid() != parent) _exit(1);
      const int out = open(log_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
      if (out >= 0) {
        dup2(out, STDOUT_FILENO);
        dup2(out, STDERR_FILENO);
      }
      execvp(argv[0], argv.data());
      _exit(127);
    }
    // Also set here, so that the group exists before either side goes on.
    if (leader_ > 0) setpgid(leader_, leader_);
  }

  ~ProcessGroup() {
    if (leader_ <= 0) return;
    kill(-leader_, SIGKILL);
    // Every member is this process's child or adopted orphan; reap until none is left.
    while (waitpid(-leader_, nullptr, 0) > 0 || errno == EINTR) {
    }
  }

  ProcessGroup(const ProcessGroup&) = delete;
  ProcessGroup& operator=(const ProcessGroup&) = delete;

  bool started() const { return leader_ > 0; }
  pid_t leader() const { return leader_; }

  // False once the leader has ended (it is reaped then).
  bool leader_running() {
    if (leader_ <= 0 || leader_ended_) return false;
    if (waitpid(leader_, nullptr, WNOHANG) == leader_) leader_ended_ = true;
    return !leader_ended_;
  }

  // The live members whose command name is `name`.
  std::vector<pid_t> members_named(std::string_view name) const {
    std::vector<pid_t> found;
    DIR* proc = opendir("/proc");
    if (proc == nullptr) return found;
    while (const dirent* entry = readdir(proc)) {
      const pid_t pid = std::atoi(entry->d_name);
      if (pid <= 0) continue;
      std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) continue;
      // "pid (name) state ppid pgrp ...": the name may hold spaces, so it ends at the last ')'.
      const auto open_paren = line.find('(');
      const auto close_paren = line.rfind(')');
      if (open_paren == std::string::npos || close_paren == std::string::npos) continue;
      const std::string comm = line.substr(open_paren + 1, close_paren - open_paren - 1);
      char state = 0;
      long parent = 0, group = 0;
      if (std::sscanf(line.c_str() + close_paren + 1, " %c %ld %ld", &state, &parent, &group) !=
          3) {
        continue;
      }
      if (group == leader_ && state != 'Z' && comm == name) found.push_back(pid);
    }
    closedir(proc);
    return found;
  }

 private:
  pid_t leader_ = -1;
  bool leader_ended_ = false;
};

}  // namespace desktop_tests
