// How late the system wakes a thread of this process ticking at a period, and how long any thread
// of this process waited for a core within one period, measured beside a real-time run: what a
// busy host adds to the run's own threads, so that a test can allow for it and a benchmark can
// report it. The ticker sees only its own wake-ups; a stream thread may be kept off its core while
// the ticker runs on another, which only the threads' run-queue times show
// (/proc/self/task/*/schedstat, the kernel's per-thread scheduler statistics).
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <dirent.h>

namespace tro_test {

// A quantile of the values (nearest rank); 0 for none.
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Per thread of this process its time on a run queue so far, in nanoseconds; empty where the
// kernel keeps no scheduler statistics.
inline std::map<int, long long> runQueueWaitsNs() {
  std::map<int, long long> waits;
  DIR* dir = ::opendir("/proc/self/task");
  if (dir == nullptr) return waits;
  while (const dirent* entry = ::readdir(dir)) {
    const int thread = std::atoi(entry->d_name);
    if (thread <= 0) continue;
    const std::string path = std::string("/proc/self/task/") + entry->d_name + "/schedstat";
    if (FILE* file = std::fopen(path.c_str(), "r")) {
      long long onCpu = 0, waiting = 0;
      if (std::fscanf(file, "%lld %lld", &onCpu, &waiting) == 2) waits[thread] = waiting;
      std::fclose(file);
    }
  }
  ::closedir(dir);
  return waits;
}

// Ticks at `period` from its construction until stop(), noting how late each tick woke and the
// longest any thread of the process waited for a core between two ticks.
class WakeLateness {
 public:
  struct Figures {
    double p99Ms = 0.0;
    double worstMs = 0.0;
    // The longest time one thread of this process spent on a run queue within one period.
    double worstHeldMs = 0.0;
  };

  explicit WakeLateness(std::chrono::milliseconds period)
      : thread_([this, period] {
          const auto start = std::chrono::steady_clock::now();
          std::map<int, long long> waits = runQueueWaitsNs();
          for (int k = 1; !stop_.load(); ++k) {
            const auto due = start + period * k;
            std::this_thread::sleep_until(due);
            lateMs_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
            std::map<int, long long> now = runQueueWaitsNs();
            for (const auto& [thread, waitedNs] : now) {
              const auto before = waits.find(thread);
              if (before != waits.end()) heldMs_ = std::max(heldMs_, static_cast<double>(waitedNs - before->second) / 1e6);
            }
            waits = std::move(now);
          }
        }) {}
  ~WakeLateness() { stop(); }
  WakeLateness(const WakeLateness&) = delete;
  WakeLateness& operator=(const WakeLateness&) = delete;

  // Ends the ticking (at most one period on); the lateness of the ticks so far.
  Figures stop() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (lateMs_.empty()) return {};
    return {quantile(lateMs_, 0.99), *std::max_element(lateMs_.begin(), lateMs_.end()), heldMs_};
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> lateMs_;
  double heldMs_ = 0.0;
  std::thread thread_;
};

}  // namespace tro_test
