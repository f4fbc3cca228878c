// The old analyzer on generated lane movies: a bus rendered frame by frame in memory, its speeds,
// directions, pass length, wheel histogram and interruption against the world's truth.
//
// The pipeline's inputs are made from the truth: each frame's wheel pack holds the true wheel
// centres inside the frame, and a frame is significant when the truth says the body hides a
// shield cell. Speeds are compared on the frames where the body covers at least half the wheel
// band. Every case prints its figures (truth against measured) so a change shows what it moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "lane-movie-support.h"
#include "old-analyzer-probe.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace {

using lane_scene::SpeedLaw;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::FORWARD;

using da_test::BandCoverage;
using da_test::BusScenario;
using da_test::kOneBin;

struct MovieFrame {
  int frame = 0;
  double truthShift = 0.0;       // px since the previous processed frame, + towards larger x
  double coverage = 0.0;         // share of the wheel band under the body
  double wheelShift = 0.0;       // the truth's displacement of a wheel in both packs
  bool wheelSeen = false;        // some wheel is in this pack and the previous one
  float measured = 0.0f;         // the analyzer's speed
  float measuredWheel = 0.0f;    // the wheel histogram's peak as pixels per frame
  float wheelWeight = 0.0f;
  bool interrupted = false;
};

struct MovieRun {
  std::vector<MovieFrame> frames;  // the processed ones after the first
  tro::diranalyzer::DirectionAnalyzerInfo info;
  double truthLength = 0.0;
  int misses = 0;   // compared frames whose speed is more than one bin off the truth
  int compared = 0;
  double worst = 0.0;
};

// The pass of the scenario's one vehicle, from its first visible frame (enter) to its last (exit).
MovieRun DriveMovie(const lane_scene::Scenario& scenario, bool useWheels, const char* sigmaX = nullptr) {
  const lane_scene::LaneWorld world(scenario);
  lane_scene::Renderer renderer(world);
  EXPECT_EQ(renderer.status(), 0);
  Scoped_DizImg grey;
  EXPECT_EQ(NewDizImagePrototype(grey.get(), scenario.width, scenario.height, 1, TYP_UINT8), 0);
  da_test::Settings settings(scenario.width, da_test::kBandTop, da_test::kBandBottom);
  if (useWheels) settings.set("use-wheels", "1");
  if (sigmaX != nullptr) settings.set("sigma-x", sigmaX);
  da_test::OldProbe probe;
  EXPECT_EQ(probe.init(settings.services()), 0);

  MovieRun run;
  const lane_scene::FrameSpan span = world.vehicles().at(0).visible;
  EXPECT_GE(span.first, 0);
  EXPECT_LT(span.last, scenario.frames - 1) << "the vehicle must leave within the movie";
  bool havePrevious = false;
  lane_scene::PlacedVehicle previous;
  for (int k = span.first; k <= span.last; ++k) {
    EXPECT_EQ(renderer.renderGrey(k, grey.get()), 0);
    const lane_scene::FrameTruth truth = world.frame(k);
    const lane_scene::PlacedVehicle vehicle = world.place(0, k);
    const tro::PWheelPack pack = da_test::TruthWheels(vehicle, scenario.width);
    const bool significant = !truth.hiddenCells.empty();
    const bool processed = significant || !pack->wheels.empty();
    const VPControl control = k == span.first ? VPC_ENTER : k == span.last ? VPC_EXIT : VPC_NONE;
    EXPECT_EQ(probe.pushFrame(grey.get(), pack, control, significant), 0) << "frame " << k;
    if (!processed) continue;
    if (havePrevious) {
      MovieFrame f;
      f.frame = k;
      f.truthShift = (vehicle.frontM - previous.frontM) * scenario.scalePxPerM;
      f.coverage = BandCoverage(vehicle, scenario.width);
      for (std::size_t i = 0; i < vehicle.wheels.size(); ++i) {
        const double now = vehicle.wheels[i].x, before = previous.wheels[i].x;
        if (now < 0 || now > scenario.width - 1 || before < 0 || before > scenario.width - 1) continue;
        f.wheelShift = now - before;
        f.wheelSeen = true;
      }
      f.measured = static_cast<float>(probe.getCurrOffset());
      f.measuredWheel = probe.rescaleSpeed(probe.wheelSpeed());
      f.wheelWeight = probe.wheelWeight();
      f.interrupted = probe.passInterrupted();
      run.truthLength += f.truthShift;
      if (f.coverage >= 0.5) {
        ++run.compared;
        const double error = std::fabs(f.measured - f.truthShift);
        run.worst = std::max(run.worst, error);
        if (error > kOneBin) ++run.misses;
      }
      run.frames.push_back(f);
    }
    previous = vehicle;
    havePrevious = true;
  }
  EXPECT_EQ(probe.getSpeedVector().size(), run.frames.size());
  run.info = probe.getPassInfo();
  return run;
}

void PrintRun(const std::string& name, const MovieRun& run) {
  std::printf("%-28s processed %4zu compared %4d outside-bin %3d worst %6.2f px | length truth %8.1f measured %8.1f"
              " (%+.1f %%) | enter %s %.2f exit %s %.2f | instability %.3f\n",
              name.c_str(), run.frames.size() + 1, run.compared, run.misses, run.worst, run.truthLength,
              run.info.passLength, 100.0 * (run.info.passLength - run.truthLength) / std::fabs(run.truthLength),
              tro::diranalyzer::directionText(run.info.directions.first.dir), run.info.directions.first.confidence,
              tro::diranalyzer::directionText(run.info.directions.second.dir), run.info.directions.second.confidence,
              run.info.passDirectionInstability);
}

struct MovieCase {
  const char* name;
  double speedKmh;
  lane_scene::Direction direction;
  SpeedLaw law;
  tro::diranalyzer::Direction enter, exit;
  // What the analyzer gives on this movie, pinned: frames off the truth by more than one bin
  // (the goal is none), the pass length and whether it is within 5 % of the truth (the goal).
  int misses;
  double passLength;
  bool lengthWithin5;
};

void PrintTo(const MovieCase& c, std::ostream* os) { *os << c.name; }

// The entry speed is the case's.
const SpeedLaw kConstant{.kind = SpeedLaw::Kind::Constant};
const SpeedLaw kAccelerating{.kind = SpeedLaw::Kind::Accelerating, .accelMps2 = 2.0};
const SpeedLaw kReversing{.kind = SpeedLaw::Kind::Reversing, .accelMps2 = 1.5, .decelMps2 = 3.0, .stopAtM = 10.0,
                          .waitS = 0.5, .reverseSpeedMps = 10.0 / 3.6};
const SpeedLaw kStopAndGo{
    .kind = SpeedLaw::Kind::StopAndGo, .accelMps2 = 1.5, .decelMps2 = 3.0, .stopAtM = 10.0, .waitS = 0.5};

constexpr auto kF = lane_scene::Direction::Forward;
constexpr auto kB = lane_scene::Direction::Backward;

class OldDirectionLaneMovie : public testing::TestWithParam<MovieCase> {};

TEST_P(OldDirectionLaneMovie, SpeedsDirectionsAndLengthAgainstTheTruth) {
  const MovieCase& c = GetParam();
  const MovieRun run = DriveMovie(BusScenario(c.speedKmh, c.direction, c.law), false);
  PrintRun(c.name, run);
  ASSERT_GT(run.compared, 0);
  for (const MovieFrame& f : run.frames)
    if (f.coverage >= 0.5 && std::fabs(f.measured - f.truthShift) > kOneBin)
      std::printf("  frame %4d truth %7.2f measured %6.1f coverage %.2f\n", f.frame, f.truthShift,
                  static_cast<double>(f.measured), f.coverage);
  EXPECT_EQ(run.info.directions.first.dir, c.enter);
  EXPECT_EQ(run.info.directions.second.dir, c.exit);
  EXPECT_EQ(run.misses, c.misses);
  EXPECT_EQ(run.info.passLength, c.passLength);
  EXPECT_EQ(std::fabs(run.info.passLength - run.truthLength) <= 0.05 * std::fabs(run.truthLength), c.lengthWithin5);
}

// As measured. Speeds come in bins of 2 px per frame, so a steady speed between two bins is read
// as one of them all the pass long: 2.8 px as 2 (5 km/h, -23 %), 5.6 as 6, 11.1 as 12 and 16.7 as
// 16 or 18 (+6 to +7 %). On a bin, 8 px per frame is read exactly (the length within 0.4 %).
// From 16 px the gradient reads high: the bus is flat panels, so the votes come from its edges,
// and across an edge smoothed by sigma (4 px of the quarter-scale band) and moved by d the per
// pixel quotient -dt/dx has its minimum, where |dt| is largest and the votes pile up, at the
// middle of the two edge positions: sigma * (2 Phi(u) - 1) / phi(u) with u = d / (2 sigma), which
// is d only while u is small. At d = 4, 6.25 and 8.33 px of the band (16, 25 and 33.3 px) that is
// 4.35, 7.69 and 12.1, the bins 18, 30 and 48 px that the bus gives. The accelerating passes'
// 13.6 to 13.9 px (about 14.5 to 14.8 by that rule) sometimes round into the 16 px bin. The
// stop-and-go passes, whose speeds sweep across the bins, keep within 5 %. A reversing bus's
// displacement is nearly 0, so no relative figure holds there; its length is off by 12 and 10 px.
// Where the first or last frames of a pass all moved one way, the filtered histograms leave
// nothing on the other side, and the confidence is the side's sum over the 1e-9 guard (13.96 /
// 1e-9 for the 8 px bus's enter): values of 1e8 to 1e10 are that, not a fault.
INSTANTIATE_TEST_SUITE_P(
    Bus, OldDirectionLaneMovie,
    testing::Values(MovieCase{"constant 5 km/h forward", 5, kF, kConstant, FORWARD, FORWARD, 0, 1102, false},
                    MovieCase{"constant 5 km/h backward", 5, kB, kConstant, BACKWARD, BACKWARD, 0, -1114, false},
                    MovieCase{"constant 10 km/h forward", 10, kF, kConstant, FORWARD, FORWARD, 0, 1520, false},
                    MovieCase{"constant 10 km/h backward", 10, kB, kConstant, BACKWARD, BACKWARD, 0, -1550, false},
                    MovieCase{"constant 20 km/h forward", 20, kF, kConstant, FORWARD, FORWARD, 0, 1518, false},
                    MovieCase{"constant 20 km/h backward", 20, kB, kConstant, BACKWARD, BACKWARD, 0, -1546, false},
                    MovieCase{"constant 30 km/h forward", 30, kF, kConstant, FORWARD, FORWARD, 0, 1514, false},
                    MovieCase{"constant 30 km/h backward", 30, kB, kConstant, BACKWARD, BACKWARD, 0, -1556, false},
                    MovieCase{"on a bin 8 px forward", 14.4, kF, kConstant, FORWARD, FORWARD, 0, 1412, true},
                    MovieCase{"on a bin 8 px backward", 14.4, kB, kConstant, BACKWARD, BACKWARD, 0, -1442, true},
                    MovieCase{"on a bin 16 px forward", 28.8, kF, kConstant, FORWARD, FORWARD, 0, 1560, false},
                    MovieCase{"on a bin 16 px backward", 28.8, kB, kConstant, BACKWARD, BACKWARD, 0, -1598, false},
                    MovieCase{"constant 45 km/h forward", 45, kF, kConstant, FORWARD, FORWARD, 11, 1624, false},
                    MovieCase{"constant 45 km/h backward", 45, kB, kConstant, BACKWARD, BACKWARD, 11, -1678, false},
                    MovieCase{"constant 60 km/h forward", 60, kF, kConstant, FORWARD, FORWARD, 8, 1870, false},
                    MovieCase{"constant 60 km/h backward", 60, kB, kConstant, BACKWARD, BACKWARD, 8, -1934, false},
                    MovieCase{"accelerating forward", 5, kF, kAccelerating, FORWARD, FORWARD, 4, 1520, false},
                    MovieCase{"accelerating backward", 5, kB, kAccelerating, BACKWARD, BACKWARD, 3, -1564, false},
                    MovieCase{"reversing forward", 20, kF, kReversing, FORWARD, BACKWARD, 0, -12, false},
                    MovieCase{"reversing backward", 20, kB, kReversing, BACKWARD, FORWARD, 0, 10, false},
                    MovieCase{"stop-and-go forward", 20, kF, kStopAndGo, FORWARD, FORWARD, 0, 1460, true},
                    MovieCase{"stop-and-go backward", 20, kB, kStopAndGo, BACKWARD, BACKWARD, 0, -1484, true}));

// The over-reading shrinks with u: a wider "sigma-x" (8 instead of 4) reads the 16 px and the
// 45 km/h (25 px) buses within one bin on every compared frame and their lengths within 5 %.
TEST(OldDirectionLaneMovieSmoothing, WiderSmoothingReadsFastBusesWithinABin) {
  struct SmoothingCase {
    const char* name;
    double speedKmh;
    lane_scene::Direction direction;
    double passLength;  // pinned
  };
  const SmoothingCase cases[] = {{"sigma-x 8, 16 px forward", 28.8, kF, 1404},
                                 {"sigma-x 8, 16 px backward", 28.8, kB, -1438},
                                 {"sigma-x 8, 45 km/h forward", 45, kF, 1454},
                                 {"sigma-x 8, 45 km/h backward", 45, kB, -1474}};
  for (const SmoothingCase& c : cases) {
    const MovieRun run = DriveMovie(BusScenario(c.speedKmh, c.direction, kConstant), false, "8");
    PrintRun(c.name, run);
    EXPECT_GT(run.compared, 0) << c.name;
    EXPECT_EQ(run.misses, 0) << c.name;
    EXPECT_EQ(run.info.passLength, c.passLength) << c.name;
    EXPECT_LE(std::fabs(run.info.passLength - run.truthLength), 0.05 * std::fabs(run.truthLength)) << c.name;
  }
}

// With "use-wheels" the wheel histogram's peak follows the truth's wheel displacement on every
// processed frame that has a wheel in both packs.
TEST(OldDirectionLaneMovieWheels, WheelPeakAtTheWheelDisplacement) {
  struct WheelCase {
    const char* name;
    double speedKmh;
    lane_scene::Direction direction;
    SpeedLaw law;
    int misses;  // pinned: frames whose wheel peak is more than one bin off (the goal is none)
  };
  const WheelCase cases[] = {{"wheels 10 km/h forward", 10, kF, kConstant, 0},
                             {"wheels 30 km/h backward", 30, kB, kConstant, 0},
                             {"wheels 60 km/h forward", 60, kF, kConstant, 0},
                             {"wheels accelerating backward", 5, kB, kAccelerating, 0},
                             {"wheels reversing forward", 20, kF, kReversing, 0}};
  for (const WheelCase& c : cases) {
    const MovieRun run = DriveMovie(BusScenario(c.speedKmh, c.direction, c.law), true);
    PrintRun(c.name, run);
    int seen = 0, misses = 0;
    double worst = 0.0;
    for (const MovieFrame& f : run.frames) {
      if (!f.wheelSeen) continue;
      ++seen;
      // Without a peak (the zero bin never is one) the wheel speed is 0.
      const double error = std::fabs(f.measuredWheel - f.wheelShift);
      if (error > kOneBin) {
        ++misses;
        std::printf("  frame %4d wheel truth %7.2f peak %6.1f weight %.2f\n", f.frame, f.wheelShift,
                    static_cast<double>(f.measuredWheel), static_cast<double>(f.wheelWeight));
      } else {
        worst = std::max(worst, error);
      }
    }
    std::printf("  wheel frames %d outside-bin %d worst within %.2f px\n", seen, misses, worst);
    EXPECT_GT(seen, 0) << c.name;
    EXPECT_EQ(misses, c.misses) << c.name;
  }
}

// A bus that moves at 30 km/h (16.7 px per frame), stops with its body over the band, stands for
// a second and drives on: all but at once, the interruption from the fifth still frame, also with
// the generator's noise; braking at 4 m/s^2 it comes to the stop slowly, and the last eight moving
// frames average less than 8 px per frame.
TEST(OldDirectionLaneMovieStop, InterruptedFromTheFifthStillFrame) {
  struct StopCase {
    double noise;
    double decelMps2;
    int firstInterrupted;  // the still frame (1-based) from which it answers true; 0: never
    int interruptedCount;  // still frames answering true
  };
  const StopCase cases[] = {{0.0, 100.0, 5, 35}, {2.0, 100.0, 5, 35}, {0.0, 4.0, 0, 0}, {2.0, 4.0, 0, 0}};
  for (const StopCase& c : cases) {
    const SpeedLaw stop{
        .kind = SpeedLaw::Kind::StopAndGo, .accelMps2 = 1.5, .decelMps2 = c.decelMps2, .stopAtM = 10.0, .waitS = 1.0};
    const MovieRun run = DriveMovie(BusScenario(30, kF, stop, c.noise), false);
    char name[64];
    std::snprintf(name, sizeof name, "stop noise %.0f decel %.0f", c.noise, c.decelMps2);
    PrintRun(name, run);
    int movingBefore = 0, still = 0, first = 0, count = 0;
    std::string flags;
    for (const MovieFrame& f : run.frames) {
      if (f.truthShift != 0.0) {
        if (still == 0 && f.truthShift >= 8.0) ++movingBefore;
        if (still > 0) break;
        continue;
      }
      ++still;
      flags += f.interrupted ? '1' : '0';
      if (f.interrupted) {
        ++count;
        if (first == 0) first = still;
      }
    }
    std::printf("  %d frames of >= 8 px, %d still frames, interrupted %s\n", movingBefore, still, flags.c_str());
    ASSERT_GE(movingBefore, 8);
    ASSERT_GE(still, 8);
    EXPECT_EQ(first, c.firstInterrupted) << "noise " << c.noise << " decel " << c.decelMps2;
    EXPECT_EQ(count, c.interruptedCount) << "noise " << c.noise << " decel " << c.decelMps2;
    if (c.noise == 0.0 && c.firstInterrupted == 5) {
      for (int s = 1; s <= still; ++s) EXPECT_EQ(flags[static_cast<std::size_t>(s - 1)] == '1', s >= 5) << s;
    }
  }
}

}  // namespace
