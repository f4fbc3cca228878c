// The recogniser end to end on generated models: the shield-like model's confidences against a
// hand computation from the feature engine's features and the known weights, the steps of a
// recognition through the flat calls, the same model written by python3's protobuf, and the
// feature order of interleaved and de-interleaved models.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "model_builder.h"
#include "nyrrectxt/dizcharrecog.h"
#include "nyrrectxt/src/abstract_layer.h"
#include "nyrrectxt/src/feature_engine.h"
#include "recognizer_support.h"
#include "test-support/page-faults.h"
#include "test-support/temp-dir.h"

namespace {

using nn_test::LayerMessage;
using nn_test::LayerProto;
using nn_test::ModelMessage;
using rec_test::MarkedCell;
using rec_test::Recogniser;
using rec_test::TextureImage;
using Rect = qx::rect2<int>;
using Extractor = pb::Recognizer_FeatureExtractor;

// The features of a region through the flat call.
std::vector<float> FlatFeatures(DizCharRecogSessionHandle session, const Rect& region) {
  // The call allocates the vector's values, so they are copied into a std::vector before the free.
  // The free must also reset the record to null and zero, which the last two checks hold it to.
  DizFeaturesVector vector{};
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&vector, &region, session), 0);
  std::vector<float> values(vector.values, vector.values + vector.count);
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(&vector), 0);
  EXPECT_EQ(vector.values, nullptr);
  EXPECT_EQ(vector.count, 0);
  return values;
}

// The same from a feature engine of the model's extractor, made and bound here.
std::vector<float> EngineFeatures(const ModelMessage& model, const DizImg* image, const Rect& region,
                                  FeatureVectorizationMode mode) {
  // This path shares no session with the flat call, so an agreement of the two shows that the
  // recogniser passes region, image and feature order through unchanged. The mode is given by the
  // caller because the extractor message alone is handed to the engine here.
  const auto engine = CreateFeatureComputingEngine(model.message().featureextractor());
  EXPECT_NE(engine, nullptr);
  const auto session = engine->SpawnFeatureComputingSession();
  EXPECT_EQ(session->BindImage(image), 0);
  std::vector<float> features;
  EXPECT_EQ(session->ComputeFeatures(region, features, mode), 0);
  return features;
}

// A dense layer as the network computes it: per output a chain of fused multiply-adds over the
// inputs in order, then the bias.
std::vector<float> Dense(const std::vector<float>& x, int outputs, float (*weight)(int, int), const float* bias) {
  std::vector<float> y(static_cast<size_t>(outputs));
  for (int o = 0; o < outputs; ++o) {
    float sum = 0.0f;
    // fmaf rounds once per step, where a separate multiply and add would round twice. The input
    // order counts as well, since float addition is not associative; the tests compare for exact
    // equality, so either change could break them.
    for (size_t k = 0; k < x.size(); ++k) sum = std::fmaf(weight(o, static_cast<int>(k)), x[k], sum);
    // The bias goes in after the whole sum. Starting the chain from the bias would round
    // differently.
    y[static_cast<size_t>(o)] = sum + bias[o];
  }
  return y;
}

// Softmax with sharpness sigma: exp((x - max) sigma) in double over their sum, stored as float.
std::vector<float> Softmax(const std::vector<float>& x, double sigma) {
  // The input must hold at least one element. Subtracting the maximum makes the largest exponent 0
  // for a positive sigma, so exp cannot overflow. With x = {1, 3} and sigma 1 the terms are
  // exp(-2) = 0.135 and 1, and the shares about 0.119 and 0.881.
  float m = x[0];
  for (const float v : x) m = v > m ? v : m;
  double sum = 0.0;
  // The difference v - m is taken in float and only then widened. The same expression must stand
  // in both loops, or the shares would no longer be terms of this sum.
  for (const float v : x) sum += std::exp(static_cast<double>(v - m) * sigma);
  std::vector<float> y;
  for (const float v : x) y.push_back(static_cast<float>(std::exp(static_cast<double>(v - m) * sigma) / sum));
  return y;
}

// Fixture with one model, image, region and recogniser, built anew for each test. The session is
// already bound to the image when a test body starts, so the tests can go straight to regions.
class ShieldModel : public testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on a recogniser that
  // failed to load or on a session without an image.
  void SetUp() override {
    ASSERT_EQ(recogniser_.status(), 0);
    ASSERT_EQ(DizCharRecogSessionBindImage(recogniser_.session(), image_.get()), 0);
  }
  DizCharRecogSessionHandle session() const { return recogniser_.session(); }

  const ModelMessage model_ = nn_test::ShieldLikeModel();
  const TextureImage image_{100, 30, 1};
  const Rect region_{10, 6, 72, 14};
  // Declared after model_ on purpose: members are initialised in declaration order, and this one
  // is built from model_.
  Recogniser recogniser_{model_};
};

// Follows one recognition number by number: the features are checked against a separate engine,
// then carried through Dense and Softmax, and the result must equal the cell's confidences
// exactly.
TEST_F(ShieldModel, ConfidencesEqualAHandComputation) {
  const std::vector<float> features = FlatFeatures(session(), region_);
  ASSERT_EQ(features.size(), static_cast<size_t>(nn_test::kShieldInputs));
  EXPECT_EQ(features, EngineFeatures(model_, image_.get(), region_, FVM_DEINTERLEAVED));
  const std::vector<float> dense = Dense(features, 2, nn_test::ShieldWeight, nn_test::kShieldBias);
  // Equal outputs would give shares of 0.5 at any gain, and the loop below could not tell whether
  // the parameter had an effect.
  ASSERT_NE(dense[0], dense[1]);
  // The network parameter is the softmax's gain: its sharpness is 1 (alpha) times a positive gain.
  for (const double parameter : {-1.0, 2.5}) {
    SCOPED_TRACE(parameter);
    // A parameter that is not positive counts as gain 1, so -1.0 gives sharpness 1 and 2.5 gives
    // 2.5. For outputs that differ by 1, the larger share would be about 0.731 and 0.924.
    const std::vector<float> expected = Softmax(dense, parameter > 0 ? parameter : 1.0);
    DizOcrCell cell = MarkedCell(2);
    ASSERT_EQ(DizCharRecogSessionRecognize(&cell, region_, session(), parameter), 0);
    EXPECT_EQ(cell.variants[0].character, '0');
    // The confidence is a double, while the expected share is a float; widening a float is exact,
    // so plain equality is the right check.
    EXPECT_EQ(cell.variants[0].confidence, static_cast<double>(expected[0]));
    EXPECT_EQ(cell.variants[1].character, '1');
    EXPECT_EQ(cell.variants[1].confidence, static_cast<double>(expected[1]));
    EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  }
  // The default parameter is -1.
  DizOcrCell cell = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&cell, region_, session()), 0);
  EXPECT_EQ(cell.variants[0].confidence, static_cast<double>(Softmax(dense, 1.0)[0]));
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

TEST_F(ShieldModel, TheStepsOfARecognitionThroughTheFlatCalls) {
  const std::vector<float> features = FlatFeatures(session(), region_);
  const std::vector<float> dense = Dense(features, 2, nn_test::ShieldWeight, nn_test::kShieldBias);
  // This record only borrows the storage of features. It must not outlive that vector or be passed
  // to DizCharRecogFreeFeaturesVector; the const_cast is there because the record's pointer is not
  // const.
  const DizFeaturesVector in{const_cast<float*>(features.data()), static_cast<int32_t>(features.size())};

  struct Run {
    int first, last;
    std::vector<float> expected;
  };
  // First and last layer are both inclusive: {0, 0} runs the dense layer alone, {0, 1} the dense
  // layer and the softmax. Both runs get the parameter 0.5, which must leave the dense outputs as
  // they are and become the sharpness of the softmax.
  const Run runs[] = {{0, 0, dense}, {0, 1, Softmax(dense, 0.5)}};
  for (const Run& run : runs) {
    DizFeaturesVector out{};
    ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, run.first, run.last, session(), nullptr, 0.5),
              0);
    EXPECT_EQ(std::vector<float>(out.values, out.values + out.count), run.expected);
    EXPECT_EQ(DizCharRecogFreeFeaturesVector(&out), 0);
  }
  // The softmax alone, on the dense outputs.
  const DizFeaturesVector two{const_cast<float*>(dense.data()), 2};
  DizFeaturesVector out{};
  ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &two, 1, 1, session(), nullptr, -1.0), 0);
  const std::vector<float> shares(out.values, out.values + out.count);
  EXPECT_EQ(shares, Softmax(dense, 1.0));
  // Interpreting the outputs gives the recognised cell.
  DizOcrCell interpreted = MarkedCell(2), recognised = MarkedCell(2);
  // This has to come before out is freed. The vector was made with parameter -1.0, which is also
  // the default of the recognition it is compared with, so both cells rest on sharpness 1.
  ASSERT_EQ(DizCharRecogSessionInterpretFeaturesVectorAsDizOcrCell(&interpreted, &out, session()), 0);
  ASSERT_EQ(DizCharRecogSessionRecognize(&recognised, region_, session()), 0);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(interpreted.variants[v].character, recognised.variants[v].character);
    EXPECT_EQ(interpreted.variants[v].confidence, recognised.variants[v].confidence);
  }
  // The free also sets out back to null, and the null check after the failing calls below depends
  // on that.
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(&out), 0);
  EXPECT_EQ(FreeDizOcrCell(&interpreted), 0);
  EXPECT_EQ(FreeDizOcrCell(&recognised), 0);

  // Without a shape record the input must have the first layer's size.
  const DizFeaturesVector short_input{const_cast<float*>(features.data()), 511};
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &short_input, 0, 1, session(), nullptr, 0.0), -1);
  // The model has layers 0 and 1, so index 2 is out of range although the input itself fits.
  EXPECT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 2, 2, session(), nullptr, 0.0), -1);
  EXPECT_EQ(out.values, nullptr);
  // With the first layer's shape record the record follows the run.
  DizRecogLayerInfo::AdditionalInfo info{};
  // The record describes the input as 512 x 1 x 1, which matches the vector's count. The call
  // writes the output shape back into the same record, hence the width of 2 afterwards.
  info.inputWidth = 512;
  info.inputHeight = info.inputChannels = 1;
  ASSERT_EQ(DizCharRecogSessionApplyLayersToFeaturesVector(&out, &in, 0, 0, session(), &info, 0.0), 0);
  EXPECT_EQ(std::vector<float>(out.values, out.values + out.count), dense);
  EXPECT_EQ(info.outputWidth, 2);
  EXPECT_EQ(DizCharRecogFreeFeaturesVector(&out), 0);
}

TEST_F(ShieldModel, LayerInformationAndBindingRegion) {
  DizRecogLayersInfo layers{};
  ASSERT_EQ(DizCharRecogSessionGetLayersInfo(&layers, session()), 0);
  ASSERT_EQ(layers.count, 2);
  // This reference and the one to the softmax point into the array that DizCharRecogFreeLayersInfo
  // releases, so neither may be used after that call.
  const DizRecogLayerInfo& dense = layers.layers[0];
  EXPECT_EQ(dense.layerType, Perceptron::kLayerFullyConnected);
  EXPECT_EQ(dense.inputVectorSize, 512);
  EXPECT_EQ(dense.outputVectorSize, 2);
  EXPECT_EQ(dense.info.inputWidth, 512);
  EXPECT_EQ(dense.info.outputWidth, 2);
  EXPECT_EQ(dense.info.strideX, 1);
  const DizRecogLayerInfo& softmax = layers.layers[1];
  EXPECT_EQ(softmax.layerType, Perceptron::kLayerNeuron);
  EXPECT_EQ(softmax.inputVectorSize, 2);
  EXPECT_EQ(softmax.outputVectorSize, 2);
  EXPECT_EQ(softmax.info.neuronFunction, 8);
  EXPECT_EQ(softmax.info.applyStart, -1);
  EXPECT_EQ(DizCharRecogFreeLayersInfo(&layers), 0);
  EXPECT_EQ(layers.layers, nullptr);
  EXPECT_EQ(layers.count, 0);

  // Reaches trunc(3 sigma + 0.5): 3 for sigma 1.0 in x, 1 for sigma 0.4 in y.
  Rect out{};
  ASSERT_EQ(DizCharRecogSessionGetMinimalBindingRegion(session(), &region_, &out), 0);
  // The reach is added on both sides: x goes from 10 to 7 and the width from 72 to 72 + 2 * 3 =
  // 78, y from 6 to 5 and the height from 14 to 14 + 2 * 1 = 16.
  EXPECT_EQ(out, (Rect{7, 5, 78, 16}));
}

TEST_F(ShieldModel, ASecondEncoderWritesAModelThatRecognisesAlike) {
  // Without the variable the paths are relative, so the test then has to run from the source
  // directory.
  const char* source_dir = std::getenv("TRO_TEST_SOURCE_DIR");
  const std::string dir = source_dir ? source_dir : ".";
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "no /usr/bin/python3";
  tro_test::TempDir temp;
  const std::string out = temp.file("shield.pb");
  const int status = std::system(("/usr/bin/python3 " + dir + "/test/shield_model.py " + TRO_PROTOC + " " + dir +
                                  "/src/recognizer/recognizer.proto " + out)
                                     .c_str());
  // std::system returns a wait status, not the exit code, so it is unpacked first. Exit code 77 is
  // the script's way to say that it cannot run here; any other nonzero status fails on the next
  // line.
  if (WIFEXITED(status) && WEXITSTATUS(status) == 77) GTEST_SKIP() << "no protobuf module for python3";
  ASSERT_EQ(status, 0);
  const std::string bytes = temp.read("shield.pb");
  // A non-fatal check, so that the recognitions are still compared when the two encoders differ in
  // bytes.
  EXPECT_EQ(bytes, model_.Bytes());
  Recogniser python(bytes);
  ASSERT_EQ(python.status(), 0);
  ASSERT_EQ(DizCharRecogSessionBindImage(python.session(), image_.get()), 0);
  DizOcrCell theirs = MarkedCell(2), ours = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&theirs, region_, python.session()), 0);
  ASSERT_EQ(DizCharRecogSessionRecognize(&ours, region_, session()), 0);
  for (int v = 0; v < 2; ++v) {
    EXPECT_EQ(theirs.variants[v].character, ours.variants[v].character);
    EXPECT_EQ(theirs.variants[v].confidence, ours.variants[v].confidence);
  }
  EXPECT_EQ(FreeDizOcrCell(&theirs), 0);
  EXPECT_EQ(FreeDizOcrCell(&ours), 0);
}

TEST_F(ShieldModel, SessionsOnSeveralThreadsShareTheEngine) {
  // Each thread binds its own session to the image and recognises the same region repeatedly;
  // every cell equals the one recognised alone.
  DizOcrCell reference = MarkedCell(2);
  ASSERT_EQ(DizCharRecogSessionRecognize(&reference, region_, session()), 0);
  constexpr int kThreads = 4, kRounds = 20;
  // One slot per thread, written by that thread alone and read after the join, so no lock is
  // needed. A slot of -1 marks a failed setup, a positive value counts differing rounds, and 0 is
  // the only passing result.
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      DizCharRecogSessionHandle own = nullptr;
      if (DizCharRecogCreateSession(recogniser_.engine(), &own) != 0 ||
          DizCharRecogSessionBindImage(own, image_.get()) != 0) {
        mismatches[t] = -1;
        return;
      }
      DizOcrCell cell{};
      AllocateDizOcrCell(&cell, 2);
      for (int round = 0; round < kRounds; ++round) {
        // The && reads the confidences only after a successful call, so values left in the cell by
        // an earlier round cannot pass for a match.
        const bool same = DizCharRecogSessionRecognize(&cell, region_, own) == 0 &&
                          cell.variants[0].confidence == reference.variants[0].confidence &&
                          cell.variants[1].confidence == reference.variants[1].confidence;
        mismatches[t] += same ? 0 : 1;
      }
      FreeDizOcrCell(&cell);
      DizCharRecogSessionDestroy(&own);
    });
  // The threads read reference and write mismatches, so all of them must have ended before the
  // counts are checked and the cell is freed.
  for (std::thread& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(mismatches[t], 0) << "thread " << t;
  EXPECT_EQ(FreeDizOcrCell(&reference), 0);
}

TEST_F(ShieldModel, RepeatedRecognitionsMapNoFreshPages) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  // The cell is allocated once outside the measured lambda, so its memory does not enter the fault
  // count.
  DizOcrCell cell = MarkedCell(2);
  const long faults = tro_test::FaultsAfterWarmUp(
      [&] { EXPECT_EQ(DizCharRecogSessionRecognize(&cell, region_, session()), 0); });
  // A call that mapped and touched a new page each time would add at least one fault per call and
  // reach this bound; a few stray faults stay below it.
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
  EXPECT_EQ(FreeDizOcrCell(&cell), 0);
}

// ---- Feature order ---------------------------------------------------------------------------

constexpr int kColourCells = 4 * 2, kColourInputs = kColourCells * 3;
constexpr float kColourBias[2] = {5.0f, 4.0f};

// Different for every input, so that the order of the features shows in the outputs.
float ColourWeight(int output, int input) {
  // 5 has no common factor with the 24 inputs, so each output sees 24 distinct weights. Output 1
  // with input 5 gives (25 + 3) % 24 = 4, so 4 / 64 - 0.125 = -0.0625. All weights are multiples
  // of 1/64 and exact in float.
  return static_cast<float>((input * 5 + 3 * output) % kColourInputs) / 64.0f - 0.125f;
}

// The vectorization field is left unset here, which the first case of the test relies on. The
// dense layer is the only layer, so the confidences are its raw outputs and not shares that sum to
// 1.
ModelMessage ColourModel() {
  return ModelMessage(Extractor::ColorValue, 4, 2, "ab")
      .Presmoothing(0.0f, 0.0f)
      .Add(nn_test::DenseLayer("fc", kColourInputs, 2, ColourWeight, {kColourBias[0], kColourBias[1]}));
}

TEST(RecognizerFeatureOrder, InterleavedAndDeinterleavedModels) {
  const TextureImage image(20, 10, 3);
  const Rect region{2, 1, 12, 6};
  struct Case {
    const char* name;
    ModelMessage model;
    FeatureVectorizationMode mode;
  };
  // The first two cases expect the same mode: a model without the field must behave as an
  // interleaved one.
  const Case cases[] = {
      {"field absent", ColourModel(), FVM_INTERLEAVED},
      {"INTERLEAVED", ColourModel().Vectorization(pb::Recognizer::INTERLEAVED), FVM_INTERLEAVED},
      {"DEINTERLEAVED", ColourModel().Vectorization(pb::Recognizer::DEINTERLEAVED), FVM_DEINTERLEAVED},
  };
  std::vector<std::vector<float>> features;
  std::vector<double> confidences;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Recogniser r(c.model);
    ASSERT_EQ(r.status(), 0);
    ASSERT_EQ(DizCharRecogSessionBindImage(r.session(), image.get()), 0);
    features.push_back(FlatFeatures(r.session(), region));
    EXPECT_EQ(features.back(), EngineFeatures(c.model, image.get(), region, c.mode));
    const std::vector<float> expected = Dense(features.back(), 2, ColourWeight, kColourBias);
    DizOcrCell cell = MarkedCell(2);
    ASSERT_EQ(DizCharRecogSessionRecognize(&cell, region, r.session()), 0);
    EXPECT_EQ(cell.variants[0].confidence, static_cast<double>(expected[0]));
    EXPECT_EQ(cell.variants[1].confidence, static_cast<double>(expected[1]));
    confidences.push_back(cell.variants[0].confidence);
    EXPECT_EQ(FreeDizOcrCell(&cell), 0);
  }
  ASSERT_EQ(features.size(), 3u);
  EXPECT_EQ(features[0], features[1]);
  // Interleaved features keep the 3 values of a cell together, de-interleaved ones keep the 8
  // cells of a channel together. Cell 2 of channel 1 is at 2 * 3 + 1 = 7 in the first order and at
  // 1 * 8 + 2 = 10 in the second.
  for (int i = 0; i < kColourCells; ++i)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(features[2][c * kColourCells + i], features[0][i * 3 + c]);
  // The same values in another order meet other weights. Without this check, a model insensitive
  // to the order could pass all the comparisons above.
  EXPECT_NE(confidences[0], confidences[2]);
}

}  // namespace
