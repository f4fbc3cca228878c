// One run of the whole lane, step by step: start the processes (lane-start.cpp), drive the lane
// controller's side and strike the fault (lane-drive.cpp), wait for the lane to settle and shut it
// down (lane-drive.cpp), then report each axis (axis-report.cpp) and the run (whole-lane.cpp).
#pragma once

#include "lane-report/floor-checks.h"
#include "lane-report/goal-checks.h"
#include "lane-report/host-lateness.h"
#include "lane-report/lane-tally.h"
#include "lane-report/pass-matching.h"
#include "lane-report/report-time.h"
#include "lane-report/scene-truth.h"
#include "lane-sim/lane-demo/frame-timing.h"
#include "lane-sim/lane-demo/lane-outputs.h"
#include "lane-sim/lane-demo/lane-peers.h"
#include "lane-sim/lane-demo/lane-processes.h"
#include "lane-sim/lane-demo/reference-clock.h"
#include "lane-sim/lane-demo/small-file-system.h"
#include "lane-sim/lane-demo/whole-lane.h"

#include <json/value.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace lane_demo {

// The camera stand-ins take 40 frames a second in real time.
inline constexpr int kCameraFps = 40;
inline constexpr std::int64_t kCameraPeriodNs = 1000000000 / kCameraFps;

// One rerazud of the lane, in its own tree: bin/rerazud and config/ (its settings find lenses,
// shields and class tables in ../config beside the binary), logs in work/.
struct Camera {
  AxisScene scene;
  std::vector<TruthVehicle> truth;
  std::filesystem::path tree;
  std::unique_ptr<Child> process;
  std::optional<int> exitStatus;
  std::unique_ptr<FrameTiming> timing;
  std::filesystem::path log() const { return tree / "work" / "console.txt"; }
  // Its seat in the lane, and its name among the lane's processes.
  CoreSeat seat() const { return {scene.axis, "left"}; }
  std::string name() const { return "rerazud " + seat().name(); }
};

// A peer the fault takes away for a while (lanehub, lc-sim): since when it is away, and the local
// times it went and came back.
struct Outage {
  std::optional<std::chrono::steady_clock::time_point> since;
  std::string from, to;  // the report's time form (lane-report/report-time.h)
  WallTime fromAt;
  bool away() const { return since.has_value(); }
};

// What the fault did and when.
struct FaultRecord {
  int atFrame = -1;  // the movie frame it struck on (-1: never)
  Outage hub, lc;
  // The core stopped by the fault: started again once it has ended, its camera on the road's frame.
  std::string coreStoppedAt, coreRestartedAt;
  std::optional<int> stoppedCoreExit;
  std::int64_t restartedNs = 0;
  int restartFrame = -1;
  long long filledBytes = -1;
};

// The run's sums over its axes.
struct RunTotals {
  long lost = 0, extra = 0, lostWithin = 0, unexplained = 0, queued = 0, reportedUnlogged = 0, leftOpen = 0,
       closedWithoutVehicle = 0;
  long long dropped = 0, hostLate = 0, onTime = 0;
  Tally tally;
  // The latency and its split, over every axis's passes.
  std::vector<double> latency, toExit, exitToInfo, exitDelayFrames, exitDelayMs, exitStepMs, dispatcherShareMs;
  // From the exit decision (the capture of the frame it was decided on) to PassInfo.
  std::vector<double> decisionToInfoMs;
};

// right / of in percent; 0 over nothing.
double shareOf(long right, long of);
// The members of the tally's JSON (tallyJson) added to `json`.
void addTallyJson(Json::Value& json, const Tally& tally);
// The tables of a tally by vehicle kind and light and its heights, printed under `title`.
void printTallyTables(const std::string& title, const Tally& tally);
// The threshold and window of the lateness rule, in milliseconds.
void addLatenessRuleJson(Json::Value& json, const LatenessRule& rule);

class WholeLaneRun {
 public:
  explicit WholeLaneRun(const RunOptions& options);
  // Runs the lane and reports it (see runWholeLane).
  int run(Json::Value& report, Tally& tally);

 private:
  friend class AxisReport;

  // The lane controller's loop under an axis, switched when its camera has delivered `frame`
  // (-1 once sent).
  struct Toggle {
    Camera* camera;
    int frame;
    bool on;
  };

  // Starting the processes (lane-start.cpp).
  void startProcesses();
  void startLaneController();
  void startLanehub();
  void makeCameraTree(Camera& camera);
  void startCamera(Camera& camera, int startFrame);
  std::filesystem::path writeCameraSetup(const Camera& camera, const std::filesystem::path& cameraLog, int startFrame) const;
  std::vector<std::string> rerazudArgv(const Camera& camera) const;

  // Driving the lane controller's side and the fault (lane-drive.cpp).
  void planToggles();
  void planFault();
  void driveLane();
  void printProgress(std::chrono::steady_clock::time_point start) const;
  bool driveCamera(Camera& camera);
  void sendDueToggles(Camera& camera, int delivered);
  void bringBackPeers();
  void bringBack(Outage& outage, std::chrono::steady_clock::duration away, void (WholeLaneRun::*start)());
  void takeDown(Outage& outage, Child& peer, int signal);
  void strikeFault(Camera& camera, int delivered);
  void restartStoppedCore(Camera& camera);
  bool isFaulted(const Camera& camera) const { return &camera == faulted_; }

  // Waiting for the lane to settle, shutting it down (lane-drive.cpp).
  void waitForLaneToSettle();
  bool settled(const std::vector<LcEvent>& seen) const;
  void shutDownLane();
  void judgeExits(bool requestsOk);

  // The report of the run (whole-lane.cpp); each axis's is AxisReport's.
  int writeReport(Json::Value& report, Tally& tally);
  void beginReport(Json::Value& report) const;
  void beginFaultReport();
  Json::Value latencyJson() const;
  void reportReferenceClock(Json::Value& report) const;
  void printRunLines(const Json::Value& latency, double sensorPerPass) const;
  void endFaultReport(Json::Value& report);
  Json::Value goalsJson() const;
  std::vector<GoalCheck> goals() const;
  void reportVerdict(Json::Value& report, bool ok, const std::vector<FloorCheck>& floors) const;

  const RunOptions& options_;
  const std::filesystem::path dir_;
  // Destroyed in this order's reverse when the run ends early: the small disk handed back first,
  // the processes still running stopped last.
  std::vector<Camera> cameras_;
  // The fault strikes on the pre camera's axis.
  Camera* faulted_ = nullptr;
  // lc-sim and lanehub. The lane controller keeps its port and its log over a restart.
  LanePeers peers_;
  // In real time the reference clock runs beside the cameras from before their first frame until
  // their processes have ended, at the cameras' period, and follows each camera's rerazud (one
  // started again too): a dropped frame is judged by it.
  const LatenessRule latenessRule_;
  std::unique_ptr<ReferenceClock> referenceClock_;
  // disk-full: the pre core's output folder on a small file system, filled up when the fault strikes.
  std::unique_ptr<SmallFileSystem> smallDisk_;

  std::vector<Toggle> toggles_;
  long togglesFailed_ = 0, togglesSent_ = 0;
  bool stopsCore_ = false, faultDone_ = true, restartPending_ = false;
  int faultFrame_ = -1;
  FaultRecord fault_;
  std::vector<std::string> lcDeaths_;
  bool laneSettled_ = false;

  std::map<std::string, std::optional<int>> exits_;  // by process name
  std::vector<std::string> failures_;
  std::vector<std::vector<ReferenceTick>> ticks_;
  Json::Value faultReport_;
  RunTotals totals_;
};

// One axis of the report: the truth's vehicles against what its core logged and what reached the
// lane controller, why each missing one is missing, the fault's bound on the axis and what its
// camera did.
class AxisReport {
 public:
  AxisReport(WholeLaneRun& run, Camera& camera, const std::vector<LcEvent>& events);
  // Prints the axis, appends it to the report's axes and adds it to the run's sums.
  void report(Json::Value& report);

 private:
  // Pairing the passes.
  void readCoreRecords();
  void placeLoggedStreams(std::vector<LoggedPass>& all) const;
  void sortEncpSets();
  void pairPassInfos();
  void readPassInfos();
  void readPassInfo(const LcEvent& event, const std::optional<std::int64_t>& lastExitNs);
  void addLoggedFigures();
  void reportEncpSets();
  // Judging what is missing and the fault.
  void findFaultBound();
  int setUpFrameAfter(std::int64_t sinceNs) const;
  bool withinBound(const TruthVehicle& v) const;
  void judgeMissing();
  std::string lostCause(std::size_t i) const;
  void judgeFault();
  void reportFaultOnAxis();
  void judgeCycle();
  // The axis and its camera in the report.
  Json::Value axisJson() const;
  Json::Value cameraJson();
  void checkRecording(Json::Value& camera);
  void judgeDroppedFrames(Json::Value& axis);

  std::optional<std::int64_t> exitTime(const TruthVehicle* v) const;
  int movieFrameOf(const LoggedPass& pass) const;
  bool resultFailed(std::size_t i) const;
  bool faulted() const { return run_.isFaulted(camera_); }

  WholeLaneRun& run_;
  const RunOptions& options_;
  Camera& camera_;
  const std::string& axis_;
  const std::vector<LcEvent>& events_;
  const std::map<int, std::int64_t>& times_;
  MatchWindow matchWindow_;

  // The vehicles that enter and leave within the movie, in exit order; the core's own record of
  // its passes (a phantom is no vehicle's and is not reported as one), each vehicle's among them.
  std::vector<const TruthVehicle*> expected_;
  std::vector<int> exitFrames_;
  FrameRoad road_;
  std::vector<EncpSet> sets_;
  std::vector<LoggedPass> logged_;
  long loggedPhantoms_ = 0;
  std::vector<int> loggedOf_;
  // What rerazud's ENCP client logged: every set of a vehicle event is acknowledged or failed.
  long failedSets_ = 0;
  Json::Value failedList_ = Json::arrayValue;
  std::map<std::string, std::vector<const EncpSet*>> setsByKind_;
  // The PassInfos: the vehicle log's pass each reports, the truth vehicle each was paired with.
  std::vector<int> vehicleOfPass_;
  std::vector<bool> decidedReported_;
  long reportedUnlogged_ = 0, decidedUnreported_ = 0;
  std::vector<bool> matched_;
  std::vector<VehicleOutcome> outcomes_;
  Json::Value passes_ = Json::arrayValue, lostIds_ = Json::arrayValue;
  std::vector<std::int64_t> arrivalNs_;  // each reported pass's PassInfo at the lane controller
  long extra_ = 0, reported_ = 0, phantoms_ = 0;
  std::vector<std::string> cycle_;
  int lastIndex_ = -1;
  bool orderOk_ = true, cycleOk_ = true;
  // The fault's bound on the axis and what was lost or queued.
  std::pair<int, int> gap_;
  int setUpUntil_ = -1, boundFrom_ = -1, boundTo_ = -1;
  std::string boundText_;
  long boundVehicles_ = 0;
  long lost_ = 0, unexplained_ = 0, queued_ = 0;
  Json::Value lostCauses_ = Json::arrayValue, queuedIds_ = Json::arrayValue;
  OpenEntries entries_;
  Tally tally_;
  long long dropped_ = 0;
};

}  // namespace lane_demo
