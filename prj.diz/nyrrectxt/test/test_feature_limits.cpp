// The limits on what a model asks of the feature engines (feature_engine.h): every sigma, size and
// count at its limit makes an engine that binds and computes, one step beyond it makes none and
// names the field on the error stream; the model that held a binding with a presmoothing sigma
// of 8.4 million (kept as an input of the recogniser's fuzz target) is refused at creation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/feature_engine.h"
#include "recognizer_support.h"
#include "test_feature_support.h"

namespace {

using fe_test::Extractor;

// The largest float whose reach is kMaxSmoothingReach, and the next one above it.
const float kSigmaAtLimit = std::nextafter(static_cast<float>(kMaxSmoothingSigma), 0.0f);
const float kSigmaBeyond = static_cast<float>(kMaxSmoothingSigma);

struct LimitCase {
  const char* field;  // as the diagnostic names it
  Extractor::Type type;
  int grid_x, grid_y;
  std::function<void(Extractor&, bool beyond)> set;
  bool bind;  // bind an image and compute the features of a region at the limit
};

std::vector<LimitCase> LimitCases() {
  const auto sigma = [](void (Extractor::*setter)(float)) {
    return [setter](Extractor& m, bool beyond) { (m.*setter)(beyond ? kSigmaBeyond : kSigmaAtLimit); };
  };
  return {
      {"PresmoothingSigmaX", Extractor::GreyValue, 8, 4, sigma(&Extractor::set_presmoothingsigmax), true},
      {"PresmoothingSigmaY", Extractor::GreyValue, 8, 4, sigma(&Extractor::set_presmoothingsigmay), true},
      {"PresmoothingSigmaY", Extractor::GreyValueBordered, 8, 4, sigma(&Extractor::set_presmoothingsigmay), true},
      {"PresmoothingSigmaX", Extractor::ColorValue, 8, 4, sigma(&Extractor::set_presmoothingsigmax), true},
      {"PresmoothingSigmaY", Extractor::GreyValuePlusN, 8, 4, sigma(&Extractor::set_presmoothingsigmay), true},
      {"PresmoothingSigmaX", Extractor::ShadowStructureTensor, 8, 4, sigma(&Extractor::set_presmoothingsigmax), true},
      {"StructureTensorSigmaX", Extractor::StructureTensor, 8, 4, sigma(&Extractor::set_structuretensorsigmax), true},
      {"StructureTensorSigmaY", Extractor::ShadowStructureTensor, 8, 4, sigma(&Extractor::set_structuretensorsigmay),
       true},
      {"MinuendSigma", Extractor::PseudoLaplacian, 8, 4, sigma(&Extractor::set_minuendsigma), true},
      {"SubtrahendSigma", Extractor::PseudoLaplacian, 8, 4, sigma(&Extractor::set_subtrahendsigma), true},
      {"AlongEdgeSmoothingSigma", Extractor::ShadowHorVerLines, 8, 4, sigma(&Extractor::set_alongedgesmoothingsigma),
       true},
      {"AcrossEdgeSmoothingSigma", Extractor::ShadowHorVerLines, 8, 4,
       sigma(&Extractor::set_acrossedgesmoothingsigma), true},
      {"GridSizeX", Extractor::GreyValue, 4096, 4,
       [](Extractor& m, bool beyond) { m.set_gridsizex(beyond ? 4097 : 4096); }, false},
      {"GridSizeY", Extractor::StructureTensor, 4, 4096,
       [](Extractor& m, bool beyond) { m.set_gridsizey(beyond ? 4097 : 4096); }, false},
      {"GridSizeX x GridSizeY x channels", Extractor::ColorValue, 4096, 1365,
       [](Extractor& m, bool beyond) { m.set_gridsizey(beyond ? 1366 : 1365); }, false},
      {"NormalizedWidth", Extractor::ShadowHorVerLines, 8, 4,
       [](Extractor& m, bool beyond) { m.set_normalizedwidth(beyond ? 4097 : 4096); }, false},
      {"NormalizedHeight", Extractor::ShadowHorVerLines, 8, 4,
       [](Extractor& m, bool beyond) { m.set_normalizedheight(beyond ? 4097 : 4096); }, false},
      // 2048 x 2048 normalised, along-edge windows of 15 and 17 taps (sigmas 2.2 and 2.5), across
      // one tap: 2^22 x 16 is the limit 2^26.
      {"NormalizedWidth x NormalizedHeight x edge smoothing windows", Extractor::ShadowHorVerLines, 8, 4,
       [](Extractor& m, bool beyond) {
         m.set_normalizedwidth(2048);
         m.set_normalizedheight(2048);
         m.set_alongedgesmoothingsigma(beyond ? 2.5f : 2.2f);
       },
       false},
  };
}

TEST(FeatureLimits, EachFieldAtItsLimitWorksAndBeyondItIsNamedAndRefused) {
  const rec_test::TextureImage image(96, 32, 3);
  for (const LimitCase& c : LimitCases()) {
    Extractor m = fe_test::Message(c.type, c.grid_x, c.grid_y);
    c.set(m, false);
    testing::internal::CaptureStderr();
    const auto engine = CreateFeatureComputingEngine(m);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "") << c.field;
    ASSERT_NE(engine, nullptr) << c.field << " at its limit";
    if (c.bind) {
      const auto session = engine->SpawnFeatureComputingSession();
      ASSERT_EQ(session->BindImage(image.get()), 0) << c.field;
      std::vector<float> features;
      EXPECT_EQ(session->ComputeFeatures({4, 2, 32, 16}, features, FVM_DEINTERLEAVED), 0) << c.field;
      for (const float v : features) ASSERT_TRUE(std::isfinite(v)) << c.field;
    }
    c.set(m, true);
    testing::internal::CaptureStderr();
    EXPECT_EQ(CreateFeatureComputingEngine(m), nullptr) << c.field << " beyond its limit";
    const std::string message = testing::internal::GetCapturedStderr();
    EXPECT_EQ(message.rfind(std::string("Feature extractor: ") + c.field + " ", 0), 0u) << message;
  }
}

TEST(FeatureLimits, TheModelThatHeldABindingIsRefusedAtCreation) {
  const char* source_dir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string path = std::string(source_dir ? source_dir : ".") +
                           "/fuzz/regressions/recognizer/grey-presmoothing-sigma-8.4e6";
  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file.good()) << path;
  const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  CharacterRecognitionEngine* engine = nullptr;
  testing::internal::CaptureStderr();
  EXPECT_EQ(DizCharRecogCreateFromProtobuf(&engine, bytes.data(), static_cast<int32_t>(bytes.size())), -1);
  EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Feature extractor: PresmoothingSigmaY 8.4e+06 is beyond", 0),
            0u);
  EXPECT_EQ(engine, nullptr);
}

}  // namespace
