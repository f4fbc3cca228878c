// The pipeline's pass stage over scripted modules, on 752x480 frames. A vehicle frame with 8
// wheels through the stage's own work (wheel module, wheel record, integrator, bike detector,
// the camera's wheel step, direction analyzer), the pass record starting again every 200 frames
// as at an enter: goal at most 50 us. An exit with 2,400 wheel records and 50 dropped frames to
// recover through the real normaliser, then the wheel work, measurements, classification and the
// events: goal at most 10 ms. Every run checks what it produced.
#include <benchmark/benchmark.h>

#include <memory>
#include <stdexcept>

#include "rovadezazada/test/pass-stage-doubles.h"

namespace {

constexpr int kWidth = 752;
constexpr int kHeight = 480;

tro::PWheelPack EightWheelPack() {
  auto pack = std::make_shared<tro::WheelPack>();
  pack->detectionInfo = tro::WheelDetectionInfo{{0, 300, kWidth, 180}, 468};
  for (int i = 0; i < 8; ++i)
    pack->wheels.push_back(tro::Wheel{i % 2, i + 1, 60 + 85 * i, 420 + i, 72 + i, 0.5 + 0.05 * i,
                                      i % 3 == 0 ? 0.0 : 0.61, i, i % 4, i % 2, i == 7});
  return pack;
}

std::unique_ptr<pass_stage_test::PassStageHarness> OpenPass(const pass_stage_test::Modules& modules) {
  auto pipeline = std::make_unique<pass_stage_test::PassStageHarness>(modules);
  pipeline->frameWidth = kWidth;
  pipeline->frameHeight = kHeight;
  pipeline->registerFrameBuffer();
  pipeline->registerSender();
  pipeline->registerOutput();
  if (pipeline->step(1) != 0) throw std::runtime_error("the pass did not open");
  return pipeline;
}

void BM_VehicleFrameEightWheels(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::WARNING);
  pass_stage_test::Modules modules;
  modules.passDetector->script = {{1, 1}};
  const tro::PWheelPack pack = EightWheelPack();
  modules.wheelModule->packFor = [&pack](int) { return pack; };
  auto pipeline = OpenPass(modules);
  int frame = 1;
  for (auto _ : state) {
    if (frame % 200 == 0) {
      pipeline->wheelsJson = Json::Value(Json::arrayValue);
      pipeline->wheelsJsonFrameCount = 0;
      modules.integrator->reset();
      modules.bikeDetector->pushed.clear();
      modules.dirAnalyzer->calls.clear();
    }
    pipeline->frameNo = ++frame;
    if (pipeline->processVehicleFrame(VPC_NONE) != 0) state.SkipWithError("vehicle frame failed");
  }
  if (pipeline->wheelsJson.empty() || pipeline->wheelsJson[0]["wheels"].size() != 8) {
    state.SkipWithError("wheel records missing");
  }
}
BENCHMARK(BM_VehicleFrameEightWheels)->Unit(benchmark::kMicrosecond);

void BM_ExitWith2400RecordsAnd50Recovered(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::ERROR);
  constexpr int kRecords = 2400;
  constexpr int kRecovered = 50;
  // The dropped frames the buffer still holds: every other frame of the pass's first hundred.
  std::vector<tbf::PFramePart> dropped;
  for (int i = 0; i < kRecovered; ++i) dropped.push_back(pass_stage_test::MakeFrame(3 + 2 * i, kWidth, kHeight));
  const tro::PWheelPack pack = EightWheelPack();
  for (auto _ : state) {
    state.PauseTiming();
    pass_stage_test::Modules modules;
    modules.passDetector->script = {{1, 1}};
    modules.wheelModule->packFor = [&pack](int) { return pack; };
    modules.classification->nextVehicle.type = 2;
    modules.integrator->result.wheelCount = 2;
    auto pipeline = OpenPass(modules);
    const auto buffer = std::dynamic_pointer_cast<pass_stage_test::MapFrameBuffer>(
        pipeline->tree.root()->lookupObject(tro::kFrameBufferObjectName));
    for (const auto& frame : dropped) buffer->hold(frame);
    pipeline->maxDroppedFramesToRecover = -1;
    for (int i = 0; i < kRecovered; ++i) pipeline->droppedIntervals.emplace_back(3 + 2 * i, 4 + 2 * i);
    for (int n = 2; pipeline->wheelsJsonFrameCount < kRecords; ++n) {
      pipeline->frameNo = n;
      pipeline->processVehicleFrame(VPC_NONE);
    }
    pipeline->frameNo = kRecords + 10;
    const std::size_t pushesBefore = modules.wheelModule->pushes.size();
    state.ResumeTiming();

    const int status = pipeline->doProcessExit();

    state.PauseTiming();
    if (status != 0 || modules.wheelModule->pushes.size() - pushesBefore != kRecovered ||
        pipeline->events.results.size() != 1) {
      state.SkipWithError("the exit did not recover and classify");
    }
    pipeline.reset();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ExitWith2400RecordsAnd50Recovered)->Unit(benchmark::kMillisecond)->Iterations(40);

}  // namespace

BENCHMARK_MAIN();
