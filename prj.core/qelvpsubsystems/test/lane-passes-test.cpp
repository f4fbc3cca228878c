// Generated lane passes end to end through the wheel stage: the settings written from the
// generator's truth describe its side view, the truth's passes, and a few passes of different
// kinds, both directions and speeds (twin rear tyres on the truck) through the real detectors,
// wheel module and integrator with each pass opened and closed at the truth's frames. The whole
// scenario list with its shares is the lane-passes benchmark program's.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "classification-test-support.h"
#include "classifier/vehicle-classifier.h"
#include "lane-scene/two-axes.h"
#include "lane-scene/wheel-truth.h"
#include "mxprops_xmlio/xmlio.h"
#include "qelvpsubsystems/world-3d-geometry.h"
#include "test-support/lane-kit.h"
#include "test-support/lane-passes.h"

namespace {

using lane_scene::Direction;
using tro_test::LaneKit;

lane_scene::VehicleDescription Vehicle(const lane_scene::Scenario& scene, const std::string& kind, int enterFrame,
                                       double speedKmh, Direction direction, bool dualRear = false) {
  lane_scene::VehicleDescription v = LaneKit::vehicle(scene, kind, enterFrame, speedKmh, direction);
  v.textured = false;
  if (dualRear)
    for (std::size_t a = 1; a < v.shape.axles.size(); ++a) v.shape.axles[a].dual = true;
  return v;
}

std::string Setting(const tro_test::KeyValues& settings, const std::string& key) {
  for (const auto& [name, value] : settings)
    if (name == key) return value;
  return "(missing)";
}

// The geometry written from the truth is the generator's side view: every kind's top row, at
// both scales, gives its height within half a row's height.
TEST(LanePasses, SettingsFromTheTruthMeasureTheTruthsHeights) {
  for (const lane_scene::Scenario& base : {LaneKit::sideView(3, 10), LaneKit::wheelScene(3, 10)}) {
    lane_scene::Scenario scene = base;
    for (const std::string& kind : lane_scene::vehicleKinds())
      scene.vehicles.push_back(Vehicle(scene, kind, 0, 20, Direction::Forward));
    tro_test::LanePassRun run(scene);
    EXPECT_EQ(Setting(run.settings(), "core.shield-controller.topology"),
              Setting(lane_scene::laneSettings(run.world()), "core.shield-controller.topology"));
    EXPECT_EQ(Setting(run.settings(), "core.wheel-roi-y-top"),
              Setting(lane_scene::wheelSettings(run.world()), "core.wheel-roi-y-top"));
    World3DGeometrySubsystem geometry;
    ASSERT_EQ(geometry.init(run.coreServices()->getForSubId("world-3d-geometry", "world-3d-geometry")), 0);
    int checked = 0;
    for (const lane_scene::VehicleDescription& v : scene.vehicles) {
      const double topRow = scene.groundRow - v.shape.heightM * scene.scalePxPerM;
      if (topRow < 11) continue;  // at the cutoff or above the frame: the largest height is taken
      double heightM = 0;
      geometry.computeHeightM(static_cast<int>(scene.groundRow), static_cast<int>(std::lround(topRow)), scene.height, 1.0,
                              &heightM, nullptr);
      EXPECT_NEAR(heightM, v.shape.heightM, 0.5 / scene.scalePxPerM) << v.shape.kind << " at " << scene.scalePxPerM;
      ++checked;
    }
    EXPECT_GE(checked, 3);
  }
}

TEST(LanePasses, OverlappingVehiclesFormOnePass) {
  lane_scene::Scenario scene = LaneKit::sideView(5, 400);
  scene.vehicles.push_back(Vehicle(scene, "car", 2, 30, Direction::Forward));
  scene.vehicles.push_back(Vehicle(scene, "car", 20, 30, Direction::Forward));  // tailgating
  scene.vehicles.push_back(Vehicle(scene, "van", 200, 30, Direction::Backward));
  const lane_scene::LaneWorld world(scene);
  const std::vector<tro_test::TruthPass> passes = tro_test::truthPasses(world);
  ASSERT_EQ(passes.size(), 2u);
  const double middle = scene.width / 2.0;
  EXPECT_EQ(passes[0].vehicles, (std::vector<int>{0, 1}));
  EXPECT_EQ(passes[0].frameIn, lane_scene::vehicleWheelTruth(world, 0, middle).enterFrame);
  EXPECT_EQ(passes[0].frameOut, lane_scene::vehicleWheelTruth(world, 1, middle).exitFrame);
  EXPECT_EQ(passes[1].vehicles, (std::vector<int>{2}));
  EXPECT_EQ(passes[1].frameIn, lane_scene::vehicleWheelTruth(world, 2, middle).enterFrame);
}

// Run A on a few passes: the axle count, the direction and the speed (within 10 % up to 40 px a
// frame; the 5 % goal is the benchmark program's share) from the frames alone, and the lane's class table's decision
// on the counted axles with the truth's heights against its decision on the truth.
TEST(LanePasses, PassesThroughTheRealWheelStage) {
  lane_scene::Scenario scene = LaneKit::wheelScene(31, 1);
  scene.fps = 40;
  tro_test::appendAfterLast(scene, Vehicle(scene, "car", 2, 20, Direction::Forward));
  lane_scene::VehicleDescription twoAxleTruck = Vehicle(scene, "truck", 0, 30, Direction::Backward, true);
  twoAxleTruck.shape.axles.pop_back();  // no tandem: one rear axle on twin tyres
  tro_test::appendAfterLast(scene, twoAxleTruck);
  tro_test::appendAfterLast(scene, Vehicle(scene, "car-trailer", 0, 28, Direction::Backward));
  tro_test::appendAfterLast(scene, Vehicle(scene, "motorbike", 0, 10.5, Direction::Forward));
  // 1 m wheels, and axle groups 1.3 m apart that pass a column 4 to 6 frames after one another.
  tro_test::appendAfterLast(scene, Vehicle(scene, "bus", 0, 50, Direction::Forward));
  tro_test::appendAfterLast(scene, Vehicle(scene, "truck", 0, 45, Direction::Backward, true));
  tro_test::appendAfterLast(scene, Vehicle(scene, "truck-trailer", 0, 40, Direction::Forward, true));
  tro_test::LanePassRun run(scene);
  ASSERT_EQ(run.init(), 0);
  std::vector<tro_test::PassOutcome> outcomes = run.run();
  ASSERT_EQ(outcomes.size(), scene.vehicles.size());
  tro::VehicleClassifier table;
  ASSERT_EQ(table.loadFromXmlString(classification_test::kLaneTable), 0);
  std::vector<int> truthClasses;
  for (tro_test::PassOutcome& o : outcomes) {
    tro_test::classify(table, scene, o);
    truthClasses.push_back(o.truthClass);
    SCOPED_TRACE(o.line(scene));
    EXPECT_TRUE(o.classRight());
    EXPECT_EQ(o.status, 0);
    EXPECT_TRUE(o.axlesRight());
    EXPECT_TRUE(o.directionRight());
    // The Hough search's speed is the x-t width over a whole row count of its line's slope, so above
    // 40 px a frame it may be off by more (the benchmark program reports it); not this stage's count.
    if (std::fabs(o.truthSpeedPx) <= 40) {
      EXPECT_TRUE(o.speedWithin(0.10));
    }
  }
  const tro_test::RunShares shares = tro_test::sharesOf(outcomes);
  EXPECT_EQ(shares.passes, 7);
  EXPECT_EQ(shares.axlesRight, 7) << shares.line();
  EXPECT_EQ(shares.classesRight, 7) << shares.line();
  // A car, a high two-axle truck, a car with a trailer by the car's first axle, a motorbike, a bus,
  // a three-axle truck, a five-axle truck-trailer.
  EXPECT_EQ(truthClasses, (std::vector<int>{1, 3, 1, 1, 3, 4, 6}));
}

// A truck-trailer at 44 km/h: the real pass detection with the lane's settings keeps the tractor
// and its semitrailer in one pass (between them the shield shows for some 6 m), and the pass holds
// every axle's crossing of the middle column.
TEST(LanePasses, TruckTrailerStaysOnePassThroughThePassDetection) {
  lane_scene::Scenario s = LaneKit::wheelScene(101, 100);
  s.fps = 40;
  s.noiseSigma = 3;
  tro_test::appendAfterLast(s, Vehicle(s, "truck-trailer", 100, 44, Direction::Forward, true));
  s.frames += 30;
  const std::vector<tro_test::TruthPass> passes = tro_test::detectedPasses(s);
  ASSERT_EQ(passes.size(), 1u);
  EXPECT_EQ(passes[0].vehicles, std::vector<int>{0});
  const lane_scene::LaneWorld world(s);
  const lane_scene::VehicleWheelTruth truth = lane_scene::vehicleWheelTruth(world, 0, s.width / 2.0);
  ASSERT_EQ(truth.crossingFrames.size(), 5u);
  for (int frame : truth.crossingFrames) {
    EXPECT_GE(frame, passes[0].frameIn);
    EXPECT_LE(frame, passes[0].frameOut);
  }
}

// The two-camera lane of the named scenes (80 px a metre, the 1.1 m board over 0.45 to 2.05 m, a
// 2 m loop), its vehicles placed by hand, through the real pass detection with the lane's
// settings: one pass per vehicle where the sensors can tell them apart.
struct LaneSlowCase {
  const char* name;
  std::vector<lane_scene::VehicleDescription> vehicles;
  int frames;
  std::vector<std::vector<int>> passes;  // the vehicles of each detected pass
};

lane_scene::VehicleDescription SlowVehicle(const std::string& kind, double enterS, double speedKmh,
                                           lane_scene::Rgb colour = {150, 120, 90}) {
  lane_scene::VehicleDescription v;
  v.shape = lane_scene::vehicleShape(kind);
  v.enterS = enterS;
  v.law.speedMps = speedKmh / 3.6;
  v.colour = colour;
  return v;
}

// Brakes at 2 m/s2 to stand with its front `stopAtM` metres into the view, waits, drives on.
lane_scene::VehicleDescription Standing(lane_scene::VehicleDescription v, double stopAtM, double waitS) {
  v.law.kind = lane_scene::SpeedLaw::Kind::StopAndGo;
  v.law.decelMps2 = 2;
  v.law.accelMps2 = 1;
  v.law.stopAtM = stopAtM;
  v.law.waitS = waitS;
  return v;
}

// `follower`, at the leader's constant speed, `gapM` behind the leader's rear.
lane_scene::VehicleDescription Behind(const lane_scene::VehicleDescription& leader,
                                      lane_scene::VehicleDescription follower, double gapM) {
  follower.law = leader.law;
  follower.enterS = leader.enterS + (leader.shape.lengthM + gapM) / leader.law.speedMps;
  return follower;
}

TEST(LanePasses, SlowAndStandingVehiclesOnTheTwoCameraLane) {
  // The board's middle is 4.3 m into the view; a drawbar truck's gap is 8.0 to 10.2 m behind its front.
  const std::vector<LaneSlowCase> cases = {
      {"drawbar truck standing with its trailer gap on the board",
       {Standing(SlowVehicle("truck-drawbar", 0.5, 20), 13.4, 3)}, 560, {{0}}},
      // The bar crosses the board's cells: a white one shows edges over the dark cells only, a
      // dark one over the white cells only; the board shows 3 to 4 frames in the gap at 42 km/h.
      {"white drawbar truck at 42 km/h", {SlowVehicle("truck-drawbar", 0.5, 42, {235, 235, 230})}, 200, {{0}}},
      {"dark drawbar truck at 42 km/h", {SlowVehicle("truck-drawbar", 0.5, 42, {140, 30, 50})}, 200, {{0}}},
      {"car standing with its nose on the board's edge", {Standing(SlowVehicle("car", 0.5, 10), 4.25, 2)}, 360, {{0}}},
      // The board shows for a few frames between them while the car's nose already covers its
      // first columns; the edge of its bonnet must not read as a drawbar there.
      {"car 1.4 m behind a van at 22 km/h",
       {SlowVehicle("van", 0.5, 22, {200, 40, 40}),
        Behind(SlowVehicle("van", 0.5, 22, {200, 40, 40}), SlowVehicle("car", 0, 22, {150, 60, 160}), 1.4)},
       220, {{0}, {1}}},
      // A light trailer's drawbar is 0.40 to 0.48 m up, in front of the board's last row of cells
      // and the wall below it; at 10 km/h or standing the board shows over it for a dozen frames.
      {"car with a trailer at 10 km/h", {SlowVehicle("car-trailer", 0.5, 10)}, 400, {{0}}},
      {"van with a tandem trailer at 10 km/h", {SlowVehicle("van-trailer", 0.5, 10)}, 500, {{0}}},
      {"car with a trailer standing with its drawbar on the board",
       {Standing(SlowVehicle("car-trailer", 0.5, 20), 9.1, 3)}, 560, {{0}}},
      // The trailer stays with its car, and a car close behind the trailer is a pass of its own.
      {"car 1.5 m behind a car with a trailer at 10 km/h",
       {SlowVehicle("car-trailer", 0.5, 10),
        Behind(SlowVehicle("car-trailer", 0.5, 10), SlowVehicle("car", 0, 10, {90, 110, 160}), 1.5)},
       560, {{0}, {1}}},
      // A motorbike's body reaches down to 0.40 m, into the lowered band, as the car arrives.
      {"car 0.8 m behind a motorbike at 15 km/h",
       {SlowVehicle("motorbike", 0.5, 15),
        Behind(SlowVehicle("motorbike", 0.5, 15), SlowVehicle("car", 0, 15, {90, 110, 160}), 0.8)},
       400, {{0}, {1}}},
      {"car 1.5 m behind a car at 10 km/h, the loop on between them",
       {SlowVehicle("car", 0.5, 10), Behind(SlowVehicle("car", 0.5, 10), SlowVehicle("car", 0, 10, {90, 110, 160}), 1.5)}, 420,
       {{0}, {1}}},
  };
  for (const LaneSlowCase& c : cases) {
    lane_scene::Scenario s = lane_scene::namedScenario("demo", 11, 0);
    s.vehicles = c.vehicles;
    s.frames = c.frames;
    // The wheel band down to the frame's last row, as the program's settings processor sets it on
    // this lane; the correlation sensor's lower zone reaches below the ground row.
    const tro_test::KeyValues extra = {{"core.wheel-roi-y-bottom", std::to_string(s.height - 1)}};
    std::vector<std::vector<int>> got;
    for (const tro_test::TruthPass& p : tro_test::detectedPasses(s, extra)) got.push_back(p.vehicles);
    EXPECT_EQ(got, c.passes) << c.name;
  }
}

// The demo lane's settings files hold the settings the harness runs with on the benchmark's lane,
// and the offline demo's the height meter's settings of the generated lane.
TEST(LanePasses, DemoSettingsFilesHoldTheLanesSettings) {
  const lane_scene::LaneWorld world(LaneKit::wheelScene(100, 100));
  const std::vector<std::pair<std::string, tro_test::KeyValues>> files = {
      {"lane-wheels-demo.xml", tro_test::laneWheelIntegratorSettings()},
      {"lane-pass-demo.xml", tro_test::lanePassDetectionSettings(world)},
      {"tro-run-demo.xml", lane_scene::laneHeightMeterSettings()}};
  for (const auto& [file, expected] : files) {
    mxprops::PTree tree;
    const mxprops::PTree::Ref root = tree.root("demo");
    ASSERT_EQ(mxprops::loadFromXml(root, std::string(LANE_PASSES_CONFIG_DIR) + "/" + file), 0) << file;
    ASSERT_FALSE(expected.empty());
    for (const auto& [key, value] : expected) EXPECT_EQ(root.get<std::string>(key, "(missing)"), value) << file << " " << key;
  }
}

TEST(LanePasses, ScenarioFilesThatCannotBeReadAreNamed) {
  try {
    lane_scene::loadScenarioFile("/nonexistent/lane-passes.json");
    FAIL() << "read";
  } catch (const lane_scene::ScenarioError& e) {
    EXPECT_NE(std::string(e.what()).find("/nonexistent/lane-passes.json"), std::string::npos) << e.what();
  }
}

}  // namespace
