// What the adapter does with the core's events: vehicle events become ENCP sets on the lane
// dispatcher in the core account's session, pass-sensor changes become SensorInfo requests to the
// lane controller, alerts go to the sending service, and frames advance the heartbeat. Nothing here waits on the network:
// the work is queued on the adapter's task threads.
#include <algorithm>
#include <chrono>
#include <ctime>
#include <functional>
#include <optional>
#include <sstream>

#include <json/json.h>
#include <pugixml.hpp>

#include "efc/protocol.h"
#include "mxlog/mxlog.h"
#include "rerazud-networking/src/adapter-callbacks.h"
#include "rerazud-services/pass-log-barrier.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/subsystem-status.h"
#include "variable-protocol/client.h"
#include "variable-protocol/kept-session.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

namespace tro {

namespace {

constexpr const char* kLogger = "EncpAdapter";
constexpr int kSensorRequestTimeoutMs = 10000;
// Pauses between tries of a pass event the dispatcher did not take, doubling from the first.
constexpr int kFirstRetryMs = 250;
constexpr int kLastRetryMs = 5000;
// How long a result waits for the vehicle log: far beyond a synced write of the log, short enough
// that a pass the log never lists reaches the lane soon after all.
constexpr std::chrono::milliseconds kVehicleLogWait{2000};

std::int64_t steadySeconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

class SetVarTask final : public async::Task {
 public:
  SetVarTask(std::string address, int port, std::string name, std::string value, encp::KeptSession* session)
      : address_(std::move(address)),
        port_(port),
        name_(std::move(name)),
        value_(std::move(value)),
        session_(session) {}
  std::string getDescription() const override { return "SetVar " + name_ + "=" + value_; }
  void execute() override {
    if (address_.empty() || address_ == "0" || session_ == nullptr) return;
    try {
      MXLOG(mxlog::TRACE, kLogger, "SetVar: %s", name_.c_str());
      int resCode = 0;
      // The dispatcher answers an event only after the lane controller has; waiting for that
      // answer keeps a forwarded event from being logged as failed.
      const int result = session_->set(name_.c_str(), value_.c_str(), encp::kEventReplyWaitMs, &resCode);
      if (result != 0)
        MXLOG(mxlog::ERROR, kLogger, "Failed to transmit variable '%s' to dispatcher at %s:%d: %s (resCode=%d)",
              name_.c_str(), address_.c_str(), port_, encp::encpErrorMessage(result), resCode);
    } catch (const std::exception& e) {
      MXLOG(mxlog::ERROR, kLogger, "Exception in SetVarTask: %s", e.what());
    }
  }

 private:
  const std::string address_;
  const int port_;
  const std::string name_;
  const std::string value_;
  encp::KeptSession* const session_;
};

// Runs one piece of the pending events' work: delivery (queued once per event, so a later one
// finds the work done) or a write of their file.
class PendingEventsTask final : public async::Task {
 public:
  explicit PendingEventsTask(std::function<void()> deliver) : deliver_(std::move(deliver)) {}
  std::string getDescription() const override { return "Pending pass events: delivery or file"; }
  void execute() override { deliver_(); }

 private:
  const std::function<void()> deliver_;
};

// Answers that no retry changes: a text the dispatcher cannot decode, a variable it does not have.
bool refusedForGood(int resCode) { return resCode == encp::RES_INVALID_VALUE || resCode == encp::RES_UNKNOWN_VARIABLE; }

class EfcTask final : public async::Task {
 public:
  using DropFunction = std::function<void()>;
  EfcTask(efc::client::ServerSocket server, std::string query, long maxAgeMs, DropFunction onDrop)
      : server_(std::move(server)),
        query_(std::move(query)),
        queuedAt_(std::chrono::steady_clock::now()),
        maxAgeMs_(maxAgeMs),
        onDrop_(std::move(onDrop)) {}
  std::string getDescription() const override { return "EFCAPI request " + query_; }
  void execute() override {
    // A report that waited behind a hung lane controller is no longer what the sensor shows.
    if (std::chrono::steady_clock::now() - queuedAt_ > std::chrono::milliseconds(maxAgeMs_)) {
      onDrop_();
      return;
    }
    MXLOG(mxlog::TRACE, kLogger, "Querying LC: %s", query_.c_str());
    efc::client::Request request;
    request.timeout = kSensorRequestTimeoutMs;
    request.query << query_;
    pugi::xml_document reply;
    int code = 0;
    std::string text;
    const int result = efc::client::perform_query(server_, request, reply, code, text);
    if (result == efc::api::kServiceException)
      MXLOG(mxlog::ERROR, kLogger, "Failed to query LC: ServiceException: code=%d text=%s", code, text.c_str());
    else if (result == efc::api::kResponseCodeError)
      MXLOG(mxlog::ERROR, kLogger, "LC reports error: code=%d text=%s", code, text.c_str());
    else if (result != 0)
      MXLOG(mxlog::ERROR, kLogger, "Failed to query LC: %s", efc::api::error_message(result, "").c_str());
  }

 private:
  const efc::client::ServerSocket server_;
  const std::string query_;
  const std::chrono::steady_clock::time_point queuedAt_;
  const long maxAgeMs_;
  const DropFunction onDrop_;
};

class HeartbeatTask final : public async::Task {
 public:
  explicit HeartbeatTask(std::function<void()> publish) : publish_(std::move(publish)) {}
  std::string getDescription() const override { return "Heartbeat"; }
  void execute() override { publish_(); }

 private:
  const std::function<void()> publish_;
};

}  // namespace

void EncpAdapter::setDispatcherEncpVarAsync(const std::string& name, const std::string& value) {
  dispatcherThread_->push(
      std::make_shared<SetVarTask>(dispatcherAddress_, dispatcherPort_, name, value, dispatcherSession_.get()));
}

void EncpAdapter::sendForceCoreCheck() { setDispatcherEncpVarAsync("forceCoreCheck", instanceId_); }

void EncpAdapter::reportVehicle(const std::string& variable, Vehicle vehicle, const Vehicle* merged, int mergedCount,
                                const std::string& opens, bool closes, const std::string& loggedUuid) {
  if (!pendingEvents_) return;
  vehicle.coreSide = side_;
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &vehicle, merged, mergedCount);
  const std::optional<PendingEvents::Event> lost = pendingEvents_->push({variable, std::move(text), 0, loggedUuid}, opens, closes);
  if (lost) {
    const std::string message = "Pass event " + lost->variable + " lost: " + std::to_string(pendingEvents_->capacity()) +
                                " events wait for the dispatcher (" + std::to_string(pendingEvents_->lost()) +
                                " lost so far)";
    MXLOG(mxlog::ERROR, kLogger, "%s", message.c_str());
    pushAlert("PassEventsLost", message);
  }
  savePendingEvents();
  dispatcherThread_->push(std::make_shared<PendingEventsTask>([this] { deliverPendingEvents(); }));
}

void EncpAdapter::savePendingEvents() {
  if (pendingSaveQueued_.exchange(true)) return;
  pendingFileThread_->push(std::make_shared<PendingEventsTask>([this] {
    // Cleared first: a change made while this one writes queues the next write.
    pendingSaveQueued_ = false;
    pendingEvents_->save();
  }));
}

void EncpAdapter::restorePendingEvents() {
  const std::size_t restored = pendingEvents_->load();
  if (restored > 0)
    MXLOG(mxlog::WARNING, kLogger, "%zu pass events of an earlier run wait for the dispatcher (%s)", restored,
          pendingEvents_->path().c_str());
  const std::string open = pendingEvents_->openPass();
  if (!open.empty()) {
    MXLOG(mxlog::WARNING, kLogger, "Pass %s was cut by the end of an earlier run: reported as aborted", open.c_str());
    reportAbortedPass(open);
  } else if (restored > 0) {
    dispatcherThread_->push(std::make_shared<PendingEventsTask>([this] { deliverPendingEvents(); }));
  }
}

void EncpAdapter::reportAbortedPass(const std::string& uuid) {
  Vehicle vehicle;
  vehicle.uuid = uuid;
  reportVehicle(axis_ + "AbortEvent", std::move(vehicle), nullptr, 0, {}, true);
}

void EncpAdapter::deliverPendingEvents() {
  int retryMs = kFirstRetryMs;
  while (const std::optional<PendingEvents::Event> event = pendingEvents_->front()) {
    if (!PassLogBarrier::instance().wait(event->loggedUuid, kVehicleLogWait))
      MXLOG(mxlog::WARNING, kLogger, "Pass %s reported before the vehicle log had it", event->loggedUuid.c_str());
    // The file knows the pass an event opens or closes before the dispatcher does: a kill right
    // after the set finds the pass open at the next start, and reports it aborted, exactly when
    // the lane has it open. An exit leaves the open pass as it is and does not wait for the disk
    // (its record follows from the file's thread). A no-op when that thread saved it already.
    pendingEvents_->saveOpenPass();
    MXLOG(mxlog::TRACE, kLogger, "SetVar: %s", event->variable.c_str());
    int resCode = 0;
    // The dispatcher answers an event only once it has taken it; waiting for that answer keeps
    // a taken event from being sent again.
    const int result =
        dispatcherSession_->set(event->variable.c_str(), event->value.c_str(), encp::kEventReplyWaitMs, &resCode);
    if (result == 0) {
      // The file's thread writes at once: a kill before the file knows would send the taken event
      // again. The next event need not wait for that write; one that opens or closes a pass waits
      // for the file above anyway.
      pendingEvents_->pop(event->sequence);
      savePendingEvents();
      retryMs = kFirstRetryMs;
      continue;
    }
    MXLOG(mxlog::ERROR, kLogger, "Failed to transmit variable '%s' to dispatcher at %s:%d: %s (resCode=%d)",
          event->variable.c_str(), dispatcherAddress_.c_str(), dispatcherPort_, encp::encpErrorMessage(result), resCode);
    if (result == encp::ENCP_RESCODE_ERROR && refusedForGood(resCode)) {
      MXLOG(mxlog::ERROR, kLogger, "%s dropped: the dispatcher refuses it", event->variable.c_str());
      pendingEvents_->pop(event->sequence);
      savePendingEvents();
      continue;
    }
    std::unique_lock<std::mutex> lock(retryMutex_);
    if (stopping_) return;
    retryWake_.wait_for(lock, std::chrono::milliseconds(retryMs), [this] { return stopping_.load(); });
    retryMs = std::min(retryMs * 2, kLastRetryMs);
  }
}

void EncpAdapter::processVehicleEnter(const std::string& uuid) {
  if (!encpEnabled_) return;
  Vehicle vehicle;
  vehicle.uuid = uuid;
  reportVehicle(axis_ + "EnterEvent", std::move(vehicle), nullptr, 0, uuid);
}

void EncpAdapter::processVehicleExit(const DizVehicle& exit) {
  if (!encpEnabled_) return;
  const auto known = [](const std::optional<bool>& state) -> boost::logic::tribool {
    if (!state) return boost::logic::indeterminate;
    return *state;
  };
  Vehicle vehicle;
  vehicle.uuid = exit.uuid;
  vehicle.enterDir = exit.enterDir;
  vehicle.exitDir = exit.exitDir;
  vehicle.hasInductionLoop = known(exit.hasInductionLoop);
  vehicle.hasShield = known(exit.hasShield);
  reportVehicle(axis_ == "pre" ? "preExitEvent" : "postExitEvent", std::move(vehicle), nullptr, 0);
}

void EncpAdapter::processVehicleResult(const std::vector<Vehicle>& vehicles) {
  if (!encpEnabled_ || vehicles.empty()) return;
  // The pipeline leaves the last of them where the vehicle log's writer reads results.
  reportVehicle(axis_ == "pre" ? "newVehiclePre" : "newVehiclePost", vehicles.front(), vehicles.data() + 1,
                static_cast<int>(vehicles.size() - 1), {}, true,
                vehicles.back().uuid);
}

void EncpAdapter::pushBinarySignal(const char* sensor, bool state, bool onlyWhileInactive) {
  if (sendMode_ == PassSignalsSendMode::off || !encpEnabled_) return;
  // Without a recognizer there is no recognition to speak of.
  const auto r = recognizer();
  const bool active = r && r->isRecognitionEnabled();
  if (active && onlyWhileInactive) return;
  if (!active && sendMode_ == PassSignalsSendMode::onlyActive) return;
  std::ostringstream query;
  query << "version=1&op=SensorInfo&where=" << axis_ << "&side=" << side_ << "&sensor=" << sensor
        << "&active=" << (active ? "true" : "false") << "&value=" << (state ? 1 : 0);
  laneControllerThread_->push(std::make_shared<EfcTask>(laneController_, query.str(), sensorReportMaxAgeMs_, [this] {
    ++droppedSensorReports_;
    const std::int64_t now = steadySeconds();
    std::int64_t last = lastDropWarningS_.load();
    if (now - last >= 60 && lastDropWarningS_.compare_exchange_strong(last, now))
      MXLOG(mxlog::WARNING, kLogger, "Dropped sensor reports older than %ld ms unsent (%llu so far)",
            sensorReportMaxAgeMs_, static_cast<unsigned long long>(droppedSensorReports_.load()));
  }));
}

void EncpAdapter::processShieldStateChanged(bool covered) { pushBinarySignal("shield", covered, false); }
void EncpAdapter::processCorrStateChanged(bool on) { pushBinarySignal("correlation", on, false); }
void EncpAdapter::processLinkStateChanged(bool visible) { pushBinarySignal("link", visible, false); }
void EncpAdapter::processTrinityPassDetectorStateChanged(bool inPass) { pushBinarySignal("trinity", inPass, true); }

void EncpAdapter::pushAlert(const std::string& category, const std::string& message) {
  const auto sender =
      std::dynamic_pointer_cast<sendobject::ISendingService>(services_ ? services_->lookupObject(
                                                                             kSendingServiceObjectName)
                                                                       : nullptr);
  if (!sender) {
    MXLOG(mxlog::WARNING, kLogger, "Unable to lookup SendingService by id=%s using SubsystemServices with id=%s",
          kSendingServiceObjectName, services_ ? services_->getMyId().c_str() : "");
    return;
  }
  Json::Value alert(Json::objectValue);
  alert["what"] = "alert";
  alert["category"] = category;
  alert["msg"] = message;
  sender->sendEvent(alert);
}

bool EncpAdapter::getInductionLoopValue(int) { return inductionLoop_.load(); }

int EncpAdapter::Callbacks::setInductionLoop(const char*, const char* value, void* context) {
  auto* self = static_cast<EncpAdapter*>(context);
  if (!self->guardedSetAllowed()) return encp::RES_FORBIDDEN;
  const bool occupied = value[0] == '1';
  // Twice a vehicle: below the switches' level.
  MXLOG(mxlog::DEBUG, kLogger, "'inductionLoop' is set to '%d' by %s", occupied ? 1 : 0, requester().c_str());
  self->inductionLoop_ = occupied;
  return 0;
}

int EncpAdapter::Callbacks::setTestAlert(const char*, const char* value, void* context) {
  static_cast<EncpAdapter*>(context)->pushAlert("TestAlert", value);
  return 0;
}

namespace {

// An encoder takes an image only while a reader waits for one, or before its first.
bool wantsImage(const EncpFrameEncoder& encoder) { return encoder.freshImageRequested() || !encoder.hasBuffer(); }

}  // namespace

int EncpAdapter::pushFrame(IVideoSource*, const tbf::PFramePart& frame) {
  if (!encpEnabled_ || !frame) return 0;
  const DizImg* image = *frame;
  if (wantsImage(*_encpFrameEncoder1) && !_encpFrameEncoder1->pushFrame(image, frame->getFrameNo())) {
    MXLOG(mxlog::ERROR, kLogger, "Error in _encpFrameEncoder1->pushFrame");
    return kStatusFailed;
  }
  if (wantsImage(*_encpFrameEncoderRaw) && !_encpFrameEncoderRaw->pushFrame(image, frame->getFrameNo())) {
    MXLOG(mxlog::ERROR, kLogger, "Error in _encpFrameEncoderRaw->pushFrame");
    return kStatusFailed;
  }
  const std::time_t now = std::time(nullptr);
  if (now > lastHeartbeatSecond_.load()) {
    lastHeartbeatSecond_ = now;
    int next = heartbeat_.load() + 1;
    if (next > maxHeartbeat_) next = 0;
    heartbeat_ = next;
    publishHeartbeat();
  }
  return 0;
}

// The publication notifies subscribers, and an unreachable one would hold the frame thread: it
// goes to a task thread, one at a time, and a waiting one publishes the newest count.
void EncpAdapter::publishHeartbeat() {
  if (heartbeatWaiting_.exchange(true)) return;
  heartbeatThread_->push(std::make_shared<HeartbeatTask>([this] {
    heartbeatWaiting_ = false;
    encp::encpServerSet("heartbeat", std::to_string(heartbeat_.load()).c_str());
  }));
}

void EncpAdapter::observeVisualizerFrame(const tbf::PImage& full, const tbf::PImage& shield) {
  if (!encpEnabled_ || !full) return;
  if (wantsImage(*_encpFrameEncoderVis) && !_encpFrameEncoderVis->pushFrame(*full, 0))
    MXLOG(mxlog::ERROR, kLogger, "Error in _encpFrameEncoderVis->pushFrame");
  if (shield && wantsImage(*_encpFrameEncoderVisShield) && !_encpFrameEncoderVisShield->pushFrame(*shield, 0))
    MXLOG(mxlog::ERROR, kLogger, "Error in _encpFrameEncoderVisShield->pushFrame");
}

EncpFrameEncoder* EncpAdapter::encoderOf(const char* variable) const {
  const std::string name = variable;
  if (name == "frame1") return _encpFrameEncoder1.get();
  if (name == "rawFrame") return _encpFrameEncoderRaw.get();
  if (name == "frame2") return _encpFrameEncoderVis.get();
  if (name == "frameShield") return _encpFrameEncoderVisShield.get();
  return nullptr;
}

void EncpAdapter::Callbacks::getFrame(const char* name, std::size_t size, char* buffer, void* context) {
  if (buffer == nullptr || size == 0) return;
  buffer[0] = '\0';
  EncpAdapter& self = *static_cast<EncpAdapter*>(context);
  if (!self.enabled_) return;
  EncpFrameEncoder* encoder = self.encoderOf(name);
  if (encoder == nullptr) return;
  if (encoder != self._encpFrameEncoderVis.get() && encoder != self._encpFrameEncoderVisShield.get()) {
    encoder->waitForFreshFrameAndStoreCode(buffer, static_cast<unsigned>(size));
    return;
  }
  // The visualizer renders without a window or recorder only on request. The request follows the
  // reader's own on every round of its wait: a render between a single request and the wait would
  // find no reader, and nothing would render again.
  const auto visualizer = self.visualizer();
  if (!visualizer) return;
  encoder->waitForFreshFrameAndStoreCode(buffer, static_cast<unsigned>(size), [&] { visualizer->requestUpdate(); });
}

}  // namespace tro
