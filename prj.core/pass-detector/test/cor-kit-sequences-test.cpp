// Every correlation kind on synthetic lane scenes: the flag rises while a vehicle covers the
// zones and falls after it leaves, at frames the scene's truth states; shadows and brightness
// drift over the zones leave it clear.
#include <algorithm>
#include <memory>

#include <gtest/gtest.h>

#include "cor-detector-test-support.h"
#include "pass-detector/celled-corr-obj-detector.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/vbanded-cor-object-sensor.h"
#include "test-support/lane-kit.h"

namespace {

using cor_detector_test::corrDetectorServices;
using cor_detector_test::Tree;
using tro_test::LaneKit;
using Rect = ruvo::TRect<int>;
using Settings = std::vector<std::pair<const char*, const char*>>;

struct KindCase {
  const char* name;
  const char* type;
  Settings settings;  // full keys
  const char* kind;   // vehicle kind
  lane_scene::Direction direction;
  bool anyZone = false;  // the kind votes while any zone sees the vehicle, not all together
};

// What the truth says of the detector's zones at one frame.
struct Coverage {
  double least = 0;  // the least covered zone's share
  double most = 0;   // the most covered zone's share
};

Coverage coverage(const lane_scene::FrameTruth& truth, const std::vector<Rect>& zones) {
  Coverage c{1.0, 0.0};
  for (const Rect& z : zones) {
    const double share = lane_scene::coveredShare(truth, z.x, z.y, z.width, z.height);
    c.least = std::min(c.least, share);
    c.most = std::max(c.most, share);
  }
  return c;
}

std::vector<Rect> zonesOf(const tro::passdetector::CorObjectDetector& d) {
  if (const auto* celled = dynamic_cast<const tro::passdetector::CelledCorrObjDetector*>(&d)) return {celled->getCorrRoi()};
  return d.getCorrZones();
}

class CorKitSequence : public testing::TestWithParam<KindCase> {};

TEST_P(CorKitSequence, FlagFollowsTheVehicle) {
  const KindCase& c = GetParam();
  // The backgrounds settle on the empty lane for 100 frames before the vehicle comes.
  lane_scene::Scenario scene = LaneKit::sideView(11, 190);
  scene.vehicles.push_back(LaneKit::vehicle(scene, c.kind, 100, 36, c.direction));
  LaneKit kit(std::move(scene));
  Tree tree;
  kit.writeSettings(tree.config());
  tree.config().set("core.instance.axis", "pre");
  tree.config().set("core.pass-detector.corr-detector.type", c.type);
  for (const auto& [key, value] : c.settings) tree.config().set(key, value);
  const auto detector = tro::passdetector::CorObjectDetector::create(c.type);
  ASSERT_EQ(detector->init(corrDetectorServices(tree)), 0);
  const std::vector<Rect> zones = zonesOf(*detector);
  ASSERT_FALSE(zones.empty());

  // From the truth: the first frame on which a zone is touched, the first on which every zone (any
  // zone, for the banded kind) is three quarters covered, and the first after the pass on which no
  // zone is touched.
  int touched = -1, covered = -1, left = -1;
  std::vector<bool> flags;
  for (int k = 0; k < kit.world().frameCount(); ++k) {
    const cv::Mat frame = kit.frame(k);
    ASSERT_FALSE(frame.empty());
    const DizImg img = tro_test::WrapMat(frame);
    ASSERT_EQ(detector->pushFrame(&img, k, !detector->hasObject()), 0) << k;
    flags.push_back(detector->hasObject());
    const Coverage cov = coverage(kit.truth(k), zones);
    if (touched < 0 && cov.most > 0) touched = k;
    if (covered < 0 && (c.anyZone ? cov.most : cov.least) >= 0.75) covered = k;
    if (cov.most > 0) left = k + 1;
  }
  ASSERT_GE(touched, 0);
  ASSERT_GE(covered, 0);
  ASSERT_GE(left, 0);
  for (int k = 0; k < touched; ++k) EXPECT_FALSE(flags[static_cast<std::size_t>(k)]) << "before the vehicle, frame " << k;
  EXPECT_TRUE(flags[static_cast<std::size_t>(covered)]) << "zones covered at frame " << covered;
  const auto firstSet = std::find(flags.begin(), flags.end(), true) - flags.begin();
  EXPECT_GE(firstSet, touched);
  // Within one frame of the lane being clear again the flag is down and stays down.
  for (int k = left + 1; k < kit.world().frameCount(); ++k) EXPECT_FALSE(flags[static_cast<std::size_t>(k)]) << "after, frame " << k;
  RecordProperty("frames", std::to_string(touched) + " " + std::to_string(firstSet) + " " + std::to_string(covered) + " " +
                               std::to_string(left));
}

INSTANTIATE_TEST_SUITE_P(
    Kinds, CorKitSequence,
    testing::Values(
        KindCase{"TwoZone", "two-zone", {}, "van", lane_scene::Direction::Forward},
        KindCase{"TwoZoneFromTheRight", "two-zone", {}, "truck", lane_scene::Direction::Backward},
        KindCase{"Single",
                 "single",
                 {{"core.pass-detector.corr-detector.single-zone.control-zone.width", "8"},
                  {"core.pass-detector.corr-detector.single-zone.control-zone.height", "20"}},
                 "van",
                 lane_scene::Direction::Forward},
        KindCase{"Celled",
                 "celled",
                 {{"core.pass-detector.corr-detector.vertical-cells-count", "2"}},
                 "van",
                 lane_scene::Direction::Backward},
        KindCase{"Banded", "banded", {{"core.pass-detector.corr-detector.roi", "176 300 400 100"}}, "van",
                 lane_scene::Direction::Forward, true}),
    [](const testing::TestParamInfo<KindCase>& param) { return std::string(param.param.name); });

// The default kind on the kit's scene with its settings; null when init fails.
tro::passdetector::PCorObjectDetector twoZoneOn(const LaneKit& kit, Tree& tree) {
  kit.writeSettings(tree.config());
  tree.config().set("core.instance.axis", "pre");
  auto detector = tro::passdetector::CorObjectDetector::create("two-zone");
  return detector->init(corrDetectorServices(tree)) == 0 ? detector : nullptr;
}

// Light that changes uniformly over a zone is an affine change of its brightness, which the
// correlation does not see. Sensor noise costs a plain zone correlation on its own, so these scenes
// have none: the light is what is measured.
TEST(CorKitLight, BrightnessDriftKeepsTheCorrelationAndTheFlagClear) {
  lane_scene::Scenario scene = LaneKit::sideView(12, 120);
  scene.noiseSigma = 0;
  scene.light.kind = lane_scene::LightLaw::Kind::Ramp;
  scene.light.from = 1.0;
  scene.light.to = 0.6;
  LaneKit kit(std::move(scene));
  Tree tree;
  const auto detector = twoZoneOn(kit, tree);
  ASSERT_NE(detector, nullptr);
  for (int k = 0; k < kit.world().frameCount(); ++k) {
    const cv::Mat frame = kit.frame(k);
    const DizImg img = tro_test::WrapMat(frame);
    ASSERT_EQ(detector->pushFrame(&img, k, !detector->hasObject()), 0);
    EXPECT_FALSE(detector->hasObject()) << k;
    for (const auto& sensor : detector->getSensors()) EXPECT_GT(sensor->correlation(), 0.99f) << "frame " << k;
  }
}

// A moving shadow wider than the zones: on every frame on which it covers a zone whole, or misses
// it, the zone correlates above 0.99 with its background of the empty, unshadowed lane. The
// backgrounds stop learning before the shadow arrives, so its passing edges leave no trace in them.
TEST(CorKitLight, ShadowOverAWholeZoneKeepsTheCorrelation) {
  // The backgrounds settle for 100 frames before the shadow reaches the zones.
  lane_scene::Scenario scene = LaneKit::sideView(14, 170);
  scene.noiseSigma = 0;
  scene.effects.shadow = {true, -1300, 12, 500, 150, 470, 0.6};
  LaneKit kit(std::move(scene));
  Tree tree;
  const auto detector = twoZoneOn(kit, tree);
  ASSERT_NE(detector, nullptr);
  const std::vector<Rect> zones = detector->getCorrZones();
  const auto& shadow = kit.scenario().effects.shadow;
  int whole = 0;
  for (int k = 0; k < kit.world().frameCount(); ++k) {
    const cv::Mat frame = kit.frame(k);
    const DizImg img = tro_test::WrapMat(frame);
    ASSERT_EQ(detector->pushFrame(&img, k, k < 90), 0);
    const double x0 = shadow.fromXPx + shadow.speedPxPerFrame * k, x1 = x0 + shadow.widthPx;
    for (std::size_t z = 0; z < zones.size(); ++z) {
      const Rect& r = zones[z];
      const bool covers = x0 <= r.x && r.x + r.width <= x1;
      const bool misses = x1 <= r.x || r.x + r.width <= x0;
      whole += covers ? 1 : 0;
      if (covers || misses) {
        EXPECT_GT(detector->getSensors()[z]->correlation(), 0.99f) << "frame " << k << " zone " << z;
      }
    }
  }
  EXPECT_GT(whole, 20);
}

// Backgrounds learn only while updateBgModel holds.
TEST(CorKitLight, BackgroundsLearnOnlyWhenAllowed) {
  lane_scene::Scenario scene = LaneKit::sideView(13, 30);
  scene.light.kind = lane_scene::LightLaw::Kind::Ramp;
  scene.light.from = 1.0;
  scene.light.to = 0.8;
  LaneKit kit(std::move(scene));
  for (const bool update : {false, true}) {
    Tree tree;
    kit.writeSettings(tree.config());
    tree.config().set("core.instance.axis", "post");
    tree.config().set("core.pass-detector.corr-detector.bgfilter.alpha", "0.2");
    const auto detector = tro::passdetector::CorObjectDetector::create("two-zone");
    ASSERT_EQ(detector->init(corrDetectorServices(tree)), 0);
    cv::Mat first;
    for (int k = 0; k < kit.world().frameCount(); ++k) {
      const cv::Mat frame = kit.frame(k);
      const DizImg img = tro_test::WrapMat(frame);
      ASSERT_EQ(detector->pushFrame(&img, k, update), 0);
      const DizImg* bg = detector->getSensors()[0]->background();
      const cv::Mat now(bg->height, bg->width, CV_32FC1, bg->data, static_cast<std::size_t>(bg->stride));
      if (k == 0) first = now.clone();
    }
    const DizImg* bg = detector->getSensors()[0]->background();
    const cv::Mat last(bg->height, bg->width, CV_32FC1, bg->data, static_cast<std::size_t>(bg->stride));
    const double change = cv::norm(last, first, cv::NORM_INF);
    if (update) {
      EXPECT_GT(change, 0.05);
    } else {
      EXPECT_EQ(change, 0.0);
    }
  }
}

}  // namespace
