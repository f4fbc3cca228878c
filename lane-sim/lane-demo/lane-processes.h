// The processes of the demo lane as lane-demo runs them: children with their output in files (or
// a pipe whose first line says they are ready), free loopback ports, and requests to lanehub.
#pragma once

#include "efc/client.h"
#include "lane-report/percentile.h"
#include "lane-sim/lane-demo/live-children.h"
#include "loopback-port/loopback-port.h"

#include <pugixml.hpp>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace lane_demo {

// The password of a lane's core account for one run: lanehub takes it as
// dispatcher.encp-account.password, the cores and lanehub log in to each other with it, and
// nobody else knows it.
inline std::string lanePassword() {
  std::random_device random;
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (int i = 0; i < 24; ++i) text += kDigits[random() % 16];
  return text;
}

// The lane's ports: picked as the tests pick theirs (the tests run this program beside their own
// servers), leased to this run and below the range of outgoing connections.
using lane_sim::freePort;

// A process's exit status, or that it still runs.
inline std::string statusText(const std::optional<int>& status) {
  return status ? std::to_string(*status) : "still running";
}

// A child process whose standard output (and, on request, error) goes to a file, or to a pipe
// whose first line tells that it is ready. The destructor kills it (by its process id) when it
// still runs, so that nothing outlives the run.
class Child {
 public:
  Child(const std::vector<std::string>& argv, const std::string& outputFile, bool pipeFirstLine) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    int pipeFds[2] = {-1, -1};
    if (pipeFirstLine) {
      if (::pipe2(pipeFds, O_CLOEXEC) != 0) throw std::runtime_error("pipe failed");
      posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    } else {
      posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outputFile.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, (outputFile + ".err").c_str(),
                                     O_WRONLY | O_CREAT | O_APPEND, 0644);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const int rc = LiveChildren::spawn(&pid_, args[0], &actions, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (pipeFirstLine) {
      ::close(pipeFds[1]);
      out_ = pipeFds[0];
    }
    if (rc != 0) {
      pid_ = -1;
      throw std::runtime_error("cannot start " + argv[0]);
    }
  }
  ~Child() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      LiveChildren::remove(pid_);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  std::string firstLine(int timeoutMs = 10000) {
    std::string line;
    char c = 0;
    for (;;) {
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, timeoutMs) <= 0 || ::read(out_, &c, 1) != 1 || c == '\n') return line;
      line += c;
    }
  }

  pid_t pid() const { return pid_; }
  // The pipe of a child started with pipeFirstLine, past the lines firstLine has read; -1 without.
  int outputFd() const { return out_; }
  void signal(int number) const {
    if (pid_ > 0) ::kill(pid_, number);
  }

  // The exit status (128 + signal when a signal ended it), or nothing while it runs.
  std::optional<int> waitExit(int timeoutMs) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
      int status = 0;
      rusage usage{};
      if (pid_ > 0 && LiveChildren::ended(pid_)) {
        LiveChildren::remove(pid_);
        ::wait4(pid_, &status, 0, &usage);
        pid_ = -1;
        status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        cpuS_ = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
      }
      if (status_ || std::chrono::steady_clock::now() >= end) return status_;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }

  // Processor time (user and system) of the ended process.
  double cpuSeconds() const { return cpuS_; }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::optional<int> status_;
  double cpuS_ = 0;
};

struct Reply {
  int rc = -1;
  pugi::xml_document doc;
};

inline std::unique_ptr<Reply> ask(int port, const std::string& parameters) {
  auto reply = std::make_unique<Reply>();
  efc::client::Request request;
  request.query << "version=1&" << parameters;
  int code = 0;
  std::string text;
  reply->rc = efc::client::perform_query({"127.0.0.1", port, "", ""}, request, reply->doc, code, text);
  return reply;
}

inline bool waitFor(const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

}  // namespace lane_demo
