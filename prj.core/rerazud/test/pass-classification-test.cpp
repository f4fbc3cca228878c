// Pass classification end to end on generated passes: the pipeline built from the product's
// modules (normaliser, background modeler, camera and shield controllers, height meter, direction
// analyzer, wheel module, wheel integrator, bike detector, classification subsystem), initialised
// from the settings the lane's movie maker writes for the camera, fed the rendered frames in
// memory. Only the pass detection is the truth's: each pass opens and closes at the truth's frames,
// so every miss belongs to a module downstream of it. Per pass a line of result against the rules'
// outcome on the truth; a miss names the module whose value left the truth first.
//
// RUN_A_VEHICLES (default 4), RUN_A_SEED (default 3) and RUN_A_SCENARIO ("demo" or "hard", default
// "demo") give a longer run for the figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "classifier/vehicle-classifier.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/two-axes.h"
#include "lane-scene/wheel-truth.h"
#include "pass-detector/ipass-detector-assembly.h"
#include "rerazud/core-monitoring-service.h"
#include "rerazud/product-modules.h"
#include "rovadezazada/rovadezazada.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "test-support/lane-passes.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"
#include "test-support/recording-sender.h"
#include "test-support/temp-dir.h"
#include "trostart/trostart.h"
#include "tro-settings-processor/settings-processor.h"
#include "videosources/base-video-source.h"

namespace {

int envInt(const char* name, int fallback) {
  const char* text = std::getenv(name);
  return text && *text ? std::atoi(text) : fallback;
}

// Opens each pass at its first frame and closes it at its last; the pass's last values are the
// truth's (every generated vehicle crosses the loop and hides the shield).
class TruthPassDetector : public tro::passdetector::IPassDetectorAssembly {
 public:
  TruthPassDetector(const lane_scene::LaneWorld& world, const std::vector<tro_test::TruthPass>& passes) {
    for (const tro_test::TruthPass& p : passes) {
      opens_.push_back(p.frameIn);
      closes_.push_back(p.frameOut);
      ShieldSpans spans;
      for (int v : p.vehicles) {
        const lane_scene::VehicleTruth& t = world.vehicles().at(static_cast<std::size_t>(v));
        if (t.shield.first >= 0) spans.emplace_back(t.shield.first, t.shield.last);
      }
      shields_.push_back(spans);
    }
  }
  int init(const tbf::PSubsystemServices&) override { return 0; }
  void reset() override { open_ = false; }
  void setSetupMode(bool) override {}
  void setShieldGood(bool) override {}
  void setInductionLoop(bool, int) override {}
  void setShieldVisible(bool, int) override {}
  void setBiPassDetectorSensors(const tro::BiPassDetectorSensors&, int) override {}
  int pushFrame(const DizImg*, int frameNo) override {
    for (std::size_t i = 0; i < opens_.size(); ++i) {
      if (!open_ && frameNo == opens_[i]) {
        open_ = true;
        current_ = i;
        return 1;
      }
      if (open_ && i == current_ && frameNo == closes_[i]) {
        open_ = false;
        return 2;
      }
    }
    return 0;
  }
  int pushForegroundIndicator(const tbf::PFramePart&) override { return 0; }
  bool hasObject() const override { return open_; }
  bool hasCorObjSensorObject() const override { return open_; }
  bool hasHorEdgesDetectorObject() const override { return false; }
  const std::vector<ruvo::TRect<int>>& getCorrZones() const override { return zones_; }
  ruvo::TRect<int> getLinkRoi() const override { return {}; }
  tbf::PImage getLinkBgValue() const override { return nullptr; }
  tbf::PImage getLinkCZFrame() const override { return nullptr; }
  tbf::PImage getLinkCleanEdges() const override { return nullptr; }
  tro::passdetector::PassDetectorInfo getPassInfo() const override {
    tro::passdetector::PassDetectorInfo info;
    info.hasShield = current_ < shields_.size() && !shields_[current_].empty();
    info.hasGoodShield = true;
    info.hasInductionLoop = true;
    return info;
  }
  tro::passdetector::ShieldActivations getShieldActivations() override {
    return current_ < shields_.size() ? shields_[current_] : ShieldSpans{};
  }
  void setDirAnalyzerPassBreak(bool, int) override {}
  void addPassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}
  void removePassSensorsTrigListener(tro::IPassSensorsTrigListerner*) override {}

 private:
  using ShieldSpans = tro::passdetector::ShieldActivations;
  std::vector<int> opens_, closes_;
  std::vector<ShieldSpans> shields_;
  std::vector<ruvo::TRect<int>> zones_;
  std::size_t current_ = static_cast<std::size_t>(-1);
  bool open_ = false;
};

class HandSource : public BaseVideoSource {
 public:
  int run() override { return 0; }
  int stop() override { return 0; }
};

class Results : public tro::IVehicleEventListener {
 public:
  void processVehicleEnter(const std::string&) override {}
  void processVehicleExit(const tro::DizVehicle&) override {}
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    passes.push_back(vehicles);
  }
  std::vector<std::vector<tro::Vehicle>> passes;
};

int signOf(std::int32_t dir) { return dir == tro::kDirectionForward ? 1 : dir == tro::kDirectionBackward ? -1 : 0; }

// The classifier's count for the second vehicle of a tailgating pair ("tailgater-default-wheel-count").
constexpr int kFollowerAxles = 2;

// The second record of a tailgating pair that the rules split off a pass: its last vehicle, counted
// as kFollowerAxles axles whatever it has and looked up with its own top and its top at the pass's
// penultimate axle.
struct Follower {
  tro::Vehicle result;
  int truthAxles = kFollowerAxles;
  tro_test::TableClass truth;
  bool classRight() const { return truth.takes(result.type); }
  bool axlesRight() const { return result.wheels == truthAxles; }
};

struct Line {
  tro_test::PassOutcome outcome;  // the pass's first record against the rules' outcome on the truth
  tro::Vehicle result;
  std::optional<Follower> follower;
  double heightM = NAN, faHeightM = NAN;
  int direction = 0, exitDirection = 0;  // the result's enter and exit, +1 towards larger x
  int truthExitDirection = 0;             // the last vehicle's motion on its last visible frame
  bool reversing = false;                 // left the way it came
  // The first vehicle's signed displacement in pixels from the pass's first to its last frame: the
  // sum of the per-frame speeds that the direction analyzer reports as the pass length.
  double truthLengthPx = NAN;
  bool classesRight() const { return outcome.classRight() && (!follower || follower->classRight()); }
  bool axlesRight() const { return outcome.axles == outcome.truthAxles && (!follower || follower->axlesRight()); }
  bool directionsRight() const {
    return direction == outcome.truthDirection && exitDirection == truthExitDirection;
  }
  bool heightWithin10cm() const { return std::fabs(heightM - outcome.truthHeightM) <= 0.10; }
  bool faHeightWithin10cm() const { return std::fabs(faHeightM - outcome.truthFirstAxleHeightM) <= 0.10; }
  // The modules whose values left the truth, in the order the class decision reads them; a class
  // miss is the first one's (the classification subsystem's when every input was right).
  std::string offTruth() const {
    std::string off;
    const auto add = [&off](const char* what) { off += (off.empty() ? "" : ", ") + std::string(what); };
    if (!axlesRight()) add("wheel integrator: axles");
    if (!heightWithin10cm()) add("height meter: top");
    if (!faHeightWithin10cm()) add("height meter: first-axle top");
    if (!directionsRight()) add("direction analyzer");
    if (!reversing && !outcome.speedWithin(0.05)) add("wheel integrator: speed");
    return off;
  }
  std::string blame() const {
    if (classesRight()) return "";
    const std::string off = offTruth();
    return off.empty() ? "classification subsystem" : off.substr(0, off.find(','));
  }
  std::string text(const lane_scene::Scenario& s) const {
    char pair[80] = "";
    if (follower)
      std::snprintf(pair, sizeof pair, ", then class %d/%d axles %d/%d", follower->result.type, follower->truth.cls,
                    follower->result.wheels, follower->truthAxles);
    char buffer[768];
    std::snprintf(buffer, sizeof buffer,
                  "frames %d-%d %s: class %d/%d axles %d/%d%s height %.2f/%.2f fa-height %.2f/%.2f dir %+d%+d/%+d%+d "
                  "speed %.2f/%.2f px length %.1f/%.1f px%s%s%s%s",
                  outcome.pass.frameIn, outcome.pass.frameOut, outcome.kinds(s).c_str(), result.type, outcome.truthClass,
                  outcome.axles, outcome.truthAxles, pair, heightM, outcome.truthHeightM, faHeightM,
                  outcome.truthFirstAxleHeightM, direction, exitDirection, outcome.truthDirection, truthExitDirection,
                  outcome.speedPx, outcome.truthSpeedPx, result.passLength, truthLengthPx,
                  reversing ? " (reversing: the rules' class 0)" : "",
                  result.comment.empty() ? "" : (" [" + result.comment + "]").c_str(),
                  blame().empty() ? "" : ("  MISS: " + blame()).c_str(),
                  offTruth().empty() ? "" : ("  off: " + offTruth()).c_str());
    return buffer;
  }
};

struct Shares {
  int passes = 0, classes = 0, axles = 0, heights = 0, faHeights = 0, directions = 0, speeds = 0;
};

Shares sharesOf(const std::vector<Line>& lines) {
  Shares n;
  for (const Line& l : lines) {
    ++n.passes;
    n.classes += l.classesRight();
    n.axles += l.axlesRight();
    n.heights += l.heightWithin10cm();
    n.faHeights += l.faHeightWithin10cm();
    n.directions += l.directionsRight();
    n.speeds += l.outcome.speedWithin(0.05);
  }
  const auto share = [&](int k) { return n.passes == 0 ? 0.0 : 100.0 * k / n.passes; };
  std::printf("%d passes: classes %.1f %%, axles %.1f %%, heights within 10 cm %.1f %%, first-axle heights %.1f %%, "
              "directions %.1f %%, speeds within 5 %% %.1f %%\n",
              n.passes, share(n.classes), share(n.axles), share(n.heights), share(n.faHeights), share(n.directions),
              share(n.speeds));
  return n;
}

// The movie through the pipeline of the camera of `axis`, with `extra` over the lane's settings:
// one line per truth pass, printed. Fails the test when the pipeline does not initialise, refuses a
// frame or does not answer one result per pass (one record, or a pair split off a pass of several
// vehicles).
void RunA(const lane_scene::Scenario& scenario, std::vector<Line>& lines, const std::string& axis = "pre",
          const lane_scene::SettingPairs& extra = {}) {
  const lane_scene::LaneWorld world(scenario);
  const std::vector<tro_test::TruthPass> passes = tro_test::truthPasses(world);
  ASSERT_FALSE(passes.empty());

  // The camera's settings as the movie maker writes them, read as the program reads them.
  tro_test::TempDir dir;
  const std::string settingsPath = (std::filesystem::path(dir.path()) / (axis + "-settings.xml")).string();
  lane_scene::SettingPairs settings =
      lane_scene::rerazudSettings(world, axis, "unused.avi", "demo-lane-shield", "demo-lane-classes");
  settings.insert(settings.end(), extra.begin(), extra.end());
  lane_scene::writeRerazudSettings(world, CONFIG_DIR, std::string(CONFIG_DIR) + "/tro-run-demo.xml", settings,
                                   settingsPath);
  mxprops::PTree tree;
  const tbf::PSubsystemServices root =
      tro::initSubsystemServicesFromConfigsList(tree, 27, {settingsPath}, CONFIG_DIR);
  ASSERT_TRUE(root);
  const tbf::PSubsystemServices core = root->getForSubId("", "core");
  // A monitor of its own: the process-wide one takes each entity name once.
  monitoring::Monitor monitor("main");
  const auto monitoring = std::make_shared<tro::CoreMonitoringServiceImpl>(tro::MonitoringClock{}, &monitor);
  ASSERT_EQ(monitoring->init(core->getForSubId("core-monitoring-service", "monitoring")), 0);
  root->registerObject(tro::kCoreMonitoringObjectName, monitoring);
  const auto sender = std::make_shared<tro_test::RecordingSender>();
  root->registerObject(tro::kSendingServiceObjectName, sender);
  const auto output = std::make_shared<tro_test::RecordingOutput>();
  root->registerObject(tro::kOutputServiceObjectName, output);

  tro::RovadezazadaModules modules = tro::rerazud::productPipelineModules();
  modules.createPassDetectorAssembly = [&] { return std::make_shared<TruthPassDetector>(world, passes); };
  tro_test::ScopedLogCapture log("rovadezazada");
  tro::Rovadezazada pipeline(modules);
  ASSERT_EQ(pipeline.init(core->getForSubId("vp", ""), output, nullptr, nullptr), 0)
      << (log.messages(mxlog::CRITICAL).empty() ? std::string("no CRITICAL") : log.messages(mxlog::CRITICAL).front());
  Results results;
  ASSERT_TRUE(pipeline.addVehicleEventListener(&results));

  HandSource source;
  lane_scene::Renderer renderer(world);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(scenario.width) * static_cast<std::size_t>(scenario.height));
  DizImg frame{};
  WrapSolidBufferWithDizImage(&frame, pixels.data(), scenario.width, scenario.height, 1, TYP_UINT8);
  pipeline.streamStarted();
  const auto start = std::chrono::steady_clock::now();
  for (int k = 0; k < scenario.frames; ++k) {
    ASSERT_EQ(renderer.renderGrey(k, &frame), 0) << "frame " << k;
    ASSERT_EQ(pipeline.pushFrame(&source, tbf::FramePart::createByCopy(&frame, k, {0, 0, scenario.width, scenario.height})),
              0)
        << "frame " << k;
  }
  pipeline.streamStopped();
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::printf("%d frames in %.2f s, %.1f frames a second (drawing included)\n", scenario.frames, seconds,
              seconds > 0 ? scenario.frames / seconds : 0.0);

  // One result per pass, in order, each over its pass's frames.
  ASSERT_EQ(results.passes.size(), passes.size());
  tro::VehicleClassifier table;
  ASSERT_EQ(table.loadFromXmlString(
                dir.read(std::string(CONFIG_DIR) + "/classification_tables/demo-lane-classes.xml")),
            0);
  for (std::size_t i = 0; i < passes.size(); ++i) {
    const std::vector<tro::Vehicle>& records = results.passes[i];
    const std::vector<int>& vehicles = passes[i].vehicles;
    const bool pair = records.size() == 2 && vehicles.size() > 1;
    ASSERT_EQ(records.size(), pair ? 2u : 1u) << "pass " << i;
    const auto shapeOf = [&](int v) -> const lane_scene::VehicleShape& {
      return scenario.vehicles[static_cast<std::size_t>(v)].shape;
    };
    // The rules take a pass's top over all of it: the tallest of `count` vehicles from the first.
    const auto tallest = [&](std::size_t count) {
      double top = 0;
      for (std::size_t n = 0; n < count; ++n) top = std::max(top, shapeOf(vehicles[n]).heightM);
      return top;
    };
    Line line;
    line.result = records.front();
    line.outcome = tro_test::truthOutcome(world, passes[i]);
    line.outcome.truthHeightM = tallest(vehicles.size());
    line.outcome.axles = line.result.wheels;
    line.outcome.speedPx = line.result.speedPxPerFrame;
    line.outcome.logicBranch = line.result.wiLogicBranch;
    double classHeightM = line.outcome.truthHeightM;
    if (pair) {
      // Split at a border between the last vehicle's front axle and the axle before it: the first
      // record keeps the rest of the axles and the top before the border, the follower gets its own.
      const lane_scene::VehicleShape& last = shapeOf(vehicles.back());
      const std::size_t penultimate = last.axles.size() >= 2 ? last.axles.size() - 2 : 0;
      line.outcome.truthAxles -= kFollowerAxles;
      classHeightM = tallest(vehicles.size() - 1);
      line.follower = Follower{records[1], kFollowerAxles,
                               tro_test::lookUpClass(table, scenario, kFollowerAxles, last.heightM,
                                      lane_scene::outlineTopAt(last, last.axles[penultimate].fromFrontM))};
    }
    const tro_test::TableClass truth = tro_test::lookUpClass(table, scenario, line.outcome.truthAxles, classHeightM, line.outcome.truthFirstAxleHeightM);
    line.outcome.truthClass = truth.cls;
    line.outcome.truthMarginalClass = truth.marginal;
    line.outcome.resultClass = line.result.type;
    line.heightM = line.result.heightM;
    line.faHeightM = line.result.faHeightM;
    line.direction = signOf(line.result.enterDir);
    line.exitDirection = signOf(line.result.exitDir);
    const auto first = static_cast<std::size_t>(vehicles.front());
    line.truthLengthPx = (world.place(first, passes[i].frameOut).frontM - world.place(first, passes[i].frameIn).frontM) *
                         scenario.scalePxPerM;
    const auto last = static_cast<std::size_t>(vehicles.back());
    const lane_scene::PlacedVehicle leaving = world.place(last, world.vehicles().at(last).visible.last);
    const int travel = scenario.vehicles[last].direction == lane_scene::Direction::Forward ? 1 : -1;
    line.truthExitDirection = leaving.speedMps < 0 ? -travel : travel;
    if (line.truthExitDirection != line.outcome.truthDirection) {
      // A vehicle that leaves the way it came is no vehicle by the rules, whatever its kind; its
      // axles are those that crossed the middle column.
      line.reversing = true;
      line.outcome.truthClass = line.outcome.truthMarginalClass = 0;
      line.outcome.truthAxles = 0;
      for (int v : vehicles)
        for (int crossing : lane_scene::vehicleWheelTruth(world, static_cast<std::size_t>(v), scenario.width / 2.0).crossingFrames)
          line.outcome.truthAxles += crossing >= 0 ? 1 : 0;
    }
    EXPECT_LE(line.result.frameIn, passes[i].frameIn + 1) << "pass " << i;
    lines.push_back(line);
    std::printf("%s\n", line.text(scenario).c_str());
  }
}

TEST(PassClassificationRunA, EveryPassOneResultInOrderAgainstTheTruth) {
  const int vehicles = envInt("RUN_A_VEHICLES", 4);
  const lane_scene::Scenario scenario =
      lane_scene::axisScenario(lane_scene::namedScenario(std::getenv("RUN_A_SCENARIO") ? std::getenv("RUN_A_SCENARIO") : "demo", static_cast<std::uint64_t>(envInt("RUN_A_SEED", 3)),
                                                         vehicles, 0.0),
                               "pre");
  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines));
  const Shares n = sharesOf(lines);
  // The shares the goals name; in this short run every pass must be right.
  EXPECT_EQ(n.classes, n.passes);
  EXPECT_EQ(n.axles, n.passes);
  EXPECT_EQ(n.directions, n.passes);
}

// A car 1.80 m high with its roof box: class 2 where a plain car is class 1.
lane_scene::VehicleDescription withRoofBox(lane_scene::VehicleDescription car) {
  car.shape.parts.push_back({{2.0, 1.40}, {2.0, 1.80}, {3.2, 1.80}, {3.2, 1.40}});
  car.shape.heightM = 1.80;
  return car;
}

// The passes whose class the rules decide against the naive reading: a car with a roof box (its
// height, not its first axle's, goes up), a car with a two-axle caravan at 90 km/h (the car's first
// axle decides), and a car that comes in, stops and backs out the way it came.
TEST(PassClassificationRunA, RoofBoxCaravanAndACarBackingOut) {
  using lane_scene::Direction;
  lane_scene::Scenario scenario = lane_scene::axisScenario(lane_scene::namedScenario("demo", 7, 0, 0.0), "pre");
  scenario.vehicles.clear();
  const int lead = 2 * scenario.fps;

  tro_test::appendAfterLast(scenario, withRoofBox(tro_test::LaneKit::vehicle(scenario, "car", lead, 50)), 40);

  lane_scene::VehicleDescription caravan = tro_test::LaneKit::vehicle(scenario, "car-trailer", lead, 90, Direction::Backward);
  lane_scene::AxleShape second = caravan.shape.axles.back();
  second.fromFrontM -= 0.9;
  caravan.shape.axles.insert(caravan.shape.axles.end() - 1, second);
  tro_test::appendAfterLast(scenario, caravan, 40);

  lane_scene::VehicleDescription backingOut = tro_test::LaneKit::vehicle(scenario, "car", lead, 15);
  tro_test::appendAfterLast(scenario, backingOut, 40);
  lane_scene::SpeedLaw& law = scenario.vehicles.back().law;
  law.kind = lane_scene::SpeedLaw::Kind::Reversing;
  law.accelMps2 = 1.0;
  law.decelMps2 = 3.0;
  law.stopAtM = 4.0;
  law.waitS = 1.0;
  law.reverseSpeedMps = 2.5;
  scenario.frames = static_cast<int>(scenario.vehicles.back().enterS * scenario.fps) + 9 * scenario.fps;

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines));
  const Shares n = sharesOf(lines);
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[2].reversing);
  EXPECT_EQ(n.classes, n.passes);
  EXPECT_EQ(n.axles, n.passes);
  EXPECT_EQ(n.directions, n.passes);
}

// Two cars so close behind each other that they share one pass (the follower comes into the view
// before the leader has left it), the follower with a roof box, filmed by the post camera with the
// tailgater test on. The shield shows between them for longer than the merge border, so the rules
// split the pass at a border between the leader's rear axle and the follower's front axle and look
// the class up twice: the leader with all axles but the follower's two and the top before the border
// (class 1), the follower with two axles and the top from the border on (class 2). The pass's own
// lookup, four axles and class 3, is what the pre camera reports, where the rules never split.
TEST(PassClassificationRunA, TailgatingPairLookedUpTwiceByThePostCamera) {
  lane_scene::Scenario scenario = lane_scene::axisScenario(lane_scene::namedScenario("demo", 7, 0, 0.0), "post");
  const double speedKmh = 20, gapM = 2.5;
  lane_scene::VehicleDescription leader = tro_test::LaneKit::vehicle(scenario, "car", 0, speedKmh);
  // Its front comes into the post camera's view two seconds into the movie.
  leader.enterS = 2.0 - scenario.viewOffsetM / leader.law.speedMps;
  lane_scene::VehicleDescription follower = withRoofBox(tro_test::LaneKit::vehicle(scenario, "car", 0, speedKmh));
  follower.enterS = leader.enterS + (leader.shape.lengthM + gapM) / follower.law.speedMps;
  scenario.vehicles = {leader, follower};
  scenario.frames = static_cast<int>(std::ceil(
                        (follower.enterS + (scenario.viewOffsetM + scenario.widthM() + follower.shape.lengthM) /
                                               follower.law.speedMps) *
                        scenario.fps)) +
                    scenario.fps / 2;

  std::vector<Line> lines;
  ASSERT_NO_FATAL_FAILURE(RunA(scenario, lines, "post", {{"core.tailgater-detection-enabled", "true"}}));
  sharesOf(lines);
  ASSERT_EQ(lines.size(), 1u);
  const Line& pass = lines[0];
  ASSERT_TRUE(pass.follower) << "the pair was not split";
  // The scene is the case it is meant to be: the two lookups differ.
  EXPECT_EQ(pass.outcome.truthClass, 1);
  EXPECT_EQ(pass.follower->truth.cls, 2);
  EXPECT_TRUE(pass.classesRight());
  EXPECT_TRUE(pass.axlesRight());
  EXPECT_TRUE(pass.directionsRight());
  // Both records carry the border, which lies between the leader's last and the follower's first
  // axle crossing of the shield's middle column.
  const lane_scene::LaneWorld world(scenario);
  const double shieldColumn = scenario.shield.xPx + scenario.shield.colCount() * scenario.shield.cellPx / 2;
  const int leaderOff = lane_scene::vehicleWheelTruth(world, 0, shieldColumn).crossingFrames.back();
  const int followerOn = lane_scene::vehicleWheelTruth(world, 1, shieldColumn).crossingFrames.front();
  EXPECT_EQ(pass.follower->result.tgBorderFrame, pass.result.tgBorderFrame);
  EXPECT_GT(pass.result.tgBorderFrame, leaderOff);
  EXPECT_LE(pass.result.tgBorderFrame, followerOn);
}

}  // namespace
