// The test peer program in a process of its own: started on a port, says "ready" once it
// listens, killed (and started again) by the test.
#pragma once

#include "variable-protocol/test/encp-test-support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <memory>

extern char** environ;

namespace encp_test {

class Peer {
 public:
  explicit Peer(int port, const char* mode = nullptr) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string portText = std::to_string(port);
    char* args[] = {const_cast<char*>(ENCP_TEST_PEER), const_cast<char*>(portText.c_str()), const_cast<char*>(mode),
                    nullptr};
    const int rc = posix_spawn(&pid_, ENCP_TEST_PEER, &actions, nullptr, args, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
    if (rc != 0) throw std::runtime_error("spawn failed");
  }
  ~Peer() {
    kill();
    ::close(out_);
  }
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  std::string readLine() {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, 10000) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }
  void kill() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
};

// Starts a peer on a free port, trying again when another process took the port meanwhile.
inline std::unique_ptr<Peer> startPeer(int& port, const char* mode = nullptr) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    port = freePort();
    auto peer = std::make_unique<Peer>(port, mode);
    if (peer->readLine() == "ready") return peer;
  }
  return nullptr;
}

}  // namespace encp_test
