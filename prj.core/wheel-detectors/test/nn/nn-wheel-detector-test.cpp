/*
 * Drives the neural wheel detector over drawn or plain grey frames and checks which candidates it
 * recognises, how two confidences become a verdict, and what a failure leaves behind. The fixture
 * writes a network to a temporary directory and puts the settings under core.nn; a test then calls
 * init and pushFrame and reads the accepted wheels. A recording subclass sits between pushFrame
 * and the real recognition, so a test can see the regions and confidences or make one call fail.
 * The first_indexes method with a budget of 8 keeps the candidates in order, so calls and
 * candidates match by position.
 */
#include "wheel-detectors/nn-wheel-detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "ruvoimgprc/frame-filters.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "utils/load-nn.h"
#include "wheel-detectors/test/nn/wheel-network.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

using nn_wheel_test::drawLogo;
using nn_wheel_test::drawWheel;

struct Recognition {
  qx::rect2<int> region;
  double p0 = 0, p1 = 0;
};

// Records each region it recognises with the two confidences; fails the call numbered failAt.
class RecordingDetector : public tro::NNWheelDetector {
 public:
  // In order of recognition. A call made to fail is listed too, so the size is the number of
  // attempts, not of successes.
  std::vector<Recognition> calls;
  // Counts from 1, so the default of -1 matches no call.
  int failAt = -1;

 protected:
  int recognizeRegion(DizOcrCell* cell, const qx::rect2<int>& region, DizCharRecogSessionHandle session) const override {
    // The overridden method is const, so the recorder casts that away to append. This is well
    // defined only while the detector object itself is not const, as with those declared in these
    // tests.
    auto* self = const_cast<RecordingDetector*>(this);
    if (static_cast<int>(calls.size()) + 1 == failAt) {
      // Recorded before returning, so that the failed attempt is counted; the confidences of -1
      // mark a region the network never saw.
      self->calls.push_back({region, -1, -1});
      return -9;
    }
    const int status = tro::NNWheelDetector::recognizeRegion(cell, region, session);
    // The variants are read by class position, first output then second, not as a list sorted by
    // confidence.
    self->calls.push_back({region, cell->variants[0].confidence, cell->variants[1].confidence});
    return status;
  }
};

// The position is the wheel's centre. The other fields get distinct values, so one lost or swapped
// on the way to the accepted wheels shows in a comparison. The score of 2.5 lies outside 0 to 1
// and cannot be mistaken for a confidence of the network.
tro::Wheel candidate(int x, int y, int size) {
  tro::Wheel w;
  w.type = 6;
  w.id = 11;
  w.x = x;
  w.y = y;
  w.size = size;
  w.score = 2.5;
  w.realSize = 0.4;
  w.cascadeId = 3;
  w.cascadeScaleId = 4;
  w.groupId = 5;
  return w;
}

class NNWheelDetectorTest : public ::testing::Test {
 protected:
  NNWheelDetectorTest() {
    // The keys carry the sub id nn that the tests pass to services(). No horizon and no closest
    // wheel sizes are set here, so the perspective band stays out of the tests that use these
    // settings.
    settings.set("core.corrected-frame-width", "752")
        .set("core.wheel-roi-y-top", "0")
        .set("core.wheel-roi-y-bottom", "480")
        .set("core.nn.max-nn-evals-per-frame", "8")
        .set("core.nn.indexes-selector-method.method", "first_indexes");
    useModel(nn_wheel_test::wheelModel());
  }
  // Overwrites the one model file, so it has to be called before the init that should load the
  // model.
  void useModel(const nn_test::ModelMessage& model) {
    settings.set("core.nn.nn-path", dir.write("wheel.pb", model.Bytes()));
  }
  cv::Mat frame(int width = 752, int height = 480) { return cv::Mat(height, width, CV_8UC1, cv::Scalar::all(120)); }

  tro_test::TempDir dir;
  wd_test::Settings settings;
};

// The network's confidences for one region of a frame, from the features the flat interface
// reports and the known weights.
std::pair<double, double> expectedConfidences(const std::string& modelPath, const cv::Mat& image,
                                              const qx::rect2<int>& region) {
  // The checks here are EXPECT, because gtest's ASSERT returns without a value and does not
  // compile in a function that returns one.
  CharacterRecognitionEngine* engine = nullptr;
  EXPECT_TRUE(load_nn_from_pb(&engine, modelPath));
  DizCharRecogSessionHandle session = nullptr;
  EXPECT_EQ(DizCharRecogCreateSession(engine, &session), 0);
  ruvo::ImgConverter8uTo32f converter;
  const DizImg header = wd_test::headerOf(image);
  EXPECT_EQ(converter.pushFrame(&header), 0);
  EXPECT_EQ(DizCharRecogSessionBindImage(session, converter.getValue()), 0);
  DizFeaturesVector features{};
  EXPECT_EQ(DizCharRecogSessionExtractAndVectorizeFeatures(&features, &region, session), 0);
  EXPECT_EQ(features.count, nn_wheel_test::kInputs);
  // Starts from the biases: none for the first output, minus gain times contrast for the second.
  // The sums run in double, to keep the rounding here well below the 1e-6 that the caller allows.
  double z[2] = {0.0, -static_cast<double>(nn_wheel_test::kGain * nn_wheel_test::kContrast)};
  for (int o = 0; o < 2; ++o)
    for (int k = 0; k < features.count; ++k) z[o] += static_cast<double>(nn_wheel_test::wheelWeight(o, k)) * features.values[k];
  // Released in the reverse of the order of creation: features, then the session they came from,
  // then the engine.
  DizCharRecogFreeFeaturesVector(&features);
  DizCharRecogSessionDestroy(&session);
  DizCharRecogDestroy(&engine);
  // Softmax of the two outputs. For example, sums of 0 and 2 give confidences of about 0.12 and
  // 0.88.
  const double e0 = std::exp(z[0]), e1 = std::exp(z[1]);
  return {e0 / (e0 + e1), e1 / (e0 + e1)};
}

// Compares each confidence with one computed apart from the detector, then checks that an accepted
// wheel is its candidate with nothing but the score replaced.
TEST_F(NNWheelDetectorTest, ConfidencesFollowTheFeatures) {
  cv::Mat image = frame();
  drawWheel(image, 150, 300, 100);
  drawWheel(image, 400, 320, 90);
  drawLogo(image, 600, 250, 80);
  const tro::WheelVector candidates = {candidate(150, 300, 100), candidate(600, 250, 80), candidate(400, 320, 90),
                                       candidate(250, 150, 70)};
  RecordingDetector detector;
  ASSERT_EQ(detector.init(settings.services("nn")), 0);
  const DizImg header = wd_test::headerOf(image);
  ASSERT_EQ(detector.pushFrame(&header, 17, candidates), 0);
  ASSERT_EQ(detector.calls.size(), 4u);
  // Wheel at 150, 300 of size 100: the region reaches 50 to each side and 66 up and down, so it
  // starts at 100, 234 and measures 100 x 132.
  EXPECT_EQ(detector.calls[0].region, (qx::rect2<int>{100, 234, 100, 132}));
  std::vector<double> scores;
  for (size_t i = 0; i < candidates.size(); ++i) {
    SCOPED_TRACE(i);
    const auto [p0, p1] = expectedConfidences(settings.configRoot().get<std::string>("core.nn.nn-path"), image,
                                              detector.calls[i].region);
    EXPECT_NEAR(detector.calls[i].p0, p0, 1e-6);
    EXPECT_NEAR(detector.calls[i].p1, p1, 1e-6);
    // Repeats the detector's default verdict, a share of p1 above one half, so scores holds the
    // expected values in the order of the accepted wheels.
    if (p1 / (p0 + p1) > 0.5) scores.push_back(p1);
  }
  // The two wheels pass; the logo and the plain background do not.
  ASSERT_EQ(detector.wheels.size(), 2u);
  // Accepted wheels 0 and 1 come from candidates 0 and 2, since the logo stands between them in
  // the list.
  for (size_t i = 0; i < 2; ++i) {
    const tro::Wheel& in = candidates[i == 0 ? 0 : 2];
    tro::Wheel expected = in;
    expected.score = scores[i];
    const tro::Wheel& out = detector.wheels[i];
    EXPECT_NEAR(out.score, expected.score, 1e-6);
    // Exact equality: the score is the recognised confidence itself, with no scaling or rounding
    // after it.
    EXPECT_EQ(out.score, detector.calls[i == 0 ? 0 : 2].p1);
    EXPECT_EQ(std::tie(out.type, out.id, out.x, out.y, out.size, out.realSize, out.cascadeId, out.cascadeScaleId,
                       out.groupId, out.rejected),
              std::tie(in.type, in.id, in.x, in.y, in.size, in.realSize, in.cascadeId, in.cascadeScaleId, in.groupId,
                       in.rejected));
  }
}

// Which regions are recognised: wholly inside the frame, positive sizes, the perspective band.
TEST_F(NNWheelDetectorTest, RegionsAndSkips) {
  struct Case {
    const char* name;
    int frameHeight;
    const char* perspective;  // "horizon frameHeight max min", or ""
    tro::Wheel w;
    bool recognised;
  };
  // A size of 100 reaches 50 sideways and 66 up and down, so in a 752 x 480 frame the centre may
  // lie from 50 to 702 and from 66 to 414. The far outside row would overflow int: -2000000000
  // less half the size is -3000000000. In the perspective rows the bottom of a wheel at y 350 is
  // 380, 180 below the horizon, where the largest size is 200 x 180 / 600 = 60; at y 349 it is
  // 59.67, and size 60 is refused. Wheels at y 530 pass the region check although the ROI ends at
  // 480: the frame is the limit.
  const std::vector<Case> cases = {
      {"centre", 480, "", candidate(376, 240, 100), true},
      {"touching left", 480, "", candidate(50, 240, 100), true},
      {"over left", 480, "", candidate(49, 240, 100), false},
      {"touching top", 480, "", candidate(376, 66, 100), true},
      {"over top", 480, "", candidate(376, 65, 100), false},
      {"touching right", 480, "", candidate(702, 240, 100), true},
      {"over right", 480, "", candidate(703, 240, 100), false},
      {"touching bottom", 480, "", candidate(376, 414, 100), true},
      {"over bottom", 480, "", candidate(376, 415, 100), false},
      {"size 0", 480, "", candidate(376, 240, 0), false},
      {"size -10", 480, "", candidate(376, 240, -10), false},
      {"far outside", 480, "", candidate(-2000000000, 2000000000, 2000000000), false},
      // horizon 200, frame height 800, closest sizes 200 and 100: size 60 is kept for a wheel
      // bottom from 180 to 360 rows below the horizon.
      {"at the largest size", 800, "200 800 200 100", candidate(376, 350, 60), true},
      {"above the largest size", 800, "200 800 200 100", candidate(376, 349, 60), false},
      {"at the smallest size", 800, "200 800 200 100", candidate(376, 530, 60), true},
      // 100 x 361 / 600 = 60.17: an integer division (60) would keep it.
      {"below the smallest size", 800, "200 800 200 100", candidate(376, 531, 60), false},
      {"horizon at the frame bottom", 800, "800 800 200 100", candidate(376, 349, 60), true},
      {"one closest size unset", 800, "200 800 200 0", candidate(376, 349, 60), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Fresh settings for each case, so that the perspective keys of one row do not reach the next.
    wd_test::Settings s;
    s.set("core.corrected-frame-width", "752")
        .set("core.wheel-roi-y-top", "0")
        .set("core.wheel-roi-y-bottom", "480")
        .set("core.nn.max-nn-evals-per-frame", "8")
        .set("core.nn.indexes-selector-method.method", "first_indexes")
        .set("core.nn.nn-path", dir.write("always.pb", nn_wheel_test::constantModel(0.1f, 0.9f).Bytes()));
    // Rows without a perspective leave these keys unset, which turns the band off. The last two
    // rows show that a horizon at the frame bottom or one closest size of 0 does so too, since y
    // 349 is refused with the full set.
    if (*c.perspective != '\0') {
      int horizon = 0, height = 0, maxSize = 0, minSize = 0;
      ASSERT_EQ(std::sscanf(c.perspective, "%d %d %d %d", &horizon, &height, &maxSize, &minSize), 4);
      s.set("core.world-3d-geometry.height-calibration-y-horizon", std::to_string(horizon))
          .set("core.corrected-frame-height", std::to_string(height))
          .set("core.vesko-wheel-detector.closest-wheel-max-size", std::to_string(maxSize))
          .set("core.vesko-wheel-detector.closest-wheel-min-size", std::to_string(minSize));
    }
    RecordingDetector detector;
    ASSERT_EQ(detector.init(s.services("nn")), 0);
    cv::Mat image = frame(752, c.frameHeight);
    const DizImg header = wd_test::headerOf(image);
    ASSERT_EQ(detector.pushFrame(&header, 0, {c.w}), 0);
    // The constant model gives p1 a share of 0.9, so whatever is recognised is also accepted and
    // both counts must agree.
    EXPECT_EQ(detector.calls.size(), c.recognised ? 1u : 0u);
    EXPECT_EQ(detector.wheels.size(), c.recognised ? 1u : 0u);
    // Only size 100 is compared, because its half extents, 50 and 66, are whole numbers and no
    // rounding enters.
    if (c.recognised && c.w.size == 100) {
      EXPECT_EQ(detector.calls[0].region, (qx::rect2<int>{c.w.x - 50, c.w.y - 66, 100, 132}));
    }
  }
}

// The verdict of the two confidences, with models whose outputs are their biases.
TEST_F(NNWheelDetectorTest, VerdictThresholds) {
  struct Case {
    float p0, p1;
    const char* fraction;
    const char* low;
    bool accepted;
  };
  // Both comparisons are strict: a share of exactly 0.5 fails the default threshold. With both
  // confidences 0 the share is 0 / 0, and the wheel has to be refused rather than let through.
  const std::vector<Case> cases = {
      {0.6f, 0.6f, "", "", false},     // share exactly 0.5
      {0.0f, 0.0f, "", "", false},     // share undefined
      {0.3f, 0.7f, "", "", true},
      {0.3f, 0.7f, "0.8", "", false},  // share 0.7
      {0.3f, 0.7f, "", "0.7", false},  // p1 not above the low threshold
      {0.3f, 0.7f, "", "0.69", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.p0) + " " + std::to_string(c.p1) + " " + c.fraction + " " + c.low);
    useModel(nn_wheel_test::constantModel(c.p0, c.p1));
    // A case that names no threshold leaves the key as it stands, which is why the loop restores
    // both keys at its end.
    if (*c.fraction) settings.set("core.nn.confidence-fraction-threshold", c.fraction);
    if (*c.low) settings.set("core.nn.positive-confidence-low-threshold", c.low);
    tro::NNWheelDetector detector;
    ASSERT_EQ(detector.init(settings.services("nn")), 0);
    cv::Mat image = frame();
    const DizImg header = wd_test::headerOf(image);
    ASSERT_EQ(detector.pushFrame(&header, 0, {candidate(376, 240, 100)}), 0);
    ASSERT_EQ(detector.wheels.size(), c.accepted ? 1u : 0u);
    if (c.accepted) {
      EXPECT_EQ(detector.wheels[0].score, static_cast<double>(c.p1));
    }
    // The settings belong to the fixture and outlive the iteration; without this the 0.8 of one
    // row would also refuse the rows after it.
    settings.set("core.nn.confidence-fraction-threshold", "0.5").set("core.nn.positive-confidence-low-threshold", "0");
  }
}

TEST_F(NNWheelDetectorTest, InitSettingsAndFailures) {
  // The numbers are binary fractions, so the getters can be compared exactly.
  settings.set("core.nn.x-padding", "0.25")
      .set("core.nn.y-padding", "0.5")
      .set("core.nn.positive-confidence-low-threshold", "0.125")
      .set("core.nn.confidence-fraction-threshold", "0.75")
      .set("core.nn.max-nn-evals-per-frame", "5");
  {
    tro::NNWheelDetector detector;
    // The size is -1 until init has loaded a network, then the number of its classes.
    EXPECT_EQ(detector.getAlphabetSize(), -1);
    ASSERT_EQ(detector.init(settings.services("nn")), 0);
    EXPECT_EQ(detector.getAlphabetSize(), 2);
    EXPECT_EQ(detector.getMaxNnEvalsPerFrame(), 5);
    EXPECT_EQ(detector.getXPadding(), 0.25);
    EXPECT_EQ(detector.getYPadding(), 0.5);
    EXPECT_EQ(detector.getPositiveConfidenceLowThreshold(), 0.125);
    EXPECT_EQ(detector.getConfidenceFractionThreshold(), 0.75);
    ASSERT_NE(detector.getSelector(), nullptr);
    EXPECT_EQ(detector.getSelector()->getMaxNnEvalsPerFrame(), 5);
    // A detector that is already initialised refuses another init.
    EXPECT_EQ(detector.init(settings.services("nn")), -4);
  }
  {
    tro_test::ScopedLogCapture loader("utils_nn");
    settings.set("core.nn.nn-path", dir.file("missing.pb"));
    // One detector goes through all three inits: a failed one must leave it ready for another try.
    tro::NNWheelDetector detector;
    EXPECT_EQ(detector.init(settings.services("nn")), -31);
    EXPECT_TRUE(loader.contains(mxlog::ERROR, "Can't open for reading"));
    // This file opens but does not parse. The code is the same -31 as for a missing file, so the
    // log message tells the two apart.
    settings.set("core.nn.nn-path", dir.write("corrupt.pb", "\x0a\x05not a model"));
    EXPECT_EQ(detector.init(settings.services("nn")), -31);
    EXPECT_TRUE(loader.contains(mxlog::ERROR, "Can't create recognizer"));
    // A retry with a good model succeeds.
    useModel(nn_wheel_test::wheelModel());
    EXPECT_EQ(detector.init(settings.services("nn")), 0);
  }
  {
    tro_test::ScopedLogCapture log("NNWheelDetector");
    // This network loads, and init refuses it afterwards for its three classes. The same detector
    // must then still accept a good model.
    useModel(nn_wheel_test::threeClassModel());
    tro::NNWheelDetector detector;
    EXPECT_EQ(detector.init(settings.services("nn")), -4);
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Unsupported alphabet size: 3"));
    useModel(nn_wheel_test::wheelModel());
    EXPECT_EQ(detector.init(settings.services("nn")), 0);
  }
  {
    tro_test::ScopedLogCapture log("NNWheelDetector");
    // The selector refuses an unknown method, and the detector reports that as its own -4 and logs
    // the failing call.
    settings.set("core.nn.indexes-selector-method.method", "best");
    tro::NNWheelDetector detector;
    EXPECT_EQ(detector.init(settings.services("nn")), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                             "wheelIndexesSelector->init(services().getForSubId(\"indexes-selector-method\", "
                             "\"indexes-selector-method\"), maxNnEvalsPerFrame)"));
  }
}

TEST_F(NNWheelDetectorTest, FramesWithoutWork) {
  cv::Mat image = frame();
  const DizImg header = wd_test::headerOf(image);
  {
    tro::NNWheelDetector detector;
    // Without init the push is refused with a code of its own, even for a good frame and
    // candidate.
    EXPECT_EQ(detector.pushFrame(&header, 0, {candidate(376, 240, 100)}), -7);
  }
  // Stopwatch counts run on through the whole process, so the test compares with the count taken
  // here instead of with 0. No push after this line may bind the image: neither a zero budget, nor
  // an empty list, nor a null frame.
  const long long bound = wd_test::stopwatchRow("gsw_NNWheelDetector_BindImage").activations;
  {
    settings.set("core.nn.max-nn-evals-per-frame", "0");
    RecordingDetector detector;
    ASSERT_EQ(detector.init(settings.services("nn")), 0);
    EXPECT_EQ(detector.pushFrame(&header, 0, {candidate(376, 240, 100)}), 0);
    EXPECT_TRUE(detector.calls.empty());
    EXPECT_TRUE(detector.wheels.empty());
  }
  {
    settings.set("core.nn.max-nn-evals-per-frame", "8");
    RecordingDetector detector;
    ASSERT_EQ(detector.init(settings.services("nn")), 0);
    EXPECT_EQ(detector.pushFrame(&header, 0, {}), 0);
    EXPECT_TRUE(detector.calls.empty());
    EXPECT_LT(detector.pushFrame(nullptr, 0, {candidate(376, 240, 100)}), 0);
  }
  EXPECT_EQ(wd_test::stopwatchRow("gsw_NNWheelDetector_BindImage").activations, bound);
}

TEST_F(NNWheelDetectorTest, FailureKeepsEarlierWheels) {
  useModel(nn_wheel_test::constantModel(0.1f, 0.9f));
  RecordingDetector detector;
  // The third of four candidates fails. The constant model would accept them all, so the two
  // wheels left are exactly those recognised before the failure.
  detector.failAt = 3;
  ASSERT_EQ(detector.init(settings.services("nn")), 0);
  cv::Mat image = frame();
  const DizImg header = wd_test::headerOf(image);
  tro_test::ScopedLogCapture log("NNWheelDetector");
  EXPECT_EQ(detector.pushFrame(&header, 0,
                               {candidate(100, 200, 80), candidate(300, 200, 80), candidate(500, 200, 80),
                                candidate(650, 200, 80)}),
            -4);
  ASSERT_EQ(detector.wheels.size(), 2u);
  EXPECT_EQ(detector.wheels[0].x, 100);
  EXPECT_EQ(detector.wheels[1].x, 300);
  // Three attempts, not four: the first failure ends the frame. The recorder's -9 does not reach
  // the caller, who gets -4.
  EXPECT_EQ(detector.calls.size(), 3u);
  EXPECT_TRUE(log.contains(
      mxlog::CRITICAL, "recognizePartial(wheels, predictions, wheel_indexes, 0, wheel_indexes_size, nnSession1, frame)"));
}

// Both files register their selector stopwatch under the one name.
TEST(NNWheelDetectorStopwatches, Registered) {
  struct Rows {
    std::vector<std::string> selectorFiles;
    std::string bindFile;
  } rows;
  // The callback is a plain function pointer and can capture nothing, so rows travels through the
  // data argument.
  _enumerateDizStopwatchStats(
      [](const char* name, const char* file, int, const char*, std::int64_t, std::int64_t, double, void* data) {
        auto* r = static_cast<Rows*>(data);
        if (std::string(name) == "gsw_WheelIndexesSelector") r->selectorFiles.push_back(file);
        if (std::string(name) == "gsw_NNWheelDetector_BindImage") r->bindFile = file;
      },
      &rows);
  ASSERT_EQ(rows.selectorFiles.size(), 2u);
  // By file name: a compiler cache may hand one object a relative source path, another an absolute one.
  std::sort(rows.selectorFiles.begin(), rows.selectorFiles.end(), [](const std::string& a, const std::string& b) {
    // Without a slash find_last_of returns npos, and npos + 1 wraps to 0, so a bare file name is
    // compared whole.
    return a.substr(a.find_last_of('/') + 1) < b.substr(b.find_last_of('/') + 1);
  });
  // Only the end of the path is compared, as its beginning depends on how the build names its
  // sources.
  EXPECT_TRUE(wd_test::endsWith(rows.selectorFiles[0], "src/nn-wheel-detector.cpp"));
  EXPECT_TRUE(wd_test::endsWith(rows.selectorFiles[1], "src/nn-wheel-indexes-selector.cpp"));
  EXPECT_TRUE(wd_test::endsWith(rows.bindFile, "src/nn-wheel-detector.cpp"));
}

}  // namespace
