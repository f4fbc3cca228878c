// Fixtures of the correlation detector tests: the settings a detector needs, images over OpenCV
// matrices, and a detector whose zones the test chooses.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "pass-detector/cor-object-detector.h"
#include "pass-detector-test-support.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/opencv.h"

namespace cor_detector_test {

using pass_detector_test::Tree;

// The worked shield of the zone geometry: hull (100, 50, 40, 200).
inline void setShield(Tree& tree, const std::string& tl = "100 50", const std::string& tr = "140 50",
                      const std::string& br = "140 250", const std::string& bl = "100 250") {
  const auto c = tree.config();
  c.set("core.shield-controller.shield-top-left-vertex", tl);
  c.set("core.shield-controller.shield-top-right-vertex", tr);
  c.set("core.shield-controller.shield-bottom-right-vertex", br);
  c.set("core.shield-controller.shield-bottom-left-vertex", bl);
}

// Services of the assembly's correlation detector: settings and data under "corr-detector".
inline tbf::PSubsystemServices corrDetectorServices(const Tree& tree) {
  return tree.passDetector()->getForSubId("corr-detector", "corr-detector");
}

// A textured 8-bit matrix from a seed: every zone of it has contrast.
inline cv::Mat texture(int rows, int cols, uint64_t seed, int low = 20, int high = 230) {
  cv::Mat m(rows, cols, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(m, cv::RNG::UNIFORM, low, high);
  return m;
}

inline std::string dataText(const tbf::PSubsystemServices& ss, const std::string& key) {
  return ss->getMyData().get<std::string>(key, std::string("<unset>"));
}

// Activations of a registered stopwatch; -1 when none is registered under the name.
inline std::int64_t stopwatchActivations(const std::string& name) {
  std::pair<std::string, std::int64_t> found{name, -1};
  _enumerateDizStopwatchStats(
      [](const char* n, const char*, int, const char*, std::int64_t activations, std::int64_t, double, void* user) {
        auto* f = static_cast<std::pair<std::string, std::int64_t>*>(user);
        if (f->first == n) f->second = activations;
      },
      &found);
  return found.second;
}

// A correlation detector over zones the test chooses, with the thresholds it chooses.
class ChosenZonesDetector : public tro::passdetector::CorObjectDetector {
 public:
  ChosenZonesDetector(std::vector<ruvo::TRect<int>> zones, double enter, double exit)
      : zones_(std::move(zones)), enter_(enter), exit_(exit) {}

 protected:
  int initSensors(const mxprops::PTree::ConstRef&) override {
    enterThreshold = enter_;
    exitThreshold = exit_;
    for (const ruvo::TRect<int>& zone : zones_) {
      auto sensor = std::make_shared<tro::passdetector::CorObjectSensor>();
      sensor->init(corAlpha, objCorAlpha, corBeta, objCorBeta);
      sensors.push_back(std::move(sensor));
      sensorsRoi.push_back(zone);
    }
    return 0;
  }

 private:
  std::vector<ruvo::TRect<int>> zones_;
  double enter_;
  double exit_;
};

}  // namespace cor_detector_test
