// An initialised pipeline over the pass stage's recording doubles, driven through pushFrame: the
// road's tests, the pipeline's event hooks and its threads share it.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "rovadezazada/test/pass-stage-doubles.h"

namespace pass_stage_test {

class RoadProbe : public tro::Rovadezazada {
 public:
  explicit RoadProbe(const tro::RovadezazadaModules& m) : tro::Rovadezazada(m) {
    monotonicNs = [this] { return monotonicClock; };
  }
  // The exit work calls back into the pipeline; the base's own wait would come after this
  // object's destruction has begun to re-point those calls.
  ~RoadProbe() override { exitWorker.waitIdle(); }
  std::int64_t monotonicClock = 5'000'000'000;

  using tro::Rovadezazada::fpsStatsCollector;
  using tro::Rovadezazada::lastFrameNo;
  using tro::Rovadezazada::outsidePassDroppedFrames;
  using tro::Rovadezazada::passUuid;
  using tro::Rovadezazada::reset;
};

// An initialised pipeline over the recording doubles, frames of 64 x 48, a recording source and
// sending service, a monitoring service and a trace of the doubles' calls.
struct Road {
  // withProviders: the scripted loop and the recording sensors provider; sensorsProvider, when
  // given, takes the recording one's place, and so does heightMeter for the recording meter.
  explicit Road(std::map<std::string, std::string> settings = {}, bool withProviders = false,
                const std::shared_ptr<tro::IPassSensorsProvider>& sensorsProvider = nullptr,
                const tro::heightmeter::PHeightMeter& heightMeter = nullptr) {
    modules.heightMeterInUse = heightMeter;
    settings.emplace("raw-frame-width", "64");
    settings.emplace("raw-frame-height", "48");
    pass_stage_test::ConfigurePipeline(tree, settings);
    tree.root()->registerObject(tro::kSendingServiceObjectName, sender);
    tree.root()->registerObject(tro::kCoreMonitoringObjectName, monitoring);
    trace = modules.traceAll();
    source.trace = trace;
    sensors->trace = trace;
    pipeline = std::make_unique<RoadProbe>(modules.creators());
    std::shared_ptr<tro::IPassSensorsProvider> sensorsGiven = sensorsProvider;
    if (!sensorsGiven && withProviders) sensorsGiven = sensors;
    EXPECT_EQ(pipeline->init(tree.vp(), nullptr, withProviders ? loop : nullptr, sensorsGiven), 0);
    trace->clear();
  }

  // The road's checks read an exit's work as done with its frame: the push waits for it.
  int push(int frameNo, int width = pass_stage_test::kFrameWidth, int height = pass_stage_test::kFrameHeight) {
    const int status = pipeline->pushFrame(&source, MakeFrame(frameNo, width, height));
    pipeline->waitForExitWork();
    return status;
  }
  bool published(const char* key) const { return tree.vp()->getMyData().get<bool>(key); }

  ServicesTree tree;
  Modules modules;
  std::shared_ptr<RecordingSender> sender = std::make_shared<RecordingSender>();
  std::shared_ptr<pass_stage_test::RecordingMonitoring> monitoring =
      std::make_shared<pass_stage_test::RecordingMonitoring>();
  std::shared_ptr<ScriptedLoopProvider> loop = std::make_shared<ScriptedLoopProvider>();
  std::shared_ptr<RecordingSensorsProvider> sensors = std::make_shared<RecordingSensorsProvider>();
  RecordingVideoSource source;
  std::shared_ptr<CallTrace> trace;
  std::unique_ptr<RoadProbe> pipeline;
};

// Drops the doubles' records of the calls of a vehicle frame and a pass, which long runs (the
// memory test, the benchmarks) do not read.
inline void ForgetRecords(Road& road) {
  road.trace->clear();
  road.modules.wheelModule->pushes.clear();
  road.modules.classification->enters.clear();
  road.modules.classification->exits.clear();
  road.modules.dirAnalyzer->calls.clear();
  road.modules.bikeDetector->pushed.clear();
  road.modules.passDetector->passBreaks.clear();
  road.modules.classification->table->calls.clear();
  road.monitoring->passFps.clear();
  road.monitoring->loopTypes.clear();
}

}  // namespace pass_stage_test
