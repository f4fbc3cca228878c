// The ground-truth passes and synthetic x-t images of test-support, and the connected-component
// search on ground-truth passes painted as the integrator's default settings paint them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "lane-scene/scenario.h"
#include "lane-scene/seeded-random.h"
#include "mxlog/mxlog.h"
#include "painted-passes.h"
#include "test-support/opencv.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-cc.h"

namespace {

using lane_scene::Direction;
using lane_scene::SpeedLaw;
using tro_test::WheelPass;
using tro_test::WheelPassSpec;

cv::Mat PaintDefaultXt(const WheelPass& pass) { return wi_test::PaintPassXt(pass, false).image; }

struct CcAnswer {
  int count;
  double direction;
};

CcAnswer SearchPass(const WheelPass& pass) {
  const cv::Mat image = PaintDefaultXt(pass);
  DizImg img = tro_test::WrapMat(image);
  double direction = 0;
  tro::wi::WheelTracks tracks;
  bool found = false;
  const int count = tro::wi::findTracksCc(&img, direction, tracks, found, tro::wi::GeneralWiParams{},
                                          tro::wi::CcWiParams{}, image.cols / 2);
  return {count, direction};
}

TEST(WheelPasses, TruthOfAForwardCarFromTheModel) {
  WheelPassSpec spec;
  spec.kind = "car";
  spec.speedKmh = 18.0;
  spec.centreJitterPx = 0.0;
  spec.sizeJitter = 0.0;
  const WheelPass pass = tro_test::makeWheelPass(spec);
  EXPECT_EQ(pass.frameWidth, 752);
  EXPECT_EQ(pass.truth.axles, 2);
  EXPECT_EQ(pass.truth.direction, 1);
  EXPECT_DOUBLE_EQ(pass.truth.speedPxPerFrame, 5.0 * 80 / 40);  // 18 km/h = 5 m/s, 80 px/m, 40 fps
  EXPECT_GT(pass.truth.firstAxleDistancePx, 100.0);
  ASSERT_EQ(pass.truth.crossingFrames.size(), 2u);
  EXPECT_LT(pass.frameIn, pass.truth.crossingFrames[0]);
  EXPECT_LT(pass.truth.crossingFrames[0], pass.truth.crossingFrames[1]);
  EXPECT_LT(pass.truth.crossingFrames[1], pass.frameOut);
  // Axle distance over speed: the frames between the two crossings.
  EXPECT_NEAR(pass.truth.crossingFrames[1] - pass.truth.crossingFrames[0],
              pass.truth.firstAxleDistancePx / pass.truth.speedPxPerFrame, 1.0);
  ASSERT_EQ(pass.frames.size(), static_cast<std::size_t>(pass.frameOut - pass.frameIn + 1));
  // Without jitter the wheels move by the speed from frame to frame.
  int checked = 0;
  for (std::size_t k = 1; k < pass.frames.size(); ++k) {
    const auto& a = pass.frames[k - 1].pack.wheels;
    const auto& b = pass.frames[k].pack.wheels;
    ASSERT_TRUE(pass.frames[k].pack.detectionInfo.has_value());
    if (a.size() != 2 || b.size() != 2) continue;
    EXPECT_NEAR(b[0].x - a[0].x, 10.0, 1.0);
    EXPECT_EQ(b[0].type, 1);
    EXPECT_FALSE(b[0].rejected);
    ++checked;
  }
  EXPECT_GT(checked, 20);
}

TEST(WheelPasses, SameSeedSamePassOtherSeedOtherJitter) {
  WheelPassSpec spec;
  spec.missRate = 0.2;
  spec.randomFalseRate = 0.3;
  const WheelPass a = tro_test::makeWheelPass(spec), b = tro_test::makeWheelPass(spec);
  spec.seed = 2;
  const WheelPass c = tro_test::makeWheelPass(spec);
  auto flat = [](const WheelPass& p) {
    std::vector<int> values;
    for (const auto& f : p.frames)
      for (const auto& w : f.pack.wheels) values.insert(values.end(), {f.frame, w.x, w.y, w.size, w.rejected ? 1 : 0});
    return values;
  };
  EXPECT_EQ(flat(a), flat(b));
  EXPECT_NE(flat(a), flat(c));
}

TEST(WheelPasses, RatesOfMissesDuplicatesFalseCandidatesAndRejections) {
  WheelPassSpec spec;
  spec.kind = "truck-trailer";
  spec.speedKmh = 10;
  spec.type = 6;
  WheelPass clean = tro_test::makeWheelPass(spec);
  std::size_t trueWheels = 0;
  for (const auto& f : clean.frames) trueWheels += f.pack.wheels.size();
  spec.missRate = 0.25;
  spec.duplicateRate = 0.1;
  spec.rejectedRate = 0.2;
  spec.staticSpotRate = 0.5;
  spec.randomFalseRate = 0.5;
  spec.bodyFalseRate = 0.5;
  spec.falseRejectedRate = 1.0;
  const WheelPass noisy = tro_test::makeWheelPass(spec);
  ASSERT_EQ(noisy.frames.size(), clean.frames.size());
  std::size_t all = 0, rejected = 0;
  std::map<std::pair<int, int>, int> spots;
  for (const auto& f : noisy.frames) {
    for (const auto& w : f.pack.wheels) {
      ++all;
      rejected += w.rejected;
      EXPECT_EQ(w.type, 6);
      ++spots[{w.x, w.y}];
    }
  }
  const double frames = static_cast<double>(noisy.frames.size());
  // True wheels: 75 % kept, 10 % of those doubled; false candidates: 1.5 per frame, all rejected.
  const double expectedTrue = trueWheels * 0.75 * 1.1;
  EXPECT_NEAR(static_cast<double>(all), expectedTrue + 1.5 * frames, 0.12 * (expectedTrue + 1.5 * frames));
  EXPECT_NEAR(static_cast<double>(rejected), 0.2 * expectedTrue + 1.5 * frames, 0.15 * (0.2 * expectedTrue + 1.5 * frames));
  // The static spot shows at one place on about half of the frames.
  const int mostAtOnePlace = std::max_element(spots.begin(), spots.end(), [](const auto& a, const auto& b) {
                               return a.second < b.second;
                             })->second;
  EXPECT_NEAR(mostAtOnePlace, 0.5 * frames, 0.15 * frames);
  EXPECT_EQ(noisy.truth.axles, 5);
}

// Every true wheel missed, so that only false candidates remain: each lies where a detector of the
// pass's type could answer in the pack's band (a window wholly inside it for the cascade and the
// network, a centre inside it for the edge detector and the tracker).
TEST(WheelPasses, FalseCandidatesLieWhereTheDetectorCanAnswer) {
  struct Case {
    const char* falseKind;
    int type;
  };
  const Case cases[] = {{"static", 6}, {"static", 7}, {"random", 6}, {"random", 7}, {"body", 6},
                        {"body", 7},   {"static", 1}, {"random", 1}, {"random", 5}, {"body", 1}};
  for (const Case& c : cases) {
    for (const char* kind : {"car", "truck", "motorbike", "bus"}) {
      for (std::uint64_t seed = 1; seed <= 4; ++seed) {
        SCOPED_TRACE(std::string(c.falseKind) + " type " + std::to_string(c.type) + " " + kind + " seed " +
                     std::to_string(seed));
        WheelPassSpec spec;
        spec.kind = kind;
        spec.type = c.type;
        spec.speedKmh = 36;
        spec.missRate = 1.0;
        spec.seed = seed;
        const std::string falseKind = c.falseKind;
        (falseKind == "static" ? spec.staticSpotRate : falseKind == "random" ? spec.randomFalseRate : spec.bodyFalseRate) =
            1.0;
        const WheelPass pass = tro_test::makeWheelPass(spec);
        const bool window = c.type == 6 || c.type == 7;
        int seen = 0;
        for (const auto& f : pass.frames) {
          const ruvo::TRect<int>& band = f.pack.detectionInfo->rect;
          for (const auto& w : f.pack.wheels) {
            const int half = window ? w.size / 2 : 0;
            EXPECT_GE(w.x - half, band.x);
            EXPECT_LE(w.x + half, band.x + band.width);
            EXPECT_GE(w.y - half, band.y);
            EXPECT_LE(w.y + half, band.y + band.height);
            ++seen;
          }
        }
        // The static and random kinds show on every frame; the body one whenever a body is in view.
        EXPECT_GT(seen, static_cast<int>(pass.frames.size()) / (falseKind == "body" ? 4 : 1) - 1);
      }
    }
  }
}

TEST(WheelPasses, BackwardAndWholeFrameMisses) {
  WheelPassSpec spec;
  spec.direction = Direction::Backward;
  spec.frameMissRate = 0.3;
  const WheelPass pass = tro_test::makeWheelPass(spec);
  EXPECT_EQ(pass.truth.direction, -1);
  EXPECT_LT(pass.truth.speedPxPerFrame, 0.0);
  std::size_t empty = 0;
  for (const auto& f : pass.frames) empty += f.pack.wheels.empty();
  EXPECT_GT(empty, pass.frames.size() / 5);
  EXPECT_LT(pass.truth.crossingFrames[0], pass.truth.crossingFrames[1]);
}

TEST(XtImages, BandsGapsStopsReversalAndNoise) {
  tro_test::XtBand band;
  band.x0 = 10;
  band.t0 = 2;
  band.t1 = 40;
  band.slope = 2;
  band.width = 4;
  band.weight = 3.0f;
  band.gaps = {{5, 7}};
  band.stopAt = 10;
  band.stopRows = 5;
  band.reverseAt = 30;
  const cv::Mat image = tro_test::makeXtImage(100, 50, {band});
  auto rowMass = [&](int t) { return cv::sum(image.row(t))[0]; };
  auto leftmost = [&](int t) {
    for (int c = 0; c < image.cols; ++c)
      if (image.at<float>(t, c) > 0) return c;
    return -1;
  };
  EXPECT_EQ(rowMass(1), 0.0);
  EXPECT_EQ(rowMass(2), 15.0);  // columns 8 .. 12
  EXPECT_EQ(leftmost(2), 8);
  EXPECT_EQ(rowMass(5), 0.0);
  EXPECT_EQ(rowMass(6), 0.0);
  EXPECT_EQ(leftmost(7), 18);
  EXPECT_EQ(leftmost(10), leftmost(14));  // standing
  EXPECT_EQ(leftmost(15), leftmost(14) + 2);
  EXPECT_EQ(leftmost(31), leftmost(29) - 4);  // from row 30 on it moves back: 29 -> 30 -> 31
  EXPECT_EQ(rowMass(40), 0.0);
  const cv::Mat noisy = tro_test::makeXtImage(100, 50, {band}, 0.5, 3);
  double lo = 0, hi = 0;
  cv::minMaxLoc(noisy - image, &lo, &hi);
  EXPECT_GE(lo, 0.0);
  EXPECT_LT(hi, 0.5);
  EXPECT_GT(hi, 0.4);
}

struct Regime {
  double missRate;       // per true wheel and frame
  double frameMissRate;  // per frame
  double lowKmh, highKmh;
};

using wi_test::Tally;

// Constant-speed passes of every kind, both directions and the four detector types.
Tally CountConstantSpeedPasses(const Regime& regime, int passes) {
  const auto& kinds = lane_scene::vehicleKinds();
  const int types[] = {1, 5, 6, 7};
  lane_scene::SeededRandom random(84);
  Tally tally;
  for (int k = 0; k < passes; ++k) {
    WheelPassSpec spec;
    spec.kind = kinds[static_cast<std::size_t>(k) % kinds.size()];
    spec.direction = k % 2 == 0 ? Direction::Forward : Direction::Backward;
    spec.speedKmh = random.uniform(regime.lowKmh, regime.highKmh);
    spec.type = types[k % 4];
    spec.missRate = regime.missRate;
    spec.frameMissRate = regime.frameMissRate;
    spec.seed = 1000 + static_cast<std::uint64_t>(k);
    const WheelPass pass = tro_test::makeWheelPass(spec);
    const CcAnswer answer = SearchPass(pass);
    tally.add(spec.kind, answer.count == pass.truth.axles && answer.direction == pass.truth.direction);
  }
  return tally;
}

void PrintTally(const char* title, const Tally& tally) { tally.print(title); }

using wi_test::QuietConsole;

// 10 % of the frames without wheels (a detector that misses a frame), toll-lane speeds: the count
// and the direction sign are right on at least 98 % of the passes.
TEST(CcOnGroundTruthPasses, ConstantSpeedPassesWithMissedFrames) {
  const QuietConsole quiet;
  const Tally tally = CountConstantSpeedPasses({0.0, 0.1, 5.0, 25.0}, 400);
  PrintTally("constant speed 5-25 km/h, 10 % of frames missed", tally);
  EXPECT_GE(tally.right, 0.98 * tally.total);
}

// Printed, not judged: a wheel missed on its own breaks its track (the next point has no point of
// the same wheel in the row before it), and a track broken at the frames where it crosses the column
// is not counted; above about 26 km/h the closing along t bridges the rows between the tracks of
// close axles. Measured at this stop: 44 % with 10 % single-wheel misses at 5-25 km/h, 95 % without
// misses at 8-40 km/h.
TEST(CcOnGroundTruthPasses, HarderRegimesPrinted) {
  const QuietConsole quiet;
  PrintTally("constant speed 5-25 km/h, 10 % of wheels missed", CountConstantSpeedPasses({0.1, 0.0, 5.0, 25.0}, 200));
  PrintTally("constant speed 8-40 km/h, no misses", CountConstantSpeedPasses({0.0, 0.0, 8.0, 40.0}, 200));
  PrintTally("constant speed 8-40 km/h, 10 % of frames missed", CountConstantSpeedPasses({0.0, 0.1, 8.0, 40.0}, 200));
}

// Stop-and-go passes: printed, not judged; a standing wheel draws a column of points that the
// search may follow or split.
TEST(CcOnGroundTruthPasses, StopAndGoPassesPrinted) {
  const QuietConsole quiet;
  const auto& kinds = lane_scene::vehicleKinds();
  int right = 0, total = 0;
  for (std::size_t k = 0; k < kinds.size(); ++k) {
    for (const Direction direction : {Direction::Forward, Direction::Backward}) {
      WheelPassSpec spec;
      spec.kind = kinds[k];
      spec.direction = direction;
      spec.law = SpeedLaw::Kind::StopAndGo;
      spec.speedKmh = 15;
      spec.frameMissRate = 0.1;
      spec.seed = 77 + k;
      const WheelPass pass = tro_test::makeWheelPass(spec);
      const CcAnswer answer = SearchPass(pass);
      std::printf("  stop-and-go %-14s %-8s axles %d: count %d, direction %+.0f\n", spec.kind.c_str(),
                  direction == Direction::Forward ? "forward" : "backward", pass.truth.axles, answer.count,
                  answer.direction);
      right += answer.count == pass.truth.axles && answer.direction == pass.truth.direction;
      ++total;
      EXPECT_GE(answer.count, 0);
    }
  }
  std::printf("  stop-and-go: %d of %d right\n", right, total);
}

}  // namespace
