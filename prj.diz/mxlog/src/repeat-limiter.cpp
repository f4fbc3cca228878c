/*
 * Decides under one mutex whether a record becomes a line or only a count, and gathers the lines
 * in a local vector. log() and flush() hand that vector to write() after the mutex is released.
 * Counts of expired keys stand ahead of the new record that found the table full.
 */
#include "mxlog/repeat-limiter.h"

namespace mxlog {

namespace {
constexpr const char* kSharedPeer = "other peers";
constexpr std::size_t kSharedFactor = 16;
}  // namespace

bool RepeatLimiter::log(Priority priority, const std::string& logger, const std::string& peer,
                        const std::string& kind, const std::string& message, Clock::time_point now) {
  std::vector<Line> lines;
  bool logged = false;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    Key key(peer, kind);
    auto found = entries_.find(key);
    if (found == entries_.end()) {
      if (entries_.size() >= maxKeys_) dropExpired(now, lines);
      if (entries_.size() >= maxKeys_ * kSharedFactor) {
        key.first = kSharedPeer;
        found = entries_.find(key);
      }
    }
    if (found == entries_.end()) {
      entries_.emplace(key, Entry{now, 0, priority, logger});
      lines.push_back({priority, logger, message});
      logged = true;
    } else if (now - found->second.lastLogged >= window_) {
      // The window runs from the last logged record, so counted ones do not extend it: with one
      // minute, records at 0, 20, 40 and 60 s give lines at 0 and 60 s, the second with a count of
      // 2.
      std::string text = message;
      if (found->second.held > 0) text += " (" + std::to_string(found->second.held) + " more like it since the last one)";
      found->second = Entry{now, 0, priority, logger};
      lines.push_back({priority, logger, std::move(text)});
      logged = true;
    } else {
      ++found->second.held;
    }
  }
  // logMessage runs listeners on this thread; one that calls log() would deadlock on the
  // non-recursive mutex if it were still held.
  write(lines);
  return logged;
}

void RepeatLimiter::flush(Clock::time_point now) {
  std::vector<Line> lines;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    dropExpired(now, lines);
  }
  write(lines);
}

void RepeatLimiter::dropExpired(Clock::time_point now, std::vector<Line>& lines) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (now - it->second.lastLogged < window_) {
      ++it;
      continue;
    }
    if (it->second.held > 0) {
      lines.push_back({it->second.priority, it->second.logger,
                       it->first.second + " from " + it->first.first + ": " + std::to_string(it->second.held) +
                           " more held back"});
    }
    it = entries_.erase(it);
  }
}

void RepeatLimiter::write(const std::vector<Line>& lines) {
  for (const Line& line : lines) {
    // Passed as an argument, so percent signs in the text are not read as conversions.
    logMessage(line.priority, line.logger.c_str(), __PRETTY_FUNCTION__, __FILE__, __LINE__, "%s", line.text.c_str());
  }
}

}  // namespace mxlog
