// The reference clock of a real-time run: a thread of lane-demo that wakes at every camera frame
// period on an absolute schedule and notes when each tick was due and when it woke, and then how
// long each thread of each camera's rerazud has waited so far on a run queue (the second figure of
// /proc/<pid>/task/<tid>/schedstat). It runs on the cores lane-demo and its children were given, at
// their priority: a tick that wakes late shows the host holding the lane's processes off their
// cores, and a rerazud thread's growing wait shows the host keeping that camera's work off them
// (see lane-report/host-lateness.h). A tick that wakes past later due times takes their place: the
// next one is due at the first schedule point after it woke.
#pragma once

#include "lane-report/host-lateness.h"
#include "lane-sim/lane-demo/live-children.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace lane_demo {

class ReferenceClock {
 public:
  ReferenceClock(std::int64_t periodNs, std::size_t cameras)
      : periodNs_(periodNs), pids_(cameras, 0), ticks_(cameras) {
    const LiveChildren::StopSignalsHeld held;
    thread_ = std::thread([this] { run(); });
  }
  ReferenceClock(const ReferenceClock&) = delete;
  ReferenceClock& operator=(const ReferenceClock&) = delete;
  ~ReferenceClock() { stop(); }

  // The rerazud of camera `camera` (an index of the cameras) from now on.
  void watch(std::size_t camera, pid_t pid) {
    const std::lock_guard<std::mutex> lock(mutex_);
    pids_.at(camera) = pid;
  }

  // Ends the clock; per camera its ticks, in the order they were due (the times alike for all).
  const std::vector<std::vector<ReferenceTick>>& stop() {
    stopping_.store(true);
    if (thread_.joinable()) thread_.join();
    return ticks_;
  }

 private:
  static std::int64_t nowNs() {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
  }

  // Per thread of `pid` its time on a run queue so far; empty when the process is gone.
  static std::vector<std::pair<int, std::int64_t>> runQueueWaits(pid_t pid) {
    std::vector<std::pair<int, std::int64_t>> waits;
    if (pid <= 0) return waits;
    const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
    DIR* dir = ::opendir(tasks.c_str());
    if (dir == nullptr) return waits;
    while (const dirent* entry = ::readdir(dir)) {
      const int thread = std::atoi(entry->d_name);
      if (thread <= 0) continue;
      const std::string path = tasks + "/" + entry->d_name + "/schedstat";
      const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
      if (fd < 0) continue;
      char text[128];
      const ssize_t got = ::read(fd, text, sizeof text - 1);
      ::close(fd);
      if (got <= 0) continue;
      text[got] = '\0';
      long long onCpu = 0, waiting = 0;
      if (std::sscanf(text, "%lld %lld", &onCpu, &waiting) == 2) waits.emplace_back(thread, waiting);
    }
    ::closedir(dir);
    return waits;
  }

  void run() {
    std::int64_t due = nowNs() + periodNs_;
    while (!stopping_.load()) {
      const timespec at{static_cast<time_t>(due / 1000000000), static_cast<long>(due % 1000000000)};
      while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &at, nullptr) == EINTR) {
      }
      const std::int64_t woke = nowNs();
      std::vector<pid_t> pids;
      {
        const std::lock_guard<std::mutex> lock(mutex_);
        pids = pids_;
      }
      for (std::size_t camera = 0; camera < pids.size(); ++camera)
        ticks_[camera].push_back({due, woke, runQueueWaits(pids[camera])});
      do due += periodNs_;
      while (due <= woke);
    }
  }

  const std::int64_t periodNs_;
  std::mutex mutex_;
  std::vector<pid_t> pids_;
  std::vector<std::vector<ReferenceTick>> ticks_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace lane_demo
