// tro::Rovadezazada: the recognition pipeline, the first consumer of every frame: its
// initialisation, its per-frame road and its pass stage, what it does once the pass state of a
// frame is known.
//
// - Road (pushFrame): admission (break frame, frame-drop simulator, setup mode), then the modules
//   in a fixed order: normaliser, slit recorder, both sides' pass sensors, induction loop, camera
//   controller, background modeler, shield controller, this side's sensors for the other side;
//   the first frame's size test, the pass decision, enter, height meter, vehicle or empty frame,
//   exit, the visualizer and the heartbeat (on the monotonic clock). A raw frame of the wrong size
//   reaches no module and answers -31, so that the caller can tell a misconfigured camera from a
//   failure. The recognizer operations of other threads store atomics; a forced exit ('<') resets
//   the pass detector on the next frame.
//
// - Init: reads the settings below from the core's configuration (a set value of the wrong form
//   is refused, "heartbeat-period-s" excepted: a period that is no number keeps 60 s), chooses the
//   frame-drop simulator and the background modeler, and initialises the modules in a fixed order.
//   An unknown "height-meter.type", a "minstopwatch-snapshot-period" below 1 or a
//   "tailgater-sum-min-wheel-count" below 3 is refused with an ERROR naming the key. Last, it sets
//   the frame geometry up for the configured raw frame size ("raw-frame-width",
//   "raw-frame-height"): the normaliser's layout and the wheel integrator's memory, so that the
//   first frame of a live camera takes no longer than the others. A first frame of another size
//   still answers -31 and changes nothing.
//
// - Dropped frames: every admitted frame counts the gap in the numbering since the previous one,
//   reports it to the core monitoring service and, while the pass detector sees an object,
//   remembers it (at most kMaxDroppedIntervals per pass; more are counted, with one WARNING per
//   pass). At the exit one frame from the middle of each chosen gap is fetched from the frame
//   buffer and run through the normaliser, the wheel module and the wheel integrator.
// - Enter (doProcessEnter): the outside-pass statistics, pass enter, the wheel module's pass,
//   vehicle enter with the pass uuid while recognition is on, the "vehicle_enter" event with its
//   snapshots, and the enter in the wheel integrator and pass classification.
// - Vehicle frames (processVehicleFrame): wheels, their records, the integrator, the bike detector,
//   the camera's wheel adjustment and the direction analyzer. Outside a pass (processEmptyFrame) a
//   short queue of recent normalised frames is kept and replayed at the exit; each vehicle frame
//   has the wheel module detect one of them ahead (detectKeptFrameAhead), so the exit frame only
//   tracks and integrates what the replay would have detected.
// - Exit (doProcessExit): pass exit, vehicle exit, recovery, integration, bike check, height and
//   axle measurements, classification and the vehicle result. With a source that does not wait for
//   its consumers (a camera) the road closes the pass on the exit frame and hands the rest to the
//   exit worker (startExit), which owns the wheel integrator, classification, the bike detector and
//   the wheel records until the next enter, a reset or the stream's stop waits for it. Every pass whose vehicle enter was
//   emitted ends in a vehicle exit and a result: one phantom vehicle (class -1) where a step fails,
//   recognition was switched off during the pass or its stream stopped before its exit.
// - The debug visualizer, when one is attached, gets the per-frame values and the static zones.
//
// Settings (members named after the keys; defaults): "wheels-serialization-enabled" true,
// "max-frames-in-wheels-file" 2400, "save-height-meter-enter-state" true, "save-height-meter-profile"
// true, "save-link-cz-debug-info" true, "bike-objects-serialization-enabled" true,
// "max-bike-objects-in-file" 10000, "minstopwatch-snapshot-period" 50 (0 or less: no snapshots),
// "pre-enter-snapshot-margin" 5, "pre-pass-frame-stash-size" 0, "pre-pass-frame-stash-step" 1,
// "max-dropped-frames-to-recover" 0 (negative: all), "height-signal-filter-wind" 3,
// "shield-activatons-merge-border" 5, "tailgater-sum-min-wheel-count" 4 (at least 3 crossings are
// needed all the same), "tailgater-detection-enabled" false, "extended-shapshot-mode-enabled"
// false, "extended-shapshot-mode-interval" 5, and the instance axis ("post" or not).
//
// Events go out through the registry's "sending-service", images and objects through
// "output-director"; a missing service, frame buffer, monitoring service, visualizer or optional
// module skips its work. Failed steps log "QEL_LOGGED_GUARDED_CALL(%s) => %d" at CRITICAL with the
// call text and answer -4. Everything runs on the frame thread except the recognizer operations
// (see above), the visualizer (attached from any thread, used from the next frame on) and a
// camera's exit work (its result events come from the exit worker, in the exits' order). Logger
// "rovadezazada"; frames are timed by "gsw_Rovadezazada", the wheel records by
// "gsw_Rovadezazada_wheels_json".
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "height-meter/height-meter-signal.h"

#include "background-modeler/background-modeler.h"
#include "camera-controller/camera-controller.h"
#include "direction-analyzer/idirection-analyzer.h"
#include "frame-normalizer/frame-normalizer.h"
#include "height-meter/height-meter.h"
#include "pass-detector/ipass-detector-assembly.h"
#include "qelvpsubsystems/iclassification-subsystem.h"
#include "qelvpsubsystems/islit-recorder.h"
#include "qelvpsubsystems/iwheel-integrator.h"
#include "qelvpsubsystems/iwheel-module.h"
#include "rerazud-services/induction-loop-provider.h"
#include "rerazud-services/output.h"
#include "rovadezazada/aux-control-decoder.h"
#include "rovadezazada/event-sources.h"
#include "rovadezazada/exit-measurements.h"
#include "rovadezazada/exit-worker.h"
#include "rovadezazada/fps-stats.h"
#include "rovadezazada/frame-drop-simulators.h"
#include "rerazud-services/pass-sensors-provider.h"
#include "rerazud-services/vehicle-recognizer.h"
#include "rovadezazadavis/rovadezazada-visualizer.h"
#include "shield-controller/ishield-controller.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"
#include "videosources/video-consumer.h"
#include "videosources/video-source.h"
#include "wheel-detectors/idelayed-bike-detector.h"

namespace tro {

// How the pipeline obtains its modules. The constructor calls the first group in this order; the
// second group is made at initialisation (each of those may give an empty pointer: no module).
// A constructor-time creator that gives nothing makes the constructor throw std::invalid_argument.
struct RovadezazadaModules {
  std::function<shieldcontroller::PShieldController()> createShieldController;
  std::function<std::shared_ptr<CameraController>()> createCameraController;
  std::function<PWheelModule()> createWheelModule;
  std::function<wi::PWheelIntegrator()> createWheelIntegrator;
  std::function<PClassificationSubsystem()> createClassificationSubsystem;
  std::function<PSlitRecorder()> createSlitRecorder;
  std::function<passdetector::PPassDetectorAssembly()> createPassDetectorAssembly;

  std::function<heightmeter::PHeightMeter(const std::string& type)> createHeightMeter;
  std::function<diranalyzer::PDirectionAnalyzer()> createDirectionAnalyzer;
  std::function<PDelayedBikeDetector()> createBikeDetector;
  std::function<bgm::PBackgroundModeler()> createBackgroundModeler;
};

class Rovadezazada : public tbf::AbstractSubsystem,
                     public VideoConsumer,
                     public IVehicleRecognizer,
                     public IVehicleEventListener,
                     public IPassEventListener {
 public:
  // (first missing frame number, number of the frame that arrived after the gap).
  using DroppedIntervals = std::vector<std::pair<int, int>>;
  static constexpr std::size_t kMaxDroppedIntervals = 10000;

  explicit Rovadezazada(const RovadezazadaModules& modules);
  // Waits for the exit work handed over. A class derived from this one waits for it in its own
  // destructor (exitWorker.waitIdle()): the work calls back into the pipeline, and by the time
  // this destructor runs those calls no longer reach the derived class.
  ~Rovadezazada() override;
  Rovadezazada(const Rovadezazada&) = delete;
  Rovadezazada& operator=(const Rovadezazada&) = delete;

  // Reads the settings and initialises the modules once: 0, or -4 after the logged failure (a
  // second call, a failing module, a missing root key or a setting of the wrong form).
  int init(const tbf::PSubsystemServices& subsystemServices, const POutputService& output,
           const std::shared_ptr<IInductionLoopProvider>& loopProvider,
           const std::shared_ptr<IPassSensorsProvider>& sensorsProvider);
  using tbf::AbstractSubsystem::init;
  // The codebook modeler (scaled), the excluded-rectangle modeler or none, as configured: 0 or -4.
  int initBackgroundModeler();

  // The pipeline's own handlers of the events it emits: each writes the event, with the number of
  // the frame being processed, into the metadata of the source that delivered that frame.
  void processEnter() override;
  void processExit() override;
  void processVehicleEnter(const std::string& uuid) override;
  void processVehicleExit(const DizVehicle& vehicle) override;
  // One write per vehicle under the same key, so the last vehicle stays; an empty list writes nothing.
  void processVehicleResult(const std::vector<Vehicle>& vehicles) override;

  // One frame through the modules: 0 (processed, or skipped by the frame-drop simulator), -20 at
  // the break frame, -20 or -23 for a pending interrupt or the visualizer's stop, -31 while the
  // raw frame's size differs from the configured one, -4 for any other failure.
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  // A new run: setup mode for "setup-duration-frames" admitted frames; the frame numbering
  // starts again, so no gap is counted across two runs.
  void streamStarted() override;
  // The end of a run (the camera lost, a stop): a pass it cut is closed first (closeCutPass),
  // then the pipeline is reset.
  void streamStopped() override;

  // The recognizer face; these may be called from any thread while frames are processed. What
  // they store is taken by the frame thread at its next frame.
  void interrupt(int code) override { interruptCode = code; }
  void pushAuxControl(char c) override;
  bool isRecognitionEnabled() const override { return recognitionEnabled; }
  // A change is logged, published as "recognition-enabled", told to the core monitoring service
  // and sent as "recognition_enabled_changed" with a snapshot of the newest buffered frame.
  void setRecognitionEnabled(bool enabled) override;
  bool isReady() const override { return ready; }
  bool isSetupMode() const override { return setupMode; }
  // The pass detector's object flag after the last processed frame.
  bool isPassInProgress() const override { return passInProgress; }
  bool addVehicleEventListener(IVehicleEventListener* listener) override;
  bool removeVehicleEventListener(IVehicleEventListener* listener) override;
  bool addPassEventListener(IPassEventListener* listener) override;
  bool removePassEventListener(IPassEventListener* listener) override;

  // Returns the modules and the per-pass state to their start state (frame thread); an open pass
  // is forgotten without its exit.
  void reset();
  // A pass whose frames stopped coming before its exit ends all the same, so that no listener
  // waits for an exit no frame will bring: the pass listeners hear its exit and, when its vehicle
  // enter was emitted, the vehicle listeners its vehicle exit and one phantom vehicle, as for a
  // pass whose recognition failed. Logged at WARNING with the pass uuid.
  void closeCutPass();
  void sendHeartbeat();

  // Dropped frames, on every admitted frame `frameNo` before its modules run.
  void accountDroppedFrames();
  void maybeAlertOfDroppedFrames();
  // 0, or the negative status of the failing step (the intervals are emptied all the same).
  int recoverDroppedFrames();
  // Appends to indices the positions of the intervals to recover; a negative maxCount: all.
  static void chooseIntervalsToRecover(std::vector<int>& indices, const DroppedIntervals& intervals, int maxCount);
  // Wheel detection and integration of one normalised frame: 0, -1 for an empty part, -4.
  int recoverFrame(const tbf::PFramePart& normalizedFrame);

  // The pass steps; each answers 0 or -4 (doProcessExit also after a classification error).
  int doProcessEnter();
  int processVehicleFrame(VPControl vpc);
  int processEmptyFrame();
  int processPreEnterFrames();
  void detectKeptFrameAhead();
  // The whole exit on the calling thread: 0, or -4 (also after a classification error).
  int doProcessExit();
  // The frame road's exit: the pass is closed on the frame thread and its integration,
  // measurements, classification and result run on the exit worker; answers 0, or -4 when closing
  // failed. A failure of the worker's part is answered by the next frame the road finishes.
  int startExit();
  // Waits for the exit work handed over so far (before the frame thread touches the modules that
  // work uses); logs the wait at DEBUG when there was one.
  void waitForExitWork();
  // Applies a pending auxiliary direction override and recomputes the direction labels.
  void ensureCorrectDirection(Vehicle& v);

  // The debug visualizer (not kept alive by the pipeline).
  void setVisualizer(const PRovadezazadaVisualizer& newVisualizer);
  void initVisualizerZones(const PRovadezazadaVisualizer& vis);
  // 0, or the visualizer's negative answer to the frame.
  int feedVisualizer(const PRovadezazadaVisualizer& vis);
  // The frame road's visualizer steps: the shield point after the modules, and the frame feeding,
  // which answers 0, -20 or -23 as the visualizer asked, or -4 for another failure.
  void visualizeShieldPoint();
  int visualizeFrame();

 protected:
  // What the exit work reads of a closed pass, taken on the frame thread at the exit frame, so that
  // the frames that follow (which go on changing the modules' signals) cannot change its result.
  struct PassExit {
    std::int32_t frameNo = 0;
    std::int32_t relFrameNo = -1;
    std::int32_t enterFrameNo = -1;
    tbf::PFramePart exitFrame;
    DizVehicle exitVehicle;
    std::optional<diranalyzer::DirectionAnalyzerInfo> dirInfo;
    InductionLoopActivationType inductionLoopActivation = 0;
    HeightMeterSignal shieldSignal;
    HeightMeterSignal heightProfile;
    tbf::PImage tailDiffImage;
    passdetector::ShieldActivations shieldActivations;
    // The frame buffer's frames the pass snapshots may ask for, as the buffer held them.
    std::map<int, tbf::PFramePart> bufferedFrames;
    bool frameBufferFound = false;
    std::int32_t passFrameCount = 0;
    std::int32_t passDroppedFrames = 0;
    std::int64_t passStartNs = 0;
    std::int64_t passEndNs = 0;
    IVideoSource* source = nullptr;
  };

  // The exit's frame-thread part (steps up to the closing of the wheel module's pass): 1 with `exit`
  // filled when there is work to hand over, 0 when the pass ends here (recognition off), -4 after a
  // failed recovery (the phantom emitted).
  int closePassForExit(PassExit& exit);
  // Fills the signals and values the exit work reads from the modules as they stand now.
  void captureExitInputs(PassExit& exit);
  // The exit's remaining part on what closePassForExit took: 0 or -4.
  int finishExit(PassExit& exit);
  // Wheel record of the wheel module's current pack; "recovered" marks frames not seen live.
  Json::Value wheelRecord(int recordFrameNo, bool recovered) const;
  // Appends a record within "max-frames-in-wheels-file"; past it the record is dropped.
  void appendWheelRecord(Json::Value record, bool recovered);
  // Measures the closed pass (shield signal, height profile, wheel tracks).
  // The first form measures the modules' live signals and clears the shield's, as one exit frame.
  int measureExit(ExitMeasurements& m, const wi::WheelIntegratorResult& wiResult);
  int measureExit(ExitMeasurements& m, const wi::WheelIntegratorResult& wiResult, PassExit& exit);
  int takePassSnapshots(const std::vector<int>& crossings, const PassExit& exit);
  int classifyAndEmit(const wi::WheelIntegratorResult& wiResult, const PassExit& exit, bool bikesFound,
                      double passFps, const ExitMeasurements& m, const POutputService& output);
  // Emits a result as the exit frame's: the pipeline's own hook stamps it with that frame.
  void emitResult(const std::vector<Vehicle>& vehicles, const PassExit& exit);
  void emitPhantomResult(const PassExit& exit);
  // The exit whose result the calling thread is emitting, or null.
  static const PassExit*& exitBeingEmitted();
  // The attached visualizer, or empty; setVisualizer may run on another thread than the frames.
  PRovadezazadaVisualizer lockVisualizer() const;
  // The exit summary of the pass; dirInfo is set when there is a direction analyzer.
  DizVehicle buildExitVehicle(std::optional<diranalyzer::DirectionAnalyzerInfo>& dirInfo) const;
  void saveBikeDetections(int detectResult, const POutputService& output);
  void convertBounds(Vehicle& v) const;
  std::int64_t now() const { return realTimeNs(); }

  // The steps of init, in its order: each answers 0, or -4 after its logged failure.
  int readSetupSettings(const mxprops::PTree::ConstRef& config);
  void readRecordSettings(const mxprops::PTree::ConstRef& config);
  int readFrameSettings(const mxprops::PTree::ConstRef& config);
  // The frame-drop simulator asked for by "simulate-frame-drops", or the one the constructor made.
  int chooseFrameDropSimulator(const mxprops::PTree::ConstRef& config);
  int readPassSettings(const mxprops::PTree::ConstRef& config);
  void takeProviders(const POutputService& output, const std::shared_ptr<IInductionLoopProvider>& loopProvider,
                     const std::shared_ptr<IPassSensorsProvider>& sensorsProvider);
  int makeHeightMeter(const mxprops::PTree::ConstRef& config);
  // The bike detector and the direction analyzer, each when it is enabled and its creator makes one.
  int makeOptionalDetectors(const mxprops::PTree::ConstRef& config);
  // The normaliser, the shield and camera controllers, and the event consumers and registry
  // objects among them.
  int initCameraModules();
  int initPassModules();

  // The steps of pushFrame.
  int processRegularFrame(const tbf::PFramePart& frame);
  int determinePassState();
  int processFirstFrame(const tbf::PFramePart& frame);
  // 0, or -31 after the ERROR line when the raw frame's size is not the configured one.
  int checkRawFrameSize(const DizImg* image) const;
  // At init: the normaliser's layout and the wheel integrator's geometry for the configured raw
  // frame size, which the first frame would otherwise make while a live camera goes on. What
  // fails here (logged) is left to the first frame.
  void prepareFrameGeometry();
  void setSetupMode(bool mode);
  // Runs the road from the admitted frame's setup check on; pushFrame times it.
  int processAdmittedFrame(const tbf::PFramePart& frame);
  void publishSideSensors(bool shieldVisible);
  void drawPassUuid();

  // Modules, made in this order.
  std::shared_ptr<AuxControlDecoder> auxControlDecoder;
  std::shared_ptr<IFrameDropSimulator> frameDropSimulator;
  shieldcontroller::PShieldController shieldController;
  std::shared_ptr<CameraController> cameraController;
  FrameNormalizer normalizer{false};
  PWheelModule wheelModuleOwner;
  IWheelModule& wheelModule;
  wi::PWheelIntegrator wheelIntegratorOwner;
  wi::IWheelIntegrator& wheelIntegrator;
  PClassificationSubsystem classifierOwner;
  IClassificationSubsystem& classifier;
  PSlitRecorder slitRecorderOwner;
  ISlitRecorder& slitRecorder;
  passdetector::PPassDetectorAssembly passDetectorAssembly;
  heightmeter::PHeightMeter heightMeter;
  diranalyzer::PDirectionAnalyzer dirAnalyzer;
  PDelayedBikeDetector bikeDetector;
  bgm::PBackgroundModeler backgroundModeler;
  MulticastVehicleEventSource vehicleEventSource;
  MulticastPassEventSource passEventSource;
  mutable std::mutex visualizerMutex;
  std::weak_ptr<RovadezazadaVisualizer> visualizer;
  // The creators of the modules made at initialisation.
  RovadezazadaModules modules;

  // Handed in by init, shared with the core.
  POutputService outputService;
  std::shared_ptr<IInductionLoopProvider> inductionLoopProvider;
  std::shared_ptr<IPassSensorsProvider> passSensorsProvider;
  IntrinsicCameraParams intrinsicCameraParams;

  // Settings.
  bool simulatePermanentPass = false;
  std::int32_t setupDurationFrames = 800;
  bool heightSignalSerializationEnabled = true;
  bool saveCameraControllerState = true;
  std::int32_t hardBreakAtFrame = 0;
  std::int32_t rawFrameWidth = 752;
  std::int32_t rawFrameHeight = 480;
  double heartbeatPeriodS = 60.0;
  ruvo::TRect<int> backgroundModelerRoi{};
  bool wheelsSerializationEnabled = true;
  std::int32_t maxFramesInWheelsFile = 2400;
  bool saveHeightMeterEnterState = true;
  bool saveHeightMeterProfile = true;
  bool saveLinkCzDebugInfo = true;
  bool bikeObjectsSerializationEnabled = true;
  std::int32_t maxBikeObjectsInFile = 10000;
  std::int32_t minstopwatchSnapshotPeriod = 50;
  std::int32_t preEnterSnapshotMargin = 5;
  std::int32_t prePassFrameStashSize = 0;
  std::int32_t prePassFrameStashStep = 1;
  std::int32_t maxDroppedFramesToRecover = 0;
  std::int32_t heightSignalFilterWind = 3;
  std::int32_t shieldActivatonsMergeBorder = 5;
  std::int32_t tailgaterSumMinWheelCount = 4;
  bool tailgaterDetectionEnabled = false;
  bool extendedShapshotModeEnabled = false;
  std::int32_t extendedShapshotModeInterval = 5;
  bool isPostAxis = false;

  // The frame road's state.
  std::int32_t frameNo = 0;
  std::int32_t relFrameNo = -1;
  std::int32_t lastFrameNo = 0;
  IVideoSource* videoSource = nullptr;
  tbf::PFramePart currentFrame;
  std::string passUuid;
  // Written by other threads (the network adapter, the visualizer), read by the frame thread.
  std::atomic<std::int32_t> interruptCode{0};
  std::atomic<bool> recognitionEnabled{true};
  std::atomic<bool> forcedExitPending{false};
  // Written by the frame thread, read by other threads.
  std::atomic<bool> setupMode{false};
  std::atomic<bool> ready{false};
  std::atomic<bool> passInProgress{false};
  bool startSetupPending = false;
  std::int32_t endSetupFrameNo = -1;
  bool firstFrameProcessed = false;
  // The wheel integrator has the corrected frame's geometry from init.
  bool frameGeometryPrepared = false;
  std::atomic<bool> visualizerZonesInitialised{false};
  std::function<std::int64_t()> realTimeNs;
  // The heartbeat's clock: a wall-clock step must neither hold the heartbeat back nor repeat it.
  std::function<std::int64_t()> monotonicNs;
  std::optional<std::int64_t> lastHeartbeatNs;
  std::int64_t startTimeNs = 0;
  FpsStatsCollector fpsStatsCollector;

  // Dropped frames.
  std::int32_t outsidePassDroppedFrames = 0;
  std::int32_t passDroppedFrames = 0;
  DroppedIntervals droppedIntervals;
  std::int64_t droppedIntervalsOverflow = 0;
  std::int32_t lastExitFrameNo = 0;

  // Frames lost this run, by cause (the statistics logged when the stream stops).
  struct DroppedFrameCounts {
    std::int64_t consumerLate = 0;
    std::int64_t gaps = 0;
  };
  DroppedFrameCounts runDroppedFrames;
  // The last admitted frame's time on the road.
  std::int64_t lastRoadNs = 0;
  // This run's exits handed to the exit worker and the frames that waited for one.
  struct ExitWorkCounts {
    std::int64_t handedOver = 0;
    std::int64_t waits = 0;
    std::int64_t longestWaitNs = 0;
  };
  ExitWorkCounts exitWorkCounts;

  // The pass.
  Json::Value wheelsJson{Json::arrayValue};
  std::int32_t wheelsJsonFrameCount = 0;
  bool wheelsFileTruncationWarned = false;
  std::deque<tbf::PFramePart> prePassFrameStash;
  // The first kept frames, in queue order, that the wheel module has detected ahead this pass.
  std::size_t keptFramesDetectedAhead = 0;
  std::vector<int> wheelIntersectFrames;
  std::int64_t passStartNs = 0;
  std::int64_t passEndNs = 0;
  std::int64_t outsidePassStartNs = 0;
  std::int32_t passFrameCount = 0;
  std::int32_t outsidePassFrameCount = 0;
  std::string enterFrameSnapshotPath;
  std::int32_t vehicleSerialNo = 0;
  // The exit work beside the frame thread, at most one pass's at a time (an enter waits for it).
  ExitWorker exitWorker;
  // A failed exit work's status, answered by the next frame the road finishes (0: none).
  std::atomic<std::int32_t> exitWorkStatus{0};
  // The exit frame whose shield points the exit work has measured: the frame thread drops them
  // from the live signal at its next wait (-1: none), as the exit frame itself used to.
  std::atomic<std::int32_t> shieldPointsMeasuredThrough{-1};

  // The vehicle listeners heard this pass's enter and still wait for its exit and result.
  bool vehicleEnterEmitted = false;
  // The pass listeners heard this pass's enter and still wait for its exit.
  bool passEnterEmitted = false;
};

}  // namespace tro
