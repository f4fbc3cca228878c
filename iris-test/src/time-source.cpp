/*
 * Routes sleeping and clock reading through one bound source, or through the real steady clock
 * when none is bound. The pointer is atomic, so threads may read it while another rebinds it; the
 * source is not owned and must stay alive while bound.
 */
#include "iris-test/time-source.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace {

class RealTimeSource final : public TimeSource {
 public:
  void sleepMs(int ms) override {
    if (ms > 0) std::this_thread::sleep_for(std::chrono::milliseconds(ms));
  }
  int64_t nowNs() override {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
  }
};

std::atomic<TimeSource*> boundSource{nullptr};

}  // namespace

TimeSource& realTimeSource() {
  static RealTimeSource source;
  return source;
}

void bindTimeSource(TimeSource* source) { boundSource.store(source); }

TimeSource& timeSource() {
  TimeSource* source = boundSource.load();
  return source != nullptr ? *source : realTimeSource();
}

int wait_ms(int ms) {
  timeSource().sleepMs(ms);
  return 0;
}
