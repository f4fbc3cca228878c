// The two detector factories: exact names give the kinds, uninitialised; any other text one ERROR
// and an empty pointer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cor-detector-test-support.h"
#include "pass-detector/aligned-hor-lines-sensor.h"
#include "pass-detector/celled-corr-obj-detector.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/link-detector.h"
#include "pass-detector/vbanded-cor-object-sensor.h"
#include "pass-detector/zone-cor-object-detectors.h"
#include "test-support/log-capture.h"

namespace {

using namespace tro::passdetector;

TEST(DetectorFactories, CorrelationKindsByExactName) {
  // Opened before the first create, so the check for an empty log at the end covers both the four
  // creations and the refused pushes.
  tro_test::ScopedLogCapture log("CorObjectDetector");
  const PCorObjectDetector single = CorObjectDetector::create("single");
  const PCorObjectDetector twoZone = CorObjectDetector::create("two-zone");
  const PCorObjectDetector banded = CorObjectDetector::create("banded");
  const PCorObjectDetector celled = CorObjectDetector::create("celled");
  // dynamic_cast gives null for an empty pointer as well as for a different class, so each check
  // proves that an object exists and that it has the expected kind.
  EXPECT_TRUE(dynamic_cast<SingleCorObjectDetector*>(single.get()));
  EXPECT_TRUE(dynamic_cast<TwoZoneCorrObjectDetector*>(twoZone.get()));
  EXPECT_TRUE(dynamic_cast<VBandedCorObjectSensor*>(banded.get()));
  EXPECT_TRUE(dynamic_cast<CelledCorrObjDetector*>(celled.get()));
  // Not initialised: frames are refused.
  const cv::Mat frame(40, 40, CV_8UC1, cv::Scalar(9));
  const DizImg img = tro_test::WrapMat(frame);
  for (const auto& d : {single, twoZone, banded, celled}) EXPECT_EQ(d->pushFrame(&img, 0, true), -31);
  EXPECT_TRUE(log.records().empty());
}

TEST(DetectorFactories, HorizontalEdgeKindsByExactName) {
  tro_test::ScopedLogCapture log("HorEdgesDetector");
  const PHorEdgesDetector link = HorEdgesDetector::create("link");
  const PHorEdgesDetector aligned = HorEdgesDetector::create("aligned");
  EXPECT_TRUE(dynamic_cast<LinkDetector*>(link.get()));
  auto* sensor = dynamic_cast<AlignedHorLinesSensor*>(aligned.get());
  // A fatal check, because the raw pointer is dereferenced below. It stays valid as long as
  // `aligned` holds the detector.
  ASSERT_TRUE(sensor);
  // Uninitialised: no zone yet, and frames are refused.
  EXPECT_EQ(sensor->getControlZone(), (ruvo::TRect<int>{0, 0, 0, 0}));
  const cv::Mat frame(40, 40, CV_8UC1, cv::Scalar(9));
  const DizImg img = tro_test::WrapMat(frame);
  EXPECT_EQ(sensor->pushFrame(&img, 0, false, false, false, false, 0), -31);
  EXPECT_EQ(link->pushFrame(&img, 0, false, false, false, false, 0), -31);
  // This factory traces the requested name on each call, unlike the correlation factory, whose log
  // has to stay empty on success. The two lines follow the order of the create calls.
  EXPECT_EQ(log.messages(mxlog::TRACE), (std::vector<std::string>{"HorEdgesDetectorType: link",
                                                                  "HorEdgesDetectorType: aligned"}));
  EXPECT_TRUE(log.messages(mxlog::ERROR).empty());
}

TEST(DetectorFactories, NearMissesGiveOneErrorAndNothing) {
  // The texts differ from a valid name by case, a space at either end or a lost hyphen, or are
  // empty. They show that the factory neither trims nor folds case before comparing.
  for (const std::string type : {"Two-zone", "two-zone ", "TWO-ZONE", "", " single", "twozone"}) {
    // A new capture for each text keeps earlier errors out, so the comparison below proves exactly
    // one ERROR per call.
    tro_test::ScopedLogCapture log("CorObjectDetector");
    EXPECT_FALSE(CorObjectDetector::create(type)) << "'" << type << "'";
    EXPECT_EQ(log.messages(mxlog::ERROR), (std::vector<std::string>{"Unknown type of CorObjectDetector: " + type}));
  }
  for (const std::string type : {"Link", "link ", "ALIGNED", "", "aligned\t"}) {
    tro_test::ScopedLogCapture log("HorEdgesDetector");
    EXPECT_FALSE(HorEdgesDetector::create(type)) << "'" << type << "'";
    EXPECT_EQ(log.messages(mxlog::ERROR), (std::vector<std::string>{"Unknown type of HorEdgesDetector: " + type}));
    // The trace line appears for unknown names too, with the text unchanged, so a trailing space
    // or tab is still there in the log.
    EXPECT_EQ(log.messages(mxlog::TRACE), (std::vector<std::string>{"HorEdgesDetectorType: " + type}));
  }
}

}  // namespace
