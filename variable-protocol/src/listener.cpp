// The listener's two threads. The reading thread reads up to 64 connections side by side with
// poll, each until its peer half-closes, its bytes form a whole request, the size limit is passed
// or its own 1000 ms deadline ends, and queues it; the handling thread answers the queue one
// request at a time, so the handler needs no locking of its own. A server asked for several
// handling threads still begins one request at a time, in queue order: the thread that took it
// holds the turn until its handler ends or lets the next request in (letNextRequestIn), after
// which the two go on side by side. A handler that must wait for something slow thus holds only
// its own request once it has done what has to come in arrival order.
//
// Order: connections are accepted in the order the system queued them, and the requests that
// finish in one poll round are queued in that accept order, so a burst of requests is handled in
// the order it was sent (a slow handler no longer lets later requests of the burst overtake). A
// request already whole when its connection is accepted (a client sends as soon as it is
// connected) is queued in that same round, without a poll of its own, unless a connection accepted
// before it is still being read.
//
// Oversized requests: once past the limit the bytes are dropped while the sender goes on (up to
// kMaxDiscardedBytes and its deadline), and the answer follows the end of its stream, so the
// sender reads the refusal instead of a connection reset.
//
// Refused peers: a connection from a peer the server refuses is answered as soon as it is
// accepted and kept only in a short, bounded linger list until its peer stops sending, so a flood
// of such connections never takes the read slots or the handler's turns of the others.
//
// Stopping ends accepting, queues the requests already received whole, closes the others, and
// lets the handling thread answer what is queued before both threads end.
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
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

namespace encp {

namespace {

using Clock = std::chrono::steady_clock;

// The listener whose turn this handling thread holds; null when it holds none.
thread_local Listener* turnHeldOf = nullptr;

struct Pending {
  int fd = -1;
  std::string peer;
  std::string data;
  std::size_t discarded = 0;  // bytes past the limit, dropped
  bool tooLarge = false;
  bool complete = false;
  std::unique_ptr<CompletenessCheck> check;
  Clock::time_point deadline;
};

struct Finished {
  int fd = -1;
  ReceivedRequest request;
};

struct Lingering {
  int fd = -1;
  Clock::time_point deadline;
};

// Reads and drops what has arrived; true at the end of the peer's stream or on an error.
bool drainEnded(int fd) {
  char buffer[4096];
  for (;;) {
    const ssize_t n = ::recv(fd, buffer, sizeof(buffer), MSG_DONTWAIT);
    if (n > 0) continue;
    if (n < 0 && errno == EINTR) continue;
    return !(n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
  }
}

int millisecondsUntil(Clock::time_point when, Clock::time_point now) {
  if (when <= now) return 0;
  return static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(when - now).count()) + 1;
}

}  // namespace

class Listener {
 public:
  Listener(const ServerThreadParams& params, int listenFd, int wakeRead, int wakeWrite)
      : params_(params), listenFd_(listenFd), wakeRead_(wakeRead), wakeWrite_(wakeWrite) {
    try {
      const std::size_t count = params_.handlingThreads > 0 ? params_.handlingThreads : 1;
      for (std::size_t i = 0; i < count; ++i) handling_.emplace_back([this] { handle(); });
      reading_ = std::thread([this] { read(); });
    } catch (...) {
      finishHandling();
      throw;
    }
  }

  ~Listener() {
    const char byte = 0;
    while (::write(wakeWrite_, &byte, 1) < 0 && errno == EINTR) {
    }
    reading_.join();
    finishHandling();
    for (const Pending& p : pending_) ::close(p.fd);
    for (const Lingering& l : lingering_) ::close(l.fd);
    ::close(listenFd_);
    ::close(wakeRead_);
    ::close(wakeWrite_);
  }

  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;

  // Lets the next queued request begin; called on the thread that holds the turn.
  void passTurn() {
    bool waiting = false;
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      turnTaken_ = false;
      waiting = !queue_.empty();
    }
    turnHeldOf = nullptr;
    // With nothing queued the next request's arrival wakes a thread: waking one now would only
    // put it back to sleep.
    if (waiting) queueChanged_.notify_one();
  }

 private:
  void finishHandling() {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      readingDone_ = true;
    }
    queueChanged_.notify_all();
    for (std::thread& t : handling_) t.join();
  }

  std::size_t queuedCount() {
    std::lock_guard<std::mutex> lock(queueMutex_);
    return queue_.size();
  }

  void read() {
    std::vector<pollfd> fds;
    Clock::time_point backOffUntil{};
    for (;;) {
      const Clock::time_point now = Clock::now();
      const bool queueFull = queuedCount() >= kMaxQueuedRequests;
      const bool accepting = pending_.size() < kMaxPendingConnections && now >= backOffUntil && !queueFull;
      fds.clear();
      fds.push_back({wakeRead_, POLLIN, 0});
      fds.push_back({accepting ? listenFd_ : -1, POLLIN, 0});
      int timeoutMs = -1;
      if (!accepting) {
        // Waits for the back-off to end or for the handler to make room in the queue.
        timeoutMs = queueFull ? 10 : millisecondsUntil(backOffUntil, now);
      }
      for (const Pending& p : pending_) {
        fds.push_back({p.fd, POLLIN, 0});
        const int left = millisecondsUntil(p.deadline, now);
        timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
      }
      for (const Lingering& l : lingering_) {
        fds.push_back({l.fd, POLLIN, 0});
        const int left = millisecondsUntil(l.deadline, now);
        timeoutMs = timeoutMs < 0 ? left : std::min(timeoutMs, left);
      }
      if (::poll(fds.data(), fds.size(), timeoutMs) < 0 && errno != EINTR) continue;
      if (fds[0].revents != 0) {
        queueWholeRequests();
        return;
      }

      // Reading first, then accepting: the indices of fds match pending_ only until it changes.
      std::vector<Finished> finished;
      std::vector<Pending> kept;
      kept.reserve(pending_.size());
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        Pending& p = pending_[i];
        const bool done = fds[i + 2].revents != 0 ? readSome(p) : Clock::now() >= p.deadline;
        if (done) {
          finished.push_back(finish(p));
        } else {
          kept.push_back(std::move(p));
        }
      }
      const std::size_t lingerAt = 2 + pending_.size();
      pending_ = std::move(kept);
      if (!finished.empty()) enqueue(finished);
      std::vector<Lingering> stillLingering;
      for (std::size_t i = 0; i < lingering_.size(); ++i) {
        Lingering& l = lingering_[i];
        if ((fds[lingerAt + i].revents != 0 && drainEnded(l.fd)) || Clock::now() >= l.deadline) {
          ::close(l.fd);
        } else {
          stillLingering.push_back(l);
        }
      }
      lingering_ = std::move(stillLingering);
      if (accepting && fds[1].revents != 0) {
        std::vector<Finished> arrived;
        acceptAll(backOffUntil, arrived);
        if (!arrived.empty()) enqueue(arrived);
      }
    }
  }

  // Appends what has arrived (dropping what is past the limit); true when the connection is ready
  // to be answered.
  bool readSome(Pending& p) {
    char buffer[16384];
    for (;;) {
      const ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
      if (n > 0) {
        take(p, buffer, static_cast<std::size_t>(n));
        if (p.tooLarge && p.discarded > kMaxDiscardedBytes) return true;
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return p.complete || Clock::now() >= p.deadline;
      return true;  // end of the peer's stream, or an error
    }
  }

  void take(Pending& p, const char* bytes, std::size_t length) {
    if (p.tooLarge) {
      p.discarded += length;
      return;
    }
    if (p.data.size() + length > params_.maxRequestBytes) {
      p.tooLarge = true;
      p.discarded = p.data.size() + length;
      std::string().swap(p.data);
      return;
    }
    p.data.append(bytes, length);
    if (!p.complete && p.check) p.complete = p.check->feed(bytes, length);
  }

  // Stopping: a request that has arrived whole is still handed to the handler, so its client
  // learns what became of it; the others are closed unanswered by the destructor.
  void queueWholeRequests() {
    std::vector<Finished> finished;
    std::vector<Pending> kept;
    for (Pending& p : pending_) {
      char buffer[16384];
      for (;;) {
        const ssize_t n = ::recv(p.fd, buffer, sizeof(buffer), MSG_DONTWAIT);
        if (n > 0) {
          take(p, buffer, static_cast<std::size_t>(n));
          if (p.tooLarge) break;
          continue;
        }
        if (n < 0 && errno == EINTR) continue;
        break;
      }
      if (!p.tooLarge && p.complete) {
        finished.push_back(finish(p));
      } else {
        kept.push_back(std::move(p));
      }
    }
    pending_ = std::move(kept);
    if (!finished.empty()) enqueue(finished);
  }

  // A request that is already whole when its connection is accepted (a client sends at once)
  // joins `arrived` without waiting for another poll round, but only while no connection accepted
  // before it is still being read: a request must not overtake one that was sent before it.
  void acceptAll(Clock::time_point& backOffUntil, std::vector<Finished>& arrived) {
    bool earlierAllQueued = pending_.empty();
    while (pending_.size() < kMaxPendingConnections) {
      sockaddr_in peer{};
      socklen_t peerLength = sizeof(peer);
      const int fd = moveAboveStandardDescriptors(
          ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&peer), &peerLength, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (fd < 0) {
        // Out of descriptors: the connection stays queued; retrying at once would spin.
        if (errno == EMFILE || errno == ENFILE) backOffUntil = Clock::now() + std::chrono::milliseconds(100);
        return;
      }
      Pending p;
      p.fd = fd;
      tcpAddressText(peer, &p.peer, nullptr);
      if (params_.refusePeer && params_.refusePeer(p.peer)) {
        refuse(fd);
        continue;
      }
      p.deadline = Clock::now() + std::chrono::milliseconds(kReceiveTimeoutMs);
      if (params_.isComplete) p.check = params_.isComplete();
      if (earlierAllQueued && readSome(p)) {
        arrived.push_back(finish(p));
      } else {
        earlierAllQueued = false;
        pending_.push_back(std::move(p));
      }
    }
  }

  // Answers at once and lingers only to let the answer be read; the oldest lingering connection
  // makes room when the list is full.
  void refuse(int fd) {
    drainEnded(fd);
    ::send(fd, params_.refusal.data(), params_.refusal.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    ::shutdown(fd, SHUT_WR);
    if (lingering_.size() >= kMaxLingeringRefused) {
      ::close(lingering_.front().fd);
      lingering_.erase(lingering_.begin());
    }
    lingering_.push_back({fd, Clock::now() + std::chrono::milliseconds(kRefusedLingerMs)});
  }

  static Finished finish(Pending& p) {
    Finished f;
    f.fd = p.fd;
    f.request.peerAddress = std::move(p.peer);
    f.request.receivedAt = Clock::now();
    if (p.tooLarge) {
      f.request.status = ReceivedRequest::Status::TooLarge;
    } else if (p.data.empty()) {
      f.request.status = ReceivedRequest::Status::NothingArrived;
    } else {
      f.request.text = std::move(p.data);
    }
    p.fd = -1;
    return f;
  }

  void enqueue(std::vector<Finished>& finished) {
    {
      std::lock_guard<std::mutex> lock(queueMutex_);
      for (Finished& f : finished) queue_.push_back(std::move(f));
    }
    // One thread begins at a time; it wakes the next when it lets it in.
    queueChanged_.notify_one();
  }

  void handle() {
    for (;;) {
      Finished next;
      bool lastAtStop = false;
      {
        std::unique_lock<std::mutex> lock(queueMutex_);
        queueChanged_.wait(lock, [this] { return (!queue_.empty() && !turnTaken_) || (queue_.empty() && readingDone_); });
        if (queue_.empty()) return;
        next = std::move(queue_.front());
        queue_.pop_front();
        turnTaken_ = true;
        lastAtStop = queue_.empty() && readingDone_;
      }
      // At a stop the threads still waiting for a turn end once the queue is empty. No turn will
      // be passed to them, and the stop's own wake-up came while requests were left, so the one
      // that takes the last request tells them.
      if (lastAtStop) queueChanged_.notify_all();
      turnHeldOf = this;
      ::shutdown(next.fd, SHUT_RD);
      const std::string response = params_.handler(next.request);
      if (turnHeldOf == this) passTurn();
      tcpSend(next.fd, response.data(), response.size(), kSendTimeoutMs);
      ::close(next.fd);
    }
  }

  ServerThreadParams params_;
  int listenFd_;
  int wakeRead_;
  int wakeWrite_;
  std::vector<Pending> pending_;      // the reading thread's own
  std::vector<Lingering> lingering_;  // the reading thread's own

  std::mutex queueMutex_;
  std::condition_variable queueChanged_;
  std::deque<Finished> queue_;
  bool readingDone_ = false;
  bool turnTaken_ = false;  // a handling thread has begun a request and not let the next one in

  std::vector<std::thread> handling_;
  std::thread reading_;
};

Listener* startServer(const ServerThreadParams& params, std::string* failure) {
  // Taken before any clean-up call can change errno.
  auto fail = [failure](const std::string& call, int error) -> Listener* {
    if (failure != nullptr) *failure = call + ": " + std::strerror(error);
    return nullptr;
  };
  if (!params.handler) return fail("handler", EINVAL);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(params.port);
  address.sin_addr.s_addr = htonl(INADDR_ANY);
  if (!params.bindAddress.empty() && ::inet_pton(AF_INET, params.bindAddress.c_str(), &address.sin_addr) != 1)
    return fail("bind address " + params.bindAddress, EINVAL);
  const int fd = moveAboveStandardDescriptors(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, IPPROTO_TCP));
  if (fd < 0) return fail("socket", errno);
  const int one = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof(one));
  int wake[2] = {-1, -1};
  const char* call = nullptr;
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) != 0)
    call = "bind";
  else if (::listen(fd, 4096) != 0)
    call = "listen";
  else if (::pipe2(wake, O_CLOEXEC) != 0)
    call = "pipe2";
  if (call != nullptr) {
    const int error = errno;
    ::close(fd);
    return fail(call, error);
  }
  try {
    return new Listener(params, fd, wake[0], wake[1]);
  } catch (const std::system_error& e) {
    ::close(fd);
    ::close(wake[0]);
    ::close(wake[1]);
    return fail("thread", e.code().value());
  }
}

void letNextRequestIn() {
  if (turnHeldOf != nullptr) turnHeldOf->passTurn();
}

bool stopServer(Listener* listener) {
  delete listener;
  return true;
}

}  // namespace encp
