// What the classification subsystem's tests share: a program-shaped property tree (settings under
// "core", run-time values under "vp"), the subsystem's services as the pipeline hands them out,
// a recording alert sink published as "encp-adapter", a class table file, one pass pushed from
// the pass generator's events, and the comparison of two `Vehicle` records field by field.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <mutex>
#include <random>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/classification-subsystem.h"
#include "rerazud-services/alerts.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/log-capture.h"
#include "test-support/pass-events.h"
#include "test-support/settings-tree.h"
#include "test-support/temp-dir.h"

namespace classification_test {

using Alerts = std::vector<std::pair<std::string, std::string>>;

// Both methods take the mutex, so alerts may be pushed from another thread while a test reads.
// alerts() returns a copy, which later pushes do not change.
class AlertRecorder : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string& name, const std::string& text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    alerts_.emplace_back(name, text);
  }
  // Whatever a caller makes of the period, pushAlert keeps repeats too, so tests can count them.
  double getMinAlertPeriod() const override { return 0.0; }
  Alerts alerts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
  }

 private:
  mutable std::mutex mutex_;
  Alerts alerts_;
};

// The lane's class table: cars (with or without a trailer or caravan) by their low first-axle top,
// vans and low two-axle trucks, buses and high two-axle trucks, then three, four and five or more
// axles; marginal ids on the split rows.
inline constexpr const char* kLaneTable = R"(<?xml version="1.0"?>
<classifier>
  <class id="1" axles-from="2" axles-to="5" fa-height-to="1.3" over-marginal-id="2"/>
  <class id="2" axles-from="2" axles-to="3" fa-height-from="1.3" height-to="3.0" under-marginal-id="1" over-marginal-id="3"/>
  <class id="3" axles-from="2" axles-to="3" height-from="3.0" under-marginal-id="2"/>
  <class id="4" axles-from="3" axles-to="4"/>
  <class id="5" axles-from="4" axles-to="5"/>
  <class id="6" axles-from="5"/>
</classifier>
)";

// Passes longer than 2000 pixels have more than 4 axles; shorter than 1000 fewer than 3.
inline constexpr const char* kLaneLengthRules = R"({"rules": [[">2000", ">4"], ["<1000", "<3"]]})";

// Builds a usable lane in its constructor: geometry settings, both files in its own temporary
// directory, and a published recorder it also keeps for itself. The directory is a member, so a
// Lane should outlive the subsystem that reads its files. The setters return the lane so that
// calls can be chained.
class Lane : public tro_test::SettingsTree {
 public:
  explicit Lane(tro_test::LaneCalibration calibration = {}) : calibration_(std::move(calibration)) {
    // Reads the member and not the parameter, which has been moved from by now.
    for (const auto& [key, value] : calibration_.geometrySettings()) setConfig("world-3d-geometry." + key, value);
    tablePath_ = dir_.write("classes.xml", kLaneTable);
    rulesPath_ = dir_.write("length-rules.json", kLaneLengthRules);
    setClassifier("path", tablePath_);
    setClassifier("id", "lane-7");
    recorder_ = std::make_shared<AlertRecorder>();
    publish(tro::kAlertDeliveryObjectName, recorder_);
  }

  // Keys are relative to "core": setClassifier("id", "lane-7") ends up at core.classifier.id.
  // setData, in contrast, hands its key on without a prefix.
  Lane& setConfig(const std::string& key, const std::string& value) {
    config().set("core." + key, value);
    return *this;
  }
  Lane& setClassifier(const std::string& key, const std::string& value) { return setConfig("classifier." + key, value); }
  Lane& unsetClassifier(const std::string& key) {
    // Writes an empty record over the key, so that a test can take back what the constructor has
    // set.
    config().setRecord("core.classifier." + key, mxprops::PTree::Record{});
    return *this;
  }
  // The rules file is written for every lane, but the settings name it only after this call. Call
  // it before the subsystem's init, as the synthetic test does.
  Lane& enableLengthRules() {
    setClassifier("length-rules-enabled", "true");
    return setClassifier("length-rules-file-path", rulesPath_);
  }
  Lane& setData(const std::string& key, const std::string& value) {
    data().set(key, value);
    return *this;
  }
  Lane& unsetData(const std::string& key) {
    data().setRecord(key, mxprops::PTree::Record{});
    return *this;
  }
  std::string getData(const std::string& key) {
    // The fallback text lets a test tell a key without a value from one that holds an empty
    // string.
    return data().get<std::string>(key, "<unset>");
  }

  // The services as the pipeline hands them to its classification subsystem.
  tbf::PSubsystemServices services() const {
    return root()->getForSubId("vp", "core")->getForSubId("classification-subsystem", "");
  }
  const tro_test::LaneCalibration& calibration() const { return calibration_; }
  Alerts alerts() const { return recorder_->alerts(); }
  const std::string& tablePath() const { return tablePath_; }
  const std::string& rulesPath() const { return rulesPath_; }
  tro_test::TempDir& dir() { return dir_; }

 private:
  tro_test::LaneCalibration calibration_;
  tro_test::TempDir dir_;
  std::string tablePath_, rulesPath_;
  std::shared_ptr<AlertRecorder> recorder_;
};

// Only the size is filled in and the rest stays value-initialised, so the frame carries no
// picture.
inline DizImg frameOf(const tro_test::LaneCalibration& calibration) {
  DizImg frame{};
  frame.width = calibration.width;
  frame.height = calibration.height;
  return frame;
}

// The data values of the events, then the enter and the exit; the exit's status.
inline int pushPass(ClassificationSubsystem& subsystem, Lane& lane, const tro_test::PassEvents& events,
                    double* speedKMH = nullptr) {
  // Values are set and none removed: a key that an earlier pass wrote and this one lacks keeps its
  // old value. Use unsetData where that matters.
  for (const auto& [key, value] : events.data) lane.setData(key, value);
  const DizImg frame = frameOf(lane.calibration());
  subsystem.pushEnterEvent(&frame, events.enterFrameNo, events.enterRelFrameNo);
  const tro_test::ExitEvent& e = events.exit;
  // The arguments go by position. In each pair the shield's row comes before the meter's, and the
  // first tailgater's before the second's; swapped rows would still compile.
  return subsystem.pushExitEvent(&frame, e.frameNo, e.relFrameNo, e.wiWheels, e.yShieldTopPx, e.yHmTopPx,
                                 e.tailgaterSuspected, e.yTgFirstShieldTopPx, e.yTgFirstHmTopPx,
                                 e.yTgSecondShieldTopPx, e.yTgSecondHmTopPx, e.yWheelsPx, e.yShieldFirstAxleTop,
                                 e.yHmFirstAxleTop, e.faHeightFrameNo, e.topHeightFrameNo, e.wiSpeedPxPerFrame,
                                 e.trustWiDirection, {}, speedKMH, e.exitVehicle, e.directionAnalyzerInfo, e.bikesFound,
                                 e.distanceBetween1and2AxlePx, e.yPenultimateAxleTopPx);
}

// A pass of a lane-world vehicle at a constant speed.
inline tro_test::PassVehicle laneVehicle(const std::string& kind, double speedKmh,
                                         lane_scene::Direction direction = lane_scene::Direction::Forward,
                                         double lengthM = 0, double heightM = 0) {
  tro_test::PassVehicle vehicle;
  vehicle.vehicle.shape = lane_scene::vehicleShape(kind, lengthM, heightM);
  vehicle.vehicle.direction = direction;
  vehicle.vehicle.law.kind = lane_scene::SpeedLaw::Kind::Constant;
  // From km/h to metres per second: 90 / 3.6 = 25.
  vehicle.vehicle.law.speedMps = speedKmh / 3.6;
  // One entry per axle, all single tyres. Whoever changes the axles afterwards has to replace this
  // list too, as the two-axle truck does.
  vehicle.dualTyres.assign(vehicle.vehicle.shape.axles.size(), false);
  return vehicle;
}

// The kinds of the seeded clean passes.
inline const std::vector<std::string>& cleanKinds() {
  // The tests pick kinds by index modulo eight, so a change of order or length gives other passes
  // for the same seed. One failure message has the 8 written out and must follow the length.
  static const std::vector<std::string> kinds = {"car", "van", "bus", "truck-2", "truck-3", "articulated-5",
                                                 "car-trailer", "car-caravan"};
  return kinds;
}

// A caravan: a box 2.3 to 2.7 m high on one axle or a tandem pair.
inline lane_scene::VehicleShape caravanShape(double lengthM, double heightM, bool tandem) {
  lane_scene::VehicleShape shape;
  shape.kind = "custom";
  shape.lengthM = lengthM;
  shape.heightM = heightM;
  // The side outline as points of position and height: the floor at 0.35 m, and one end sloping
  // over its top 0.2 m within 0.3 m of length.
  shape.parts = {{{0.0, 0.35}, {0.0, heightM - 0.2}, {0.3, heightM}, {lengthM, heightM}, {lengthM, 0.35}}};
  // For a length of 4 m the tandem axles lie at 1.55 and 2.45 m, 0.9 m apart, and the single axle
  // at 2.2 m, a little past the middle.
  if (tandem)
    shape.axles = {{0.5 * lengthM - 0.45, 0.6}, {0.5 * lengthM + 0.45, 0.6}};
  else
    shape.axles = {{0.55 * lengthM, 0.6}};
  return shape;
}

// One clean pass of a kind with its size, speed (5 to 120 km/h), direction and enter time drawn
// from the generator; two-axle and three-axle trucks run on dual rear tyres.
inline tro_test::PassVehicle drawCleanPass(std::mt19937_64& rng, const std::string& kind) {
  // Holds the caller's generator by reference, so each draw moves it on. An added or removed draw
  // therefore changes all passes that follow, not just this one.
  auto uniform = [&rng](double low, double high) { return std::uniform_real_distribution<double>(low, high)(rng); };
  const auto direction = uniform(0, 1) < 0.5 ? lane_scene::Direction::Forward : lane_scene::Direction::Backward;
  const double speedKmh = uniform(5, 120);
  tro_test::PassVehicle vehicle;
  if (kind == "car") {
    vehicle = laneVehicle("car", speedKmh, direction, uniform(4.0, 4.8), uniform(1.35, 1.65));
  } else if (kind == "van") {
    vehicle = laneVehicle("van", speedKmh, direction, uniform(4.8, 6.0), uniform(2.0, 2.8));
  } else if (kind == "bus") {
    // The range straddles the table's 3.0 m split on purpose of coverage: a two-axle bus of 2.95 m
    // falls under the height bound of class 2, one of 3.5 m into class 3.
    vehicle = laneVehicle("bus", speedKmh, direction, uniform(10.0, 12.5), uniform(2.95, 3.6));
  } else if (kind == "truck-2") {
    vehicle = laneVehicle("truck", speedKmh, direction, uniform(7.0, 9.0), uniform(3.1, 3.9));
    // The truck shape comes with three axles. Dropping the last leaves two, and the tyre list is
    // then written anew with two entries.
    vehicle.vehicle.shape.axles.pop_back();
    vehicle.dualTyres = {false, true};
  } else if (kind == "truck-3") {
    vehicle = laneVehicle("truck", speedKmh, direction, uniform(8.0, 10.0), uniform(3.1, 3.9));
    vehicle.dualTyres = {false, true, true};
  } else if (kind == "articulated-5") {
    vehicle = laneVehicle("truck-trailer", speedKmh, direction, uniform(15.5, 16.5), uniform(3.8, 4.2));
    vehicle.dualTyres = {false, true, false, false, false};
  } else if (kind == "car-trailer") {
    vehicle = laneVehicle("car-trailer", speedKmh, direction, uniform(7.0, 8.0), uniform(1.35, 1.6));
  } else {
    // Any kind not matched above ends here, so a misspelt name gives a car with a caravan and no
    // error.
    vehicle = laneVehicle("car", speedKmh, direction, uniform(4.0, 4.8), uniform(1.35, 1.65));
    // About three caravans in ten get the tandem pair, which makes four axles with the car's two;
    // the others make three.
    vehicle.trailer = tro_test::TrailerSpec{caravanShape(uniform(4.0, 6.0), uniform(2.3, 2.7), uniform(0, 1) < 0.3),
                                            uniform(1.0, 1.5)};
  }
  vehicle.vehicle.enterS = uniform(0, 600);
  return vehicle;
}

// The calibration as the Python model reads it.
inline std::string pythonCalibration(const tro_test::LaneCalibration& c) {
  char text[256];
  // The order of the fields is what the Python scripts read, so both sides change together.
  // Seventeen digits keep the doubles exact.
  std::snprintf(text, sizeof text, "calibration %d %.17g %.17g %.17g %.17g %d\n", c.height, c.yHorizon, c.mmPerPx,
                c.patternDistanceMm, c.cameraHeightM, c.wheelRowPx);
  return text;
}

// Two NaNs count as equal, which == alone would deny; other values must match exactly, without a
// tolerance.
inline bool sameReal(double a, double b) { return (std::isnan(a) && std::isnan(b)) || a == b; }

// Every field of two records; enterTime and leaveTime only when `times` is set (they come from
// the wall clock).
inline void expectSameVehicle(const tro::Vehicle& got, const tro::Vehicle& want, bool times = false) {
// The macros put the field's name into the message, and EXPECT lets the comparison go on, so one
// run shows all differing fields. The list is kept by hand: a field added to the record is not
// compared until it gets a line here.
#define CLASSIFICATION_TEST_FIELD(f) EXPECT_EQ(got.f, want.f) << #f
#define CLASSIFICATION_TEST_REAL(f) EXPECT_TRUE(sameReal(got.f, want.f)) << #f << ": " << got.f << " vs " << want.f
// Compares the stored states. Comparing two tribools directly gives a tribool again, and two
// indeterminate ones would not count as equal.
#define CLASSIFICATION_TEST_TRI(f) EXPECT_EQ(got.f.value, want.f.value) << #f
  CLASSIFICATION_TEST_FIELD(frameIn);
  CLASSIFICATION_TEST_FIELD(frameOut);
  CLASSIFICATION_TEST_FIELD(framePreOut);
  CLASSIFICATION_TEST_FIELD(absFrameIn);
  CLASSIFICATION_TEST_FIELD(absFrameOut);
  CLASSIFICATION_TEST_FIELD(type);
  CLASSIFICATION_TEST_FIELD(wheels);
  CLASSIFICATION_TEST_FIELD(wiWheels);
  CLASSIFICATION_TEST_FIELD(tgFirstType);
  CLASSIFICATION_TEST_FIELD(tgFirstWheels);
  CLASSIFICATION_TEST_FIELD(tgSecondType);
  CLASSIFICATION_TEST_FIELD(tgSecondWheels);
  CLASSIFICATION_TEST_FIELD(tgBorderFrame);
  CLASSIFICATION_TEST_FIELD(faShieldLevelSign);
  CLASSIFICATION_TEST_FIELD(shieldLevelSign);
  CLASSIFICATION_TEST_FIELD(bikeScore);
  CLASSIFICATION_TEST_FIELD(faHeightFrameNo);
  CLASSIFICATION_TEST_FIELD(topHeightFrameNo);
  CLASSIFICATION_TEST_FIELD(enterDir);
  CLASSIFICATION_TEST_FIELD(exitDir);
  CLASSIFICATION_TEST_REAL(passLength);
  CLASSIFICATION_TEST_FIELD(topBound);
  CLASSIFICATION_TEST_FIELD(topBoundMarginal);
  CLASSIFICATION_TEST_FIELD(trueTopBound);
  CLASSIFICATION_TEST_FIELD(bottomBound);
  CLASSIFICATION_TEST_FIELD(faTopBound);
  CLASSIFICATION_TEST_FIELD(faTopBoundMarginal);
  CLASSIFICATION_TEST_FIELD(unchangedTopBound);
  CLASSIFICATION_TEST_FIELD(unchangedTrueTopBound);
  CLASSIFICATION_TEST_FIELD(unchangedBottomBound);
  CLASSIFICATION_TEST_FIELD(unchangedFaTopBound);
  CLASSIFICATION_TEST_FIELD(yTopClass12BoundaryPx);
  CLASSIFICATION_TEST_FIELD(yFaTopClass12BoundaryPx);
  CLASSIFICATION_TEST_FIELD(shieldCellHeightPx);
  CLASSIFICATION_TEST_TRI(hasInductionLoop);
  CLASSIFICATION_TEST_TRI(hasShield);
  CLASSIFICATION_TEST_TRI(hasGoodShield);
  CLASSIFICATION_TEST_REAL(heightM);
  CLASSIFICATION_TEST_REAL(faHeightM);
  CLASSIFICATION_TEST_REAL(penultimateHeightM);
  if (times) {
    CLASSIFICATION_TEST_FIELD(enterTime);
    CLASSIFICATION_TEST_FIELD(leaveTime);
  }
  CLASSIFICATION_TEST_FIELD(marginalType);
  CLASSIFICATION_TEST_REAL(speedKMH);
  CLASSIFICATION_TEST_REAL(speedPxPerFrame);
  CLASSIFICATION_TEST_REAL(avgFrameRate);
  CLASSIFICATION_TEST_FIELD(wiLogicBranch);
  CLASSIFICATION_TEST_FIELD(distanceBetweenWheelsHeuristicFired);
  CLASSIFICATION_TEST_FIELD(uuid);
  CLASSIFICATION_TEST_FIELD(comment);
  CLASSIFICATION_TEST_FIELD(coreSide);
  CLASSIFICATION_TEST_FIELD(labels);
#undef CLASSIFICATION_TEST_FIELD
#undef CLASSIFICATION_TEST_REAL
#undef CLASSIFICATION_TEST_TRI
}

}  // namespace classification_test
