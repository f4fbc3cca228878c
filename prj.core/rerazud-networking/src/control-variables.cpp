// The switches, state and test hooks behind the adapter's control variables, and the turn-on
// wait of the core's run loop. A refused set changes nothing and logs nothing.
#include <strings.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <json/json.h>

#include "camera-controller/camera-controller.h"
#include "monitoring/monitoring.h"
#include "mxlog/mxlog.h"
#include "rerazud-networking/src/adapter-callbacks.h"
#include "rerazud-services/subsystem-status.h"
#include "rerazud-services/video-recorder-state.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"
#include "videosources/video-source.h"

namespace tro {

namespace {

// Turns the text values of ENCP variables into actions on the adapter and its state back into
// text. A guarded set callback first asks guardedSetAllowed, and only then parses the value and
// acts, often through a public method that the program can also call directly. Get callbacks build
// a string or word and hand it to copyOut, which fits it to the caller's buffer. The atomics
// enabled_ and terminate_ link the listener's callbacks to waitTurnOn, which polls them. The
// recognizer is fetched anew for each use and may be absent, so its users test for that.
constexpr const char* kLogger = "EncpAdapter";
// Answers of the set callbacks. A set stopped by guardedSetAllowed returns encp::RES_FORBIDDEN
// instead, so a client can tell a missing right from a bad value.
constexpr int kAccepted = 0;
constexpr int kRefused = -1;

// The cast is unchecked. The context must have been made from an EncpAdapter pointer, not from a
// pointer to one of its several bases, whose address may differ.
EncpAdapter& adapterOf(void* context) { return *static_cast<EncpAdapter*>(context); }

// "true" or "false" in any letter case.
bool parseWord(const char* value, bool& out) {
  // On failure `out` keeps its old value, so callers must look at the result before they use it.
  if (::strcasecmp(value, "true") == 0) {
    out = true;
    return true;
  }
  if (::strcasecmp(value, "false") == 0) {
    out = false;
    return true;
  }
  return false;
}

// The whole text as a decimal integer (leading white space and a sign allowed, the empty text
// reads as 0); false for trailing characters or a value beyond int.
bool parseWholeInt(const char* value, int& out) {
  // strtol sets errno on overflow but never clears it, so an old ERANGE would otherwise refuse a
  // good number.
  errno = 0;
  char* end = nullptr;
  const long parsed = std::strtol(value, &end, 10);
  // "12a" stops at the 'a' and is refused, and so is white space alone, because strtol then leaves
  // `end` at the start of the text. The empty text has its terminator there and passes as 0. Where
  // long is wider than int, 2147483648 raises no ERANGE and is caught by the INT_MAX test.
  if (*end != '\0' || errno == ERANGE || parsed < INT_MIN || parsed > INT_MAX) return false;
  out = static_cast<int>(parsed);
  return true;
}

// Cuts a text that is too long and always terminates what it writes: "false" into a buffer of 5
// becomes "fals". A null or zero-sized buffer is left alone, which also keeps size - 1 from
// wrapping round.
void copyOut(const std::string& text, std::size_t size, char* buffer) {
  if (buffer == nullptr || size == 0) return;
  const std::size_t n = std::min(text.size(), size - 1);
  std::memcpy(buffer, text.data(), n);
  buffer[n] = '\0';
}

const char* wordOf(bool value) { return value ? "true" : "false"; }

}  // namespace

// Blocks only when ENCP is on and the wait flag is set; otherwise it returns at once and sets the
// flag. With wait-turn-on false the first call therefore passes straight through, and a later one
// waits until classification is enabled. The flags are polled, so a change is noticed after up to
// about a second.
int EncpAdapter::waitTurnOn() {
  if (encpEnabled_ && waitTurnOnFlag_) {
    // Termination must end the wait too, or a core that was never enabled could not be stopped.
    // The caller gets 0 in both cases and has to check terminateRequested itself.
    while (!enabled_ && !terminate_) {
      // sleep resumes after a signal: the remaining time is slept again.
      unsigned left = 1;
      while ((left = ::sleep(left)) != 0) {
      }
    }
  } else {
    waitTurnOnFlag_ = true;
  }
  return 0;
}

// Sets the flag that waitTurnOn polls and publishes the same state in the server's variable, so
// that remote readers see it even when the program made the call.
int EncpAdapter::enableClassification() {
  enabled_ = true;
  encp::encpServerSet("enabled", "true");
  MXLOG(mxlog::INFO, kLogger, "Classification enabled");
  return 0;
}

int EncpAdapter::disableClassification() {
  enabled_ = false;
  encp::encpServerSet("enabled", "false");
  MXLOG(mxlog::INFO, kLogger, "Classification disabled");
  // The interrupt comes after enabled_ has dropped. In the other order, a loop that returns to
  // waitTurnOn because of the interrupt could still find the flag true and carry on.
  if (const auto r = recognizer()) r->interrupt(kStatusDisabled);
  return 0;
}

void EncpAdapter::requestTerminate() {
  // Raised before the interrupt, so whoever is woken by it already sees the request. Without a
  // recognizer the flag alone does the work, through waitTurnOn and terminateRequested.
  terminate_ = true;
  if (const auto r = recognizer()) {
    MXLOG(mxlog::INFO, kLogger, "'terminate' is set to 'true'");
    r->interrupt(kStatusStopped);
  }
}

// Depends on the request being handled at the moment, so it has to be called from within the
// callback. An anonymous request has a null user and fails; a named user passes only if the
// account is in passwordAccounts_.
bool EncpAdapter::guardedSetAllowed() const {
  if (testMode_) return true;
  const encp::EncpRequestContext* request = encp::encpCurrentRequest();
  if (request == nullptr) return true;  // the program's own call
  return request->user != nullptr && passwordAccounts_.count(request->user) != 0;
}

bool EncpAdapter::isVideoRecordingEnabled() const {
  // The cast gives an empty pointer both when nothing is registered under the name and when the
  // object is of another type; either way the answer is false.
  const auto recorder = std::dynamic_pointer_cast<IVideoRecorderState>(services().lookupObject(kVideoRecorderObjectName));
  return recorder && recorder->doesRecordVideo() && outputService_->isVideoRecordingEnabled();
}

// Takes "subsystem/name=value", split at the first '/' and the first '='. "vis/scale=0.5" sets
// "scale" of "vis" to "0.5". Further '=' or '/' characters after the first '=' belong to the
// value, while an '=' ahead of the first '/' makes the query invalid. The subsystem's own status
// is returned unchanged.
int EncpAdapter::setCoreVar(const std::string& query) {
  const std::size_t slash = query.find('/');
  const std::size_t equals = query.find('=');
  if (slash == std::string::npos || equals == std::string::npos || equals < slash) {
    MXLOG(mxlog::ERROR, kLogger, "Invalid coreVar string: '%s'", query.c_str());
    return kStatusBadArgument;
  }
  const std::string subsystem = query.substr(0, slash);
  const std::string name = query.substr(slash + 1, equals - slash - 1);
  const std::string value = query.substr(equals + 1);
  if (const auto target = std::dynamic_pointer_cast<tbf::AbstractSubsystem>(services().lookupObject(subsystem)))
    return target->setVariable(name, value);
  MXLOG(mxlog::ERROR, kLogger, "Unable to lookup subsystem %s while setting 'coreVar=%s'", subsystem.c_str(),
        query.c_str());
  return kStatusFailed;
}

// Sends a made-up vehicle down the same path as a recognised one, so its result is reported like a
// real pass. The classifier chooses axles and heights that fit the class, starting from the
// defaults of Vehicle; a negative status from it means that nothing is sent.
bool EncpAdapter::generateTestVehicle(int classId, bool backward) {
  Vehicle vehicle;
  int axles = vehicle.wheels;
  double height = vehicle.heightM;
  double faHeight = vehicle.faHeightM;
  if (classifier_->makeValidSample(axles, height, faHeight, classId) < 0) {
    MXLOG(mxlog::ERROR, kLogger, "Failed to generate test vehicle with class %d", classId);
    return false;
  }
  vehicle.wheels = axles;
  vehicle.heightM = height;
  vehicle.faHeightM = faHeight;
  // The pass is dated to end now and to have begun 5 s ago. Direction and the sign of the speed
  // must agree: a backward vehicle gets -10 km/h.
  vehicle.leaveTime = boost::posix_time::microsec_clock::local_time();
  vehicle.enterTime = vehicle.leaveTime - boost::posix_time::seconds(5);
  vehicle.type = classId;
  vehicle.enterDir = backward ? kDirectionBackward : kDirectionForward;
  vehicle.exitDir = vehicle.enterDir;
  vehicle.speedKMH = backward ? -10.0 : 10.0;
  MXLOG(mxlog::INFO, kLogger, "Generated test vehicle with class %d and %s direction", classId,
        backward ? "backward" : "forward");
  processVehicleResult({vehicle});
  return true;
}

// One recognizer pointer serves the three recognizer entries, so they describe the same object,
// and they read false when there is none. "recording_enabled" is the output service's switch
// alone; isVideoRecordingEnabled also asks the recorder.
std::string EncpAdapter::coreStatusText() const {
  const auto r = recognizer();
  Json::Value status(Json::objectValue);
  status["recognition_enabled"] = r && r->isRecognitionEnabled();
  status["setup_mode"] = r && r->isSetupMode();
  status["pass_in_progress"] = r && r->isPassInProgress();
  status["recording_enabled"] = outputService_->isVideoRecordingEnabled();
  status["enabled"] = enabled_.load();
  Json::Value root(Json::objectValue);
  root["core_status"] = status;
  return Json::StyledWriter().write(root);
}

int EncpAdapter::Callbacks::setHeartbeat(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  int beat = 0;
  // With a maximum of 999, "0" to "999" are taken and "1000" is refused. Until the settings are
  // read maxHeartbeat_ is -1, which refuses every number. The empty text counts as 0.
  if (!parseWholeInt(value, beat) || beat < 0 || beat > self.maxHeartbeat_) return kRefused;
  self.heartbeat_ = beat;
  return kAccepted;
}

// A null request means that the call did not come over the network. The null tests are needed
// because user and session may each be missing, and building a std::string from a null pointer is
// undefined.
std::string EncpAdapter::Callbacks::requester() {
  const encp::EncpRequestContext* request = encp::encpCurrentRequest();
  if (request == nullptr) return "the program";
  if (request->user == nullptr) return std::string("anonymous request from ") + request->peerAddress;
  return std::string("session ") + (request->session != nullptr ? request->session : "?") + " of '" + request->user +
         "' from " + request->peerAddress;
}

int EncpAdapter::Callbacks::setEnabled(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  bool on = false;
  if (!parseWord(value, on)) return kRefused;
  MXLOG(mxlog::INFO, kLogger, "'enabled' is set to '%s' by %s", wordOf(on), requester().c_str());
  if (on)
    self.enableClassification();
  else
    self.disableClassification();
  return kAccepted;
}

int EncpAdapter::Callbacks::setTerminate(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  bool on = false;
  if (!parseWord(value, on)) return kRefused;
  if (on) {
    MXLOG(mxlog::INFO, kLogger, "Termination requested by %s", requester().c_str());
    self.requestTerminate();
    return kAccepted;
  }
  // "false" is accepted as a no-op while no termination is pending.
  return self.terminate_ ? kRefused : kAccepted;  // a termination cannot be undone
}

int EncpAdapter::Callbacks::setClassificationTable(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  return self.classifier_->loadFromXmlString(value) == 0 ? kAccepted : kRefused;
}

int EncpAdapter::Callbacks::setAuxControl(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  // Only the first character counts; an empty value passes on the terminating '\0'. Without a
  // recognizer the control is dropped, yet the set is still accepted.
  if (const auto r = self.recognizer()) r->pushAuxControl(value[0]);
  return kAccepted;
}

int EncpAdapter::Callbacks::setRecognitionEnabled(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  bool on = false;
  const auto r = self.recognizer();
  // Unlike auxControl, this set is refused when there is no recognizer, since the switch lives
  // there and would have nowhere to go.
  if (!r || !parseWord(value, on)) return kRefused;
  MXLOG(mxlog::INFO, kLogger, "'recognitionEnabled' is set to '%s' by %s", wordOf(on), requester().c_str());
  r->setRecognitionEnabled(on);
  return kAccepted;
}

int EncpAdapter::Callbacks::setRecordingEnabled(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  bool on = false;
  if (!parseWord(value, on)) return kRefused;
  MXLOG(mxlog::INFO, kLogger, "'recordingEnabled' is set to '%s'", wordOf(on));
  self.outputService_->setVideoRecordingEnabled(on);
  return kAccepted;
}

int EncpAdapter::Callbacks::setTestVehicle(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  int number = 0;
  // The sign carries the direction: "3" is class 3 forward, "-3" class 3 backward. INT_MIN is
  // refused because its negation below would overflow int. Class 0 can only go forward.
  if (!parseWholeInt(value, number) || number == INT_MIN) return kRefused;
  return self.generateTestVehicle(number < 0 ? -number : number, number < 0) ? kAccepted : kRefused;
}

int EncpAdapter::Callbacks::setCoreVar(const char*, const char* value, void* context) {
  EncpAdapter& self = adapterOf(context);
  if (!self.guardedSetAllowed()) return encp::RES_FORBIDDEN;
  // The status codes of setCoreVar, or of the subsystem it reached, shrink to accepted or refused
  // here; the reason for a bad query or unknown subsystem is found in the log.
  return self.setCoreVar(value) == 0 ? kAccepted : kRefused;
}

int EncpAdapter::Callbacks::setVisualizerJpegQuality(const char*, const char* value, void* context) {
  int quality = 0;
  if (value[0] == '\0' || !parseWholeInt(value, quality) || quality < 1 || quality > 100) return kRefused;
  adapterOf(context)._encpFrameEncoderVis->setJpegQuality(quality);
  return kAccepted;
}

// Scales above 1 would enlarge the remote view beyond the frame; 0 and below cannot be drawn.
int EncpAdapter::Callbacks::setVisualizerProps(const char*, const char* value, void* context) {
  const auto v = adapterOf(context).visualizer();
  if (!v) return kRefused;
  VisualizerParams params;
  // Written as a negated range so that a NaN scale, for which both comparisons are false, is
  // refused as well. The parameters are parsed into a local copy, so a bad text never reaches the
  // visualizer.
  if (!VisualizerParams::deserialize(params, value) || !(params.scale > 0 && params.scale <= 1)) return kRefused;
  v->requestSetVisualizerProps(params);
  return kAccepted;
}

void EncpAdapter::Callbacks::getVisualizerProps(const char*, std::size_t size, char* buffer, void* context) {
  std::string text;
  // Without a visualizer the text stays empty, which a reader can tell from real properties.
  if (const auto v = adapterOf(context).visualizer()) VisualizerParams::serialize(text, v->getVisualizerProps());
  copyOut(text, size, buffer);
}

void EncpAdapter::Callbacks::getCoreReady(const char*, std::size_t size, char* buffer, void* context) {
  const auto r = adapterOf(context).recognizer();
  copyOut(wordOf(r && r->isReady()), size, buffer);
}

void EncpAdapter::Callbacks::getRecognitionEnabled(const char*, std::size_t size, char* buffer, void* context) {
  const auto r = adapterOf(context).recognizer();
  copyOut(wordOf(r && r->isRecognitionEnabled()), size, buffer);
}

void EncpAdapter::Callbacks::getRecordingEnabled(const char*, std::size_t size, char* buffer, void* context) {
  copyOut(wordOf(adapterOf(context).isVideoRecordingEnabled()), size, buffer);
}

void EncpAdapter::Callbacks::getPassInProgress(const char*, std::size_t size, char* buffer, void* context) {
  const auto r = adapterOf(context).recognizer();
  copyOut(wordOf(r && r->isPassInProgress()), size, buffer);
}

void EncpAdapter::Callbacks::getEmpty(const char*, std::size_t size, char* buffer, void*) { copyOut("", size, buffer); }

// coreVar can only be set; reading it gives this fixed word whatever was set before.
void EncpAdapter::Callbacks::getCoreVar(const char*, std::size_t size, char* buffer, void*) {
  copyOut("unsupported", size, buffer);
}

void EncpAdapter::Callbacks::getMainMonitor(const char*, std::size_t size, char* buffer, void*) {
  copyOut(monitoring::monitor_to_string(monitoring::get_main_monitor()), size, buffer);
}

void EncpAdapter::Callbacks::getCameraControllerInfo(const char*, std::size_t size, char* buffer, void* context) {
  const auto controller =
      std::dynamic_pointer_cast<CameraController>(adapterOf(context).services().lookupObject("vp.camera-controller"));
  // The controller is looked up on every read, so one registered later is found without a restart.
  // With none, the answer is the empty text rather than empty JSON.
  copyOut(controller ? Json::FastWriter().write(controller->getInfo()) : std::string(), size, buffer);
}

void EncpAdapter::Callbacks::getCameraSerialNumber(const char*, std::size_t size, char* buffer, void* context) {
  // Loaded once into a local, so that the null test and the call use the same pointer even if
  // setVideoSource changes it in between. The adapter does not own the source, which must outlive
  // this call.
  IVideoSource* source = adapterOf(context).videoSource_.load();
  copyOut(source != nullptr ? source->getUuid() : std::string(), size, buffer);
}

void EncpAdapter::Callbacks::getVisualizerJpegQuality(const char*, std::size_t size, char* buffer, void* context) {
  copyOut(std::to_string(adapterOf(context)._encpFrameEncoderVis->jpegQuality()), size, buffer);
}

void EncpAdapter::Callbacks::getCoreStatus(const char*, std::size_t size, char* buffer, void* context) {
  copyOut(adapterOf(context).coreStatusText(), size, buffer);
}

}  // namespace tro
