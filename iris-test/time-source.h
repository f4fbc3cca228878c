// The bench tool's clock and sleeps: real time by default; tests bind a clock of their own (the
// camera stand-in's lock-step time, moved on by each sleep) so that a search runs in milliseconds
// and repeats to the byte.
#pragma once

#include <cstdint>

class TimeSource {
 public:
  TimeSource() = default;
  TimeSource(const TimeSource&) = delete;
  TimeSource& operator=(const TimeSource&) = delete;
  virtual ~TimeSource() = default;
  virtual void sleepMs(int ms) = 0;
  // Monotonic nanoseconds from an arbitrary start.
  virtual int64_t nowNs() = 0;
};

// The steady clock and real sleeps.
TimeSource& realTimeSource();
// The source every wait of the tool goes through; null binds real time again.
void bindTimeSource(TimeSource* source);
TimeSource& timeSource();

// Sleeps ms milliseconds on the bound source; answers 0.
int wait_ms(int ms);
