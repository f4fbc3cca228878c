// The old analyzer on a side that moves by whole pixels per frame: speeds, directions and pass
// length against the known motion, every frame's histogram against numpy, and the interruption
// rule on a stop.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "lane-texture.h"
#include "old-analyzer-probe.h"

namespace {

using da_test::OldProbe;

constexpr int kWidth = 752, kHeight = 480, kRoiTop = 280, kRoiBottom = 480, kCell = 24;

struct PassRun {
  std::vector<float> offsets, weights;   // per pushed frame
  std::vector<std::int32_t> wheelSpeeds;  // the wheel histogram's peak bin per pushed frame
  std::vector<std::vector<float>> smoothed;
  std::vector<std::vector<float>> histograms;  // the stack's rows
  tro::diranalyzer::DirectionAnalyzerInfo info;
  std::vector<float> speeds;
  std::vector<bool> interrupted;
};

// positions[k] is where the side stands in frame k; brightness[k] is added to frame k.
// With wheelScore > 0 "use-wheels" is on and each frame carries two wheels that move with the side
// (and a rejected one that does not).
PassRun Drive(const std::vector<int>& positions, const std::vector<int>& brightness = {}, double wheelScore = 0) {
  da_test::Settings settings(kWidth, kRoiTop, kRoiBottom);
  if (wheelScore > 0) settings.set("use-wheels", "1");
  OldProbe probe;
  EXPECT_EQ(probe.init(settings.services()), 0);
  da_test::LaneTexture texture(kWidth + 800, kHeight, 20261214, kCell);
  da_test::Smoother smoother(0, kRoiTop, kWidth, kRoiBottom - kRoiTop, 0.25, 4.0, 1.4);
  std::vector<std::uint8_t> pixels;
  DizImg frame{};
  PassRun run;
  const int n = static_cast<int>(positions.size());
  for (int k = 0; k < n; ++k) {
    texture.cut(pixels, frame, kWidth, positions[k], 400, brightness.empty() ? 0 : brightness[k]);
    const VPControl control = k == 0 ? VPC_ENTER : k == n - 1 ? VPC_EXIT : VPC_NONE;
    tro::PWheelPack wheels;
    if (wheelScore > 0) {
      auto pack = std::make_shared<tro::WheelPack>();
      for (const int x : {150, 520}) pack->wheels.push_back(tro::Wheel{-1, 0, x + positions[k], 440, 60, wheelScore});
      pack->wheels.push_back(tro::Wheel{-1, 0, 300 + 3 * k, 440, 60, wheelScore, 0, 0, 0, 0, true});
      wheels = pack;
    }
    EXPECT_EQ(probe.pushFrame(&frame, wheels, control, true), 0);
    run.wheelSpeeds.push_back(probe.wheelSpeed());
    run.offsets.push_back(static_cast<float>(probe.getCurrOffset()));
    run.weights.push_back(probe.getCurrWeight());
    run.smoothed.push_back(smoother.smooth(&frame));
    run.interrupted.push_back(probe.passInterrupted());
  }
  for (int r = 0; r < probe.stackRows(); ++r) run.histograms.push_back(probe.row(r));
  run.info = probe.getPassInfo();
  run.speeds = probe.getSpeedVector();
  return run;
}

std::vector<int> Steady(int shift, int frames) {
  std::vector<int> positions;
  for (int k = 0; k < frames; ++k) positions.push_back(shift * k);
  return positions;
}

TEST(OldDirectionTranslation, SpeedsDirectionsAndLengthFollowTheShift) {
  for (const int shift : {4, 8, -12, 0}) {
    const PassRun run = Drive(Steady(shift, 12));
    ASSERT_EQ(run.speeds.size(), 11u);
    double length = 0.0;
    for (std::size_t k = 1; k < run.offsets.size(); ++k) {
      EXPECT_LE(std::fabs(run.offsets[k] - shift), 2.0f) << "shift " << shift << " frame " << k;
      if (shift == 0) {
        EXPECT_EQ(run.offsets[k], 0.0f);
        EXPECT_EQ(run.weights[k], 0.0f);
      } else {
        EXPECT_EQ(run.offsets[k] > 0, shift > 0) << "shift " << shift << " frame " << k;
        EXPECT_GT(run.weights[k], 0.0f);
      }
      length += run.speeds[k - 1];
    }
    EXPECT_EQ(run.info.passLength, length) << shift;
    const auto expected = shift > 0 ? tro::diranalyzer::FORWARD
                                    : shift < 0 ? tro::diranalyzer::BACKWARD : tro::diranalyzer::UNKNOWN;
    EXPECT_EQ(run.info.directions.first.dir, expected) << shift;
    EXPECT_EQ(run.info.directions.second.dir, expected) << shift;
    if (shift != 0) {
      EXPECT_GT(run.info.directions.first.confidence, 1.0) << shift;
    }
    EXPECT_EQ(run.info.passDirectionInstability, 0.0);
  }
}

TEST(OldDirectionTranslation, AcceleratingSideIsFollowedFrameByFrame) {
  for (const int sign : {1, -1}) {
    std::vector<int> positions;
    for (int k = 0; k < 16; ++k) positions.push_back(sign * static_cast<int>(std::lround(3.0 * k + 0.4 * k * k)));
    const PassRun run = Drive(positions);
    double length = 0.0;
    for (std::size_t k = 1; k < positions.size(); ++k) {
      const int displacement = positions[k] - positions[k - 1];
      EXPECT_LE(std::fabs(run.offsets[k] - displacement), 2.0f) << "frame " << k << " displacement " << displacement;
      length += run.speeds[k - 1];
    }
    EXPECT_EQ(run.info.passLength, length);
    // Speeds come in bins of 2 px per frame: odd displacements fall to one side of their bin on
    // this texture, and the length gathers that (15 px of 135 when measured).
    EXPECT_EQ(std::fabs(length - (positions.back() - positions.front())), 15.0);
  }
}

TEST(OldDirectionTranslation, ABrighterFrameGivesTheSameSpeed) {
  const std::vector<int> positions = Steady(8, 10);
  std::vector<int> brightness(10, 0);
  for (int k = 6; k < 10; ++k) brightness[k] = 20;
  const PassRun plain = Drive(positions);
  const PassRun brighter = Drive(positions, brightness);
  // The temporal-difference histogram removes the step to its 1/100 bin: 20/255 leaves 0.0084,
  // which moves this texture's peak by one bin and halves its weight. Pinned as measured.
  EXPECT_LE(std::fabs(brighter.offsets[6] - 8.0f), 2.0f);
  EXPECT_EQ(plain.offsets[6], 8.0f);
  EXPECT_EQ(brighter.offsets[6], 10.0f);
  EXPECT_LT(brighter.weights[6], plain.weights[6]);
  for (const std::size_t k : {1u, 2u, 3u, 4u, 5u, 7u, 8u, 9u}) EXPECT_EQ(brighter.offsets[k], plain.offsets[k]) << k;
}

TEST(OldDirectionTranslation, ReversingVehicleShowsTwoDirections) {
  std::vector<int> positions = Steady(8, 12);
  for (int k = 1; k <= 12; ++k) positions.push_back(88 - 8 * k);
  const PassRun run = Drive(positions);
  EXPECT_EQ(run.info.directions.first.dir, tro::diranalyzer::FORWARD);
  EXPECT_EQ(run.info.directions.second.dir, tro::diranalyzer::BACKWARD);
  // The turning frame has no motion against the frame two back (the same position), so its speed
  // is rejected, and the zero between the two signs hides the change from the instability.
  EXPECT_EQ(run.speeds[10], 8.0f);
  EXPECT_EQ(run.speeds[11], 0.0f);
  EXPECT_EQ(run.speeds[12], -8.0f);
  EXPECT_EQ(run.info.passDirectionInstability, 0.0);
}

TEST(OldDirectionTranslation, StopAfterMovingInterruptsFromTheFifthStillFrame) {
  std::vector<int> positions = Steady(12, 11);  // ten frames of 12 px
  for (int k = 0; k < 8; ++k) positions.push_back(positions.back());
  const PassRun run = Drive(positions);
  for (int still = 1; still <= 8; ++still) {
    const std::size_t k = 10 + static_cast<std::size_t>(still);
    EXPECT_EQ(run.offsets[k], 0.0f) << still;
    EXPECT_EQ(run.interrupted[k], still >= 5) << "still frame " << still;
  }
  for (std::size_t k = 0; k <= 10; ++k) EXPECT_FALSE(run.interrupted[k]) << k;
}

TEST(OldDirectionTranslation, WheelHistogramPeaksAtTheWheelDisplacement) {
  for (const int shift : {8, -12, 20}) {
    const PassRun run = Drive(Steady(shift, 8), {}, 1.5);
    const PassRun plain = Drive(Steady(shift, 8));
    for (std::size_t k = 1; k < run.offsets.size(); ++k) {
      // Bin trunc(shift x 0.25 / 0.5); the cross pairs of the two wheels lie 370 px away.
      EXPECT_EQ(run.wheelSpeeds[k], shift / 2) << shift << " frame " << k;
      EXPECT_LE(std::fabs(run.offsets[k] - shift), 2.0f) << shift << " frame " << k;
    }
    // From the third frame the wheel votes (2 x 1.5 x 1.5 at the shift's bin) join the histogram.
    ASSERT_EQ(run.histograms.size(), plain.histograms.size());
    const std::size_t bin = static_cast<std::size_t>(shift / 2 + 40);
    EXPECT_EQ(run.histograms[0], plain.histograms[0]);
    for (std::size_t r = 1; r < run.histograms.size(); ++r)
      EXPECT_FLOAT_EQ(run.histograms[r][bin], plain.histograms[r][bin] + 4.5f) << shift << " row " << r;
  }
}

TEST(OldDirectionTranslation, HistogramsAgreeWithNumpy) {
  std::ostringstream requests;
  std::vector<std::vector<float>> ours;
  const std::vector<int> shifts = {4, 8, -12, 0};
  for (const int shift : shifts) {
    const PassRun run = Drive(Steady(shift, 8));
    const int w = 188, h = 50;
    ASSERT_EQ(run.smoothed[0].size(), static_cast<std::size_t>(w * h));
    requests << "seq " << w << ' ' << h << ' ' << run.smoothed.size() << '\n';
    char text[32];
    for (const auto& frame : run.smoothed) {
      for (const float v : frame) {
        std::snprintf(text, sizeof text, "%.9g ", static_cast<double>(v));
        requests << text;
      }
      requests << '\n';
    }
    ours.insert(ours.end(), run.histograms.begin(), run.histograms.end());
  }
  const std::vector<std::string> lines = da_test::RunPython("translation_numpy.py", requests.str());
  if (lines.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(lines.size(), ours.size());
  for (std::size_t f = 0; f < ours.size(); ++f) {
    std::istringstream line(lines[f]);
    std::vector<double> theirs;
    double v;
    while (line >> v) theirs.push_back(v);
    ASSERT_EQ(theirs.size(), ours[f].size()) << f;
    for (std::size_t b = 0; b < theirs.size(); ++b)
      EXPECT_NEAR(ours[f][b], theirs[b], 1e-4 * std::fabs(theirs[b]) + 1e-6) << "frame " << f << " bin " << b;
    const auto ourPeak = std::max_element(ours[f].begin(), ours[f].end()) - ours[f].begin();
    const auto theirPeak = std::max_element(theirs.begin(), theirs.end()) - theirs.begin();
    EXPECT_EQ(ourPeak, theirPeak) << "frame " << f;
  }
}

}  // namespace
