// Generated lane passes through the real wheel stage: lane-scene frames in memory, the real wheel
// detectors inside the real wheel module, and the real wheel integrator, with the pass opened and
// closed at the truth's frames as the pass detector would (vehicles whose visible frames overlap
// form one pass). Per pass a line of truth against result (axles, direction, speed) and, over a
// run, the shares.
//
// The settings come from the scene's truth (passSettings): the wheel band and wheel sizes of
// lane_scene::wheelSettings, the shield of lane_scene::laneSettings and the side-view geometry of
// lane_scene::laneGeometrySettings.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {
class IVehicleClassifier;
class WheelModule;
}
namespace tro::wi {
class WheelIntegrator;
}

namespace tro_test {

using KeyValues = std::vector<std::pair<std::string, std::string>>;

// Full keys below the configuration root: the keys of the lane's geometry and wheel band from the
// truth, then laneWheelIntegratorSettings.
KeyValues passSettings(const lane_scene::LaneWorld& world);

// The integrator's and the pass detection's settings of the generated lane (lane-settings.h).
using lane_scene::lanePassDetectionSettings;
using lane_scene::laneWheelIntegratorSettings;

struct TruthPass {
  int frameIn = 0, frameOut = 0;  // the first and last frame with one of its vehicles visible
  std::vector<int> vehicles;      // scenario indices, in order of entry
};

// Appends the vehicle so that it enters `gapFrames` frames after the last one has left the view
// (its entry time is replaced; constant-speed laws only), and makes the movie last until it has
// left too.
void appendAfterLast(lane_scene::Scenario& scenario, lane_scene::VehicleDescription vehicle, int gapFrames = 5);

// The passes the real pass-detection step (tro_test::PassReplay: background modeler, shield
// controller, pass detector assembly with the induction loop) answers on the movie's frames, with
// the lane's settings, lanePassDetectionSettings and then `extra`; a pass still open at the end
// closes at the last frame. Empty when the step does not initialise.
std::vector<TruthPass> detectedPasses(const lane_scene::Scenario& scenario, const KeyValues& extra = {});

// The passes of a movie: vehicles visible on overlapping or touching frame spans form one pass.
std::vector<TruthPass> truthPasses(const lane_scene::LaneWorld& world);

// The table's class for a vehicle, and the neighbour that a height within two rows' height of a bound
// may take instead (-1 when none): lookUpClass below.
struct TableClass {
  int cls = -1, marginal = -1;
  bool takes(int result) const { return result >= 0 && (result == cls || result == marginal); }
};

struct PassOutcome {
  TruthPass pass;
  int truthAxles = 0;         // of the pass's vehicles together
  int truthDirection = 1;     // of its first vehicle: +1 towards larger x
  double truthSpeedPx = 0;    // signed, pixels a frame, when its front axle crosses the middle column
  double truthHeightM = 0;    // of its first vehicle: the outline's top
  double truthFirstAxleHeightM = 0;  // and the outline's top over the first axle
  int axles = -1;             // the integrator's wheel count
  double speedPx = 0;         // and speed
  int logicBranch = -1;       // and the branch that decided the count
  int status = 0;             // 0, or the first failing call's status
  // The class table's answers for the truth and for the result's axle count with the truth's
  // heights (classify), -1 before; a truth within two rows' height of a bound may take either
  // neighbour.
  int truthClass = -1, truthMarginalClass = -1, resultClass = -1;
  bool classRight() const { return TableClass{truthClass, truthMarginalClass}.takes(resultClass); }
  bool axlesRight() const { return status == 0 && axles == truthAxles; }
  bool directionRight() const { return status == 0 && speedPx * truthDirection > 0; }
  bool speedWithin(double share) const;
  // The kinds of its vehicles, "car+car" for two.
  std::string kinds(const lane_scene::Scenario& scenario) const;
  // "frames 10-71 truck: class 4/4 axles 3/3 dir +1/+1 speed 11.20/11.05 px branch 1"
  std::string line(const lane_scene::Scenario& scenario) const;
};

// The truth's side of a pass's outcome (axles, direction, speed, heights); the result's fields
// keep their defaults.
PassOutcome truthOutcome(const lane_scene::LaneWorld& world, const TruthPass& pass);

// The table's answer with shield-level signs 0.
TableClass lookUpClass(const tro::IVehicleClassifier& table, const lane_scene::Scenario& scenario, int axles,
                       double heightM, double faHeightM);

// Fills the outcome's classes from the table with lookUpClass: the truth's, and the result's axle
// count with the truth's heights.
void classify(const tro::IVehicleClassifier& table, const lane_scene::Scenario& scenario, PassOutcome& outcome);

using lane_scene::outlineTopAt;

struct RunShares {
  int passes = 0, classesRight = 0, axlesRight = 0, directionsRight = 0, speedsWithin5 = 0;
  std::string line() const;
};
RunShares sharesOf(const std::vector<PassOutcome>& outcomes);

// One movie through the wheel stage. The services tree holds passSettings and then `extra`.
class LanePassRun {
 public:
  LanePassRun(lane_scene::Scenario scenario, const KeyValues& extra = {});
  ~LanePassRun();
  LanePassRun(const LanePassRun&) = delete;
  LanePassRun& operator=(const LanePassRun&) = delete;

  // 0, or the first failing module's init status.
  int init();
  // Every pass of `passes` (by default the truth's), frame by frame.
  std::vector<PassOutcome> run();
  std::vector<PassOutcome> run(const std::vector<TruthPass>& passes);

  const lane_scene::LaneWorld& world() const { return *world_; }
  const KeyValues& settings() const { return settings_; }
  tbf::PSubsystemServices coreServices() const { return core_; }
  int framesRun() const { return framesRun_; }

 private:
  PassOutcome runPass(const TruthPass& pass);

  std::unique_ptr<lane_scene::LaneWorld> world_;
  KeyValues settings_;
  std::unique_ptr<mxprops::PTree> tree_;
  tbf::PSubsystemServices core_;
  std::unique_ptr<tro::WheelModule> module_;
  std::unique_ptr<tro::wi::WheelIntegrator> integrator_;
  bool geometrySet_ = false;
  int framesRun_ = 0;
  // The pipeline's stash of frames before the enter ("core.pre-pass-frame-stash-size" and
  // "-step"), and the last frame of the previous pass, which bounds it.
  int stashSize_ = 0, stashStep_ = 1, lastExit_ = -1;
};

}  // namespace tro_test
