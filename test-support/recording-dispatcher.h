// A lane dispatcher's ENCP server reduced to what a core's reports need, on a free loopback port
// in the test process: a login is answered with a session and recorded (user and password), every
// other request is answered with resCode 0, and a set is recorded (variable, value and session) in
// arrival order. The process's own ENCP server is the adapter's, so the dispatcher cannot be one.
// A test may look at a set before it is answered, or hold its answer back (beforeAnswer).
#pragma once

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <pugixml.hpp>

#include "test-support/loopback.h"

namespace tro_test {

class RecordingDispatcher {
 public:
  struct Set {
    std::string variable;
    std::string value;
    std::string session;
  };
  struct Login {
    std::string user;
    std::string password;
  };
  static constexpr const char* kSessionId = "recording0000001";

  RecordingDispatcher() : fd_(tro_test::listeningSocket()), port_(tro_test::portOf(fd_)) {
    thread_ = std::thread([this] { run(); });
  }
  ~RecordingDispatcher() {
    stop_ = true;
    thread_.join();
    ::close(fd_);
  }
  RecordingDispatcher(const RecordingDispatcher&) = delete;
  RecordingDispatcher& operator=(const RecordingDispatcher&) = delete;

  int port() const { return port_; }
  int connections() const { return connections_.load(); }

  // The sets once there are at least `count` (or what came within the time).
  std::vector<Set> waitForSets(std::size_t count, std::chrono::seconds limit = std::chrono::seconds(30)) const {
    std::unique_lock<std::mutex> lock(mutex_);
    arrived_.wait_for(lock, limit, [&] { return sets_.size() >= count; });
    return sets_;
  }
  // Called on the dispatcher's thread with each set, before its answer goes out.
  void beforeAnswer(std::function<void(const Set&)> hook) {
    std::lock_guard<std::mutex> lock(mutex_);
    beforeAnswer_ = std::move(hook);
  }
  std::vector<Login> logins() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return logins_;
  }

 private:
  void run() {
    while (!stop_) {
      pollfd p{fd_, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
      const int client = ::accept(fd_, nullptr, nullptr);
      if (client < 0) continue;
      ++connections_;
      serve(client);
      ::close(client);
    }
  }

  // Reads until the request is a whole document, so that a client that does not half-close is
  // served as well.
  void serve(int client) {
    std::string text;
    pugi::xml_document request;
    char buffer[4096];
    for (;;) {
      pollfd p{client, POLLIN, 0};
      if (::poll(&p, 1, 5000) <= 0) return;
      const ssize_t n = ::recv(client, buffer, sizeof(buffer), 0);
      if (n <= 0) break;
      text.append(buffer, static_cast<std::size_t>(n));
      if (request.load_string(text.c_str())) break;
    }
    if (!request.load_string(text.c_str())) return;
    const pugi::xml_node root = request.child("request");
    if (std::string(root.attribute("type").value()) == "login") {
      tro_test::sendAll(client, std::string("<?xml version=\"1.0\"?>\n<response sessionId=\"") + kSessionId +
                                    "\" resCode=\"0\" />\n");
      std::lock_guard<std::mutex> lock(mutex_);
      logins_.push_back({root.attribute("user").value(), root.attribute("password").value()});
      return;
    }
    const bool isSet = std::string(root.attribute("type").value()) == "set";  // else a logout
    const Set set{root.attribute("varName").value(), root.child_value(), root.attribute("sessionId").value()};
    if (isSet) {
      std::function<void(const Set&)> hook;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        hook = beforeAnswer_;
      }
      if (hook) hook(set);
    }
    tro_test::sendAll(client, "<?xml version=\"1.0\"?>\n<response resCode=\"0\" />\n");
    if (!isSet) return;
    std::lock_guard<std::mutex> lock(mutex_);
    sets_.push_back(set);
    arrived_.notify_all();
  }

  const int fd_;
  const int port_;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  mutable std::mutex mutex_;
  mutable std::condition_variable arrived_;
  std::vector<Set> sets_;
  std::vector<Login> logins_;
  std::function<void(const Set&)> beforeAnswer_;
  std::thread thread_;
};

}  // namespace tro_test
