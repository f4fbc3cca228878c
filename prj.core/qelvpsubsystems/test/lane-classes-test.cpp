// The generated two-camera lane's classification (lane-movie at 80 px a metre): its class table and
// length rules as config/ holds them and the classification settings the movie maker writes for the
// lane's cameras (lane-scene's laneClassificationSettings), over passes of the lane's kinds with the
// rows, heights and speeds of the lane's geometry. The pass length is the one the lane's own pass
// detection gives each kind (it ends a pass soon after the vehicle leaves the board, and the
// direction analyzer sees little motion at walking pace), not the generator's whole-view length.
// The wheels found are the row's: a tall, long vehicle whose wheels were not all found must never
// come out as a car, and a bus, the lane's longest two-axle vehicle, keeps its two axles.
#include <cmath>
#include <cstdlib>
#include <string>

#include "classification-test-support.h"
#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/two-axes.h"

namespace {

using classification_test::Lane;

// The lane's calibration as its geometry settings give it.
tro_test::LaneCalibration laneCalibration() {
  const lane_scene::LaneWorld world(lane_scene::namedScenario("demo", 1, 0, 0.0));
  const lane_scene::Scenario& s = world.scenario();
  tro_test::LaneCalibration c;
  c.width = s.width;
  c.height = s.height;
  c.fps = s.fps;
  c.wheelRowPx = static_cast<int>(s.groundRow);
  for (const auto& [key, value] : lane_scene::laneGeometrySettings(world)) {
    const std::string name = key.substr(key.rfind('.') + 1);
    if (name == "camera-height") c.cameraHeightM = std::stod(value);
    if (name == "height-calibration-y-horizon") c.yHorizon = std::stod(value);
    if (name == "height-calibration-mm-per-px") c.mmPerPx = std::stod(value);
    if (name == "height-calibration-pattern-distance") c.patternDistanceMm = std::stod(value);
    if (name == "min-reasonable-y-wheels-px") c.minReasonableYWheelsPx = std::stoi(value);
    if (name == "wheel-roi-y-bottom") c.wheelRoiYBottom = std::stoi(value);
  }
  const auto& v = world.shieldVertices();
  c.shieldX = static_cast<int>(v[0].x);
  c.shieldY = static_cast<int>(v[0].y);
  c.shieldWidth = static_cast<int>(v[1].x - v[0].x);
  c.shieldHeight = static_cast<int>(v[3].y - v[0].y);
  c.shieldCellHeightPx = static_cast<int>(s.shield.cellPx);
  return c;
}

struct LaneCase {
  const char* name;
  const char* kind;
  double speedKmh;
  int wheelsFound;      // the wheel integrator's count; -1: every axle
  bool tracks;          // wheel tracks were found (without them the wheel row is predicted)
  double passLengthPx;  // the direction analyzer's, as the lane measures the kind at that speed
  int axles, vehicleClass;
  double firstAxleReadM = -1;  // the first axle's top as read, when not the truth's
};

void PrintTo(const LaneCase& c, std::ostream* os) { *os << c.name; }

const LaneCase kLaneCases[] = {
    // Every axle found: the kinds' classes by the first axle's top.
    {"car", "car", 30, -1, true, 540, 2, 1},
    {"motorbike", "motorbike", 30, -1, true, 220, 2, 1},
    {"van", "van", 30, -1, true, 700, 2, 2},
    {"minibus", "minibus", 30, -1, true, 800, 2, 2},
    {"bus", "bus", 44, -1, true, 1630, 2, 2},
    {"truck_2", "truck-2", 30, -1, true, 950, 2, 2},
    {"truck_3", "truck", 30, -1, true, 1180, 3, 3},
    {"car_with_caravan", "car-caravan", 30, -1, true, 1100, 4, 3},
    {"drawbar_truck", "truck-drawbar", 40, -1, true, 2100, 4, 3},
    {"semitrailer", "truck-trailer", 30, -1, true, 1900, 5, 4},
    // Wheels lost on long, tall passes: the length floor raises the count, the height rows keep
    // the class off the car's.
    {"semitrailer_none_found", "truck-trailer", 30, 0, false, 1900, 3, 3},
    {"semitrailer_one_found", "truck-trailer", 30, 1, true, 1900, 3, 3},
    {"semitrailer_two_found", "truck-trailer", 30, 2, true, 1900, 3, 3},
    {"drawbar_truck_one_found", "truck-drawbar", 40, 1, true, 2100, 3, 3},
    {"drawbar_truck_two_found", "truck-drawbar", 40, 2, true, 2100, 3, 3},
    {"slow_semitrailer_none_found", "truck-trailer", 5, 0, false, 1000, 2, 2},
    {"slow_semitrailer_one_found", "truck-trailer", 5, 1, true, 1000, 2, 2},
    {"bus_none_found", "bus", 44, 0, false, 1630, 2, 2},
    {"bus_one_found", "bus", 44, 1, true, 1630, 2, 2},
    {"truck_2_none_found", "truck-2", 30, 0, false, 950, 2, 2},
    // Short passes with their wheels lost stay what their height says.
    {"car_none_found", "car", 30, 0, false, 540, 2, 1},
    {"car_one_found", "car", 30, 1, true, 540, 2, 1},
    {"van_one_found", "van", 30, 1, true, 700, 2, 2},
    // A first axle read within 0.15 m of the 2 m split: the overall height decides. A van's first
    // axle (2.22 m) read at the board's top row, or at its windscreen's slope, stays a van.
    {"van_first_axle_read_low", "van", 45, -1, true, 750, 2, 2, 1.91},
    {"van_first_axle_read_at_the_split", "van", 45, -1, true, 750, 2, 2, 2.0},
    {"car_first_axle_read_at_the_split", "car", 45, -1, true, 600, 2, 1, 1.95},
    {"car_first_axle_read_under_the_margin", "car", 45, -1, true, 600, 2, 1, 1.8},
};

class LaneClasses : public testing::TestWithParam<LaneCase> {};

TEST_P(LaneClasses, AxlesAndClass) {
  const LaneCase& c = GetParam();
  Lane lane(laneCalibration());
  const std::string config = LANE_CONFIG_DIR;
  lane.setClassifier("path", config + "/classification_tables/demo-lane-classes.xml");
  for (const auto& [key, value] : lane_scene::laneClassificationSettings()) lane.setConfig(key.substr(5), value);
  // The program finds the rules from its working directory; the test names the file.
  lane.setClassifier("length-rules-file-path", config + "/lane-length-rules.json");

  ClassificationSubsystem subsystem;
  ASSERT_EQ(subsystem.init(lane.services()), 0);
  tro_test::PassEvents events = tro_test::makePassEvents(classification_test::laneVehicle(c.kind, c.speedKmh),
                                                         lane.calibration(), c.tracks ? tro_test::kNoFault : tro_test::kNoTracks);
  if (c.wheelsFound >= 0) events.exit.wiWheels = c.wheelsFound;
  if (c.firstAxleReadM > 0) {
    const int row = static_cast<int>(std::lround(lane.calibration().rowOfHeight(c.firstAxleReadM)));
    events.exit.yShieldFirstAxleTop = events.exit.yHmFirstAxleTop = row;
  }
  events.exit.directionAnalyzerInfo->passLength = c.passLengthPx;
  ASSERT_EQ(classification_test::pushPass(subsystem, lane, events), 0);
  const tro::Vehicle& v = subsystem.getLastVehicle();
  EXPECT_EQ(v.wheels, c.axles);
  EXPECT_EQ(v.type, c.vehicleClass) << "height " << v.heightM << " m, first axle " << v.faHeightM << " m";
}

INSTANTIATE_TEST_SUITE_P(Lane, LaneClasses, testing::ValuesIn(kLaneCases),
                         [](const testing::TestParamInfo<LaneCase>& param) { return std::string(param.param.name); });

}  // namespace
