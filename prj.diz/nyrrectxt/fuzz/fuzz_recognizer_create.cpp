// libFuzzer target: raw bytes as a model file handed to DizCharRecogCreateFromProtobuf; an engine
// that is built then gets a session, binds a small three-channel image and goes through every
// flat call of a recognition, and is destroyed again.

#include <google/protobuf/stubs/logging.h>  // google::protobuf::SetLogHandler, the quiet log below

#include <cstddef>
#include <cstdint>
#include <vector>

#include "network-run.h"
#include "nyrrectxt/dizcharrecog.h"

namespace {

using nn_fuzz::Require;

// Runs on larger networks are skipped to keep each input short; creation has seen them whole.
constexpr int kLargestInput = 1 << 16;

const DizImg* TestImage() {
  static std::vector<float> pixels = [] {
    std::vector<float> values(96 * 32 * 3);
    for (size_t i = 0; i < values.size(); ++i) values[i] = static_cast<float>(i * 37 % 101) / 100.0f;
    return values;
  }();
  static DizImg image = [] {
    DizImg header{};
    WrapSolidBufferWithDizImage(&header, pixels.data(), 96, 32, 3, TYP_REAL32);
    return header;
  }();
  return &image;
}

void Exercise(DizCharRecogSessionHandle session, int first_hint) {
  DizRecogLayersInfo layers{};
  Require(DizCharRecogSessionGetLayersInfo(&layers, session) == 0);
  Require(layers.count > 0);
  const int inputs = layers.layers[0].inputVectorSize;
  const int count = layers.count;
  Require(DizCharRecogFreeLayersInfo(&layers) == 0);
  if (inputs > kLargestInput) return;

  const qx::rect2<int> region{first_hint % 7, first_hint % 3, 96 - first_hint % 7, 32 - first_hint % 3};
  qx::rect2<int> binding{};
  Require(DizCharRecogSessionGetMinimalBindingRegion(session, &region, &binding) == 0);
  if (DizCharRecogSessionBindImage(session, TestImage()) != 0) return;

  const int variants = DizCharRecogSessionGetVariantCount(session);
  Require(variants >= 0);
  DizOcrCell cell{};
  if (variants > 0) Require(AllocateDizOcrCell(&cell, variants) == 0);
  (void)DizCharRecogSessionRecognize(&cell, region, session, 0.5);
  for (int v = 0; v < variants; ++v) Require(DizCharRecogSessionGetOutputCharacter(session, v) >= 0);

  DizFeaturesVector features{};
  if (DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, session) == 0) {
    const int first = first_hint % count;
    DizFeaturesVector outputs{};
    (void)DizCharRecogSessionApplyLayersToFeaturesVector(&outputs, &features, 0, count - 1, session, nullptr, -1.0);
    if (outputs.values != nullptr) (void)DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&cell, &outputs, session);
    Require(DizCharRecogFreeFeaturesVector(&outputs) == 0);
    (void)DizCharRecogSessionApplyLayersToFeaturesVector(&outputs, &features, first, count - 1, session, nullptr, 0.0);
    Require(DizCharRecogFreeFeaturesVector(&outputs) == 0);
  }
  Require(DizCharRecogFreeFeaturesVector(&features) == 0);
  if (variants > 0) Require(FreeDizOcrCell(&cell) == 0);
}

}  // namespace

// Models without a required field make protobuf log one line each; the run's log stays readable.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
  google::protobuf::SetLogHandler(nullptr);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size >= static_cast<size_t>(INT32_MAX)) return 0;
  CharacterRecognitionEngine* engine = nullptr;
  if (DizCharRecogCreateFromProtobuf(&engine, data, static_cast<int32_t>(size)) != 0) {
    Require(engine == nullptr);
    return 0;
  }
  Require(engine != nullptr);
  DizCharRecogSessionHandle session = nullptr;
  if (DizCharRecogCreateSession(engine, &session) == 0) {
    Exercise(session, static_cast<int>(size % 11));
    Require(DizCharRecogDestroy(&engine) == -1);
    Require(DizCharRecogSessionDestroy(&session) == 0);
  }
  Require(DizCharRecogDestroy(&engine) == 0 && engine == nullptr);
  return 0;
}
