// The server in a second process, killed and started again on the same port.
#include "variable-protocol/test/encp-test-support.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

extern char** environ;

namespace {

using namespace encp_test;

class Peer {
 public:
  explicit Peer(int port) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
    const std::string portText = std::to_string(port);
    char* args[] = {const_cast<char*>(ENCP_TEST_PEER), const_cast<char*>(portText.c_str()), nullptr};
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

TEST(EncpTwoProcesses, RestartedPeerForgetsSessions) {
  const int port = freePort();
  auto peer = std::make_unique<Peer>(port);
  ASSERT_EQ(peer->readLine(), "ready");
  const std::string session = sessionIdOf(roundTrip(port, request("type=\"login\" user=\"op\"")));
  ASSERT_EQ(session.size(), 16u);
  EXPECT_EQ(roundTrip(port, set("stored", "changed", session)), response(0));
  peer->kill();
  EXPECT_EQ(connectTo(port), -1);
  peer = std::make_unique<Peer>(port);
  ASSERT_EQ(peer->readLine(), "ready");
  EXPECT_EQ(roundTrip(port, get("stored")), valueResponse("peer"));
  EXPECT_EQ(roundTrip(port, get("stored", session)), response(-9));
  EXPECT_EQ(resCodeOf(roundTrip(port, request("type=\"login\" user=\"op\""))), 0);
}

}  // namespace
