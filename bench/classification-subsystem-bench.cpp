// The classification subsystem's work at the end of a pass: pushEnterEvent and pushExitEvent of a
// five-axle articulated truck whose missed axle the length rules raise back, on a 40-row class
// table whose last row is the one that matches (goal: at most 50 us a pass). TRACE and DEBUG are
// off and the console is silent, as on a lane; the alert goes to a sink that counts it. Every
// answer is checked.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>

#include "mxlog/mxlog.h"
#include "qelvpsubsystems/classification-subsystem.h"
#include "rerazud-services/alerts.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/pass-events.h"

namespace {

// 39 rows that no five-axle pass matches (two to four axles in height bands), then five or more.
std::string FortyRowTable() {
  // The text starts as a bare XML header; rows are appended in id order, so a row's id is its
  // position in the table.
  std::string text = "<?xml version=\"1.0\"?>\n<classifier>\n";
  char row[512];
  // Three blocks of 13 rows: i / 13 picks the axle range and i % 13 the height band. For i = 38
  // that gives id 39, axles 4 to 5, height 4.2 to 4.55 and marginal ids 40 and 38. The upper axle
  // bound has to be exclusive for a five-axle pass to miss this block.
  for (int i = 0; i < 39; ++i) {
    std::snprintf(row, sizeof row,
                  "\t<class id=\"%d\" axles-from=\"%d\" axles-to=\"%d\" height-from=\"%.4f\" height-to=\"%.4f\" "
                  "fa-height-to=\"%.4f\" over-marginal-id=\"%d\" under-marginal-id=\"%d\" />\n",
                  i + 1, 2 + i / 13, 3 + i / 13, 0.35 * (i % 13), 0.35 * (i % 13) + 0.35, 0.35 * (i % 13) + 0.2, i + 2,
                  i);
    text += row;
  }
  // The last row sets only a lower axle bound, so height cannot rule the truck out. A pass left at
  // four axles would not reach it.
  return text + "\t<class id=\"40\" axles-from=\"5\" />\n</classifier>\n";
}

// Deriving from tbf::Object as well lets the sink be put in the object registry under the alert
// service's name.
class CountingSink : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string&, const std::string&) override { ++count; }
  // Zero asks for no gap between alerts: the passes follow each other without a pause, and the
  // benchmark expects one alert for each.
  double getMinAlertPeriod() const override { return 0.0; }
  long count = 0;
};

// Holds everything one benchmark run needs, built outside the timed loop. The constructor writes
// the files and settings first and calls init last.
struct Lane {
  Lane() {
    mxlog::setConsoleLogEnabled(false);
    mxlog::setLogPriority(mxlog::INFO);
    // The process id keeps two benchmarks running at once out of each other's directory.
    dir = std::filesystem::temp_directory_path() / ("classification-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    // The unnamed stream closes at the end of the statement, so the file is complete before init.
    std::ofstream(dir / "classes.xml") << FortyRowTable();
    // The first rule is the one this pass exercises: a length over 2000 calls for more than 4
    // axles, which brings the truck back to 5.
    std::ofstream(dir / "length-rules.json") << R"({"rules": [[">2000", ">4"], ["<1000", "<3"]]})";
    mxprops::PTree::Ref config = tree.root("bench").getSubtree("config");
    mxprops::PTree::Ref data = tree.root("bench").getSubtree("data");
    for (const auto& [key, value] : calibration.geometrySettings()) config.set("core.world-3d-geometry." + key, value);
    config.set("core.classifier.path", (dir / "classes.xml").string());
    config.set("core.classifier.id", "bench");
    config.set("core.classifier.length-rules-enabled", "true");
    config.set("core.classifier.length-rules-file-path", (dir / "length-rules.json").string());
    root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                            std::make_shared<tbf::ObjectRegistry>());
    root->registerObject(tro::kAlertDeliveryObjectName, sink);
    tro_test::PassVehicle truck;
    truck.vehicle.shape = lane_scene::vehicleShape("truck-trailer");
    truck.vehicle.law.speedMps = 15.0;
    // The events come from the same calibration whose geometry went into the settings, so pixel
    // positions and lane geometry agree.
    events = tro_test::makePassEvents(truck, calibration, tro_test::kMissedAxle);
    for (const auto& [key, value] : events.data) data.set(key, value);
    if (subsystem.init(root->getForSubId("vp", "core")->getForSubId("classification-subsystem", "")) != 0)
      throw std::runtime_error("the classification subsystem does not initialise");
    // Only the size is set; the data pointer stays null, so code that reads pixels during these
    // pushes would need a real buffer here.
    frame.width = calibration.width;
    frame.height = calibration.height;
  }
  ~Lane() { std::filesystem::remove_all(dir); }

  std::filesystem::path dir;
  tro_test::LaneCalibration calibration;
  mxprops::PTree tree;
  std::shared_ptr<CountingSink> sink = std::make_shared<CountingSink>();
  tbf::PSubsystemServices root;
  tro_test::PassEvents events;
  // Declared after the tree, the sink and the services, so it is destroyed before them.
  ClassificationSubsystem subsystem;
  DizImg frame{};
};

void BM_PushExitEventFortyRowsLengthRules(benchmark::State& state) {
  Lane lane;
  const tro_test::ExitEvent& e = lane.events.exit;
  const tro::wi::WheelTrackInfoVector tracks;
  for (auto _ : state) {
    lane.subsystem.pushEnterEvent(&lane.frame, lane.events.enterFrameNo, lane.events.enterRelFrameNo);
    double speedKMH = 0.0;
    const int status = lane.subsystem.pushExitEvent(
        &lane.frame, e.frameNo, e.relFrameNo, e.wiWheels, e.yShieldTopPx, e.yHmTopPx, e.tailgaterSuspected,
        e.yTgFirstShieldTopPx, e.yTgFirstHmTopPx, e.yTgSecondShieldTopPx, e.yTgSecondHmTopPx, e.yWheelsPx,
        e.yShieldFirstAxleTop, e.yHmFirstAxleTop, e.faHeightFrameNo, e.topHeightFrameNo, e.wiSpeedPxPerFrame,
        e.trustWiDirection, tracks, &speedKMH, e.exitVehicle, e.directionAnalyzerInfo, e.bikesFound,
        e.distanceBetween1and2AxlePx, e.yPenultimateAxleTopPx);
    benchmark::DoNotOptimize(speedKMH);
    // Type 40 needs at least five axles, so this also shows that the length rule took effect.
    if (status != 0 || lane.subsystem.getLastVehicle().type != 40 || lane.subsystem.getLastVehicle().wheels != 5) {
      state.SkipWithError("the pass was not classified as a five-axle truck of the last row");
      break;
    }
  }
  // Each call of this function builds a new Lane, so the count starts at zero and must equal this
  // run's iterations.
  if (lane.sink->count != static_cast<long>(state.iterations())) state.SkipWithError("one alert a pass expected");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PushExitEventFortyRowsLengthRules)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
