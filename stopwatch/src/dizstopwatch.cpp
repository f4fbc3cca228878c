// Stopwatch measurement: clock readings and the spin-locked update of the counters.
#include "stopwatch/dizstopwatch.h"

#include <time.h>

namespace {

// The monotonic clock: a wall-clock step (NTP, an operator) during a measurement must not add a
// negative or inflated interval to the totals.
std::int64_t clockNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

DizStopwatch::DizStopwatch(const char* name, const char* file, int line, const char* comment)
    : activations(0), ticks(0), ticksPerSecond(1e9), lock(1) {
  registerDizStopwatch(this, name, file, line, comment);
  lock.store(0, std::memory_order_release);
}

DizStopwatchControl::DizStopwatchControl(DizStopwatch& sw)
    : stopwatch(&sw), stopped(false), start(clockNanoseconds()), elapsed(0) {}

void DizStopwatchControl::stop() {
  if (stopped) {
    return;
  }
  elapsed += clockNanoseconds() - start;
  stopped = true;
}

DizStopwatchControl::~DizStopwatchControl() {
  stop();
  while (stopwatch->lock.exchange(1, std::memory_order_acquire) != 0) {
  }
  // Relaxed is enough inside the flag; readers take each counter whole, never the pair.
  stopwatch->activations.fetch_add(1, std::memory_order_relaxed);
  stopwatch->ticks.fetch_add(elapsed, std::memory_order_relaxed);
  stopwatch->lock.store(0, std::memory_order_release);
}
