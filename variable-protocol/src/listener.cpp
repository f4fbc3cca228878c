// The listener thread. Up to 64 connections are read side by side with poll, each until its
// peer half-closes, its bytes form a whole request, the size limit is passed or its own 1000 ms
// deadline ends; then the request is handled and answered on this thread, one at a time, so the
// handler needs no locking of its own. Order across connections is order of completion.
// Stopping ends accepting, answers the requests already received whole and closes the rest.
#include "variable-protocol/transport.h"

#include "variable-protocol/src/descriptors.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>
#include <vector>

namespace encp {

namespace {

using Clock = std::chrono::steady_clock;

struct Pending {
  int fd = -1;
  std::string peer;
  std::string data;
  Clock::time_point deadline;
};

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

}  // namespace

class Listener {
 public:
  Listener(const ServerThreadParams& params, int listenFd, int wakeRead, int wakeWrite)
      : params_(params), listenFd_(listenFd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    thread_ = std::thread([this] { run(); });
  }

  ~Listener() {
    const char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    thread_.join();
    for (const Pending& p : pending_) ::close(p.fd);
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

 private:
  void run() {
    std::vector<pollfd> fds;
    Clock::time_point backOffUntil{};
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool accepting = pending_.size() < kMaxPendingConnections && now >= backOffUntil;
      fds.clear();
      fds.push_back({wakeRead_, POLLIN, 0});
      fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
      int timeoutMs = -1;
      if (!accepting && pending_.size() < kMaxPendingConnections) timeoutMs = millisecondsUntil(backOffUntil, now);
      for (const Pending& p : pending_) {
        fds.push_back({p.fd, POLLIN, 0});
        const int left = millisecondsUntil(p.deadline, now);
        timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
      }
      if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) continue;
      if (fds[0].revents != 0) {
        answerWholeRequests();
        return;
      }

      // Reading first, then accepting: the indices of fds match pending_ only until it changes.
      std::vector<std::size_t> finished;
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        const short events = fds[i + 2].revents;
        if (events != 0 ? readSome(pending_[i]) : Clock::now() >= pending_[i].deadline) finished.push_back(i);
      }
      for (auto it = finished.rbegin(); it != finished.rend(); ++it) {
        Pending done = std::move(pending_[*it]);
        pending_.erase(pending_.begin() + static_cast<std::ptrdiff_t>(*it));
        answer(done);
      }
      if (accepting && fds[1].revents != 0) acceptAll(backOffUntil);
    }
  }

  // Returns true when the connection is ready to be answered.
  bool readSome(Pending& p) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        p.data.append(buffer, static_cast<std::size_t>(n));
        if (p.data.size() > params_.maxRequestBytes) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return (params_.isComplete && params_.isComplete(p.data)) || Clock::now() >= p.deadline;
      return true;  // end of the peer's stream, or an error
    }
  }

  // Stopping: a request that has arrived whole is still carried out and answered, so its client
  // learns what became of it; the others are closed unanswered by the destructor.
  void answerWholeRequests() {
    for (auto it = pending_.begin(); it != pending_.end();) {
      drainAvailable(*it);
      if (it->data.size() <= params_.maxRequestBytes && params_.isComplete && params_.isComplete(it->data)) {
        Pending done = std::move(*it);
        it = pending_.erase(it);
        answer(done);
      } else {
        ++it;
      }
    }
  }

  void drainAvailable(Pending& p) {
    char buffer[4096];
    for (;;) {
      const ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        p.data.append(buffer, static_cast<std::size_t>(n));
        if (p.data.size() > params_.maxRequestBytes) return;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      return;
    }
  }

  void acceptAll(Clock::time_point& backOffUntil) {
    while (pending_.size() < kMaxPendingConnections) {
      const int fd = moveAboveStandardDescriptors(::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd < 0) {
        // Out of descriptors: the connection stays queued; retrying at once would spin.
        if (errno == EMFILE || errno == ENFILE) backOffUntil = Clock::now() + std::chrono::milliseconds(100);
        return;
      }
      Pending p;
      p.fd = fd;
      tcpGetpeername(fd, &p.peer, nullptr);
      p.deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
      pending_.push_back(std::move(p));
    }
  }

  void answer(Pending& p) {
    ReceivedRequest request;
    request.peerAddress = std::move(p.peer);
    if (p.data.size() > params_.maxRequestBytes) {
      request.status = ReceivedRequest::Status::TooLarge;
    } else if (p.data.empty()) {
      request.status = ReceivedRequest::Status::NothingArrived;
    } else {
      request.text = std::move(p.data);
    }
    ::shutdown(p.fd, SHUT_RD);
    const std::string response = params_.handler(request);
    tcpSend(p.fd, response.data(), response.size(), kSendTimeoutMs);
    ::close(p.fd);
  }

  ServerThreadParams params_;
  int listenFd_;
  int wakeRead_;
  int wakeWrite_;
  std::vector<Pending> pending_;
  std::thread thread_;
};

Listener* startServer(const ServerThreadParams& params) {
  if (!params.handler) return nullptr;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(params.port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!params.bindAddress.empty() && ::inet_pton(AF_INET, params.bindAddress.c_str(), &address.sin_addr) != 1)
    return nullptr;
  const int fd = moveAboveStandardDescriptors(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (fd < 0) return nullptr;
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int wake[2] = {-1, -1};
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0 || ::listen(fd, 4096) != 0 ||
      ::pipe2(wake, O_CLOEXEC) != 0) {
    ::close(fd);
    return nullptr;
  }
  try {
    return new Listener(params, fd, wake[0], wake[1]);
  } catch (const std::system_error&) {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    return nullptr;
  }
}

bool stopServer(Listener* listener) {
  delete listener;
  return true;
}

}  // namespace encp
