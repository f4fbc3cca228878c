// tro::OutputChecker: whether one output location may be written to. A check measures the free
// space of the location's file system against a minimum and a low-space threshold (minimum x
// factor) and proves with a probe file that a file can be written there and read back; the answer
// is kept for a minimum interval so that frequent callers do not touch the disk.
//
// States: 0 error (space unknown, probe failed, or no check yet), 1 ok, 2 low space, 3 insufficient
// space (no probe made). Callers write only in states 1 and 2.
//
// Timing and threads: the interval runs on the monotonic clock, so a wall clock set back (daylight
// saving ends) neither repeats a stale state nor freezes the checker; the local time of the last
// check is kept for display. An unforced check inside the interval, or one that finds another check
// running, answers the stored state at once: a frame thread never waits for a slow disk. Forced
// checks wait for each other. The directory and the free space are read and set through accessors
// under the checker's lock. Nothing is thrown out of check.
//
// The probe file "__test.<r>.tmp" is created exclusively (a taken name draws again), its write and
// close are checked, and it is removed on every path. Logger name "OutputChecker".
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <string>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/system/error_code.hpp>

namespace tro {

class OutputChecker {
 public:
  enum State : int { kError = 0, kOk = 1, kLowSpace = 2, kInsufficientSpace = 3 };

  using MonotonicClock = std::chrono::steady_clock::time_point (*)();
  using LocalClock = boost::posix_time::ptime (*)();
  // Bytes available to an unprivileged user in the directory's file system; sets `error` on failure.
  using SpaceQuery = std::uintmax_t (*)(const std::string& directory, boost::system::error_code& error);

  explicit OutputChecker(std::string name);
  OutputChecker(const OutputChecker&) = delete;
  OutputChecker& operator=(const OutputChecker&) = delete;

  // Minimum free space in MB, low-space factor, minimum check interval in seconds. Stores the
  // values either way; 0 when they are valid, kStatusBadArgument and ERROR "%s: bad params" otherwise.
  int init(int minFreeSpaceMb, double lowSpaceFactor, int minCheckIntervalS);
  // Minimum > 0, factor >= 1.0 and an ordinary interval (zero and negative ones included).
  bool checkParams() const;

  State check(bool force);

  // The location to check; empty means ".".
  void setDirectory(const std::string& directory);
  std::string getDirectory() const;
  // Free MB found by the last successful space query.
  int getFreeSpaceMb() const;
  State getState() const;
  // Local time of the end of the last check carried out; not-a-date-time before the first.
  boost::posix_time::ptime getLastCheckTime() const;

  // Replaceable for tests; nullptr restores the system's.
  void setClocks(MonotonicClock monotonic, LocalClock local);
  void setSpaceQuery(SpaceQuery query);

 private:
  State carryOutCheck();
  State probe(const std::string& directory, State spaceState);

  // Guards every field below; held only for short reads and writes, never across disk access.
  mutable std::mutex lock_;
  const std::string name_;
  std::string directory_;
  State state_ = kError;
  int freeSpaceMb_ = 0;
  int minFreeSpaceMb_ = -1;
  double lowSpaceFactor_ = -1.0;
  boost::posix_time::time_duration minCheckInterval_{0, 0, 0};
  boost::posix_time::ptime lastCheckTime_;
  bool checked_ = false;
  std::chrono::steady_clock::time_point lastCheckMonotonic_{};
  MonotonicClock monotonicClock_;
  LocalClock localClock_;
  SpaceQuery spaceQuery_;

  // Held while a check touches the disk; also guards the probe name generator.
  std::mutex checkMutex_;
  std::mt19937 probeNames_;
};

}  // namespace tro
