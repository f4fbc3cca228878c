#include "vehicle-log/vehicle-log.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <string>
#include <vector>

#include "test-support/temp-dir.h"

namespace lane_demo {
namespace {

std::filesystem::path writeLog(const tro_test::TempDir& dir, const std::string& name, const std::string& vehicles) {
  const std::filesystem::path path = dir.path() / name;
  std::ofstream(path) << "<?xml version=\"1.0\"?>\n<vehicle_log>\n" << vehicles << "</vehicle_log>\n";
  return path;
}

std::vector<std::vector<int>> triples(const std::vector<LoggedPass>& passes) {
  std::vector<std::vector<int>> out;
  for (const LoggedPass& p : passes) out.push_back({p.in, p.out, p.stream});
  return out;
}

// A real-time run's records: the exit frame's work took 97 ms and 71 ms, so the results were
// recorded 3 and 2 frames after the exits; the latency split must start from the exits.
TEST(VehicleLog, ThePassesEndOnThePassDetectorsExitFrameNotOnTheResultFrame) {
  const tro_test::TempDir dir;
  const auto log = writeLog(dir, "a_vehicles.xml",
                            "<vehicle in=\"107\" out=\"143\" pre-out=\"140\" abs-in=\"107\" abs-out=\"140\" type=\"1\" wheels=\"2\"/>\n"
                            "<vehicle in=\"248\" out=\"300\" pre-out=\"298\" abs-in=\"249\" abs-out=\"298\" type=\"2\" wheels=\"2\"/>\n");
  EXPECT_EQ(triples(loggedPasses({log})), (std::vector<std::vector<int>>{{107, 140, 0}, {249, 298, 0}}));
}

TEST(VehicleLog, ReadsWhatEachLogHolds) {
  struct Case {
    const char* what;
    std::vector<std::string> files;  // the vehicles of each file, in the order written
    std::vector<std::vector<int>> expected;
  };
  const std::vector<Case> cases = {
      {"without the absolute numbers, the recorded frames", {"<vehicle in=\"10\" out=\"40\" type=\"1\" wheels=\"2\"/>\n"}, {{10, 40, 0}}},
      {"sorted by the exit: a long pass enters first and leaves last",
       {"<vehicle in=\"10\" out=\"95\" abs-in=\"10\" abs-out=\"90\"/>\n<vehicle in=\"20\" out=\"62\" abs-in=\"20\" abs-out=\"60\"/>\n"},
       {{20, 60, 0}, {10, 90, 0}}},
      {"a reconnected camera numbers its frames from 1 again in a new file",
       {"<vehicle abs-in=\"500\" abs-out=\"540\" in=\"500\" out=\"540\"/>\n", "<vehicle abs-in=\"30\" abs-out=\"70\" in=\"30\" out=\"70\"/>\n"},
       {{500, 540, 0}, {30, 70, 1}}},
      {"a following file that goes on counting is the same stream",
       {"<vehicle abs-in=\"10\" abs-out=\"40\" in=\"10\" out=\"40\"/>\n", "<vehicle abs-in=\"60\" abs-out=\"90\" in=\"60\" out=\"90\"/>\n"},
       {{10, 40, 0}, {60, 90, 0}}},
  };
  for (const Case& c : cases) {
    const tro_test::TempDir dir;
    std::vector<std::filesystem::path> files;
    for (std::size_t i = 0; i < c.files.size(); ++i)
      files.push_back(writeLog(dir, std::to_string(i) + "_vehicles.xml", c.files[i]));
    EXPECT_EQ(triples(loggedPasses(files)), c.expected) << c.what;
  }
}

TEST(VehicleLog, AFileThatDoesNotReadAddsNothing) {
  const tro_test::TempDir dir;
  const auto broken = dir.path() / "broken_vehicles.xml";
  std::ofstream(broken) << "<vehicle_log><vehicle in=";
  const auto good = writeLog(dir, "good_vehicles.xml", "<vehicle abs-in=\"5\" abs-out=\"25\" in=\"5\" out=\"27\"/>\n");
  EXPECT_EQ(triples(loggedPasses({broken, dir.path() / "missing_vehicles.xml", good})),
            (std::vector<std::vector<int>>{{5, 25, 0}}));
}

// The heights go with their own pass through the sort by exit; a height rerazud could not measure
// is left out of its record (or, in a hand-edited log, not a number) and must not read as 0 m,
// which would be a measurement 0 m tall.
TEST(VehicleLog, EachPassKeepsItsOwnHeightsAndAMissingOneIsNotANumber) {
  struct Case {
    const char* what;
    std::string attributes;
    double heightM, faHeightM;  // NaN: not measured
  };
  const double nan = std::nan("");
  const std::vector<Case> cases = {
      {"both measured", "height-m=\"2.357\" fa-height-m=\"1.992\"", 2.357, 1.992},
      {"no first-axle height", "height-m=\"3.810\"", 3.81, nan},
      {"no height at all", "", nan, nan},
      {"not a number", "height-m=\"nan\" fa-height-m=\"inf\"", nan, nan},
  };
  const tro_test::TempDir dir;
  std::string vehicles;
  // Written with falling exits, so that the sort reverses them.
  int frame = 1000;
  for (const Case& c : cases) {
    vehicles += "<vehicle abs-in=\"" + std::to_string(frame - 30) + "\" abs-out=\"" + std::to_string(frame) + "\" " +
                c.attributes + "/>\n";
    frame -= 100;
  }
  const std::vector<LoggedPass> passes = loggedPasses({writeLog(dir, "h_vehicles.xml", vehicles)});
  ASSERT_EQ(passes.size(), cases.size());
  auto same = [](double a, double b) { return std::isnan(a) ? std::isnan(b) : a == b; };
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const Case& c = cases[i];
    const LoggedPass& p = passes[cases.size() - 1 - i];
    EXPECT_EQ(p.out, 1000 - 100 * static_cast<int>(i)) << c.what;
    EXPECT_TRUE(same(p.heightM, c.heightM)) << c.what << ": " << p.heightM;
    EXPECT_TRUE(same(p.faHeightM, c.faHeightM)) << c.what << ": " << p.faHeightM;
  }
}

// What each pass told the lane, for pairing it with the lane controller's PassInfo: its class and
// wheels, and when it was decided; a pass of no class and no direction is a phantom.
TEST(VehicleLog, EachPassKeepsItsClassAndWheelsAndAPhantomIsKnown) {
  const tro_test::TempDir dir;
  const auto log = writeLog(dir, "c_vehicles.xml",
                            "<vehicle in=\"10\" out=\"40\" type=\"2\" wheels=\"3\" enter-dir=\"forward\" "
                            "leave-time=\"2026-12-17T12:42:57.637474\"/>\n"
                            "<vehicle in=\"50\" out=\"60\" type=\"0\" wheels=\"0\"/>\n"
                            "<vehicle in=\"70\" out=\"90\" type=\"0\" wheels=\"2\" exit-dir=\"backward\"/>\n"
                            "<vehicle in=\"95\" out=\"99\"/>\n");
  const std::vector<LoggedPass> passes = loggedPasses({log});
  ASSERT_EQ(passes.size(), 4u);
  std::vector<std::vector<int>> told;
  for (const LoggedPass& p : passes) told.push_back({p.vehicleClass, p.wheels, p.phantom ? 1 : 0});
  EXPECT_EQ(told, (std::vector<std::vector<int>>{{2, 3, 0}, {0, 0, 1}, {0, 2, 0}, {-1, -1, 1}}));
  EXPECT_EQ(passes[0].leaveTime, "2026-12-17T12:42:57.637474");
  EXPECT_EQ(passes[1].leaveTime, "");
}

}  // namespace
}  // namespace lane_demo
