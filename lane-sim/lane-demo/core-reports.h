// CoreReportStream: a core-sim's reports taken as it writes them. Started without --log, core-sim
// writes one JSON line per report on its standard output after "ready"; the stream reads that pipe
// as lines come, so the wait for a run's passes sleeps in poll() until the core has written
// something, or has ended, instead of reading its log over and over. Every line goes on to the
// core's log file as it is, for the report and for whoever reads the run's folder afterwards.
// One thread (lane-demo's) uses it.
#pragma once

#include "lane-report/core-traffic.h"

#include <json/json.h>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <fstream>
#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace lane_demo {

class CoreReportStream {
 public:
  // `fd` (the core's standard output, past its "ready" line) stays the caller's.
  CoreReportStream(int fd, const std::string& logPath) : fd_(fd), log_(logPath, std::ios::app) {
    if (!log_) throw std::runtime_error("cannot write " + logPath);
    ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) | O_NONBLOCK);
  }

  int fd() const { return fd_; }
  bool ended() const { return ended_; }
  // The result reports read so far: one per pass the core has finished with.
  long resultReports() const { return results_; }

  // Takes every whole line the pipe holds now.
  void readAvailable() {
    char buffer[16384];
    while (!ended_) {
      const ssize_t n = ::read(fd_, buffer, sizeof buffer);
      if (n > 0) {
        pending_.append(buffer, static_cast<std::size_t>(n));
        continue;
      }
      if (n < 0 && errno == EINTR) continue;
      // End of the pipe: the core has ended (a line it cut short is kept as it is).
      if (n == 0) ended_ = true;
      break;
    }
    std::size_t from = 0;
    for (std::size_t end; (end = pending_.find('\n', from)) != std::string::npos; from = end + 1)
      takeLine(pending_.substr(from, end - from));
    pending_.erase(0, from);
    if (ended_ && !pending_.empty()) takeLine(std::exchange(pending_, std::string()));
    log_.flush();
  }

 private:
  void takeLine(const std::string& line) {
    log_ << line << '\n';
    Json::Value value;
    std::string errors;
    if (reader_->parse(line.data(), line.data() + line.size(), &value, &errors) && isResultReport(value)) ++results_;
  }

  int fd_;
  std::ofstream log_;
  const std::unique_ptr<Json::CharReader> reader_{Json::CharReaderBuilder().newCharReader()};
  std::string pending_;
  long results_ = 0;
  bool ended_ = false;
};

// Reads the streams as they are written until `done` holds (true) or `timeoutMs` has passed
// (false); a stream whose core has ended is read no more.
inline bool waitOnStreams(std::vector<CoreReportStream*>& streams, const std::function<bool()>& done, int timeoutMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    for (CoreReportStream* s : streams) s->readAvailable();
    if (done()) return true;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    std::vector<pollfd> fds;
    for (CoreReportStream* s : streams)
      if (!s->ended()) fds.push_back({s->fd(), POLLIN, 0});
    if (fds.empty()) return done();
    ::poll(fds.data(), fds.size(), static_cast<int>(left.count()) + 1);
  }
}

}  // namespace lane_demo
