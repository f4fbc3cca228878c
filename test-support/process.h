// Child processes for tests that run real peers: started with an argument list, their standard
// output read line by line, signalled, waited for with a time limit, killed and reaped on
// destruction.
#pragma once

#include "test-support/loopback.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tro_test {

class ChildProcess {
 public:
  // argv[0] is the program's path. `env` entries ("NAME=value") are added to this process's
  // environment for the child; the variables named in `unset` are left out of it first.
  explicit ChildProcess(const std::vector<std::string>& argv, const std::vector<std::string>& env = {},
                        const std::vector<std::string>& unset = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    std::vector<char*> environment;
    const auto isUnset = [&](const char* entry) {
      for (const auto& name : unset)
        if (std::strncmp(entry, name.c_str(), name.size()) == 0 && entry[name.size()] == '=') return true;
      return false;
    };
    for (char** e = environ; *e != nullptr; ++e)
      if (!isUnset(*e)) environment.push_back(*e);
    for (const auto& e : env) environment.push_back(const_cast<char*>(e.c_str()));
    environment.push_back(nullptr);
    const int rc = posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environment.data());
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    out_ = pipeFds[0];
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("spawn failed: " + argv[0]);
    }
  }
  ~ChildProcess() {
    kill();
    ::close(out_);
  }
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }

  // One line of the child's output without its line feed; "" when none comes within the time.
  std::string readLine(int timeoutMs = 10000) {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0) return line;
      if (::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The child's wait status once it ended within the time; nothing if it still runs.
  std::optional<int> waitExit(int timeoutMs) {
    if (pid_ <= 0) return status_;
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        pid_ = -1;
        status_ = status;
        return status_;
      }
      if (std::chrono::steady_clock::now() >= end) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    status_ = status;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
};

// Starts a server program on a free loopback port and waits for its first output line to be
// `ready`, trying another port when a process took the chosen one meanwhile. `makeArgv` builds
// the argument list for a port.
template <class MakeArgv>
std::unique_ptr<ChildProcess> startOnFreePort(int& port, MakeArgv makeArgv, const std::string& ready = "ready",
                                              const std::vector<std::string>& env = {}) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = freePort();
    auto child = std::make_unique<ChildProcess>(makeArgv(port), env);
    if (child->readLine() == ready) return child;
  }
  return nullptr;
}

// Starts a server program again on the port it had, waiting for its first output line to be
// `ready`; tries again for about a second while the port is still held by the process before.
inline std::unique_ptr<ChildProcess> startOnPort(const std::vector<std::string>& argv,
                                                 const std::string& ready = "ready") {
  for (int attempt = 0; attempt < 200; ++attempt) {
    auto child = std::make_unique<ChildProcess>(argv);
    if (child->readLine() == ready) return child;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return nullptr;
}

}  // namespace tro_test
