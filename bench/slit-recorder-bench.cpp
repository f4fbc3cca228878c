// The slit recorder's frame step at the wheel camera's 752x480, as the pipeline calls it once per
// frame: a column view, its transposition and the scaling into one segment row (a segment of
// 2400 rows, completed and copied once every 2400 frames). Budget: 10 us per frame, 0.04 % of the
// 25 ms frame. The time per iteration is the mean per frame.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <memory>

#include "nyrimgapi/dizimg.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/slit-recorder.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"

namespace {

void BM_SlitRecorderPushFrame(benchmark::State& state) {
  mxprops::PTree tree;
  const auto registry = std::make_shared<tbf::ObjectRegistry>();
  const auto config = tree.root("bench").getSubtree("config");
  const auto data = tree.root("bench").getSubtree("data");
  const auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data, registry);
  SlitRecorder recorder;
  if (recorder.init(root->getForSubId("slit-recorder", "vp-slit-recorder")) != 0) {
    state.SkipWithError("init failed");
    return;
  }
  Scoped_DizImg frame;
  NewDizImagePrototype(frame.get(), 752, 480, 1, TYP_UINT8);
  for (int y = 0; y < 480; ++y)
    for (int x = 0; x < 752; ++x) frame.get()->data[y * frame.get()->stride + x] = uint8_t(x * 7 + y * 3);
  int frameNo = 0;
  for (auto _ : state) {
    const int result = recorder.pushFrame(frame.get(), frameNo++);
    benchmark::DoNotOptimize(result);
    if (result < 0) {
      state.SkipWithError("pushFrame failed");
      return;
    }
  }
}
BENCHMARK(BM_SlitRecorderPushFrame)->Iterations(24000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
