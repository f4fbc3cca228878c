// A lane controller on loopback that keeps the requests whose query contains a given text
// unanswered until released, and answers every other one at once (status 0), each connection on
// a thread of its own: lc-sim answers one request at a time, so it cannot show whether a held
// request holds up another.
#pragma once

#include "test-support/loopback.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace lanehub_test {

class HeldLaneController {
 public:
  explicit HeldLaneController(std::string held) : held_(std::move(held)) {
    port_ = tro_test::freePort();
    listenFd_ = tro_test::listeningSocket(port_);
    acceptor_ = std::thread([this] { acceptAll(); });
  }

  ~HeldLaneController() {
    stopping_ = true;
    release();
    acceptor_.join();
    for (std::thread& t : connections_) t.join();
    ::close(listenFd_);
  }

  HeldLaneController(const HeldLaneController&) = delete;
  HeldLaneController& operator=(const HeldLaneController&) = delete;

  int port() const { return port_; }

  void release() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

  // The queries received so far, in the order they arrived, and how many are held now.
  std::vector<std::string> queries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return queries_;
  }
  std::size_t heldNow() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return heldNow_;
  }

 private:
  void acceptAll() {
    while (!stopping_) {
      pollfd p{listenFd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd >= 0) connections_.emplace_back([this, fd] { serve(fd); });
    }
  }

  void serve(int fd) {
    std::string head;
    char buffer[1024];
    while (head.find("\r\n\r\n") == std::string::npos) {
      const ssize_t got = ::recv(fd, buffer, sizeof(buffer), 0);
      if (got <= 0) break;
      head.append(buffer, static_cast<std::size_t>(got));
    }
    const std::size_t from = head.find("/?");
    const std::size_t to = head.find(' ', from == std::string::npos ? 0 : from);
    const std::string query = from == std::string::npos ? "" : head.substr(from + 2, to - from - 2);
    {
      std::unique_lock<std::mutex> lock(mutex_);
      queries_.push_back(query);
      if (query.find(held_) != std::string::npos) {
        ++heldNow_;
        changed_.wait(lock, [this] { return released_; });
        --heldNow_;
      }
    }
    const std::string body = "<?xml version=\"1.0\"?><Reply version=\"1\"><Status code=\"0\">OK</Status></Reply>";
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Type: text/xml\r\nConnection: close\r\nContent-Length: " +
                              std::to_string(body.size()) + "\r\n\r\n" + body;
    ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
    ::close(fd);
  }

  const std::string held_;
  int port_ = 0;
  int listenFd_ = -1;
  std::atomic<bool> stopping_{false};
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool released_ = false;
  std::size_t heldNow_ = 0;
  std::vector<std::string> queries_;
  std::thread acceptor_;
  std::vector<std::thread> connections_;  // the acceptor's own until it is joined
};

}  // namespace lanehub_test
