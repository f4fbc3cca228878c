// The live view: every frame shown transposed in the window "iris-calibrator", with the target
// zone, its average and the iris value, and the first clicked point while a zone is being picked.
#include <cstdio>

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/thread/thread.hpp>
#include <opencv2/highgui.hpp>
#include <opencv2/imgproc.hpp>

#include "iris-test/iris-calibrator.h"
#include "iris-test/time-source.h"

namespace {

constexpr const char* kWindow = "iris-calibrator";
const cv::Scalar kGreen(0, 255, 0);
const cv::Scalar kBlack(0, 0, 0);

void drawCross(cv::Mat& image, cv::Point at, int arm, const cv::Scalar& colour) {
  cv::line(image, at - cv::Point(arm, 0), at + cv::Point(arm, 0), colour, 1, cv::LINE_8);
  cv::line(image, at - cv::Point(0, arm), at + cv::Point(0, arm), colour, 1, cv::LINE_8);
}

// The refresh pause, cut short by an interruption: quitting never waits for the period.
void refreshPause(int ms) {
  if (ms > 0) boost::this_thread::sleep(boost::posix_time::milliseconds(int64_t{ms}));
}

}  // namespace

void mouseCallback(int event, int x, int y, int /*flags*/, void* /*calibrator*/) {
  if (event != cv::EVENT_LBUTTONDOWN) return;
  // Only the live-view thread moves the count on from 2 and 1; the menu thread waits for it.
  const int state = targetPointsToGet;
  if (state == 2) {
    p0.x = x;
    p0.y = y;
    targetPointsToGet = 1;
  } else if (state == 1) {
    p1.x = x;
    p1.y = y;
    targetPointsToGet = -1;
  }
}

int IrisCalibrator::showFrame(char const* window) {
  cv::Mat image;
  const bool single = camera_.readFrame([&](const DizImg& frame) {
    if (frame.channels != 1 || frame.data == nullptr) return false;
    const cv::Mat gray(frame.height, frame.width, CV_8UC1, frame.data, static_cast<size_t>(frame.stride));
    cv::Mat colour;
    cv::cvtColor(gray, colour, cv::COLOR_GRAY2BGR);
    image = colour.t();
    return true;
  });
  if (!single) {
    std::fflush(stdout);
    std::fputs("ERROR: pImg->channels != 1\n", stderr);
    std::fflush(stderr);
    return 1;
  }
  const int state = targetPointsToGet;
  if (state == 0) {
    const cv::Point corner(zoneX_, zoneY_);
    cv::rectangle(image, cv::Rect(corner.x, corner.y, zoneWidth_, zoneHeight_), kGreen, 1, cv::LINE_8);
    cv::rectangle(image, corner, corner + cv::Point(109, 30), kGreen, cv::FILLED, cv::LINE_8);
    char text[64];
    std::snprintf(text, sizeof text, "average: %d", camera_.getTargetZoneAverage());
    cv::putText(image, text, corner + cv::Point(1, 13), cv::FONT_HERSHEY_PLAIN, 1.0, kBlack, 1, cv::LINE_8);
    std::snprintf(text, sizeof text, "iris: %.2lf", camera_.getIris());
    cv::putText(image, text, corner + cv::Point(1, 28), cv::FONT_HERSHEY_PLAIN, 1.0, kBlack, 1, cv::LINE_8);
  } else if (state == 1) {
    const cv::Point at(p0.x, p0.y);
    drawCross(image, at, 5, kBlack);
    drawCross(image, at, 3, kGreen);
    cv::line(image, at, at, kBlack, 1, cv::LINE_8);
  }
  cv::imshow(window, image);
  cv::waitKey(1);
  refreshPause(imageRefreshPeriod_);
  return 0;
}

void showVideoThreadProc(CameraDude* camera, IrisCalibrator* calibrator) {
  try {
    cv::namedWindow(kWindow, cv::WINDOW_AUTOSIZE);
    cv::setMouseCallback(kWindow, mouseCallback, calibrator);
    for (;;) {
      if (camera->waitForNextFrame() != 0) break;
      calibrator->showFrame(kWindow);
      boost::this_thread::interruption_point();
    }
  } catch (const boost::thread_interrupted&) {
  }
  calibrator->liveViewRunning_ = false;
}
