// The background model per frame: the pipeline's default chain (the codebook model behind the
// scaled front at 0.125, with its opening and closing) on a 752x240 wheel band, goal at most
// 0.5 ms per frame; and the codebook model on unscaled 752x480 frames, for reference. The frames
// are a textured lane with an object moving through it, cycled; the first push of each run learns
// the lane, so the loop measures the steady state after the set-up phase.
#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

#include "background-modeler/background-modeler.h"
#include "background-modeler/codebook-background-modeler.h"
#include "mxlog/mxlog.h"
#include "property-tree/mxprops.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace {

// Frames of a textured lane; from frame `setup` on, a bright object moves along it.
std::vector<tbf::PFramePart> LaneFrames(int width, int height, int count, int setup) {
  std::vector<uint8_t> lane(static_cast<size_t>(width) * height);
  std::mt19937 random(3);
  for (auto& v : lane) v = static_cast<uint8_t>(60 + random() % 120);
  std::vector<tbf::PFramePart> frames;
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> pixels = lane;
    if (i >= setup) {
      const int left = (i - setup) * width / 40 % (width - width / 4);
      for (int y = height / 4; y < 3 * height / 4; ++y)
        for (int x = left; x < left + width / 4; ++x) pixels[static_cast<size_t>(y) * width + x] = 230;
    }
    DizImg image{};
    WrapSolidBufferWithDizImage(&image, pixels.data(), width, height, 1, TYP_UINT8);
    frames.push_back(tbf::FramePart::createByCopy(&image, i, ruvo::TRect<int>{0, 0, width, height}));
  }
  return frames;
}

std::shared_ptr<tro::bgm::CodeBookBackgroundModeler> Codebook(mxprops::PTree& tree) {
  const mxprops::PTree::Ref config = tree.root("bench").getSubtree("config");
  const mxprops::PTree::Ref data = tree.root("bench").getSubtree("data");
  const auto root = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                     std::make_shared<tbf::ObjectRegistry>());
  auto codebook = std::make_shared<tro::bgm::CodeBookBackgroundModeler>();
  codebook->init(root->getForSubId("", "core")->getForSubId("background-modeler", "background-modeler"));
  return codebook;
}

void Run(benchmark::State& state, tro::bgm::IBackgroundModeler& modeler, const std::vector<tbf::PFramePart>& frames,
         int setup) {
  for (int i = 0; i < setup; ++i)
    if (modeler.pushFrame(frames[static_cast<size_t>(i)]) != 0) return state.SkipWithError("push failed");
  size_t next = static_cast<size_t>(setup);
  for (auto _ : state) {
    if (modeler.pushFrame(frames[next]) != 0) return state.SkipWithError("push failed");
    next = next + 1 < frames.size() ? next + 1 : static_cast<size_t>(setup);
  }
}

void BM_DefaultChain_752x240(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::WARNING);
  mxprops::PTree tree;
  tro::bgm::ScaledBackgroundModeler modeler(0.125, Codebook(tree));
  Run(state, modeler, LaneFrames(752, 240, 100, 20), 20);
}

void BM_CodebookUnscaled_752x480(benchmark::State& state) {
  mxlog::setLogPriority(mxlog::WARNING);
  mxprops::PTree tree;
  const auto codebook = Codebook(tree);
  Run(state, *codebook, LaneFrames(752, 480, 60, 20), 20);
}

BENCHMARK(BM_DefaultChain_752x240)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodebookUnscaled_752x480)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
