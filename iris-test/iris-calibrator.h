// IrisCalibrator: checks that a camera's motorised iris opens and closes, and searches the iris
// control values at which the target zone, opening from closed, first rises past half-way between
// the closed and the open brightness (the opening value) and, closing from open, first falls below
// two thirds of the way (the closing value), in ever finer steps. It also runs the optional live
// view: the window "iris-calibrator" showing every frame transposed, with the target zone, where
// two clicks pick a new zone.
//
// Codes (the subsystems' statuses): 0 success, tro::kStatusBadArgument a bad range,
// tro::kStatusFailed a failed camera command, measurement or search, tro::kStatusBadState the
// open and closed averages are not usable. A negative mean over frames is a failed measurement
// (its line is already written), never a brightness.
//
// Threads: the menu thread runs every operation but the live view; the live-view thread draws and
// takes the clicks. They share the camera (which serialises itself) and the zone-picking state,
// which is atomic.
#pragma once

#include <atomic>
#include <istream>

#include <boost/thread/thread.hpp>

#include "iris-test/camera-dude.h"
#include "iris-test/logger.h"

struct IrisInterval {
  double lo = 0;
  double hi = 0;
};

// One clicked point in display coordinates.
struct DisplayPoint {
  std::atomic<int> x{0};
  std::atomic<int> y{0};
};

// 0 idle, 2 waiting for the first click, 1 for the second, -1 both clicks taken.
extern std::atomic<int> targetPointsToGet;
extern DisplayPoint p0;
extern DisplayPoint p1;

class IrisCalibrator {
 public:
  // `input` is where zone picking reads its four numbers when there is no live view.
  IrisCalibrator(CameraDude& camera, bool showWindow, bool extendedMode, std::istream& input);
  ~IrisCalibrator();
  IrisCalibrator(const IrisCalibrator&) = delete;
  IrisCalibrator& operator=(const IrisCalibrator&) = delete;

  int checkIris();
  int searchInterval(IrisInterval& result, IrisInterval& range);
  int searchOpeningValue(double& value, IrisInterval& range);
  int searchOpeningValue(double& value, IrisInterval& interval, double step, double threshold, double target,
                         int wait);
  int searchClosingValue(double& value, IrisInterval& interval, double step, double threshold, double target,
                         int wait);
  // The zone's brightness rate, levels per second, over `wait` milliseconds of frames.
  double getDerivative(int wait);
  void getNewTargetZone();
  int showFrame(char const* window);
  int saveImage(char const* path);
  int setImageRefreshPeriod(int ms);

  bool checkPassed() const { return checkPassed_; }
  double openAverage() const { return openAverage_; }
  double closedAverage() const { return closedAverage_; }
  bool liveViewRunning() const { return liveViewRunning_.load(); }
  Logger& logger() { return logger_; }

 private:
  friend void showVideoThreadProc(CameraDude* camera, IrisCalibrator* calibrator);

  // The common start of both searches: 0 to go on, else the search's answer; `first` the first pass.
  int startSearch(IrisInterval& range, int& first);
  int openingPasses(IrisInterval& range, int first, const int* waits, double& opening);
  void readZoneFromInput();
  // Measures, or answers false (the failure's line is written) when the mean is negative.
  bool measure(double& average);
  // One try of a pass: the iris set to `value`, the relative derivative over `wait` ms and the
  // five-frame mean logged; false when the mean failed.
  bool tryIris(const char* what, double value, int wait, double& relative, double& average);

  bool checkPassed_ = false;
  CameraDude& camera_;
  bool extendedMode_;
  bool showWindow_;
  std::atomic<int> imageRefreshPeriod_{0};
  boost::thread liveView_;
  std::atomic<bool> liveViewRunning_{false};
  // Display coordinates: the transposed camera zone.
  std::atomic<int> zoneY_{400};
  std::atomic<int> zoneX_{140};
  std::atomic<int> zoneHeight_{300};
  std::atomic<int> zoneWidth_{200};
  double openAverage_ = 0;
  double closedAverage_ = 0;
  Logger logger_;
  std::istream& input_;
};

void mouseCallback(int event, int x, int y, int flags, void* calibrator);
void showVideoThreadProc(CameraDude* camera, IrisCalibrator* calibrator);
