/*
 * Measures the target zone with the iris open and closed, then steps the iris through a range to
 * find where brightness crosses targets derived from those two means. checkIris supplies the
 * means, startSearch runs it when no check has passed, and each search then repeats a scan with
 * finer steps over a narrower interval. Choosing a new zone, by clicks or by typed numbers, clears
 * the passed check, because the means belong to the old zone. Zone fields are kept in display
 * coordinates, which swap x and y against the camera's.
 */
#include "iris-test/iris-calibrator.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

#include "image-files/image-files.h"
#include "iris-test/time-source.h"

std::atomic<int> targetPointsToGet{0};
DisplayPoint p0;
DisplayPoint p1;

namespace {

// The passes of a search, coarse to fine.
constexpr int kPasses = 3;
constexpr double kSteps[kPasses] = {0.1, 0.03, 0.01};
// Fractions of the open average per second. With an open average of 200, 0.05 means a rise of 10
// levels per second.
constexpr double kThresholds[kPasses] = {0.05, 1.0 / 30.0, 0.025};
constexpr int kIntervalWaitsMs[kPasses] = {1000, 1000, 7000};
constexpr int kOpeningWaitsMs[kPasses] = {1000, 1000, 4000};
// A range narrower than this skips the coarse pass.
constexpr double kNarrowRange = 0.401;
// Absorbs the rounding that builds up when steps are added repeatedly, so the end of a range isn't
// tried twice at nearly the same value.
constexpr double kLastTryGap = 0.001;
constexpr int kIrisSettleMs = 4000;
constexpr int kTrySettleMs = 1000;
constexpr double kLowestOpenAverage = 60;
constexpr double kHighestClosedAverage = 30;
constexpr int kClickPollMs = 100;

// A range of 0.4 starts with the 0.03 steps, and one of 0.5 with the 0.1 steps. The limit lies
// slightly above 0.4, so rounding in the subtraction doesn't tip a 0.4 range over.
int firstPass(double width) { return width < kNarrowRange ? 1 : 0; }

}  // namespace

IrisCalibrator::IrisCalibrator(CameraDude& camera, bool showWindow, bool extendedMode, std::istream& input)
    : camera_(camera), extendedMode_(extendedMode), showWindow_(showWindow), logger_(0), input_(input) {
  targetPointsToGet = 0;
  // Display y is passed as camera x and display height as camera width, so the defaults give a
  // camera zone at x = 400, y = 140, 300 wide and 200 high.
  if (camera_.setTargetZone({zoneY_, zoneX_, zoneHeight_, zoneWidth_}) != 0) {
    std::fflush(stdout);
    std::fputs("ERROR: can't set target zone\n", stderr);
    std::fflush(stderr);
  }
  logger_.setMode(extendedMode_ ? 0 : 1);
  if (showWindow_) {
    // Set before the thread starts, so that this store can't overwrite one made by the thread; it
    // is taken back if the thread can't be created.
    liveViewRunning_ = true;
    try {
      liveView_ = boost::thread(showVideoThreadProc, &camera_, this);
    } catch (...) {
      liveViewRunning_ = false;
      throw;
    }
  }
}

IrisCalibrator::~IrisCalibrator() {
  // The thread holds pointers to the camera and to this object, so it must have ended before
  // either goes away. The interruption takes effect at the thread's next Boost interruption point.
  if (liveView_.joinable()) {
    liveView_.interrupt();
    liveView_.join();
  }
}

bool IrisCalibrator::measure(double& average) {
  average = camera_.getTargetZoneAverage(5);
  return average >= 0;
}

// Brightness is adjusted with the iris open, and the closed mean is then taken at the same gain
// and exposure, so the two can be compared. The pauses let the iris finish moving before anything
// is measured.
int IrisCalibrator::checkIris() {
  logger_.info("opening iris, waiting...");
  if (camera_.setIris(1.0) < 0) return tro::kStatusFailed;
  wait_ms(kIrisSettleMs);
  logger_.info("adjusting camera parameters...");
  // A failed adjustment is no more than a warning: the open mean measured next decides whether the
  // zone is bright enough.
  if (camera_.adjustCamera(200) != 0) logger_.warning("can't adjust camera parameters");
  const bool openMeasured = measure(openAverage_);
  if (!openMeasured) return tro::kStatusFailed;
  std::printf("frame average with full opened iris: %.2lf\n", openAverage_);
  std::fflush(stdout);
  if (openAverage_ < kLowestOpenAverage) {
    logger_.error("average frame value with full opened iris is too low");
    return tro::kStatusFailed;
  }
  logger_.info("closing iris, waiting...");
  if (camera_.setIris(0.0) < 0) return tro::kStatusFailed;
  wait_ms(kIrisSettleMs);
  if (!measure(closedAverage_)) return tro::kStatusFailed;
  std::printf("frame average with full closed iris: %.2lf\n", closedAverage_);
  std::fflush(stdout);
  if (closedAverage_ > kHighestClosedAverage) {
    logger_.error("average frame value with full closed iris is too high");
    return tro::kStatusFailed;
  }
  checkPassed_ = true;
  return 0;
}

int IrisCalibrator::startSearch(IrisInterval& range, int& first) {
  // The answer isn't needed here, because the averages are tested below. Both start at 0, so a
  // check that stops before measuring leaves an open average under 60, and the search is refused.
  if (!checkPassed_) checkIris();
  // Written so that a range of NaNs is refused too.
  if (!(range.lo <= range.hi) || !(range.lo >= 0) || !(range.hi <= 1)) return tro::kStatusBadArgument;
  if (openAverage_ < kLowestOpenAverage || closedAverage_ > kHighestClosedAverage) {
    logger_.error("full opened average or full closed average is invalid");
    return tro::kStatusBadState;
  }
  first = firstPass(range.hi - range.lo);
  return 0;
}

int IrisCalibrator::openingPasses(IrisInterval& range, int first, const int* waits, double& opening) {
  // Half-way between the means: closed 10 and open 200 give 105.
  const double target = closedAverage_ + (openAverage_ - closedAverage_) * 0.5;
  IrisInterval interval = range;
  for (int i = first; i < kPasses; ++i) {
    logger_.debugInfo("step = %.2lf, wait = %d ms", kSteps[i], waits[i]);
    if (searchOpeningValue(opening, interval, kSteps[i], kThresholds[i], target, waits[i]) != 0) return tro::kStatusFailed;
    // The value found becomes the upper end, and the lower end goes back two steps without leaving
    // the old interval. In a search of 0 to 1, 0.5 found in the first pass leaves 0.3 to 0.5; 0.42
    // found in the second leaves 0.36 to 0.42.
    interval = {std::max(interval.lo, opening - 2 * kSteps[i]), opening};
  }
  return 0;
}

int IrisCalibrator::searchOpeningValue(double& value, IrisInterval& range) {
  int first = 0;
  if (const int start = startSearch(range, first); start != 0) return start;
  // A local result keeps the caller's `value` unchanged when a pass fails.
  double opening = 0;
  if (openingPasses(range, first, kOpeningWaitsMs, opening) != 0) return tro::kStatusFailed;
  value = opening;
  return 0;
}

// Finds the opening value first, then looks for the closing value between the range's lower end
// and that opening. `result` is written after both have succeeded.
int IrisCalibrator::searchInterval(IrisInterval& result, IrisInterval& range) {
  int first = 0;
  if (const int start = startSearch(range, first); start != 0) return start;
  double opening = 0;
  if (openingPasses(range, first, kIntervalWaitsMs, opening) != 0) return tro::kStatusFailed;
  // Two thirds of the way up: closed 10 and open 200 give about 136.7.
  const double target = closedAverage_ + (openAverage_ - closedAverage_) * 2 / 3;
  IrisInterval interval{range.lo, opening};
  double closing = 0;
  // The starting pass is chosen again for the new width: with a lower end of 0, an opening at 0.45
  // still gets the coarse pass, while one at 0.35 skips it.
  for (int i = firstPass(opening - range.lo); i < kPasses; ++i) {
    logger_.debugInfo("step = %.2lf, wait = %d ms", kSteps[i], kIntervalWaitsMs[i]);
    if (searchClosingValue(closing, interval, kSteps[i], kThresholds[i], target, kIntervalWaitsMs[i]) != 0)
      return tro::kStatusFailed;
    // The mirror image of the opening passes: the value found is the lower end, and the upper end
    // lies two steps above it at most.
    interval = {closing, std::min(interval.hi, closing + 2 * kSteps[i])};
  }
  result = {closing, opening};
  return 0;
}

int IrisCalibrator::searchOpeningValue(double& value, IrisInterval& interval, double step, double threshold,
                                       double target, int wait) {
  logger_.debugInfo("closing iris, waiting...");
  // Each pass starts from a closed iris, so its tried values are approached from below.
  if (camera_.setIris(0.0) < 0) return tro::kStatusFailed;
  wait_ms(kIrisSettleMs);
  for (double v = interval.lo;; ) {
    // The upper end itself is tried last, even when the step doesn't land on it: from 0.3 to 0.5
    // in steps of 0.03, the value after 0.48 would be 0.51, so 0.5 is tried instead. An interval
    // with equal ends gets exactly one try.
    const bool last = interval.hi - v < kLastTryGap;
    const double tried = last ? interval.hi : v;
    double relative = 0;
    double average = 0;
    if (!tryIris("opening", tried, wait, relative, average)) return tro::kStatusFailed;
    // Either sign is enough. The rate catches an iris that has begun to open while the mean is
    // still below the target.
    if (relative > threshold || average > target) {
      value = tried;
      return 0;
    }
    if (last) {
      logger_.warning("can't find opening value in interval (%.2lf - %.2lf)", interval.lo, interval.hi);
      return tro::kStatusFailed;
    }
    v = tried + step;
  }
}

// The derivative does not decide a closing pass: the brightness must have fallen below the target.
int IrisCalibrator::searchClosingValue(double& value, IrisInterval& interval, double step, double /*threshold*/,
                                       double target, int wait) {
  logger_.debugInfo("opening iris, waiting...");
  // The counterpart of the opening search: the iris starts open, and the values descend from the
  // upper end to the lower one.
  if (camera_.setIris(1.0) < 0) return tro::kStatusFailed;
  wait_ms(kIrisSettleMs);
  for (double v = interval.hi;; ) {
    const bool last = v - interval.lo < kLastTryGap;
    const double tried = last ? interval.lo : v;
    double relative = 0;
    double average = 0;
    if (!tryIris("closing", tried, wait, relative, average)) return tro::kStatusFailed;
    if (average < target) {
      value = tried;
      return 0;
    }
    if (last) {
      logger_.warning("can't find closing value in interval (%.2lf - %.2lf)", interval.lo, interval.hi);
      return tro::kStatusFailed;
    }
    v = tried - step;
  }
}

// The rate is taken before the mean, so the mean reflects the iris after the settling second and
// the whole `wait`. With a wait of 7000 ms one try lasts over 8 seconds, and a last pass 0.06 wide
// can need seven of them.
bool IrisCalibrator::tryIris(const char* what, double value, int wait, double& relative, double& average) {
  logger_.debugInfo("trying %s value = %.2lf, waiting...", what, value);
  camera_.setIris(value);
  wait_ms(kTrySettleMs);
  relative = getDerivative(wait) / openAverage_;
  logger_.debugInfo("  relative derivative = %.2lf", relative);
  if (!measure(average)) return false;
  logger_.debugInfo("  frame average = %.2lf", average);
  return true;
}

double IrisCalibrator::getDerivative(int wait) {
  TimeSource& clock = timeSource();
  // The multiplication is done in 64 bits, since 7000 ms is already 7000000000 ns.
  const int64_t end = clock.nowNs() + int64_t{wait} * 1000000;
  double previous = camera_.getTargetZoneAverage();
  int count = 1;
  double sum = 0;
  while (clock.nowNs() < end) {
    // A missed frame ends the measurement early, and the rate is formed from the samples taken so
    // far.
    if (camera_.waitForNextFrame() != 0) break;
    const double current = camera_.getTargetZoneAverage();
    ++count;
    sum += current - previous;
    previous = current;
  }
  // The differences add up to the last sample minus the first, and count / FPS approximates the
  // time they span. A rise from 50 to 70 over 40 samples gives 20 levels per second. count starts
  // at 1, so the division is defined even with no further frame.
  return camera_.getFPS() / count * sum;
}

void IrisCalibrator::readZoneFromInput() {
  std::printf("enter target zone (x y width height): ");
  std::fflush(stdout);
  // Read wider than int, so that a number too large for the zone is refused below instead of being
  // cut to fit.
  long long x = 0, y = 0, width = 0, height = 0;
  input_ >> x >> y >> width >> height;
  const bool read = !input_.fail();
  // The failure state has to be cleared first, or ignore would extract nothing and the rest of the
  // bad line would be left for the next read.
  if (!read) input_.clear();
  input_.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  constexpr long long kIntMax = std::numeric_limits<int>::max();
  constexpr long long kIntMin = std::numeric_limits<int>::min();
  auto fits = [&](long long value) { return value >= kIntMin && value <= kIntMax; };
  if (!read || !fits(x) || !fits(y) || !fits(width) || !fits(height)) {
    logger_.error("invalid value");
    return;
  }
  const ruvo::TRect<int> zone{int(x), int(y), int(width), int(height)};
  if (camera_.setTargetZone(zone) != 0) {
    logger_.error("invalid value");
    return;
  }
  // The typed numbers are camera coordinates and are swapped for the display fields: typing 400
  // 140 300 200 gives the default zone.
  zoneX_ = zone.y;
  zoneY_ = zone.x;
  zoneWidth_ = zone.height;
  zoneHeight_ = zone.width;
  checkPassed_ = false;
}

void IrisCalibrator::getNewTargetZone() {
  if (!liveViewRunning_) {
    readZoneFromInput();
    return;
  }
  targetPointsToGet = 2;
  std::printf("you need to select 2 points on image\nplease, select 1st point (by clicking on image)\n");
  std::fflush(stdout);
  auto waitFor = [&](int below) {
    while (targetPointsToGet > below) {
      // Without a live view no click can arrive, so the wait is given up and picking returns to
      // idle.
      if (!liveViewRunning_) {
        targetPointsToGet = 0;
        logger_.error("live view stopped, no zone selected");
        return false;
      }
      realTimeSource().sleepMs(kClickPollMs);
    }
    return true;
  };
  if (!waitFor(1)) return;
  std::printf("please, select 2nd point (by clicking on image)\n");
  std::fflush(stdout);
  if (!waitFor(0)) return;
  // The clicks may be opposite corners in either order: (300, 500) and (100, 200) give a corner at
  // (100, 200), width 200 and height 300.
  const int x = std::min(p0.x.load(), p1.x.load());
  const int y = std::min(p0.y.load(), p1.y.load());
  const int width = std::abs(p1.x - p0.x);
  const int height = std::abs(p1.y - p0.y);
  zoneX_ = x;
  zoneY_ = y;
  zoneWidth_ = width;
  zoneHeight_ = height;
  camera_.setTargetZone({y, x, height, width});
  targetPointsToGet = 0;
  checkPassed_ = false;
}

int IrisCalibrator::saveImage(char const* path) {
  // Saving inside readFrame keeps the camera's mutex held, so a disconnect from another thread
  // can't free the buffer while it is being written out.
  return camera_.readFrame([&](const DizImg& frame) { return SaveDizImage(path, &frame, 0); });
}

int IrisCalibrator::setImageRefreshPeriod(int ms) {
  if (ms < 0) return tro::kStatusBadArgument;
  imageRefreshPeriod_ = ms;
  return 0;
}
