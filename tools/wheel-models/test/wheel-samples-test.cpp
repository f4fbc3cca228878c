// The sampler: which windows are tyres, which surely are not, and that the windows it cuts are the
// ones the real wheel detectors scan on the program's band, with the pixels they read there.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <tuple>
#include <vector>

#include "wheel-detectors/assembly/wheel-detectors.h"
#include "wheel-models/cascade-scan.h"
#include "wheel-models/cascade-trainer.h"
#include "wheel-models/haar-cascade.h"
#include "wheel-models/model-training.h"
#include "wheel-models/test/hard-look-lane.h"
#include "wheel-models/wheel-samples.h"

namespace {

using wheel_models::FrameWheel;
using wheel_models::WindowLabel;
using wheel_models_test::hardLookLane;

// A truth with only the fields these labels are tested on; whole = false marks a tyre cut by the
// frame's edge.
lane_scene::WheelTruth tyre(double x, double y, double d, bool whole = true) {
  lane_scene::WheelTruth t;
  t.x = x;
  t.y = y;
  t.diameterPx = d;
  t.whole = whole;
  return t;
}

struct LabelCase {
  const char* name;
  FrameWheel candidate;
  WindowLabel label;
};

class WindowLabelTest : public testing::TestWithParam<LabelCase> {};

// One whole tyre of 80 px at (400, 380) (a quarter radius is 10 px, 15 % is 12 px) and a tyre cut
// by the frame's edge at (20, 380).
TEST_P(WindowLabelTest, LabelsAgainstTheTruth) {
  // The second tyre is not whole, so a window on it is no positive, yet it must not become a
  // negative either.
  const std::vector<lane_scene::WheelTruth> wheels = {tyre(400, 380, 80), tyre(20, 380, 80, false)};
  EXPECT_EQ(wheel_models::labelOf(GetParam().candidate, wheels), GetParam().label);
}

// Both limits are inclusive: 10 px away and 92 px across (80 + 12) are still tyres. The offset (7,
// 8) is under 10 on each axis but sqrt(113), about 10.6, in distance, so it is left out. Past the
// left-out zone a window counts as other: 20 px aside is left out and 40 px is other, and on the
// cut tyre 30 px aside is already other.
INSTANTIATE_TEST_SUITE_P(
    Cases, WindowLabelTest,
    testing::Values(LabelCase{"onTheTyre", {400, 380, 80}, WindowLabel::kTyre},
                    LabelCase{"quarterRadiusAway", {410, 380, 80}, WindowLabel::kTyre},
                    LabelCase{"justBeyondAQuarterRadius", {407, 388, 80}, WindowLabel::kLeftOut},
                    LabelCase{"fifteenPercentLarger", {400, 380, 92}, WindowLabel::kTyre},
                    LabelCase{"sixteenPercentLarger", {400, 380, 93}, WindowLabel::kLeftOut},
                    LabelCase{"rimAlone", {400, 380, 50}, WindowLabel::kOther},
                    LabelCase{"tyreAndArch", {400, 370, 110}, WindowLabel::kOther},
                    LabelCase{"halfAWheelAside", {440, 380, 80}, WindowLabel::kOther},
                    LabelCase{"halfRadiusAway", {420, 380, 80}, WindowLabel::kLeftOut},
                    LabelCase{"onTheCutTyre", {20, 380, 80}, WindowLabel::kLeftOut},
                    LabelCase{"partOfTheCutTyre", {50, 380, 80}, WindowLabel::kOther},
                    LabelCase{"road", {600, 440, 60}, WindowLabel::kOther}),
    [](const testing::TestParamInfo<LabelCase>& c) { return std::string(c.param.name); });

// The samples cut for one check, with both sets made for the default layout's window.
struct Cut {
  wheel_models::SampleSet positives{wheel_models::CascadeLayout{}.window}, negatives{wheel_models::CascadeLayout{}.window};
};

// Compares the sampler's pyramid with the program's detectors on the same lane. Both are built
// from the lane's geometry and settings, so a difference between them points at the scan or the
// mapping.
class SamplerOnTheLane : public testing::Test {
 protected:
  void SetUp() override {
    lane_ = &hardLookLane();
    ASSERT_GE(lane_->frames.size(), 6u) << "the test lane shows too few frames with whole wheels";
    pyramid_ = std::make_unique<wheel_models::LevelPyramid>(layout_, lane_->lane->geometry(), lane_->lane->core());
  }

  // The real assembly with the cascade detector alone on `cascade`.
  std::unique_ptr<tro::WheelDetectors> assembly(const wheel_models::HaarCascade& cascade) {
    const std::filesystem::path path = wheel_models_test::scratch().file("sampler-cascade.json");
    std::ofstream(path) << cascade.json();
    wheel_models::LaneFrames& lane = *lane_->lane;
    wheel_models::DetectorSettings settings;
    settings.layout = layout_;
    settings.cascadePath = path.string();
    // The detectors read their settings in init(), so the layout and the cascade's path must be
    // set on the lane first.
    for (const auto& [key, value] : settings.keys(false)) lane.set(key, value);
    // With the edge wheels off, the reported wheels come from the cascade alone and can be
    // compared one to one with its windows.
    lane.set("core.edge-wheels-enabled", "false");
    auto detectors = std::make_unique<tro::WheelDetectors>();
    // An EXPECT, since a fatal assertion cannot be used in a function that returns a value.
    EXPECT_EQ(detectors->init(lane.core()->getForSubId("wheel-detectors", "")), 0);
    return detectors;
  }

  using Found = std::multiset<std::tuple<int, int, int>>;

  // The wheels go into a sorted multiset, so the order of reporting does not matter but repeats
  // do: two windows that map to the same wheel must be reported twice.
  Found detectorWheels(tro::WheelDetectors& detectors, const wheel_models::TrainingFrame& f) {
    const DizImg image = f.image();
    EXPECT_EQ(detectors.pushFrame(&image, f.frameNo), 0);
    Found found;
    for (const tro::Wheel& w : detectors.getWheelPack()->wheels) found.insert({w.x, w.y, w.size});
    return found;
  }

  // The trainer's side of the comparison: it scans the windows of each level, keeps those the
  // cascade accepts and maps them to frame pixels.
  Found ownWheels(const wheel_models::HaarCascade& cascade, const wheel_models::TrainingFrame& f) {
    const DizImg image = f.image();
    // The pyramid holds one frame at a time, so it is rebuilt here whatever frame it was left on
    // by sampling or training.
    EXPECT_EQ(pyramid_->build(&image), 0);
    Found found;
    for (const wheel_models::LevelImage& level : pyramid_->levels())
      pyramid_->forEachWindow(level.k, [&](int x, int y) {
        // The integral image has one column more than the level, hence the row length of width +
        // 1.
        if (!cascade.accepts(level.integral.data(), level.width + 1, x, y)) return;
        const FrameWheel w = pyramid_->wheelOf(level.k, x, y);
        found.insert({w.x, w.y, w.size});
      });
    return found;
  }

  wheel_models::CascadeLayout layout_;
  wheel_models_test::HardLookLane* lane_ = nullptr;
  std::unique_ptr<wheel_models::LevelPyramid> pyramid_;
};

// The samples store a level and a centre, so each is mapped back to a frame wheel and labelled
// again, independently of the set it was put in.
TEST_F(SamplerOnTheLane, PositivesFindWholeTyresAndNegativesNoneOfThem) {
  std::mt19937_64 rng(3);
  for (std::size_t i = 0; i < lane_->frames.size(); i += 2) {
    const wheel_models::TrainingFrame& f = lane_->frames[i];
    const DizImg image = f.image();
    ASSERT_EQ(pyramid_->build(&image), 0);
    Cut cut;
    wheel_models::cutSamples(*pyramid_, f.wheels, static_cast<int>(i), 200, rng, cut.positives, cut.negatives);
    // Counts per tyre, so that one tyre rich in samples cannot hide another that got none.
    std::vector<int> positivesOf(f.wheels.size(), 0), besideOf(f.wheels.size(), 0);
    for (std::size_t p = 0; p < cut.positives.size(); ++p) {
      const auto& s = cut.positives.sample(p);
      const FrameWheel w = pyramid_->wheelOf(s.level, s.cx, s.cy);
      ASSERT_EQ(wheel_models::labelOf(w, f.wheels), WindowLabel::kTyre);
      for (std::size_t t = 0; t < f.wheels.size(); ++t) positivesOf[t] += wheel_models::isTrueCandidate(w, f.wheels[t]);
    }
    for (std::size_t n = 0; n < cut.negatives.size(); ++n) {
      const auto& s = cut.negatives.sample(n);
      const FrameWheel w = pyramid_->wheelOf(s.level, s.cx, s.cy);
      ASSERT_EQ(wheel_models::labelOf(w, f.wheels), WindowLabel::kOther);
      // Negatives close to a tyre are the hard ones. For a tyre of 80 px, those with their centre
      // within 80 px of its centre count.
      for (std::size_t t = 0; t < f.wheels.size(); ++t)
        besideOf[t] += std::hypot(w.x - f.wheels[t].x, w.y - f.wheels[t].y) <= f.wheels[t].diameterPx;
    }
    for (std::size_t t = 0; t < f.wheels.size(); ++t) {
      EXPECT_GT(positivesOf[t], 0) << "frame " << f.frameNo << " tyre " << t;
      EXPECT_GT(besideOf[t], 0) << "no negative within a diameter of the tyre, frame " << f.frameNo << " tyre " << t;
    }
    EXPECT_GT(cut.negatives.size(), 150u);
  }
}

// A cascade that takes every window: the assembly reports exactly the sampler's windows, so the
// band, the scaler, the levels, the rows scanned and the mapping to frame pixels are the program's.
TEST_F(SamplerOnTheLane, DetectorScansTheSamplersWindows) {
  wheel_models::HaarCascade everything;
  everything.window = layout_.window;
  // A stage without stumps scores its bias alone, and 1 is above 0, so each window passes.
  everything.stages.push_back({{}, 1.0f});
  const auto detectors = assembly(everything);
  for (std::size_t i = 0; i < lane_->frames.size(); i += 3) {
    const Found own = ownWheels(everything, lane_->frames[i]);
    // Two empty sets would also be equal; this makes sure the comparison covers a real scan.
    EXPECT_GT(own.size(), 1000u);
    EXPECT_EQ(detectorWheels(*detectors, lane_->frames[i]), own) << "frame " << lane_->frames[i].frameNo;
  }
}

// A cascade trained on a few frames: on the other frames the detector reports the windows the
// trainer's own evaluation accepts (the levels' pixels are the detector's), and among them a
// window on every tyre where the sampler cut one.
TEST_F(SamplerOnTheLane, DetectorFindsTheSamplesWhereTheSamplerCutThem) {
  std::mt19937_64 rng(5);
  Cut cut;
  std::vector<wheel_models::TrainingFrame> training;
  for (std::size_t i = 0; i < lane_->frames.size(); i += 2) {
    // The frame number given to the sampler is the position in this list, not in the lane: lane
    // frame 4 is training frame 2. The trainer gets the same list, so the two must stay in step.
    training.push_back(lane_->frames[i]);
    const DizImg image = lane_->frames[i].image();
    ASSERT_EQ(pyramid_->build(&image), 0);
    wheel_models::cutSamples(*pyramid_, lane_->frames[i].wheels, static_cast<int>(training.size() - 1), 300, rng,
                             cut.positives, cut.negatives);
  }
  // Small limits keep the training short; the detector and the trainer have to agree on whatever
  // cascade comes out.
  wheel_models::CascadeTrainingOptions options;
  options.features = 600;
  options.maxStages = 3;
  options.maxStumps = 12;
  const wheel_models::CascadeTrainer trainer(layout_, options, nullptr);
  const wheel_models::HaarCascade cascade = trainer.train(cut.positives, cut.negatives, training, *pyramid_);
  const auto detectors = assembly(cascade);
  int tyres = 0, found = 0;
  // The odd frames were not used in training.
  for (std::size_t i = 1; i < lane_->frames.size(); i += 2) {
    const wheel_models::TrainingFrame& f = lane_->frames[i];
    const Found own = ownWheels(cascade, f);
    // Once the two sets are equal, the tyre count below can use the trainer's windows and still
    // speak for the detector.
    ASSERT_EQ(detectorWheels(*detectors, f), own) << "frame " << f.frameNo;
    for (const auto& t : f.wheels) {
      ++tyres;
      // A tyre counts once, however many accepted windows lie on it.
      found += std::any_of(own.begin(), own.end(), [&](const auto& w) {
        return wheel_models::isTrueCandidate({std::get<0>(w), std::get<1>(w), std::get<2>(w)}, t);
      });
    }
  }
  // The demand is rounded down: of 25 tyres, 25 * 9 / 10 = 22 must be found.
  EXPECT_GE(found, tyres * 9 / 10) << found << " of " << tyres << " held-out tyres";
}

}  // namespace
