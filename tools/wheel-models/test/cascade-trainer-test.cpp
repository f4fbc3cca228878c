// The cascade trainer on a few frames of the test lane: the same samples and seed give the same
// model bytes whatever the thread count, and the cascade separates held-out tyres from the rest.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "wheel-models/cascade-scan.h"
#include "wheel-models/cascade-trainer.h"
#include "wheel-models/test/hard-look-lane.h"
#include "wheel-models/wheel-samples.h"

namespace {

using wheel_models_test::hardLookLane;

struct Split {
  std::vector<wheel_models::TrainingFrame> training, heldOut;
  wheel_models::SampleSet trainPositives{wheel_models::CascadeLayout{}.window};
  wheel_models::SampleSet trainNegatives{wheel_models::CascadeLayout{}.window};
  wheel_models::SampleSet heldPositives{wheel_models::CascadeLayout{}.window};
  wheel_models::SampleSet heldNegatives{wheel_models::CascadeLayout{}.window};
};

class CascadeTrainerTest : public testing::Test {
 protected:
  void SetUp() override {
    auto& lane = hardLookLane();
    ASSERT_GE(lane.frames.size(), 6u);
    pyramid_ = std::make_unique<wheel_models::LevelPyramid>(layout_, lane.lane->geometry(), lane.lane->core());
    std::mt19937_64 rng(17);
    for (std::size_t i = 0; i < lane.frames.size(); ++i) {
      const bool held = i % 2 == 1;
      auto& frames = held ? split_.heldOut : split_.training;
      frames.push_back(lane.frames[i]);
      const DizImg image = lane.frames[i].image();
      ASSERT_EQ(pyramid_->build(&image), 0);
      wheel_models::cutSamples(*pyramid_, lane.frames[i].wheels, static_cast<int>(frames.size() - 1), 300, rng,
                               held ? split_.heldPositives : split_.trainPositives,
                               held ? split_.heldNegatives : split_.trainNegatives);
    }
  }

  wheel_models::HaarCascade train(int threads) {
    wheel_models::CascadeTrainingOptions options;
    options.features = 500;
    options.maxStages = 3;
    options.maxStumps = 10;
    options.threads = threads;
    options.seed = 23;
    const wheel_models::CascadeTrainer trainer(layout_, options, nullptr);
    return trainer.train(split_.trainPositives, split_.trainNegatives, split_.training, *pyramid_);
  }

  static double acceptedShare(const wheel_models::HaarCascade& cascade, const wheel_models::SampleSet& set) {
    std::size_t accepted = 0;
    for (std::size_t i = 0; i < set.size(); ++i)
      accepted += cascade.accepts(set.integral(i), set.stride(), set.centre(), set.centre());
    return static_cast<double>(accepted) / static_cast<double>(set.size());
  }

  wheel_models::CascadeLayout layout_;
  std::unique_ptr<wheel_models::LevelPyramid> pyramid_;
  Split split_;
};

TEST_F(CascadeTrainerTest, SameSeedSameBytesOnAnyThreadCount) {
  const std::string one = train(1).json();
  EXPECT_EQ(train(3).json(), one);
  EXPECT_EQ(train(1).json(), one);
}

TEST_F(CascadeTrainerTest, SeparatesHeldOutTyresFromTheRest) {
  const wheel_models::HaarCascade cascade = train(2);
  ASSERT_FALSE(cascade.stages.empty());
  ASSERT_GT(split_.heldPositives.size(), 40u);
  ASSERT_GT(split_.heldNegatives.size(), 500u);
  EXPECT_GE(acceptedShare(cascade, split_.heldPositives), 0.9);
  EXPECT_LE(acceptedShare(cascade, split_.heldNegatives), 0.05);
}

// A stage keeps at least the share of its positives it was asked to keep (equal scores go together,
// so it may keep more), and passes no more of its negatives than it was allowed to, unless it ran
// out of stumps.
TEST_F(CascadeTrainerTest, StageKeepsItsHitRate) {
  for (const double hit : {0.9, 0.99, 1.0}) {
    wheel_models::CascadeTrainingOptions options;
    options.features = 400;
    options.maxStumps = 6;
    options.stageHitRate = hit;
    options.stageFalseRate = 0.2;
    const wheel_models::CascadeTrainer trainer(layout_, options, nullptr);
    wheel_models::HaarCascade cascade;
    cascade.window = layout_.window;
    trainer.trainStage(cascade, split_.trainPositives, split_.trainNegatives);
    const double kept = acceptedShare(cascade, split_.trainPositives);
    EXPECT_GE(kept, hit) << hit;
    if (cascade.stages[0].stumps.size() < 6u) {
      EXPECT_LE(acceptedShare(cascade, split_.trainNegatives), 0.2) << hit;
    }
  }
}

}  // namespace
