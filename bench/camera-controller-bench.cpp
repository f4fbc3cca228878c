// The camera controller's frame step at 752x480 with the shield histogram (goal at most 0.3 ms):
// measurement of the image, the zone and the shield rectangle, the data values and the info the
// step publishes. The controller runs without a camera, so no SDK call is timed.
#include <cstdint>
#include <memory>
#include <random>
#include <vector>

#include <benchmark/benchmark.h>

#include "camera-controller/camera-controller.h"
#include "nyrimgapi/dizimg.h"
#include "subsystem-framework/subsystem-services.h"

namespace {

void BM_CameraControllerFrameStep(benchmark::State& state) {
  mxprops::PTree tree;
  const auto root = std::make_shared<tbf::SubsystemServicesProvider>(
      "", tree.root("").getSubtree("config"), tree.root("").getSubtree("config"), tree.root("").getSubtree("data"),
      tree.root("").getSubtree("data"), std::make_shared<tbf::ObjectRegistry>());
  const tbf::PSubsystemServices services = root->getForSubId("camera-controller", "camera-controller");
  tree.root("").set("config.camera-controller.SUK_ZONE", "200 150 300 200");
  tree.root("").set("data.vp.shield-controller.current-shield-rect", "100 60 500 260");
  tree.root("").set("data.vp.shield-controller.overexposure-value", "100");
  tro::CameraController controller;
  if (controller.init(services) != 0) state.SkipWithError("init failed");

  std::vector<uint8_t> pixels(752 * 480);
  std::mt19937 random(3);
  for (uint8_t& p : pixels) p = static_cast<uint8_t>(random() % 256);
  DizImg frame{};
  WrapSolidBufferWithDizImage(&frame, pixels.data(), 752, 480, 1, TYP_UINT8);
  controller.pushFrame(nullptr, &frame, 0);  // the first frame only fixes the regions
  for (auto _ : state) {
    benchmark::DoNotOptimize(controller.pushFrame(nullptr, &frame, 0));
  }
  if (controller.getInfo()["shield_dark_val"].isNull()) state.SkipWithError("the shield was not measured");
}
BENCHMARK(BM_CameraControllerFrameStep)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
