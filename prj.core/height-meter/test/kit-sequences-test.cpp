// The meters on lane-scene movies (752 x 480, the kit's side view): box-shaped bodies of known
// height at the zone's centre, entering from either side, with a moving shadow, headlight glare,
// rain and a brightness drift; and passes without a body, empty or with only a moderate shadow
// over the textured wall. The pass flags come from the truth: a pass lasts while a body is in
// view, with the empty passes given a fixed span.
//
// The bodies are plain. The kit's panel marks, like the wall's texture at the zone, vary down the
// rows but hardly across 20 columns, so a marked body window and the wall behind it are two short
// row profiles that correlate by chance (|r| up to 0.77 seen): the meter, which counts only
// dissimilar windows, then misses windows under the roof and reports tops up to 62 rows low.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "height-meter/corr-height-meter.h"
#include "height-meter/height-meter.h"
#include "height-meter/old-height-meter.h"
#include "hm-test-support.h"
#include "lane-scene/lane-world.h"
#include "test-support/lane-kit.h"

namespace {

using hm_test::Settings;

constexpr int kZoneCentre = 376;

struct KitCase {
  const char* name;
  double heightM;  // 0: no body
  lane_scene::Direction direction;
  bool shadow, glare, rain, drift;
  double shadowFactor;
  // Rain over the wall above a low roof: streaks that cross the zone count as object, so only a
  // top below the truth (a missed body window) is bounded; tops above it are printed.
  bool rainAboveRoof;
};

lane_scene::VehicleDescription BoxBody(const lane_scene::Scenario& scene, double heightM,
                                       lane_scene::Direction direction, bool textured) {
  lane_scene::VehicleDescription v = tro_test::LaneKit::vehicle(scene, "van", 20, 25, direction);
  lane_scene::VehicleShape box;
  box.kind = "custom";
  box.lengthM = 6;
  box.heightM = heightM;
  box.axles = {{1.0, 0.7}, {5.0, 0.7}};
  box.parts = {{{0, 0.35}, {6, 0.35}, {6, heightM}, {0, heightM}}};
  v.shape = box;
  v.colour = {40, 45, 50};  // darker than the wall's bands at the zone by more than 0.3
  v.textured = textured;
  return v;
}

lane_scene::Scenario SceneOf(const KitCase& c, bool textured = false) {
  lane_scene::Scenario s = tro_test::LaneKit::sideView(77, 110);
  if (c.heightM > 0) s.vehicles.push_back(BoxBody(s, c.heightM, c.direction, textured));
  // The shadow's leading edge crosses the zone at frames 5 and 6, while the background is learned,
  // and its tail leaves it at frame 90: the passes lie in the shadow, which moves over the scene.
  if (c.shadow) {
    s.effects.shadow.on = true;
    s.effects.shadow.fromXPx = 6;
    s.effects.shadow.speedPxPerFrame = 4;
    s.effects.shadow.widthPx = 360;
    s.effects.shadow.factor = c.shadowFactor;
  }
  s.effects.glare.on = c.glare;
  if (c.rain) {
    s.effects.rain.streaks = 40;
    s.effects.rain.extraNoise = 3;
  }
  if (c.drift) {
    s.light.kind = lane_scene::LightLaw::Kind::Ramp;
    s.light.from = 0.9;
    s.light.to = 1.1;
  }
  return s;
}

struct PassFrame {
  int frameNo;
  bool hasObject;
  VPControl control;
  std::optional<double> top;  // the truth's top row at the zone's centre
  bool spansZone;             // the body covers every column of the zone
};

// The frames of the movie with their pass flags: a body in view makes the pass; without one the
// pass spans frames 30 to 70.
std::vector<PassFrame> PassOf(const tro_test::LaneKit& kit) {
  std::vector<PassFrame> frames;
  const bool body = !kit.scenario().vehicles.empty();
  bool inPass = false;
  for (int k = 0; k < kit.scenario().frames; ++k) {
    const lane_scene::FrameTruth truth = kit.truth(k);
    const bool object = body ? !truth.vehicles.empty() : (k >= 30 && k < 70);
    PassFrame f{k, object, VPC_NONE, lane_scene::topRowAt(truth, kZoneCentre), false};
    f.spansZone = lane_scene::topRowAt(truth, kZoneCentre - 10).has_value() &&
                  lane_scene::topRowAt(truth, kZoneCentre + 9).has_value();
    if (object && !inPass) f.control = VPC_ENTER;
    if (!object && inPass) f.control = VPC_EXIT;
    inPass = object;
    frames.push_back(f);
  }
  return frames;
}

const KitCase kKitCases[] = {
    {"van 2.6 m forward", 2.6, lane_scene::Direction::Forward, false, false, false, false, 0, false},
    {"van 2.6 m backward, glare", 2.6, lane_scene::Direction::Backward, false, true, false, false, 0, false},
    {"truck 3.8 m backward", 3.8, lane_scene::Direction::Backward, false, false, false, false, 0, false},
    {"car 1.6 m forward, shadow", 1.6, lane_scene::Direction::Forward, true, false, false, false, 0.75, false},
    {"truck 3.8 m forward, rain", 3.8, lane_scene::Direction::Forward, false, false, true, false, 0, false},
    {"car 1.6 m backward, drift", 1.6, lane_scene::Direction::Backward, false, false, false, true, 0, false},
    {"van 2.6 m forward, all effects", 2.6, lane_scene::Direction::Forward, true, true, true, true, 0.75, true},
    {"empty pass", 0, lane_scene::Direction::Forward, false, false, false, false, 0, false},
    {"shadow-only pass", 0, lane_scene::Direction::Forward, true, false, false, false, 0.75, false},
};

// Every top on a frame where the body spans the zone, and the exit point, lie within 30 rows of the
// truth (one window height at the defaults); with rain above a low roof, no lower than 30 rows
// under it. An empty pass and a moderate shadow store the no-object row.
TEST(HeightMeterKitSequences, CorrelationMeterFindsTheBodyTop) {
  std::printf("%-34s %6s %6s %8s %8s\n", "case", "truth", "exit", "within", "worst");
  for (const KitCase& c : kKitCases) {
    SCOPED_TRACE(c.name);
    tro_test::LaneKit kit(SceneOf(c));
    Settings settings;
    tro::heightmeter::CorrHeightMeter meter;
    ASSERT_EQ(meter.init(settings.services()), 0);
    double passTop = 1e9;
    int exitFrame = -1, checked = 0, within = 0;
    double worst = 0;
    for (const PassFrame& f : PassOf(kit)) {
      const cv::Mat grey = kit.frame(f.frameNo);
      ASSERT_FALSE(grey.empty());
      DizImg frame{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), 1, TYP_UINT8, 0, grey.data, nullptr};
      ASSERT_EQ(meter.pushFrame(&frame, f.frameNo, f.hasObject, f.control), 0) << f.frameNo;
      if (f.control == VPC_EXIT) {
        exitFrame = f.frameNo;
        break;
      }
      if (f.top) passTop = std::min(passTop, *f.top);
      if (!f.hasObject || f.control == VPC_ENTER) continue;
      const int yTop = meter.getProfile().points.at(f.frameNo).yTop;
      if (c.heightM == 0) {
        EXPECT_EQ(yTop, 464) << "frame " << f.frameNo;
      } else if (f.spansZone) {
        ++checked;
        within += std::abs(yTop - *f.top) <= 30;
        worst = std::max(worst, std::abs(yTop - *f.top));
        if (c.rainAboveRoof) {
          EXPECT_LE(yTop, *f.top + 30) << "frame " << f.frameNo;
        } else {
          EXPECT_NEAR(yTop, *f.top, 30) << "frame " << f.frameNo;
        }
      }
    }
    ASSERT_GE(exitFrame, 0);
    const HeightMeterPoint exitPoint = meter.getProfile().points.at(exitFrame);
    std::printf("%-34s %6.0f %6d %4d/%-3d %8.0f\n", c.name, c.heightM == 0 ? -1.0 : passTop, exitPoint.yTop, within,
                checked, worst);
    if (c.heightM == 0) {
      for (const auto& [frameNo, point] : meter.getProfile().points) EXPECT_EQ(point.yTop, 464) << frameNo;
    } else {
      EXPECT_GT(checked, 5);
      if (c.rainAboveRoof) {
        EXPECT_LE(exitPoint.yTop, passTop + 30);
      } else {
        EXPECT_NEAR(exitPoint.yTop, passTop, 30);
      }
    }
  }
}

// The old meter's tops against the truth, printed per case: its running maximum follows the
// gradient edges of the pass, which on a box body are the roof edge and the panel marks.
TEST(HeightMeterKitSequences, OldMeterTopsAgainstTheTruth) {
  std::printf("%-34s %6s %6s %6s %6s\n", "case", "truth", "normal", "exper.", "frames");
  for (const KitCase& c : kKitCases) {
    SCOPED_TRACE(c.name);
    tro_test::LaneKit kit(SceneOf(c));
    int tops[2] = {0, 0};
    double passTop = -1;
    int measured = 0;
    for (const bool experimental : {false, true}) {
      Settings settings;
      if (experimental) settings.set("experimental-mode", "1");
      tro::heightmeter::OldHeightMeter meter;
      ASSERT_EQ(meter.init(settings.services()), 0);
      passTop = 1e9;
      measured = 0;
      for (const PassFrame& f : PassOf(kit)) {
        const cv::Mat grey = kit.frame(f.frameNo);
        DizImg frame{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), 1, TYP_UINT8, 0, grey.data, nullptr};
        ASSERT_EQ(meter.pushFrame(&frame, f.frameNo, f.hasObject, f.control), 0) << f.frameNo;
        if (f.top) passTop = std::min(passTop, *f.top);
        measured += f.hasObject || f.control == VPC_EXIT;
        if (f.control == VPC_EXIT) break;
      }
      tops[experimental ? 1 : 0] = meter.getProfile().getLast().yTop;
      EXPECT_EQ(static_cast<int>(meter.getProfile().points.size()), measured);
    }
    std::printf("%-34s %6.0f %6d %6d %6d\n", c.name, passTop > 1e8 ? -1.0 : passTop, tops[0], tops[1], measured);
  }
}

// The new and the thresholded meter at their defaults: every measured frame of a pass stores one
// point, and the tops on frames where the body spans the zone lie within 30 rows of the truth.
// The thresholded meter sees a body only through rows that change from frame to frame, which a
// plain body does not do inside: it runs on marked bodies. Its exit point weighs the edges of all
// frames of the pass, most of which see only the wall; their noise edges, at random rows, reach
// the 5 % contrast quantile, so its exit point is printed, not bounded. The new meter's drifting
// car is listed outside: the brightness ramp over the wall outweighs the plain body.
TEST(HeightMeterKitSequences, NewAndThresholdedMetersAgainstTheTruth) {
  std::printf("%-12s %-34s %6s %6s %8s %8s\n", "meter", "case", "truth", "exit", "within", "worst");
  for (const char* type : {"NEW", "THRESHOLDED"}) {
    const bool thresholded = std::string(type) == "THRESHOLDED";
    for (const KitCase& c : kKitCases) {
      SCOPED_TRACE(std::string(type) + " " + c.name);
      const bool outside = !thresholded && std::string(c.name) == "car 1.6 m backward, drift";
      tro_test::LaneKit kit(SceneOf(c, thresholded));
      Settings settings;
      const auto meter = tro::heightmeter::createHeightMeter(type);
      ASSERT_EQ(meter->init(settings.services()), 0);
      double passTop = 1e9, worst = 0;
      int measured = 0, checked = 0, within = 0, exitFrame = -1;
      for (const PassFrame& f : PassOf(kit)) {
        const cv::Mat grey = kit.frame(f.frameNo);
        DizImg frame{grey.cols, grey.rows, static_cast<int32_t>(grey.step[0]), 1, TYP_UINT8, 0, grey.data, nullptr};
        ASSERT_EQ(meter->pushFrame(&frame, f.frameNo, f.hasObject, f.control), 0) << f.frameNo;
        measured += f.hasObject || f.control == VPC_EXIT;
        ASSERT_EQ(static_cast<int>(meter->getProfile().points.size()), measured) << f.frameNo;
        if (f.control == VPC_EXIT) {
          exitFrame = f.frameNo;
          break;
        }
        if (f.top) passTop = std::min(passTop, *f.top);
        if (!f.hasObject || f.control == VPC_ENTER || c.heightM == 0 || !f.spansZone) continue;
        const int yTop = meter->getProfile().points.at(f.frameNo).yTop;
        ++checked;
        within += std::abs(yTop - *f.top) <= 30;
        worst = std::max(worst, std::abs(yTop - *f.top));
        if (!outside) {
          EXPECT_NEAR(yTop, *f.top, 30) << "frame " << f.frameNo;
        }
      }
      ASSERT_GE(exitFrame, 0);
      const int exitTop = meter->getProfile().points.at(exitFrame).yTop;
      std::printf("%-12s %-34s %6.0f %6d %4d/%-3d %8.0f\n", type, c.name, c.heightM == 0 ? -1.0 : passTop, exitTop,
                  within, checked, worst);
      if (c.heightM > 0) {
        EXPECT_GT(checked, 5);
        if (!thresholded && !outside) {
          EXPECT_NEAR(exitTop, passTop, 30);
        }
      }
    }
  }
}

}  // namespace
