// The calibrator's progress lines: info lines on standard output, debug lines in full (mode 0),
// as a row of dots (mode 1) or not at all (other modes), and "ERROR: " and "WARNING: " lines on
// standard error. A pending row of dots is ended before any other line. Everything is flushed at
// once: standard output may be a pipe, and the operator watches the dots while the tool waits.
#pragma once

class Logger {
 public:
  explicit Logger(int mode = 0) : mode_(mode) {}
  void setMode(int mode) { mode_ = mode; }
  int mode() const { return mode_; }

  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void debugInfo(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void warning(const char* format, ...) __attribute__((format(printf, 2, 3)));
  // Ends a pending row of dots (for lines printed past the logger).
  void endDots();

 private:
  int mode_;
  bool dotsPending_ = false;
};
