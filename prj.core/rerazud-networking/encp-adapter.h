// tro::EncpAdapter: the recognition program's link to the lane. It serves the core's identity,
// switches and state as variables of the process's ENCP server, reports passes and vehicles to the
// lane dispatcher and pass-sensor changes to the lane controller from task threads, keeps the
// induction loop the dispatcher sets, and hands alerts to the sending service.
//
// Settings (root configuration): core.encp.{enabled, server-necessary, wait-turn-on,
// min-alert-interval-s, initial-notify-host, initial-notify-port, initial-subscriptions, port (7080),
// dispatcher-encp-address ("127.0.0.1"; "" or "0": no dispatcher reports), dispatcher-encp-port
// (7070), max-heartbeat (999), frame-scale-factor, camera1-/vis-/raw-frame-refresh-period,
// visualizer-jpeg-quality (1..100)}, lane.location-id, lane.lane-id, core.instance.axis ("pre" |
// "post"), core.instance.side, dispatcher.lane-controller.{host, port, login, password},
// lane.pass-signals-send-mode ("off" | "on" | "only-active").
// Who may talk to the server: core.encp.bind-address ("" = every interface), core.encp.allowed-peers
// ("local dispatcher": loopback and this machine's addresses, the dispatcher's host; "*" opens it;
// dotted addresses add themselves; others are answered -5 and logged at WARNING at most once a
// minute per address). The sets that can change a toll (auxControl, testVehicle,
// classificationTable, coreVar) or the lane's state (enabled, recognitionEnabled, inductionLoop,
// terminate) are taken only in a session of an account that has a password, unless
// core.encp.test-mode is true; the log line of a switch or termination names the session. Passwords: core.encp.accounts.httpgw.password and
// core.encp.accounts.ruvo.password (published defaults, warned about at start). The events are
// set on the dispatcher in a session of its core account, "ruvo" with that same password: the
// lane's one core password.
// core.encp.sensor-report-max-age-ms (30000): a sensor report that waited longer on its queue is
// dropped unsent and counted.
// Pass events (enter, exit, result) wait in a queue kept in core.encp.pending-events-file (default
// "pending-events-<axis>-<side>.queue"; a relative name is taken from the directory the program
// started in) until the dispatcher acknowledges them, in order, tried again every 0.25 s to 5 s
// while it does not; a restarted core sends what the file holds first. At most
// core.encp.pending-events-max (3000, about 1000 vehicles) wait: beyond that the oldest is lost,
// counted (lostPassEvents), logged at ERROR and raised as the alert "PassEventsLost". An event the
// dispatcher refuses for good (a text it cannot decode, a variable it does not know) is dropped
// and logged. A pass cut by the program's stop, or found open in the file at start (the program
// was killed in it), is reported as aborted ("<axis>AbortEvent" with the pass's uuid) so that the
// dispatcher closes it. A result goes out once the vehicle log on disk has its pass
// (rerazud-services/pass-log-barrier.h), or after 2 s with a WARNING.
//
// init returns 0 (also when ENCP is disabled: nothing is set up), kStatusBadArgument (-1: no
// classifier or output service), kStatusBadConfig (-31: bad axis, send mode or JPEG quality) or
// kStatusFailed (-4: second init, bad port, server start failure, exception); with server-necessary a server start failure ends the process with status 1.
// Threads: variable callbacks on the ENCP listener; events on the pipeline's thread, which only
// queues work; four task threads (dispatcher, lane controller, heartbeat, pending events' file). The destructor works
// off every queued dispatcher set (one more try each; what the dispatcher does not take stays in
// the file), then the lane-controller requests, then stops the server.
// Logger "EncpAdapter".
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "classifier/ivehicle-classifier.h"
#include "efc/client.h"
#include "pass-detector/pass-sensors-trig-listener.h"
#include "rerazud-networking/async-tasks.h"
#include "rerazud-networking/encp-frame-encoder.h"
#include "rerazud-networking/pending-events.h"
#include "rovadezazadavis/frame-observer.h"
#include "rerazud-services/alerts.h"
#include "rerazud-services/event-listeners.h"
#include "rerazud-services/induction-loop-provider.h"
#include "rerazud-services/output.h"
#include "rerazud-services/subsystem-status.h"
#include "rerazud-services/vehicle-recognizer.h"
#include "rovadezazadavis/rovadezazada-visualizer.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/video-consumer.h"

namespace encp {
class KeptSession;
}

namespace tro {

enum class PassSignalsSendMode { off = 0, on = 1, onlyActive = 2 };

class EncpAdapter : public tbf::AbstractSubsystem,
                    public VideoConsumer,
                    public IInductionLoopProvider,
                    public IAlertDeliveryService,
                    public IVehicleEventListener,
                    public IFrameObserver,
                    public IPassSensorsTrigListerner {
 public:
  EncpAdapter();
  ~EncpAdapter() override;

  using tbf::AbstractSubsystem::init;
  using tbf::AbstractSubsystem::getVariable;
  using tbf::AbstractSubsystem::setVariable;

  void processVehicleEnter(const std::string& uuid) override;
  void processVehicleExit(const DizVehicle& vehicle) override;
  void processVehicleResult(const std::vector<Vehicle>& vehicles) override;
  int pushFrame(IVideoSource* source, const tbf::PFramePart& frame) override;
  void streamStarted() override {}
  void streamStopped() override {}
  void observeVisualizerFrame(const tbf::PImage& full, const tbf::PImage& shield) override;
  bool getInductionLoopValue(int frameNo) override;
  void pushAlert(const std::string& category, const std::string& message) override;
  double getMinAlertPeriod() const override { return minAlertPeriodS_; }
  void processShieldStateChanged(bool covered) override;
  void processCorrStateChanged(bool on) override;
  void processLinkStateChanged(bool visible) override;
  void processLoopStateChanged(bool) override {}
  void processTrinityPassDetectorStateChanged(bool inPass) override;

  int init(const tbf::PSubsystemServices& services, const PVehicleClassifier& classifier,
           const POutputService& outputService);
  void setVideoProcessor(const std::shared_ptr<IVehicleRecognizer>& recognizer);
  void setVideoSource(IVideoSource* source) { videoSource_.store(source); }

  bool encpIsEnabled() const { return encpEnabled_; }
  bool classifierIsEnabled() const { return enabled_.load(); }
  bool terminateRequested() const { return terminate_.load(); }

  // Turn-on, switches and termination (the variables "enabled" and "terminate" call them too).
  int waitTurnOn();
  int enableClassification();
  int disableClassification();
  void requestTerminate();

  void setDispatcherEncpVarAsync(const std::string& name, const std::string& value);
  void sendForceCoreCheck();
  void pushBinarySignal(const char* sensor, bool state, bool onlyWhileInactive);
  int setCoreVar(const std::string& query);
  bool generateTestVehicle(int classId, bool backward);
  bool isVideoRecordingEnabled() const;
  std::string coreStatusText() const;

  // Sensor reports dropped for their age since start.
  std::uint64_t droppedSensorReports() const { return droppedSensorReports_.load(); }
  // Pass events pushed out of the full queue since start, and those waiting now.
  std::uint64_t lostPassEvents() const { return pendingEvents_ ? pendingEvents_->lost() : 0; }
  std::size_t pendingPassEvents() const { return pendingEvents_ ? pendingEvents_->size() : 0; }

 private:
  struct Callbacks;
  struct PeerGuard;
  friend struct Callbacks;

  int readSettings();
  int setUpServer();
  int initEncoders();
  EncpFrameEncoder* encoderOf(const char* variable) const;
  void registerVariables();
  void addAccounts();
  // `loggedUuid`: the pass the vehicle log must have before the event goes out ("" for none).
  void reportVehicle(const std::string& variable, Vehicle vehicle, const Vehicle* merged, int mergedCount,
                     const std::string& opens = {}, bool closes = false, const std::string& loggedUuid = {});
  // Reads the pending events' file, and reports a pass it found open as aborted.
  void restorePendingEvents();
  void reportAbortedPass(const std::string& uuid);
  // Hands the queued pass events to the dispatcher in order (the dispatcher thread's work).
  void deliverPendingEvents();
  // Has the pending events' file written on its own thread, once for any changes queued meanwhile.
  void savePendingEvents();
  void publishHeartbeat();
  // A set of one of the guarded variables may go on (test mode, a password session, or the
  // program's own call).
  bool guardedSetAllowed() const;
  std::shared_ptr<IVehicleRecognizer> recognizer() const;
  // The registry's "visualizer" when it is one; empty otherwise.
  std::shared_ptr<RovadezazadaVisualizer> visualizer() const;

  // Settings.
  bool encpEnabled_ = false;
  bool serverNecessary_ = false;
  std::atomic<bool> waitTurnOnFlag_{false};
  double minAlertPeriodS_ = 0;
  int maxHeartbeat_ = -1;
  PassSignalsSendMode sendMode_ = PassSignalsSendMode::off;
  std::string axis_;
  std::string side_;
  std::string instanceId_;
  std::string locationId_;
  int laneId_ = 0;
  std::string dispatcherAddress_;
  int dispatcherPort_ = 0;
  efc::client::ServerSocket laneController_{"127.0.0.1", 5753, "", ""};
  bool testMode_ = false;
  long sensorReportMaxAgeMs_ = 30000;
  std::set<std::string> passwordAccounts_;
  std::string startDirectory_;
  std::size_t pendingEventsMax_ = 3000;

  // Run-time state.
  std::atomic<bool> enabled_{false};
  std::atomic<bool> terminate_{false};
  std::atomic<bool> inductionLoop_{false};
  std::atomic<int> heartbeat_{-1};
  std::atomic<std::time_t> lastHeartbeatSecond_{-1};
  std::atomic<std::uint64_t> droppedSensorReports_{0};
  std::atomic<std::int64_t> lastDropWarningS_{-1000000};

  PVehicleClassifier classifier_;
  POutputService outputService_;
  mutable std::mutex recognizerMutex_;
  std::shared_ptr<IVehicleRecognizer> recognizer_;
  std::atomic<IVideoSource*> videoSource_{nullptr};

  // Frames for "frame1" (normalised and scaled), "frame2" and "frameShield" (the visualizer's),
  // "rawFrame" (as the camera gives them).
  std::shared_ptr<EncpFrameEncoder> _encpFrameEncoder1;
  std::shared_ptr<EncpFrameEncoder> _encpFrameEncoderVis;
  std::shared_ptr<EncpFrameEncoder> _encpFrameEncoderVisShield;
  std::shared_ptr<EncpFrameEncoder> _encpFrameEncoderRaw;

  std::unique_ptr<PendingEvents> pendingEvents_;
  // Raised when the adapter goes: a delivery that fails then gives up, its events kept on file.
  std::atomic<bool> stopping_{false};
  std::mutex retryMutex_;
  std::condition_variable retryWake_;

  // The session the events are set in; made with the settings, used by the dispatcher thread.
  std::unique_ptr<encp::KeptSession> dispatcherSession_;
  std::unique_ptr<PeerGuard> peerGuard_;
  bool serverStarted_ = false;
  // Threads last among the members: they are shut down first, while everything they use lives.
  std::unique_ptr<async::TaskThread> dispatcherThread_;
  std::unique_ptr<async::TaskThread> laneControllerThread_;
  std::unique_ptr<async::TaskThread> heartbeatThread_;
  std::atomic<bool> heartbeatWaiting_{false};
  // Writes the pending events' file: a sync may take long, and neither the pipeline nor the
  // dispatcher's thread should wait for it.
  std::unique_ptr<async::TaskThread> pendingFileThread_;
  std::atomic<bool> pendingSaveQueued_{false};
};

}  // namespace tro
