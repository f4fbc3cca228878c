// The lane at work: the lane controller's side toggles each axis's loop as the truth has it, the
// fault strikes and what it took away comes back, then the wait for the lane to settle and its
// shutdown.
#include "lane-sim/lane-demo/whole-lane-run.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <thread>

namespace lane_demo {

namespace {

// A toggle's frame once it has been sent.
constexpr int kToggleSent = -1;

// How often a run says where it has got to.
constexpr auto kProgressEvery = std::chrono::seconds(10);

// How long the lane may run before the drive gives up on it.
constexpr auto kDriveBound = std::chrono::minutes(30);
// lanehub killed by the fault is started again this much later.
constexpr auto kLanehubOutage = std::chrono::seconds(3);

// The wait for the lane to settle: quiet this long with nothing missing, or this long in any case;
// never longer than the bound.
constexpr auto kSettledQuiet = std::chrono::seconds(1);
constexpr auto kQuietBound = std::chrono::seconds(15);
constexpr auto kSettleBound = std::chrono::seconds(60);

std::string localNow() { return isoLocalTime(std::chrono::system_clock::now()); }

std::int64_t monotonicNowNs() {
  timespec now{};
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::int64_t>(now.tv_sec) * 1000000000 + now.tv_nsec;
}

}  // namespace

// The lane controller's side: the loop under each axis as the truth has it (ENTRY for pre, EXIT
// for post), toggled when the camera has delivered that frame.
void WholeLaneRun::planToggles() {
  for (Camera& camera : cameras_)
    for (const TruthVehicle& v : camera.truth)
      if (v.loopFirst >= 0) {
        toggles_.push_back({&camera, v.loopFirst, true});
        toggles_.push_back({&camera, v.loopLast + 1, false});
      }
  std::stable_sort(toggles_.begin(), toggles_.end(), [](const Toggle& a, const Toggle& b) { return a.frame < b.frame; });
}

// When the fault strikes: lanehub, lc-sim and the disk at 2/5 of the movie; SIGTERM and kill -9 in
// the middle of the first pass that starts after a third of it. The camera unplugs itself.
void WholeLaneRun::planFault() {
  stopsCore_ = options_.fault == "sigterm" || options_.fault == "rerazud-kill";
  faultFrame_ = options_.scene.frames * 2 / 5;
  if (stopsCore_) {
    faultFrame_ = -1;
    for (const TruthVehicle& v : faulted_->truth)
      if (v.enterFrame >= options_.scene.frames / 3 && v.exitFrame > v.enterFrame) {
        faultFrame_ = (v.enterFrame + v.exitFrame) / 2;
        break;
      }
  }
  faultDone_ = options_.fault.empty() || options_.fault == "camera-unplug" || faultFrame_ < 0;
}

void WholeLaneRun::driveLane() {
  planToggles();
  planFault();
  const auto start = std::chrono::steady_clock::now();
  const auto deadline = start + kDriveBound;
  auto nextProgress = start + kProgressEvery;
  for (;;) {
    bringBackPeers();
    bool running = false;
    for (Camera& camera : cameras_) running = driveCamera(camera) || running;
    if (!running && !fault_.hub.away() && !fault_.lc.away()) break;
    if (!fault_.hub.away() && peers_.lanehub()->waitExit(0)) break;
    if (std::chrono::steady_clock::now() > deadline) break;
    if (std::chrono::steady_clock::now() >= nextProgress) {
      printProgress(start);
      nextProgress += kProgressEvery;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// Where the lane has got to, on the error output: a run takes minutes, and the report (on the
// standard output) stays as it is.
void WholeLaneRun::printProgress(std::chrono::steady_clock::time_point start) const {
  std::string frames;
  for (const Camera& camera : cameras_) {
    const std::map<int, std::int64_t>& times = camera.timing->times();
    const int delivered = times.empty() ? 0 : times.rbegin()->first + 1;
    frames += (frames.empty() ? " " : ", ") + camera.scene.axis + " " + std::to_string(std::min(delivered, options_.scene.frames));
  }
  long passes = 0;
  for (const LcEvent& e : lcEvents(peers_.laneControllerLog(), options_.realTime))
    passes += e.op == "PassInfo" && !isPhantom(e);
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  std::fprintf(stderr, "lane-demo: %.0f s into the lane: movie frames delivered%s of %d; passes at the lane controller %ld\n",
               seconds, frames.c_str(), options_.scene.frames, passes);
}

// One round of a camera: its frames so far, the fault when its frame has come, the loop toggles
// due; whether it still runs.
bool WholeLaneRun::driveCamera(Camera& camera) {
  if (!camera.exitStatus) camera.exitStatus = camera.process->waitExit(0);
  const int delivered = camera.timing->update();
  if (restartPending_ && isFaulted(camera) && camera.exitStatus) restartStoppedCore(camera);
  if (!faultDone_ && isFaulted(camera) && delivered >= faultFrame_) strikeFault(camera, delivered);
  const bool running = (!camera.exitStatus && !(options_.realTime && camera.timing->holding())) ||
                       (restartPending_ && isFaulted(camera));
  sendDueToggles(camera, delivered);
  return running;
}

void WholeLaneRun::sendDueToggles(Camera& camera, int delivered) {
  const std::string sensor = camera.scene.axis == "pre" ? "ENTRY" : "EXIT";
  for (Toggle& t : toggles_)
    if (t.camera == &camera && t.frame >= 0 && t.frame <= delivered) {
      t.frame = kToggleSent;
      // The lane controller's loop reports have nowhere to go while lanehub is down.
      if (fault_.hub.away()) continue;
      ++togglesSent_;
      const bool failed =
          ask(peers_.efcPort(), "op=SensorToggled&sensor=" + sensor + "&on=" + (t.on ? "1" : "0"))->rc != 0;
      // Nor, while the lane controller is away, anywhere to be answered from.
      togglesFailed_ += failed && !fault_.lc.away();
    }
}

// lanehub and lc-sim come back when their time away is up; a lane controller that ends unasked is
// noted and started again: the lane goes on.
void WholeLaneRun::bringBackPeers() {
  bringBack(fault_.hub, kLanehubOutage, &WholeLaneRun::startLanehub);
  bringBack(fault_.lc, std::chrono::seconds(options_.lcOutageS), &WholeLaneRun::startLaneController);
  if (!fault_.lc.away())
    if (const std::optional<int> status = peers_.laneController()->waitExit(0)) {
      lcDeaths_.push_back(localNow() + " (exit status " + std::to_string(*status) + ")");
      startLaneController();
    }
}

void WholeLaneRun::bringBack(Outage& outage, std::chrono::steady_clock::duration away, void (WholeLaneRun::*start)()) {
  if (!outage.away() || std::chrono::steady_clock::now() - *outage.since < away) return;
  (this->*start)();
  outage.since.reset();
  outage.to = localNow();
}

void WholeLaneRun::takeDown(Outage& outage, Child& peer, int signal) {
  outage.fromAt = std::chrono::system_clock::now();
  outage.from = isoLocalTime(outage.fromAt);
  peer.signal(signal);
  peer.waitExit(30000);
  outage.since = std::chrono::steady_clock::now();
}

void WholeLaneRun::strikeFault(Camera& camera, int delivered) {
  faultDone_ = true;
  fault_.atFrame = delivered;
  if (stopsCore_) {
    fault_.coreStoppedAt = localNow();
    camera.process->signal(options_.fault == "sigterm" ? SIGTERM : SIGKILL);
    restartPending_ = true;
  } else if (options_.fault == "lc-outage") {
    takeDown(fault_.lc, *peers_.laneController(), SIGTERM);
  } else if (options_.fault == "disk-full") {
    fault_.filledBytes = smallDisk_->fill();
  } else {
    takeDown(fault_.hub, *peers_.lanehub(), SIGKILL);
  }
}

// The core the fault stopped, once it has ended: the road went on while it was away, so its
// camera starts on the frame of this moment.
void WholeLaneRun::restartStoppedCore(Camera& camera) {
  restartPending_ = false;
  fault_.stoppedCoreExit = camera.exitStatus;
  camera.exitStatus.reset();
  const auto& times = camera.timing->times();
  int frame = 0;
  if (!times.empty())
    frame = times.rbegin()->first +
            static_cast<int>(std::llround(static_cast<double>(monotonicNowNs() - times.rbegin()->second) * options_.scene.fps / 1e9));
  fault_.restartFrame = std::max(frame, 1);
  fault_.restartedNs = monotonicNowNs();
  fault_.coreRestartedAt = localNow();
  startCamera(camera, fault_.restartFrame);
}

// The last passes may still be on their way through lanehub, or in a queue waiting for a peer that
// came back. The wait ends once the lane has gone quiet with every entry closed and every pass of
// the vehicle logs delivered, or quiet for longer with something missing; or at its bound, the
// lane still busy: then what has not arrived is reported as queued, not lost.
void WholeLaneRun::waitForLaneToSettle() {
  const auto start = std::chrono::steady_clock::now();
  auto quietSince = start;
  std::size_t seen = 0;
  for (;;) {
    const std::vector<LcEvent> now = lcEvents(peers_.laneControllerLog(), options_.realTime);
    if (now.size() != seen) {
      seen = now.size();
      quietSince = std::chrono::steady_clock::now();
    }
    const auto quiet = std::chrono::steady_clock::now() - quietSince;
    if ((quiet >= kSettledQuiet && settled(now)) || quiet >= kQuietBound) {
      laneSettled_ = true;
      return;
    }
    if (std::chrono::steady_clock::now() - start >= kSettleBound) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

// Every entry closed and every pass of the vehicle logs reported.
bool WholeLaneRun::settled(const std::vector<LcEvent>& seen) const {
  std::map<std::string, long> enters, infos, reports;
  for (const LcEvent& e : seen) {
    enters[e.axis] += e.op == "VehicleEnter";
    infos[e.axis] += e.op == "PassInfo";
    reports[e.axis] += e.op == "PassInfo" && !isPhantom(e);
  }
  bool done = enters == infos;
  for (const Camera& camera : cameras_) {
    long count = 0;
    for (const LoggedPass& p : vehicleLog(camera.tree)) count += !p.phantom;
    done = done && count <= reports[camera.scene.axis];
  }
  return done;
}

// The lane controller's last requests (the loop off, the status, two days of the schedule) and the
// lane shut down; every process's exit status.
void WholeLaneRun::shutDownLane() {
  const auto sensor = ask(peers_.efcPort(), "op=SensorToggled&sensor=ENTRY&on=0");
  const auto status = ask(peers_.efcPort(), "op=GetStatus");
  const auto schedule = ask(peers_.efcPort(), "op=GetSchedule&days=2");
  const auto shutdown = ask(peers_.efcPort(), "op=Shutdown&all=1");
  exits_["lanehub"] = peers_.lanehub()->waitExit(30000);
  for (Camera& camera : cameras_) {
    if (!camera.exitStatus) camera.exitStatus = camera.process->waitExit(30000);
    if (!camera.exitStatus) {
      // Shutdown all=1 did not reach it: its own normal end, noted as a failure.
      failures_.push_back(camera.name() + " still ran 30 s after Shutdown all=1; ended by SIGTERM");
      camera.process->signal(SIGTERM);
      camera.exitStatus = camera.process->waitExit(30000);
    }
    exits_[camera.name()] = camera.exitStatus;
  }
  peers_.laneController()->signal(SIGTERM);
  exits_["lc-sim"] = peers_.laneController()->waitExit(10000);
  // Under disk-full its files go back into the core's output folder on the disk.
  if (smallDisk_) smallDisk_->release();
  judgeExits(sensor->rc == 0 && status->rc == 0 && schedule->rc == 0 && shutdown->rc == 0);
  ticks_ = referenceClock_ ? referenceClock_->stop() : std::vector<std::vector<ReferenceTick>>(cameras_.size());
}

void WholeLaneRun::judgeExits(bool requestsOk) {
  std::map<std::string, std::string> logs = {{"lanehub", peers_.lanehubLog().string()},
                                             {"lc-sim", peers_.laneControllerErrors().string()}};
  for (const Camera& camera : cameras_) logs[camera.name()] = camera.log().string();
  for (const auto& [name, exit] : exits_)
    // A core that meets a full disk is to say so by its exit status: judged with the fault.
    if (exit != 0 && !(options_.fault == "disk-full" && name == faulted_->name()))
      failures_.push_back(name + " exit status " + statusText(exit) + "; see " + logs[name]);
  if (options_.fault == "sigterm" && fault_.stoppedCoreExit && *fault_.stoppedCoreExit != 0)
    failures_.push_back(faulted_->name() + " stopped by SIGTERM ended with exit status " + statusText(fault_.stoppedCoreExit));
  for (const std::string& death : lcDeaths_) failures_.push_back("lc-sim ended unasked at " + death + "; started again");
  if (!requestsOk) failures_.push_back("lanehub did not answer every closing request");
  if (togglesFailed_ > 0) failures_.push_back(std::to_string(togglesFailed_) + " SensorToggled requests failed");
}

}  // namespace lane_demo
