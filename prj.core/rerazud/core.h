// tro::rerazud::Core: the recognition program's owner of every processing module, for the whole
// life of the process.
//
// - Construction makes the fixed modules: the pipeline, the frame buffer (behind a failure
//   blocker), the core monitoring service, the output director and the network adapter (behind a
//   failure blocker), and the monitoring entity "videosource" with its custom state "failed".
// - init reads the core's settings (configuration "core"): the reconnect back-off (each delay
//   within 0..86,400,000 ms, the factor a finite number above 0; init answers -4 otherwise), the
//   induction-loop and pass-sensor providers, the recorders, the visualizer and the raw slit
//   recorder; it initialises every module with its own child services and publishes them:
//   "core-monitoring-service", "vp", "encp-adapter", "output-director", "video-recorder",
//   "visualizer" (when there is one) and "frame-buffer". An exception inside init is logged at
//   CRITICAL ("Caught exception: %s") and answered -4.
// - run holds the process: wait for turn-on, turn on, one run of the video source, turn off,
//   report, decide whether to go on, sleep the reconnect delay (growing by the factor from one
//   failed turn-on to the next, never past the maximum; by default 250 ms, times 1.3, at most
//   2 s, so that a camera back from an outage is running again within about 2 s). With the network adapter enabled, a
//   normal end, -20 and -129 go on; everything else ends the loop.
// - Status codes: 0 success; -4 a failed step of the core; -6 the wrong state (not initialised,
//   already on or off, or after an internal failure, which is never cleared).
//
// Threads: every operation runs on the main thread except requestTerminate, which any thread may
// call (the program's signal thread does). Logger "TROCore".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>

#include "rerazud/core-monitoring-service.h"
#include "monitoring/monitoring.h"
#include "qelvpsubsystems/frame-buffer-impl.h"
#include "rerazud-networking/encp-adapter.h"
#include "rerazud-output/ivideorecorder.h"
#include "rerazud-output/output-director.h"
#include "rerazud-services/induction-loop-provider.h"
#include "rerazud-services/pass-sensors-provider.h"
#include "rovadezazada/rovadezazada.h"
#include "rovadezazadavis/rovadezazada-visualizer.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "rerazud/video-slitrecorder.h"
#include "videosources/null-video-source.h"
#include "videosources/video-consumer-failure-blocker.h"
#include "videosources/video-source.h"

namespace tro {

// A single core's pass-sensor provider: what it publishes for itself is what it reads for both
// sides of the axis. Both sides are absent until the first publication. No lock: written and read
// on the frame thread.
class PassSensorsEcho : public IPassSensorsProvider {
 public:
  void publish_my_sensors(const PassDetectorSensors& sensors) override;
  BiPassDetectorSensors get_both_sensors(int frameNo) override;

 private:
  BiPassDetectorSensors both;
};

}  // namespace tro


namespace tro::rerazud {

// What the core needs of the video source provider it makes at every turn-on: initialisation with
// the child services "vsp" and then the source to run (owned by the provider; null when none).
class ICoreVideoSourceProvider {
 public:
  virtual ~ICoreVideoSourceProvider() = default;
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual IVideoSource* getVideoSource() const = 0;
};

// Any provider class with init(services) and getVideoSource(), as the core sees it (the product
// wraps VideoSourceProvider so).
template <class Provider>
class CoreVideoSourceProviderOf final : public ICoreVideoSourceProvider {
 public:
  int init(const tbf::PSubsystemServices& services) override { return provider.init(services); }
  IVideoSource* getVideoSource() const override { return provider.getVideoSource(); }

 private:
  Provider provider;
};

// The wheel-camera recorder chosen by "wheel-camera-recorder-enabled" and "use-buffered-recorder".
enum class RecorderKind { empty, plain, buffered };

// How the core obtains the modules that a test must be able to replace. The constructor calls
// createOutputDirector and createEncpAdapter; an empty creator or an empty answer of those makes
// it throw std::invalid_argument. createVideoRecorder is called by init (an empty answer fails
// init with -4), createVideoSourceProvider at every turn-on (an empty answer is a failed set-up,
// -129), createVisualizer by init when the visualizer is enabled (empty creator or answer: "Could
// not create visualizer" and no visualizer).
struct CoreModules {
  // The pipeline's modules; the core makes the pipeline from them.
  RovadezazadaModules pipeline;
  std::function<std::shared_ptr<OutputDirector>()> createOutputDirector;
  std::function<std::shared_ptr<EncpAdapter>()> createEncpAdapter;
  std::function<std::shared_ptr<IVideoRecorder>(RecorderKind kind)> createVideoRecorder;
  std::function<PRovadezazadaVisualizer()> createVisualizer;
  std::function<std::unique_ptr<ICoreVideoSourceProvider>()> createVideoSourceProvider;
  // The reconnect sleep of the run loop, in milliseconds (called only for a delay above 0). Empty:
  // the core's own wait, which requestTerminate ends early.
  std::function<void(std::int32_t ms)> sleep;
  // The monitor that holds the core's monitoring entities ("videosource" and those of the core
  // monitoring service); null: the process's main monitor. Must outlive the core.
  monitoring::IMonitor* monitor = nullptr;
  // Called once by run, after its first set-up of the video sources (whatever that set-up gave),
  // when the settings read at start are all read; false stops the loop as a bad configuration
  // (-31, reported). Empty: no check.
  std::function<bool()> checkSettingsAfterSetUp;
};

class Core : public tbf::AbstractSubsystem {
 public:
  explicit Core(const CoreModules& modules);
  ~Core() override;
  Core(const Core&) = delete;
  Core& operator=(const Core&) = delete;

  // Once: 0, -4 after a failed step (or a second call), -6 after a failure.
  int init(const tbf::PSubsystemServices& services) override;
  // The loop: 0 when it ends (also after a failed last cycle), -6 in the wrong state, the failed
  // wait for turn-on's status, -4 after an exception.
  int run();

  int turnOn();
  int turnOff();
  // One run of the video source: 0, -65, -31, -23, -20 or -129.
  int runUntilError();
  int setUpVideoSources();
  int tearDownVideoSources();
  // Reports a failed cycle's status; true when the loop must stop.
  bool reportClassifierError(int status);
  // The last failed status reported (0 before any): run answers 0 however its loop ended, and the
  // program tells a stop after a failure from an expected end by this.
  int lastReportedError() const { return lastReportedStatus; }
  // Writes of the recorder's vehicle log that failed since init: passes reported to the lane that
  // the log on disk may lack.
  int vehicleLogFailures() const;

  int initRecorders();
  int attachVideoConsumers();
  int detachVideoConsumers();
  int attachEventListeners();
  int detachEventListeners();
  int closeRecorders();
  int resetVideoProcessors();
  static void emitWarning(const char* text);

  // The network adapter's "terminate" on behalf of the program (its signals): the adapter's flag
  // is set and the pipeline interrupted with -23 (also with the adapter disabled); a reconnect
  // sleep of the core's own wait ends at once. Safe from any thread, also before init; the caller
  // stops calling before the core is destroyed.
  void requestTerminate();
  bool terminateRequested() const;
  // False while the core is in a stage that does not look at a terminate request: from construction
  // to the end of init, and while run sets up the video sources (a camera or movie whose open may
  // wait on the device or the file). Safe from any thread.
  bool takesTerminateNow() const { return !settingUp.load(); }

  // What init chose, for the program and its tests.
  bool isInitialised() const { return initialized; }
  bool isFailed() const { return failed; }
  bool isTurnedOn() const { return turnedOn; }
  std::int32_t currentReconnectDelayMs() const { return reconnectDelayMs; }
  float currentReconnectDelayFactor() const { return reconnectDelayFactor; }
  const std::shared_ptr<Rovadezazada>& pipeline() const { return videoProcessor; }
  const std::shared_ptr<EncpAdapter>& adapter() const { return encpAdapter; }
  const std::shared_ptr<OutputDirector>& director() const { return outputDirector; }
  const std::shared_ptr<IVideoRecorder>& recorder() const { return videoRecorder; }
  const PRovadezazadaVisualizer& debugVisualizer() const { return visualizer; }
  const std::shared_ptr<IInductionLoopProvider>& inductionLoopProvider() const { return loopProvider; }
  const std::shared_ptr<IPassSensorsProvider>& passSensorsProvider() const { return sensorsProvider; }

  // The reconnect delay after `delayMs`: the smaller of the maximum and delayMs x factor (single
  // precision, truncated), computed without an out-of-range conversion: the minimum is taken
  // first, and a product that is no number gives the maximum.
  static std::int32_t nextReconnectDelay(std::int32_t delayMs, float factor, std::int32_t maxMs);

 private:
  void sleepReconnectDelay(std::int32_t ms);
  int initSensorProviders();
  int initVisualizer();
  int initFrameBuffer();
  int initRawSlitRecorder();
  void sendCoreEvent(Json::Value event);

  CoreModules modules;
  // Members in the order of their meaning; the destructor releases them in reverse.
  PRovadezazadaVisualizer visualizer;
  std::shared_ptr<Rovadezazada> videoProcessor;
  std::unique_ptr<ICoreVideoSourceProvider> videoSourceProvider;
  IVideoSource* videoSource = nullptr;
  std::shared_ptr<FrameBufferImpl> frameBuffer;
  std::shared_ptr<VideoConsumerFailureBlocker> frameBufferConsumer;
  std::shared_ptr<CoreMonitoringServiceImpl> coreMonitoringService;
  std::shared_ptr<VideoSlitRecorder> rawSlitRecorder;
  std::shared_ptr<VideoConsumerFailureBlocker> rawSlitRecorderConsumer;
  bool wheelCameraRecorderEnabled = false;
  std::shared_ptr<OutputDirector> outputDirector;
  std::shared_ptr<IVideoRecorder> videoRecorder;
  bool useExternalInductionLoop = false;
  std::shared_ptr<IInductionLoopProvider> inductionLoopReader;
  std::shared_ptr<EncpAdapter> encpAdapter;
  std::shared_ptr<VideoConsumerFailureBlocker> encpAdapterConsumer;
  std::int32_t minReconnectDelayMs = 0;
  std::int32_t maxReconnectDelayMs = 0;
  std::int32_t reconnectDelayMs = 0;
  float reconnectDelayFactor = 0.0F;
  bool turnedOn = false;
  bool failed = false;
  int lastReportedStatus = 0;
  monitoring::IEntity* videoSourceEntity = nullptr;
  monitoring::state_t videoSourceFailedState = 0;

  // The providers handed to the pipeline, and the pipeline's modules the core wires itself (kept
  // as the pipeline makes them).
  std::shared_ptr<IInductionLoopProvider> loopProvider;
  std::shared_ptr<IPassSensorsProvider> sensorsProvider;
  passdetector::PPassDetectorAssembly passDetectors;
  PClassificationSubsystem classification;

  // Whether run has called checkSettingsAfterSetUp; whether init or a set-up of the video sources
  // is under way (takesTerminateNow).
  bool settingsChecked = false;
  std::atomic<bool> settingUp{true};

  // requestTerminate's side: the flag and the wake-up of the core's own reconnect wait.
  std::atomic<bool> terminate{false};
  mutable std::mutex terminateMutex;
  std::condition_variable terminateChanged;
};

}  // namespace tro::rerazud
