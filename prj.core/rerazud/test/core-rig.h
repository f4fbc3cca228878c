// A core over the pipeline's recording doubles, the real output director, network adapter,
// recorders, frame buffer and monitoring service, with a scripted video source, a recording
// sending service and a recorded reconnect sleep. Every listener the core wires writes what it
// hears into one trace.
#pragma once

#include <gtest/gtest.h>

#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "rerazud-output/empty-videorecorder.h"
#include "rerazud/core.h"
#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/loopback.h"
#include "test-support/recording-sender.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/server.h"
#include "videosources/video-consumer.h"

namespace core_test {

using pass_stage_test::CallTrace;

// The trace is written on the frame thread and read by the test after the run.
inline void note(const std::shared_ptr<CallTrace>& trace, const std::string& line) {
  if (trace) trace->push_back(line);
}

// The real director; after its init the registry's "sending-service" is the test's recorder, so
// that the events the core and the pipeline send can be read back.
class TracingDirector : public tro::OutputDirector {
 public:
  TracingDirector(std::shared_ptr<tro_test::RecordingSender> sender, std::shared_ptr<CallTrace> trace)
      : sender_(std::move(sender)), trace_(std::move(trace)) {}
  int init(const tbf::PSubsystemServices& s) override {
    const int status = initStatus < 0 ? initStatus : tro::OutputDirector::init(s);
    if (status >= 0) {
      s->unregisterObject(tro::kSendingServiceObjectName);
      s->registerObject(tro::kSendingServiceObjectName, sender_);
    }
    return status;
  }
  void processEnter() override {
    note(trace_, "director.enter");
    tro::OutputDirector::processEnter();
  }
  void processExit() override {
    note(trace_, "director.exit");
    tro::OutputDirector::processExit();
  }
  void processVehicleEnter(const std::string& uuid) override {
    note(trace_, "director.v-enter");
    tro::OutputDirector::processVehicleEnter(uuid);
  }
  void processVehicleExit(const tro::DizVehicle& vehicle) override {
    note(trace_, "director.v-exit");
    tro::OutputDirector::processVehicleExit(vehicle);
  }
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    note(trace_, "director.v-result");
    tro::OutputDirector::processVehicleResult(vehicles);
  }
  int initStatus = 0;

 private:
  std::shared_ptr<tro_test::RecordingSender> sender_;
  std::shared_ptr<CallTrace> trace_;
};

class TracingAdapter : public tro::EncpAdapter {
 public:
  explicit TracingAdapter(std::shared_ptr<CallTrace> trace) : trace_(std::move(trace)) {}
  void processVehicleEnter(const std::string& uuid) override {
    note(trace_, "adapter.v-enter");
    tro::EncpAdapter::processVehicleEnter(uuid);
  }
  void processVehicleExit(const tro::DizVehicle& vehicle) override {
    note(trace_, "adapter.v-exit");
    tro::EncpAdapter::processVehicleExit(vehicle);
  }
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    note(trace_, "adapter.v-result");
    tro::EncpAdapter::processVehicleResult(vehicles);
  }

 private:
  std::shared_ptr<CallTrace> trace_;
};

// Stands for every kind of recorder; the kind the core asked for is kept by the rig.
class TracingRecorder : public tro::EmptyVideoRecorder {
 public:
  explicit TracingRecorder(std::shared_ptr<CallTrace> trace) : trace_(std::move(trace)) {}
  void processEnter() override { note(trace_, "recorder.enter"); }
  void processExit() override { note(trace_, "recorder.exit"); }
  int ensureFileClosed() override {
    note(trace_, "recorder.ensureFileClosed");
    return tro::EmptyVideoRecorder::ensureFileClosed();
  }

 private:
  std::shared_ptr<CallTrace> trace_;
};

class TracingCameraController : public tro::CameraController {
 public:
  explicit TracingCameraController(std::shared_ptr<CallTrace> trace) : trace_(std::move(trace)) {}
  void processEnter() override {
    note(trace_, "camera.enter");
    tro::CameraController::processEnter();
  }
  void processExit() override {
    note(trace_, "camera.exit");
    tro::CameraController::processExit();
  }

 private:
  std::shared_ptr<CallTrace> trace_;
};

// The pass detector that also tells which sensor listeners it was given.
class ListenedPassDetector : public pass_stage_test::ScriptedPassDetector {
 public:
  void addPassSensorsTrigListener(tro::IPassSensorsTrigListerner* listener) override {
    if (std::find(listeners.begin(), listeners.end(), listener) == listeners.end()) listeners.push_back(listener);
  }
  void removePassSensorsTrigListener(tro::IPassSensorsTrigListerner* listener) override {
    const auto found = std::find(listeners.begin(), listeners.end(), listener);
    if (found != listeners.end()) listeners.erase(found);
  }
  std::vector<tro::IPassSensorsTrigListerner*> listeners;
};

// A source that delivers what its run script says. The pipeline's own pass hooks write into its
// metadata, which the trace shows as "pipeline.<key>".
class ScriptedVideoSource : public NullVideoSource {
 public:
  using Script = std::function<int(ScriptedVideoSource&)>;

  int addConsumer(VideoConsumer* consumer) override {
    consumers.push_back(consumer);
    return addStatus;
  }
  int removeConsumer(VideoConsumer* consumer) override {
    const auto found = std::find(consumers.begin(), consumers.end(), consumer);
    if (found != consumers.end()) consumers.erase(found);
    return removeStatus;
  }
  int run() override {
    for (VideoConsumer* c : consumers) c->streamStarted();
    const int status = script ? script(*this) : 0;
    for (VideoConsumer* c : consumers) c->streamStopped();
    return status;
  }
  int stop() override {
    ++stops;
    return 0;
  }
  void setMetadata(const std::string& key, const Json::Value&) override { note(trace, "pipeline." + key); }
  // Frames first..last to every consumer in order; the first negative answer ends the run, as a
  // real source stops on it.
  int deliver(int first, int last) {
    for (int n = first; n <= last; ++n) {
      const tbf::PFramePart frame = pass_stage_test::MakeFrame(n);
      for (VideoConsumer* c : consumers)
        if (const int status = c->pushFrame(this, frame); status < 0) return status;
    }
    return 0;
  }

  Script script;
  std::vector<VideoConsumer*> consumers;
  int addStatus = 0;
  int removeStatus = 0;
  int stops = 0;
  std::shared_ptr<CallTrace> trace;
};

// The provider of one turn-on: the rig's next set-up status and run script.
class ScriptedProvider : public tro::rerazud::ICoreVideoSourceProvider {
 public:
  ScriptedProvider(int status, ScriptedVideoSource* source) : status_(status), source_(source) {}
  int init(const tbf::PSubsystemServices&) override { return status_; }
  IVideoSource* getVideoSource() const override { return status_ < 0 ? nullptr : source_; }

 private:
  int status_;
  ScriptedVideoSource* source_;
};

// One turn-on of the loop: the provider's init status and, when it succeeds, the run.
struct Cycle {
  int setUpStatus = 0;
  ScriptedVideoSource::Script run;
};

inline ScriptedVideoSource::Script ends(int status) {
  return [status](ScriptedVideoSource&) { return status; };
}

class CoreRig {
 public:
  explicit CoreRig(const std::map<std::string, std::string>& coreSettings = {}, bool adapterOn = false)
      : startCwd_(std::filesystem::current_path()) {
    encp::encpServerResetForTests();
    pass_stage_test::ConfigurePipeline(tree, {{"raw-frame-width", "64"}, {"raw-frame-height", "48"}});
    set("lane.location-id", "l");
    set("lane.lane-id", "7");
    set("core.instance.axis", "pre");
    set("core.instance.side", "left");
    set("core.output.prefix", scratch.path().string() + "/out/");
    set("core.output.min-free-space-mb", "1");
    set("core.output.heavy-min-free-space-mb", "1");
    set("core.output.record-only-passes", "false");
    set("core.setup-duration-frames", "0");
    // The settings processor derives it in the program; the monitoring service checks the wheel
    // region against it.
    set("core.corrected-frame-height", "44");
    if (adapterOn) {
      set("core.encp.enabled", "true");
      set("core.encp.bind-address", "127.0.0.1");
      set("core.encp.port", std::to_string(port));
      set("core.encp.dispatcher-encp-address", "0");
    }
    for (const auto& [key, value] : coreSettings) set("core." + key, value);
    pipelineModules.traceAll(nullptr);
    source.trace = trace;
  }
  ~CoreRig() {
    // The core releases its modules in its own order: the director's threads end before the
    // monitoring service they report to.
    director.reset();
    adapter.reset();
    core.reset();
    encp::encpServerResetForTests();
    std::error_code ignored;
    std::filesystem::current_path(startCwd_, ignored);
  }
  CoreRig(const CoreRig&) = delete;
  CoreRig& operator=(const CoreRig&) = delete;

  void set(const std::string& key, const std::string& value) { tree.config().set(key, value); }
  tbf::PSubsystemServices coreServices() const { return tree.root()->getForSubId("", "core"); }

  tro::rerazud::CoreModules modules() {
    tro::rerazud::CoreModules m;
    m.pipeline = pipelineModules.creators();
    m.pipeline.createPassDetectorAssembly = [this] { return passDetector; };
    m.pipeline.createCameraController = [this] { return std::make_shared<TracingCameraController>(trace); };
    m.createOutputDirector = [this] {
      director = std::make_shared<TracingDirector>(sender, trace);
      director->initStatus = directorInitStatus;
      return director;
    };
    m.createEncpAdapter = [this] {
      adapter = std::make_shared<TracingAdapter>(trace);
      return adapter;
    };
    m.createVideoRecorder = [this](tro::rerazud::RecorderKind kind) -> std::shared_ptr<tro::IVideoRecorder> {
      recorderKinds.push_back(kind);
      if (recorderCreator) return recorderCreator(kind);
      return std::make_shared<TracingRecorder>(trace);
    };
    if (visualizerCreator) m.createVisualizer = visualizerCreator;
    m.createVideoSourceProvider = [this]() -> std::unique_ptr<tro::rerazud::ICoreVideoSourceProvider> {
      Cycle cycle;
      if (!cycles.empty()) {
        cycle = cycles.front();
        cycles.pop_front();
      } else {
        cycle.run = ends(-65);  // a script that runs out ends the loop
      }
      ++turnOns;
      if (onTurnOn) onTurnOn();
      source.script = cycle.run;
      return std::make_unique<ScriptedProvider>(cycle.setUpStatus, &source);
    };
    m.monitor = &monitor;
    m.checkSettingsAfterSetUp = checkSettings;
    if (recordSleeps) {
      m.sleep = [this](std::int32_t ms) {
        sleeps.push_back(ms);
        if (onSleep) onSleep(ms);
      };
    }
    return m;
  }

  tro::rerazud::Core& make() {
    core = std::make_unique<tro::rerazud::Core>(modules());
    return *core;
  }
  int init() { return (core ? *core : make()).init(coreServices()); }
  std::shared_ptr<tbf::Object> published(const std::string& name) const { return tree.root()->lookupObject(name); }

  // "what" of every event sent, with the run's result or the reported code where there is one.
  std::vector<std::string> coreEvents() const {
    std::vector<std::string> out;
    for (const Json::Value& e : sender->events()) {
      const std::string what = e["what"].asString();
      if (what == "run-started") out.push_back(what);
      if (what == "run-ended") out.push_back(what + " " + std::to_string(e["ret"].asInt()));
      if (what == "reporting-core-error") out.push_back(what + " " + std::to_string(e["error-code"].asInt()));
    }
    return out;
  }

  tro_test::TempDir scratch;
  monitoring::Monitor monitor{"core-test"};
  pass_stage_test::ServicesTree tree;
  pass_stage_test::Modules pipelineModules;
  std::shared_ptr<ListenedPassDetector> passDetector = std::make_shared<ListenedPassDetector>();
  std::shared_ptr<CallTrace> trace = std::make_shared<CallTrace>();
  std::shared_ptr<tro_test::RecordingSender> sender = std::make_shared<tro_test::RecordingSender>();
  std::shared_ptr<TracingDirector> director;
  std::shared_ptr<TracingAdapter> adapter;
  int directorInitStatus = 0;
  std::vector<tro::rerazud::RecorderKind> recorderKinds;
  std::function<tro::PRovadezazadaVisualizer()> visualizerCreator;
  // The recorder the core gets in place of the tracing one, when set.
  std::function<std::shared_ptr<tro::IVideoRecorder>(tro::rerazud::RecorderKind)> recorderCreator;
  ScriptedVideoSource source;
  std::deque<Cycle> cycles;
  int turnOns = 0;
  bool recordSleeps = true;
  std::vector<std::int32_t> sleeps;
  std::function<void(std::int32_t)> onSleep;
  // Called while the core sets up the video source of a turn-on.
  std::function<void()> onTurnOn;
  // The core's settings check after its first set-up (empty: none).
  std::function<bool()> checkSettings;
  int port = tro_test::freePort();
  std::unique_ptr<tro::rerazud::Core> core;

 private:
  std::filesystem::path startCwd_;
};

}  // namespace core_test
