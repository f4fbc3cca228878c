// mxlog::RepeatLimiter: one log line per peer and kind of event within a window, plus a count.
//
// For records that an outside peer can cause at will (rejected requests, refused connections):
// the first record of a peer and kind is logged at once; further ones within the window are only
// counted; the first one after the window is logged with the count of those held back
// (" (N more like it since the last one)"). A count that no later record carries is logged by
// flush() once its window has passed, and by any later call that finds the table full. The table
// keeps at most `maxKeys` keys beyond which expired ones are dropped (their counts logged first);
// past sixteen times that, new peers share one key per kind ("other peers"), so a flood of
// addresses costs neither unbounded memory nor a line each.
//
// Thread-safe; the lines are logged outside the limiter's lock.
#pragma once

#include "mxlog/mxlog.h"

#include <chrono>
#include <cstddef>
#include <map>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace mxlog {

class RepeatLimiter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RepeatLimiter(Clock::duration window = std::chrono::minutes(1), std::size_t maxKeys = 1024)
      : window_(window), maxKeys_(maxKeys) {}
  RepeatLimiter(const RepeatLimiter&) = delete;
  RepeatLimiter& operator=(const RepeatLimiter&) = delete;

  // Logs `message` at `priority` under `logger`, or counts it; true when it was logged.
  bool log(Priority priority, const std::string& logger, const std::string& peer, const std::string& kind,
           const std::string& message, Clock::time_point now = Clock::now());

  // Logs the counts held back of every key whose window has passed.
  void flush(Clock::time_point now = Clock::now());

 private:
  struct Entry {
    Clock::time_point lastLogged;
    unsigned long held = 0;
    Priority priority = INFO;
    std::string logger;
  };
  using Key = std::pair<std::string, std::string>;  // peer, kind
  struct Line {
    Priority priority;
    std::string logger;
    std::string text;
  };

  // Lock held: moves the counts of the expired keys into `lines` and drops the keys.
  void dropExpired(Clock::time_point now, std::vector<Line>& lines);
  static void write(const std::vector<Line>& lines);

  const Clock::duration window_;
  const std::size_t maxKeys_;
  std::mutex mutex_;
  std::map<Key, Entry> entries_;
};

}  // namespace mxlog
