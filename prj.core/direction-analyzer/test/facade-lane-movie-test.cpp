// The facade on generated lane movies with each analyzer type: the pass summary against the
// world's truth, the interruption on a stop, and the averaged pass image against numpy.
//
// The pipeline's inputs are made from the truth (lane-movie-support.h). The old analyzer's speeds
// are compared where the body covers at least half the wheel band, the edge analyzer's where at
// least 20 moving edge points match the true displacement (the frames it can see the motion on).
// Every case prints its figures so a change shows what it moved.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "edge-analyzer-probe.h"
#include "facade-probe.h"
#include "lane-movie-support.h"
#include "old-analyzer-probe.h"
#include "test-support/recording-output.h"
#include "test-support/temp-dir.h"

namespace {

using lane_scene::SpeedLaw;
using tro::diranalyzer::BACKWARD;
using tro::diranalyzer::FORWARD;

enum class Kind { OLD, NEW, NEW_SAVING };
const char* KindName(Kind k) { return k == Kind::OLD ? "OLD" : k == Kind::NEW ? "NEW" : "NEW+avg"; }

struct FacadeFrame {
  int frame = 0;
  double truthShift = 0.0;
  double coverage = 0.0;
  int matches = 0;  // edge analyzer: moving points matching the true displacement
  float measured = 0.0f;
  bool interrupted = false;
};

struct FacadeRun {
  std::vector<FacadeFrame> frames;
  tro::diranalyzer::DirectionAnalyzerInfo info;
  double truthLength = 0.0;
  int compared = 0, misses = 0;
  double worst = 0.0;
  // The averaged image's inputs: the margin regions (8-bit) and the old analyzer's offsets.
  std::vector<std::vector<std::uint8_t>> margins;
  std::vector<double> offsets;
  tbf::PImage averaged;
  std::vector<tbf::PImage> saved;
};

// The generated bus's vertical edges break into short tracks: with the default "min-edge-track-
// length" of 20 px (10 rows of the half-scale band) all but a few of a frame's moving edges are
// dropped, and fewer than 20 points match on nearly every frame. 6 px keeps them.
constexpr const char* kBusTrackLength = "6";

FacadeRun DriveFacade(const lane_scene::Scenario& scenario, Kind kind, bool keepMargins = false,
                      const char* trackLength = kBusTrackLength) {
  const lane_scene::LaneWorld world(scenario);
  lane_scene::Renderer renderer(world);
  EXPECT_EQ(renderer.status(), 0);
  Scoped_DizImg grey;
  EXPECT_EQ(NewDizImagePrototype(grey.get(), scenario.width, scenario.height, 1, TYP_UINT8), 0);
  da_test::Settings settings(scenario.width, da_test::kBandTop, da_test::kBandBottom);
  settings.setAt("", "type", kind == Kind::OLD ? "OLD" : "NEW");
  settings.setAt("", "save-old-diranalyzer-images", kind == Kind::NEW_SAVING ? "true" : "false");
  if (trackLength != nullptr) settings.setAt("new-direction-analyzer", "min-edge-track-length", trackLength);
  auto output = std::make_shared<tro_test::RecordingOutput>();
  settings.publish("output-director", output);
  da_test::FacadeProbe facade;
  EXPECT_EQ(facade.init(settings.servicesOf("")), 0);
  // Probes in place of the facade's analyzers, initialised from the same subtrees.
  std::shared_ptr<da_test::EdgeProbe> edge;
  std::shared_ptr<da_test::OldProbe> old;
  if (facade.newAnalyzer()) {
    edge = std::make_shared<da_test::EdgeProbe>();
    EXPECT_EQ(edge->init(settings.servicesOf("new-direction-analyzer")), 0);
  }
  if (facade.oldAnalyzer()) {
    old = std::make_shared<da_test::OldProbe>();
    EXPECT_EQ(old->init(settings.servicesOf("old-direction-analyzer")), 0);
  }
  facade.replace(edge, old);
  const tro::diranalyzer::DirectionAnalyzerImpl* answering =
      kind == Kind::OLD ? static_cast<const tro::diranalyzer::DirectionAnalyzerImpl*>(old.get()) : edge.get();

  FacadeRun run;
  const lane_scene::FrameSpan span = world.vehicles().at(0).visible;
  EXPECT_LT(span.last, scenario.frames - 1) << "the vehicle must leave within the movie";
  bool havePrevious = false;
  lane_scene::PlacedVehicle previous;
  testing::internal::CaptureStdout();  // the edge analyzer's line per frame
  for (int k = span.first; k <= span.last; ++k) {
    EXPECT_EQ(renderer.renderGrey(k, grey.get()), 0);
    const lane_scene::PlacedVehicle vehicle = world.place(0, k);
    const tro::PWheelPack pack = da_test::TruthWheels(vehicle, scenario.width);
    const bool significant = !world.frame(k).hiddenCells.empty();
    const bool processed = kind == Kind::OLD ? significant || !pack->wheels.empty() : significant;
    const VPControl control = k == span.first ? VPC_ENTER : k == span.last ? VPC_EXIT : VPC_NONE;
    EXPECT_EQ(facade.pushFrame(grey.get(), pack, control, significant), 0) << "frame " << k;
    if (keepMargins) {
      const DizImg* g = grey.get();
      std::vector<std::uint8_t> margin;
      for (int y = 0; y < g->height; ++y)
        margin.insert(margin.end(), g->data + y * g->stride + 40, g->data + y * g->stride + g->width - 40);
      run.margins.push_back(std::move(margin));
      run.offsets.push_back(control == VPC_ENTER ? 0.0 : old->getCurrOffset());
    }
    if (!processed) continue;
    if (havePrevious) {
      FacadeFrame f;
      f.frame = k;
      f.truthShift = (vehicle.frontM - previous.frontM) * scenario.scalePxPerM;
      f.coverage = da_test::BandCoverage(vehicle, scenario.width);
      if (edge) f.matches = edge->matchesAt(static_cast<int>(std::lround(f.truthShift * 0.5)));
      f.measured = static_cast<float>(answering->getCurrOffset());
      f.interrupted = facade.passInterrupted();
      run.truthLength += f.truthShift;
      const bool compare = kind == Kind::OLD ? f.coverage >= 0.5 : f.matches >= 20;
      if (compare) {
        ++run.compared;
        const double error = std::fabs(f.measured - f.truthShift);
        run.worst = std::max(run.worst, error);
        if (error > da_test::kOneBin) ++run.misses;
      }
      run.frames.push_back(f);
    }
    previous = vehicle;
    havePrevious = true;
  }
  testing::internal::GetCapturedStdout();
  run.info = facade.getPassInfo();
  run.averaged = facade.averaged().getResult(true);
  run.saved = output->images;
  return run;
}

void PrintFacadeRun(const std::string& name, const FacadeRun& run) {
  std::printf("%-34s compared %4d outside-bin %3d worst %6.2f px | length truth %8.1f measured %8.1f (%+.1f %%)"
              " | enter %s exit %s\n",
              name.c_str(), run.compared, run.misses, run.worst, run.truthLength, run.info.passLength,
              100.0 * (run.info.passLength - run.truthLength) / std::fabs(run.truthLength),
              tro::diranalyzer::directionText(run.info.directions.first.dir),
              tro::diranalyzer::directionText(run.info.directions.second.dir));
}

struct FacadeMovieCase {
  const char* name;
  double speedKmh;
  lane_scene::Direction direction;
  SpeedLaw law;
  tro::diranalyzer::Direction enter, exit;
  bool lengthChecked;  // a reversing pass's displacement is nearly 0: no relative figure holds
  // Compared frames more than one bin off the truth, pinned (the goal is none): old, edge.
  int oldMisses, edgeMisses;
};

void PrintTo(const FacadeMovieCase& c, std::ostream* os) { *os << c.name; }

const SpeedLaw kSteady{.kind = SpeedLaw::Kind::Constant};
const SpeedLaw kSpeedingUp{.kind = SpeedLaw::Kind::Accelerating, .accelMps2 = 2.0};
const SpeedLaw kBackingOut{.kind = SpeedLaw::Kind::Reversing, .accelMps2 = 1.5, .decelMps2 = 3.0, .stopAtM = 10.0,
                           .waitS = 0.5, .reverseSpeedMps = 10.0 / 3.6};
constexpr auto kFwd = lane_scene::Direction::Forward;
constexpr auto kBwd = lane_scene::Direction::Backward;

class FacadeLaneMovie : public testing::TestWithParam<std::tuple<Kind, FacadeMovieCase>> {};

TEST_P(FacadeLaneMovie, SummaryAgainstTheTruth) {
  const auto& [kind, c] = GetParam();
  const FacadeRun run = DriveFacade(da_test::BusScenario(c.speedKmh, c.direction, c.law), kind);
  PrintFacadeRun(std::string(KindName(kind)) + " " + c.name, run);
  for (const FacadeFrame& f : run.frames)
    if ((kind == Kind::OLD ? f.coverage >= 0.5 : f.matches >= 20) && std::fabs(f.measured - f.truthShift) > da_test::kOneBin)
      std::printf("  frame %4d truth %7.2f measured %6.1f matches %d\n", f.frame, f.truthShift,
                  static_cast<double>(f.measured), f.matches);
  EXPECT_GT(run.compared, 10);
  EXPECT_EQ(run.misses, kind == Kind::OLD ? c.oldMisses : c.edgeMisses);
  EXPECT_EQ(run.info.directions.first.dir, c.enter);
  EXPECT_EQ(run.info.directions.second.dir, c.exit);
  if (c.lengthChecked) {
    EXPECT_LE(std::fabs(run.info.passLength - run.truthLength), 0.1 * std::fabs(run.truthLength));
  }
}

// As measured. The old analyzer reads as in its own lane-movie test (the accelerating bus's 13.6
// to 13.9 px fall into the 16 px bin). The edge analyzer reads most compared frames exactly; on
// a few, a repeating structure of the bus (windows, wheel arches) matches more points at another
// displacement than at the true one; the reversing bus's slow backward crawl (3 to 4 px, below
// two scaled bins) is read a bin high. Both keep every constant and accelerating pass within 10 %.
INSTANTIATE_TEST_SUITE_P(
    Bus, FacadeLaneMovie,
    testing::Combine(testing::Values(Kind::OLD, Kind::NEW, Kind::NEW_SAVING),
                     testing::Values(
                         FacadeMovieCase{"8 px forward", 14.4, kFwd, kSteady, FORWARD, FORWARD, true, 0, 2},
                         FacadeMovieCase{"8 px backward", 14.4, kBwd, kSteady, BACKWARD, BACKWARD, true, 0, 3},
                         FacadeMovieCase{"20 km/h forward", 20, kFwd, kSteady, FORWARD, FORWARD, true, 0, 3},
                         FacadeMovieCase{"accelerating backward", 5, kBwd, kSpeedingUp, BACKWARD, BACKWARD, true, 3, 1},
                         FacadeMovieCase{"reversing forward", 20, kFwd, kBackingOut, FORWARD, BACKWARD, false, 0, 12})),
    [](const testing::TestParamInfo<FacadeLaneMovie::ParamType>& p) {
      std::string name = std::string(KindName(std::get<0>(p.param))) + "_" + std::get<1>(p.param).name;
      for (char& ch : name)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return name;
    });

// A bus at 30 km/h stops with its body over the band for a second: both analyzers report the
// interruption from the fifth still frame of their own series and on, and never while the bus
// moves (the edge analyzer with the thresholds it now reads). As measured, the edge analyzer's
// series has its five trailing zeros one frame earlier, on the truth's fourth still frame.
TEST(FacadeLaneMovieStop, InterruptedFromTheFifthStillFrameWithEitherAnalyzer) {
  const SpeedLaw stop{.kind = SpeedLaw::Kind::StopAndGo, .accelMps2 = 1.5, .decelMps2 = 100.0, .stopAtM = 10.0,
                      .waitS = 1.0};
  for (const Kind kind : {Kind::OLD, Kind::NEW}) {
    const FacadeRun run = DriveFacade(da_test::BusScenario(30, kFwd, stop), kind);
    PrintFacadeRun(std::string(KindName(kind)) + " stop", run);
    int movingBefore = 0, still = 0, interruptedWhileMoving = 0;
    std::string flags;
    for (const FacadeFrame& f : run.frames) {
      if (f.truthShift != 0.0) {
        if (still > 0) break;
        if (f.truthShift >= 8.0) ++movingBefore;
        interruptedWhileMoving += f.interrupted ? 1 : 0;
        continue;
      }
      ++still;
      flags += f.interrupted ? '1' : '0';
    }
    std::printf("  %d frames of >= 8 px, %d still frames, interrupted %s\n", movingBefore, still, flags.c_str());
    ASSERT_GE(movingBefore, 8) << KindName(kind);
    ASSERT_GE(still, 8) << KindName(kind);
    EXPECT_EQ(interruptedWhileMoving, 0) << KindName(kind);
    const int first = kind == Kind::OLD ? 5 : 4;
    for (int s = 1; s <= still; ++s) EXPECT_EQ(flags[static_cast<std::size_t>(s - 1)] == '1', s >= first) << s;
  }
}

// The averaged image of a constant-speed pass equals a numpy motion-compensated average of the
// margin regions built with the old analyzer's own offsets, and the saved image is its 8-bit
// pixel-area reduction.
TEST(FacadeLaneMovieAverage, AveragedImageAgainstNumpy) {
  const FacadeRun run = DriveFacade(da_test::BusScenario(14.4, kFwd, kSteady), Kind::NEW_SAVING, true);
  ASSERT_TRUE(run.averaged);
  ASSERT_EQ(run.saved.size(), 1u);
  ASSERT_TRUE(run.saved[0]);
  const DizImg* avg = *run.averaged;
  const DizImg* saved = *run.saved[0];
  tro_test::TempDir dir;
  std::string frames;
  for (const auto& m : run.margins) frames.append(reinterpret_cast<const char*>(m.data()), m.size());
  const std::string framesPath = dir.write("frames.u8", frames);
  std::string ours(reinterpret_cast<const char*>(avg->data), 0);
  for (int y = 0; y < avg->height; ++y)
    ours.append(reinterpret_cast<const char*>(avg->data + y * avg->stride), static_cast<std::size_t>(avg->width) * 4);
  const std::string avgPath = dir.write("avg.f32", ours);
  std::string small;
  for (int y = 0; y < saved->height; ++y)
    small.append(reinterpret_cast<const char*>(saved->data + y * saved->stride), static_cast<std::size_t>(saved->width));
  const std::string savedPath = dir.write("saved.u8", small);
  std::ostringstream request;
  request << framesPath << ' ' << run.margins.size() << ' ' << 672 << ' ' << 480 << ' ' << avgPath << ' '
          << avg->width << ' ' << avg->height << ' ' << savedPath << ' ' << saved->width << ' ' << saved->height
          << ' ' << 0.25 << '\n';
  for (double o : run.offsets) request << o << ' ';
  request << '\n';
  const std::vector<std::string> lines = da_test::RunPython("facade_average_numpy.py", request.str());
  if (lines.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(lines.size(), 1u);
  std::printf("averaged %dx%d from %zu frames, saved %dx%d: %s\n", avg->width, avg->height, run.margins.size(),
              saved->width, saved->height, lines[0].c_str());
  std::istringstream answer(lines[0]);
  std::string shape;
  double worstAvg = -1, worstSaved = -1;
  answer >> shape >> worstAvg >> worstSaved;
  EXPECT_EQ(shape, "same-shape");
  EXPECT_LE(worstAvg, 1e-5);
  EXPECT_GE(worstAvg, 0.0);
  EXPECT_LE(worstSaved, 1.0);
  EXPECT_GE(worstSaved, 0.0);
}

}  // namespace
