/*
 * Drives generated lane movies pass by pass through the wheel stage and sets the results against
 * the scene's truth. LanePassRun merges the settings into one list, publishes it as a services
 * tree, and needs init to return 0 before run. The passes come from truthPasses or detectedPasses
 * and carry scenario vehicle indices, so they belong to the scenario they were made from. runPass
 * starts from truthOutcome and adds the measured fields. Classes are filled separately by
 * classify, which has to run before sharesOf or every pass counts as a wrong class.
 */
#include "test-support/lane-passes.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>

#include "classifier/ivehicle-classifier.h"
#include "lane-scene/lane-settings.h"
#include "lane-scene/renderer.h"
#include "lane-scene/wheel-truth.h"
#include "nyrimgapi/dizimg.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "qelvpsubsystems/wheel-module.h"
#include "subsystem-framework/object-registry.h"
#include "test-support/lane-kit.h"
#include "test-support/pass-replay.h"
#include "wheel-detectors/assembly/wheel-detectors.h"

namespace tro_test {

namespace {

// Replaces the value in place when the key exists and appends otherwise, so with repeated calls
// the last value wins and no second entry for the key appears.
void put(KeyValues& settings, const std::string& key, const std::string& value) {
  for (auto& [name, old] : settings)
    if (name == key) {
      old = value;
      return;
    }
  settings.emplace_back(key, value);
}

}  // namespace

KeyValues passSettings(const lane_scene::LaneWorld& world) {
  KeyValues settings = lane_scene::wheelSettings(world);
  // The shield from the lane's settings; the wheel band stays the one that holds whole tyres.
  for (const auto& [key, value] : lane_scene::laneSettings(world))
    if (key.rfind("core.shield-controller.", 0) == 0) put(settings, key, value);
  // From here on each group overrides the ones before it where keys coincide, so the order of
  // these loops is the order of precedence.
  for (const auto& [key, value] : lane_scene::laneGeometrySettings(world)) put(settings, key, value);
  for (const auto& [key, value] : laneWheelIntegratorSettings()) put(settings, key, value);
  for (const auto& [key, value] : lanePassDetectionSettings(world)) put(settings, key, value);
  return settings;
}

// Only law.speedMps is read for the timing, and it must not be 0. Example at 25 frames per second,
// with a view 9.4 m wide and vehicles 4.5 m long at 10 m/s: a crossing takes 1.39 s, so one that
// enters at 2 s is gone at 3.39 s, and a gap of 5 frames puts the next at 3.59 s.
void appendAfterLast(lane_scene::Scenario& scenario, lane_scene::VehicleDescription vehicle, int gapFrames) {
  const auto crossingS = [&scenario](const lane_scene::VehicleDescription& v) {
    return (scenario.widthM() + v.shape.lengthM) / std::fabs(v.law.speedMps);
  };
  double enterS = 0;
  // The maximum over all vehicles is taken because a slow early one can leave after a faster later
  // one.
  for (const lane_scene::VehicleDescription& v : scenario.vehicles) enterS = std::max(enterS, v.enterS + crossingS(v));
  // In an empty scenario there is nothing to follow, so the vehicle keeps its own entry time.
  vehicle.enterS = scenario.vehicles.empty() ? vehicle.enterS : enterS + gapFrames / static_cast<double>(scenario.fps);
  // Never shortens the movie. A vehicle gone at 4.98 s needs 124.5 frames at 25 per second,
  // rounded up to 125, plus 2 to spare: 127.
  scenario.frames = std::max(scenario.frames, static_cast<int>(std::ceil((vehicle.enterS + crossingS(vehicle)) * scenario.fps)) + 2);
  scenario.vehicles.push_back(std::move(vehicle));
}

std::vector<TruthPass> detectedPasses(const lane_scene::Scenario& scenario, const KeyValues& extra) {
  LaneKit kit(scenario);
  const lane_scene::ShieldGrid& shield = scenario.shield;
  // The truth is taken at the shield's middle column: 4 columns of 22 pixels from x = 300 give
  // 344.
  const double shieldColumn = shield.xPx + shield.colCount() * shield.cellPx / 2;
  std::istringstream lines(replayTruthLines(kit.world(), shieldColumn));
  const std::vector<ReplayTruth> truth = readReplayTruth(lines);
  KeyValues settings = kit.settings();
  put(settings, "core.instance.axis", "pre");
  put(settings, "core.pass-detector.use-induction-loop", "true");
  for (const auto& [key, value] : lanePassDetectionSettings(kit.world())) put(settings, key, value);
  // Applied last, so a caller can override even the axis and induction loop settings above.
  for (const auto& [key, value] : extra) put(settings, key, value);
  PassReplay replay(settings);
  if (replay.init() != 0) return {};
  // A negative answer ends the replay early; the answers gathered up to then are still scored.
  for (const ReplayTruth& t : truth)
    if (replay.pushFrame(kit.frame(t.frame), t) < 0) break;
  std::vector<TruthPass> passes;
  for (const ScoredPass& p : scorePasses(replay.answers(), truth).passes)
    passes.push_back({p.enter, p.exit < 0 ? scenario.frames - 1 : p.exit, p.vehicles});
  return passes;
}

std::vector<TruthPass> truthPasses(const lane_scene::LaneWorld& world) {
  const double middle = world.scenario().width / 2.0;
  std::vector<std::pair<int, int>> spans;  // (enter, vehicle)
  std::vector<int> exits(world.scenario().vehicles.size(), -1);
  for (std::size_t i = 0; i < world.scenario().vehicles.size(); ++i) {
    const lane_scene::VehicleWheelTruth t = lane_scene::vehicleWheelTruth(world, i, middle);
    // A vehicle that is never visible has no entry frame and belongs to no pass.
    if (t.enterFrame < 0) continue;
    spans.emplace_back(t.enterFrame, static_cast<int>(i));
    exits[i] = t.exitFrame;
  }
  // Merging below compares only with the latest pass, which is enough only when the spans come in
  // order of entry. Equal entries are ordered by vehicle index.
  std::sort(spans.begin(), spans.end());
  std::vector<TruthPass> passes;
  for (const auto& [enter, vehicle] : spans) {
    const int exit = exits[static_cast<std::size_t>(vehicle)];
    // The + 1 joins spans that merely touch: after a pass of frames 10-40, an entry at 41 extends
    // it and an entry at 42 starts a new one.
    if (!passes.empty() && enter <= passes.back().frameOut + 1) {
      // A later vehicle may leave first: 10-60 followed by 20-50 must still end at 60.
      passes.back().frameOut = std::max(passes.back().frameOut, exit);
      passes.back().vehicles.push_back(vehicle);
    } else {
      passes.push_back({enter, exit, {vehicle}});
    }
  }
  return passes;
}

TableClass lookUpClass(const tro::IVehicleClassifier& table, const lane_scene::Scenario& scenario, int axles,
                       double heightM, double faHeightM) {
  TableClass answer;
  bool faMarginal = false, topMarginal = false;
  // The last argument is the height of two pixel rows in metres, 0.025 at 80 pixels a metre. The
  // two marginal flags are required by the call but not passed on.
  table.classify(answer.cls, answer.marginal, faMarginal, topMarginal, axles, heightM, faHeightM, 0, 0, 0, 0, 0, 0,
                 2.0 / scenario.scalePxPerM);
  return answer;
}

void classify(const tro::IVehicleClassifier& table, const lane_scene::Scenario& scenario, PassOutcome& outcome) {
  const TableClass truth =
      lookUpClass(table, scenario, outcome.truthAxles, outcome.truthHeightM, outcome.truthFirstAxleHeightM);
  outcome.truthClass = truth.cls;
  outcome.truthMarginalClass = truth.marginal;
  // A failed pass keeps resultClass at -1, which classRight never accepts; its truth classes are
  // filled all the same.
  if (outcome.status != 0 || outcome.axles < 0) return;
  // With the truth's heights on both sides, a difference in class can come only from the axle
  // count.
  outcome.resultClass =
      lookUpClass(table, scenario, outcome.axles, outcome.truthHeightM, outcome.truthFirstAxleHeightM).cls;
}

// Compares signed speeds, so the right magnitude in the wrong direction fails: for a truth of -10
// and a share of 0.05, -10.4 passes and +10 does not. A truth of 0 never passes.
bool PassOutcome::speedWithin(double share) const {
  return status == 0 && truthSpeedPx != 0 && std::fabs(speedPx - truthSpeedPx) <= share * std::fabs(truthSpeedPx);
}

std::string PassOutcome::kinds(const lane_scene::Scenario& scenario) const {
  std::string names;
  for (int v : pass.vehicles) names += (names.empty() ? "" : "+") + scenario.vehicles[static_cast<std::size_t>(v)].shape.kind;
  return names;
}

std::string PassOutcome::line(const lane_scene::Scenario& scenario) const {
  char text[320];
  // Each pair prints the result before the truth. The result's direction is the sign of its speed,
  // +0 when there is none, and text beyond the buffer is cut off.
  std::snprintf(text, sizeof text, "frames %d-%d %s: class %d/%d axles %d/%d dir %+d/%+d speed %.2f/%.2f px branch %d%s",
                pass.frameIn, pass.frameOut, kinds(scenario).c_str(), resultClass, truthClass, axles, truthAxles, speedPx > 0 ? 1 : speedPx < 0 ? -1 : 0, truthDirection,
                speedPx, truthSpeedPx, logicBranch, status == 0 ? "" : (" status " + std::to_string(status)).c_str());
  return text;
}

RunShares sharesOf(const std::vector<PassOutcome>& outcomes) {
  RunShares shares;
  for (const PassOutcome& o : outcomes) {
    // Failed passes count here too, so they lower every share instead of dropping out.
    ++shares.passes;
    shares.classesRight += o.classRight() ? 1 : 0;
    shares.axlesRight += o.axlesRight() ? 1 : 0;
    shares.directionsRight += o.directionRight() ? 1 : 0;
    shares.speedsWithin5 += o.speedWithin(0.05) ? 1 : 0;
  }
  return shares;
}

std::string RunShares::line() const {
  const auto share = [this](int n) { return passes == 0 ? 0.0 : 100.0 * n / passes; };
  char text[256];
  std::snprintf(text, sizeof text, "%d passes: classes %.1f %%, axles %.1f %%, directions %.1f %%, speeds within 5 %% %.1f %%", passes,
                share(classesRight), share(axlesRight), share(directionsRight), share(speedsWithin5));
  return text;
}

LanePassRun::LanePassRun(lane_scene::Scenario scenario, const KeyValues& extra)
    : world_(std::make_unique<lane_scene::LaneWorld>(std::move(scenario))),
      settings_(passSettings(*world_)),
      tree_(std::make_unique<mxprops::PTree>()) {
  // Must precede the loop below, so that stash values given in `extra` take effect.
  for (const auto& [key, value] : extra) put(settings_, key, value);
  for (const auto& [key, value] : settings_) {
    if (key == "core.pre-pass-frame-stash-size") stashSize_ = std::max(0, std::stoi(value));
    // At least 1, since runPass divides by the step and advances by it; 0 would never reach the
    // pass.
    if (key == "core.pre-pass-frame-stash-step") stashStep_ = std::max(1, std::stoi(value));
  }
  const mxprops::PTree::Ref root = tree_->root("lane-passes");
  for (const auto& [key, value] : settings_) root.set("config." + key, value);
  core_ = std::make_shared<tbf::SubsystemServicesProvider>("", root.getSubtree("config"), root.getSubtree("config"),
                                                           root.getSubtree("data"), root.getSubtree("data"),
                                                           std::make_shared<tbf::ObjectRegistry>())
              ->getForSubId("", "core");
}

// Defined here because the header only forward-declares the module and integrator types, and their
// unique_ptrs need the complete types to destroy them.
LanePassRun::~LanePassRun() = default;

int LanePassRun::init() {
  module_ = std::make_unique<tro::WheelModule>(std::make_unique<tro::WheelDetectors>());
  // On failure integrator_ stays null, so no pass may be run afterwards.
  if (const int status = module_->init(core_->getForSubId("wheelmodule", ""))) return status;
  integrator_ = std::make_unique<tro::wi::WheelIntegrator>();
  return integrator_->init(core_->getForSubId("wheel-integrator", "wheel-integrator"));
}

std::vector<PassOutcome> LanePassRun::run() { return run(truthPasses(*world_)); }

// Passes should come in time order, since lastExit_ carries over from one to the next. A failed
// pass does not stop the others.
std::vector<PassOutcome> LanePassRun::run(const std::vector<TruthPass>& passes) {
  std::vector<PassOutcome> outcomes;
  for (const TruthPass& pass : passes) outcomes.push_back(runPass(pass));
  return outcomes;
}

PassOutcome truthOutcome(const lane_scene::LaneWorld& world, const TruthPass& pass) {
  const lane_scene::Scenario& s = world.scenario();
  PassOutcome outcome;
  outcome.pass = pass;
  const double middle = s.width / 2.0;
  for (std::size_t n = 0; n < pass.vehicles.size(); ++n) {
    const auto index = static_cast<std::size_t>(pass.vehicles[n]);
    const lane_scene::VehicleWheelTruth t = lane_scene::vehicleWheelTruth(world, index, middle);
    outcome.truthAxles += t.axles;
    // Axles add up over all vehicles, while direction, heights and speed come from the first
    // alone.
    if (n != 0) continue;
    outcome.truthDirection = t.direction;
    const lane_scene::VehicleShape& shape = s.vehicles[index].shape;
    outcome.truthHeightM = shape.heightM;
    outcome.truthFirstAxleHeightM = outlineTopAt(shape, shape.axles.front().fromFrontM);
    const int crossing = t.crossingFrames.empty() ? -1 : t.crossingFrames[0];
    // Without a crossing of the middle column, the speed is taken halfway through the visible
    // span.
    const int at = crossing >= 0 ? crossing : (t.enterFrame + t.exitFrame) / 2;
    // Metres a second to signed pixels a frame: 10 m/s at 80 pixels a metre and 25 frames per
    // second is 32, negative for direction -1.
    outcome.truthSpeedPx = t.direction * world.place(index, at).speedMps * s.scalePxPerM / s.fps;
  }
  return outcome;
}

PassOutcome LanePassRun::runPass(const TruthPass& pass) {
  const lane_scene::Scenario& s = world_->scenario();
  PassOutcome outcome = truthOutcome(*world_, pass);

  lane_scene::Renderer renderer(*world_);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(s.width) * static_cast<std::size_t>(s.height));
  DizImg frame{};
  WrapSolidBufferWithDizImage(&frame, pixels.data(), s.width, s.height, 1, TYP_UINT8);
  if (!geometrySet_) {
    // Done once for all passes; after a failure the flag stays false and the next pass tries
    // again.
    if ((outcome.status = integrator_->setFrameGeometry(&frame)) != 0) return outcome;
    geometrySet_ = true;
  }
  // As the pipeline does at a pass enter and exit.
  integrator_->reset();
  module_->openPass();
  // The stashed frames outside a pass reach the wheel stage with it (the pipeline replays them at
  // the exit; the integrator orders wheels by their frame numbers).
  int first = pass.frameIn;
  // Steps back while the frame lies after the previous exit, is not negative and the stash has
  // room. With entry 20, step 3, size 4 and last exit 9 it reaches 17, 14 and 11; 8 is too early,
  // so three frames are replayed.
  while (first - stashStep_ > lastExit_ && first - stashStep_ >= 0 && (pass.frameIn - first) / stashStep_ < stashSize_)
    first -= stashStep_;
  lastExit_ = pass.frameOut;
  // The stash step lands exactly on frameIn, because first lies a whole number of steps before it.
  for (int k = first; k <= pass.frameOut; k += k < pass.frameIn ? stashStep_ : 1) {
    ++framesRun_;
    if ((outcome.status = renderer.renderGrey(k, &frame)) != 0) break;
    if ((outcome.status = module_->pushFrame(&frame, k, {})) != 0) break;
    if ((outcome.status = integrator_->pushWheels(module_->getWheels(), k)) != 0) break;
  }
  // Also reached after a failed frame, so that an opened pass is closed before the next one opens.
  module_->closePass();
  if (outcome.status != 0) return outcome;
  // Names the pass's own frames, without the stashed ones pushed before them.
  integrator_->setPassInterval(pass.frameIn, pass.frameOut);
  tro::wi::WheelIntegratorResult result;
  if ((outcome.status = integrator_->getResult(result)) != 0) return outcome;
  outcome.axles = result.wheelCount;
  outcome.speedPx = result.speedPxPerFrame;
  outcome.logicBranch = result.logicBranch;
  return outcome;
}

}  // namespace tro_test
