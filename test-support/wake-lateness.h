// How late the system wakes a thread of this process ticking at a period, measured beside a
// real-time run: what a busy host adds to every wake-up of the run's own threads, so that a test
// can allow for it and a benchmark can report it.
#pragma once

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <thread>
#include <vector>

namespace tro_test {

// A quantile of the values (nearest rank); 0 for none.
inline double quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0.0;
  std::sort(values.begin(), values.end());
  const std::size_t rank = static_cast<std::size_t>(std::ceil(q * static_cast<double>(values.size())));
  return values[std::min(values.size() - 1, rank == 0 ? 0 : rank - 1)];
}

// Ticks at `period` from its construction until stop(), noting how late each tick woke.
class WakeLateness {
 public:
  struct Figures {
    double p99Ms = 0.0;
    double worstMs = 0.0;
  };

  explicit WakeLateness(std::chrono::milliseconds period)
      : thread_([this, period] {
          const auto start = std::chrono::steady_clock::now();
          for (int k = 1; !stop_.load(); ++k) {
            const auto due = start + period * k;
            std::this_thread::sleep_until(due);
            lateMs_.push_back(
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - due).count());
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
    return {quantile(lateMs_, 0.99), *std::max_element(lateMs_.begin(), lateMs_.end())};
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<double> lateMs_;
  std::thread thread_;
};

}  // namespace tro_test
