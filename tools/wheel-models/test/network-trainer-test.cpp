// The wheel network: trained on a few frames of the test lane from tyre and other windows as
// candidates, written, loaded by the product's loader and scored by its recogniser on held-out
// candidates, which must agree with the trainer's own forward pass and tell tyres from the rest;
// the NN wheel detector on the written model keeps exactly the candidates the recogniser scores
// above its threshold. The same samples and seed give the same model bytes.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "nyrrectxt/dizcharrecog.h"
#include "ruvoimgprc/frame-filters.h"
#include "utils/load-nn.h"
#include "wheel-detectors/nn-wheel-detector.h"
#include "wheel-models/cascade-scan.h"
#include "wheel-models/network-trainer.h"
#include "wheel-models/test/hard-look-lane.h"
#include "wheel-models/wheel-samples.h"

namespace {

using wheel_models::FrameWheel;
using wheel_models_test::hardLookLane;

// The candidates of one frame as parallel lists. The features lie end to end, shape_.inputs()
// floats per candidate, so those of candidate i start at i * inputs().
struct Candidates {
  std::vector<FrameWheel> wheels;
  std::vector<int> labels;
  std::vector<float> features;
};

// The candidates are cut once for the whole suite and only read by the tests, which is why they
// are static; each test trains its own network on them.
class NetworkTrainerTest : public testing::Test {
 protected:
  // Even lane frames go to training and odd ones are held out, so held-out entry h belongs to lane
  // frame 2 * h + 1. The tests use that formula to find the image again, so the split and the
  // formula must change together.
  static void SetUpTestSuite() {
    auto& lane = hardLookLane();
    const wheel_models::CascadeLayout layout;
    wheel_models::LevelPyramid pyramid(layout, lane.lane->geometry(), lane.lane->core());
    wheel_models::NetworkFeatures features(shape_);
    std::mt19937_64 rng(29);
    training_ = new std::vector<Candidates>();
    heldOut_ = new std::vector<Candidates>();
    for (std::size_t i = 0; i < lane.frames.size(); ++i) {
      const wheel_models::TrainingFrame& f = lane.frames[i];
      const DizImg image = f.image();
      // Both the pyramid and the feature extractor work on the current frame, so both must be
      // given it before samples are cut and features extracted.
      ASSERT_EQ(pyramid.build(&image), 0);
      ASSERT_EQ(features.bind(&image), 0);
      wheel_models::SampleSet positives(layout.window), negatives(layout.window);
      wheel_models::cutSamples(pyramid, f.wheels, static_cast<int>(i), 150, rng, positives, negatives);
      Candidates c;
      for (const auto* set : {&positives, &negatives})
        for (std::size_t s = 0; s < set->size(); ++s) {
          const auto& sample = set->sample(s);
          const FrameWheel w = pyramid.wheelOf(sample.level, sample.cx, sample.cy);
          // A refused candidate gets neither wheel nor label. The lists stay in step only as long
          // as a refusal also adds no features.
          if (!features.extract(w, c.features)) continue;
          c.wheels.push_back(w);
          c.labels.push_back(sample.tyre ? 1 : 0);
        }
      (i % 2 == 0 ? training_ : heldOut_)->push_back(std::move(c));
    }
  }
  static void TearDownTestSuite() {
    delete training_;
    delete heldOut_;
  }

  // Joins the training frames in a fixed order, so between two calls only the seed can differ.
  static wheel_models::WheelNetwork train(std::uint64_t seed) {
    std::vector<float> features;
    std::vector<int> labels;
    for (const Candidates& c : *training_) {
      features.insert(features.end(), c.features.begin(), c.features.end());
      labels.insert(labels.end(), c.labels.begin(), c.labels.end());
    }
    wheel_models::NetworkTrainingOptions options;
    options.seed = seed;
    options.epochs = 25;
    return wheel_models::trainNetwork(shape_, features, labels, options, nullptr);
  }

  // The stream is closed before the path is returned, so a loader sees the whole file. The name is
  // fixed: a later call replaces the earlier network.
  static std::string write(const wheel_models::WheelNetwork& network) {
    const std::string path = wheel_models_test::scratch().file("network.pb");
    std::ofstream(path, std::ios::binary) << network.modelBytes();
    return path;
  }

  // This one shape sets the feature count, the region given to the recogniser and the detector's
  // padding; all three must agree for the scores to be comparable.
  static inline const wheel_models::NetworkShape shape_{};
  static inline std::vector<Candidates>* training_ = nullptr;
  static inline std::vector<Candidates>* heldOut_ = nullptr;
};

// The second check shows that the seed matters; without it a trainer that ignored its seed would
// pass.
TEST_F(NetworkTrainerTest, SameSeedSameBytes) {
  EXPECT_EQ(train(3).modelBytes(), train(3).modelBytes());
  EXPECT_NE(train(3).modelBytes(), train(4).modelBytes());
}

// Each held-out candidate is scored twice, by the recogniser from the frame's pixels and by the
// network from the features stored at setup. Agreement therefore covers the written model, the
// region and the pixel conversion together.
TEST_F(NetworkTrainerTest, RecogniserScoresHeldOutCandidatesAsTheTrainerSaid) {
  const wheel_models::WheelNetwork network = train(3);
  CharacterRecognitionEngine* engine = nullptr;
  ASSERT_TRUE(load_nn_from_pb(&engine, write(network)));
  DizCharRecogSessionHandle session = nullptr;
  ASSERT_EQ(DizCharRecogCreateSession(engine, &session), 0);
  // The network has two outputs, and the cell is allocated for as many variants.
  ASSERT_EQ(DizCharRecogSessionGetVariantCount(session), 2);
  DizOcrCell cell{};
  ASSERT_EQ(AllocateDizOcrCell(&cell, 2), 0);
  ruvo::ImgConverter8uTo32f toFloat;
  long right[2] = {0, 0}, total[2] = {0, 0};
  auto& lane = hardLookLane();
  for (std::size_t h = 0; h < heldOut_->size(); ++h) {
    const wheel_models::TrainingFrame& f = lane.frames[2 * h + 1];
    const DizImg image = f.image();
    // The recogniser is bound to the float image, so each frame must be converted and bound before
    // its candidates are recognised.
    ASSERT_EQ(toFloat.pushFrame(&image), 0);
    ASSERT_EQ(DizCharRecogSessionBindImage(session, toFloat.getValue()), 0);
    const Candidates& c = (*heldOut_)[h];
    for (std::size_t i = 0; i < c.wheels.size(); ++i) {
      int left = 0, top = 0, w = 0, hh = 0;
      ASSERT_TRUE(wheel_models::networkRegion(shape_, c.wheels[i], f.width, f.height, &left, &top, &w, &hh));
      ASSERT_EQ(DizCharRecogSessionRecognize(&cell, qx::rect2<int>{left, top, w, hh}, session), 0);
      // Confirms that variant 1 stands for the character '1', the tyre class, before its
      // confidence is taken as the tyre's probability.
      ASSERT_EQ(DizCharRecogSessionGetOutputCharacter(session, 1), '1');
      const double p1 = cell.variants[1].confidence;
      const double own = network.tyreProbability(c.features.data() + i * static_cast<std::size_t>(shape_.inputs()));
      ASSERT_NEAR(p1, own, 1e-4) << "candidate " << i << " of held-out frame " << f.frameNo;
      ++total[c.labels[i]];
      // The label serves as index, so tyres and others are counted apart; a network that called
      // everything "other" would still fail on the tyres.
      right[c.labels[i]] += (p1 > 0.5) == (c.labels[i] == 1);
    }
  }
  FreeDizOcrCell(&cell);
  // The session was created from the engine, so it goes first.
  DizCharRecogSessionDestroy(&session);
  DizCharRecogDestroy(&engine);
  ASSERT_GT(total[1], 40);
  ASSERT_GT(total[0], 500);
  // Integer arithmetic rounds the demand down: of 45 tyres, 45 * 9 / 10 = 40 must be right.
  EXPECT_GE(right[1], total[1] * 9 / 10) << right[1] << " of " << total[1] << " tyres";
  EXPECT_GE(right[0], total[0] * 95 / 100) << right[0] << " of " << total[0] << " others";
}

// The detector on the written model, its budget above the candidates, keeps the candidates whose
// share p1 / (p0 + p1) is above its threshold, scored p1.
TEST_F(NetworkTrainerTest, DetectorKeepsWhatTheRecogniserAccepts) {
  const wheel_models::WheelNetwork network = train(3);
  auto& lane = hardLookLane();
  // The settings must be in place before init() below. The lane is shared by the tests of the
  // process, so these values stay set after this test.
  lane.lane->set("core.nn-wheel-detector.nn-path", write(network));
  lane.lane->set("core.nn-wheel-detector.max-nn-evals-per-frame", "100000");
  // The padding must be the one the network was trained with, or the detector would score a
  // different region around each wheel.
  lane.lane->set("core.nn-wheel-detector.x-padding", std::to_string(shape_.xPadding));
  lane.lane->set("core.nn-wheel-detector.y-padding", std::to_string(shape_.yPadding));
  lane.lane->set("core.nn-wheel-detector.confidence-fraction-threshold", "0.6");
  tro::NNWheelDetector detector;
  ASSERT_EQ(detector.init(lane.lane->core()->getForSubId("nn-wheel-detector", "nn-wheel-detector")), 0);
  long kept = 0;
  for (std::size_t h = 0; h < heldOut_->size(); ++h) {
    const wheel_models::TrainingFrame& f = lane.frames[2 * h + 1];
    const Candidates& c = (*heldOut_)[h];
    tro::WheelVector candidates;
    std::vector<double> share;
    for (std::size_t i = 0; i < c.wheels.size(); ++i) {
      tro::Wheel w;
      w.x = c.wheels[i].x;
      w.y = c.wheels[i].y;
      w.size = c.wheels[i].size;
      w.cascadeScaleId = static_cast<int>(i);  // the candidate's index, carried into the copy
      candidates.push_back(w);
      // p1 itself is taken as the share, which holds as p0 and p1 add up to 1.
      share.push_back(network.tyreProbability(c.features.data() + i * static_cast<std::size_t>(shape_.inputs())));
    }
    const DizImg image = f.image();
    ASSERT_EQ(detector.pushFrame(&image, f.frameNo, candidates), 0);
    std::vector<char> keptHere(candidates.size(), 0);
    for (const tro::Wheel& w : detector.wheels) {
      const std::size_t i = static_cast<std::size_t>(w.cascadeScaleId);
      keptHere[i] = 1;
      EXPECT_NEAR(w.score, share[i], 1e-4);
      // Together with the check below this leaves a band of 1e-4 on each side of 0.6 where either
      // outcome passes: a share of 0.60005 may be kept or dropped, 0.61 must be kept and 0.59 must
      // not.
      EXPECT_GT(share[i], 0.6 - 1e-4);
    }
    // Away from the threshold the trainer's double pass and the recogniser's floats agree.
    for (std::size_t i = 0; i < candidates.size(); ++i) {
      EXPECT_TRUE(share[i] <= 0.6 + 1e-4 || keptHere[i]) << "candidate " << i << " of frame " << f.frameNo;
    }
    kept += static_cast<long>(detector.wheels.size());
  }
  // If nothing were kept, the checks on kept wheels would never have run.
  EXPECT_GT(kept, 0);
}

}  // namespace
