// ShieldAnalyzer: the weighted share of lost features, the verdict's state table with its log and
// snapshots, and the raw frame snapshot through a recording output service.
#include "shield-controller/shield-analyzer.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "shield-controller/raw-frame-snapshot.h"
#include "shield-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"

namespace {

using tro::shieldcontroller::Feature;
using tro::shieldcontroller::FeatureVector;
using tro::shieldcontroller::ShieldAnalyzer;

// Features at the given rows; `lost` tells which are not visible.
FeatureVector featuresAt(const std::vector<int>& ys, const std::vector<bool>& lost) {
  // Column i sits at x = 10 * i, so features that share a row still have different points.
  // `lost[i]` is read without a bounds check, so `lost` must be at least as long as `ys`.
  FeatureVector out;
  for (std::size_t i = 0; i < ys.size(); ++i) {
    Feature f;
    f.blackPoint = {static_cast<int>(10 * i), ys[i]};
    f.value = lost[i] ? -1.0f : 1.0f;
    out.push_back(f);
  }
  return out;
}

// `v` is the expected share of lost weight: 0 when no feature is lost, 1 when all are.
struct WeightCase {
  const char* name;
  std::vector<int> ys;
  std::vector<bool> lost;
  double v;
};

class WeightedValue : public testing::TestWithParam<WeightCase> {};

// With the default asymmetry the topmost row weighs 1 and the lowest 11, with a linear rise
// between them; y grows downwards. For rows 100 and 200 a lost lower feature gives 11 / (1 + 11),
// a lost upper one 1 / 12. The expected values are written as the same fractions, which is why the
// tolerance can be as tight as 1e-15.
TEST_P(WeightedValue, GradesTheFeaturesByHeight) {
  shield_test::Tree tree;
  ShieldAnalyzer analyzer;
  ASSERT_EQ(analyzer.init(tree.child("shield-analyzer")), 0);
  EXPECT_NEAR(analyzer.computeWeightedValue(featuresAt(GetParam().ys, GetParam().lost)), GetParam().v, 1e-15);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WeightedValue,
    testing::Values(WeightCase{"LowerLost", {100, 200}, {false, true}, 11.0 / 12},
                    WeightCase{"UpperLost", {100, 200}, {true, false}, 1.0 / 12},
                    WeightCase{"NoneLost", {100, 200}, {false, false}, 0.0},
                    WeightCase{"AllLost", {100, 200}, {true, true}, 1.0},
                    WeightCase{"Empty", {}, {}, 0.0},
                    // Middle weighs 6: (6 + 11) / (1 + 6 + 11).
                    WeightCase{"ThreeRowsLowerTwoLost", {100, 150, 200}, {false, true, true}, 17.0 / 18},
                    // One row: the plain share, never NaN.
                    WeightCase{"OneRow", {120, 120, 120, 120}, {true, false, false, false}, 0.25},
                    WeightCase{"OneRowNoneLost", {120, 120}, {false, false}, 0.0},
                    // The span of the extreme ints is taken in 64 bits.
                    WeightCase{"ExtremeRows", {INT32_MIN, INT32_MAX}, {false, true}, 11.0 / 12}),
    [](const testing::TestParamInfo<WeightCase>& param) { return std::string(param.param.name); });

class Analyzer : public testing::Test {
 protected:
  // The snapshot code finds the frame buffer and the output service by these registry names, so a
  // toggle in any test of this fixture ends up in `output->saved`. Both are registered before the
  // analyzer is initialised.
  void SetUp() override {
    buffer->recent = tbf::FramePart::createByCopy(frameHeader(), 17, {0, 0, 8, 4});
    ASSERT_TRUE(tree.registry()->registerObject("frame-buffer", buffer));
    ASSERT_TRUE(tree.registry()->registerObject("output-director", output));
    ASSERT_EQ(analyzer.init(tree.child("shield-analyzer")), 0);
  }
  // The 8 x 4 header with a stride of 8 covers exactly the 32 bytes of `pixels`. It points into
  // that vector and lives in the fixture, so the returned pointer stays valid for the whole test.
  const DizImg* frameHeader() {
    header = DizImg{8, 4, 8, 1, TYP_UINT8, 0, pixels.data(), nullptr};
    return &header;
  }

  std::vector<std::uint8_t> pixels = std::vector<std::uint8_t>(32, 77);
  DizImg header{};
  shield_test::Tree tree;
  std::shared_ptr<shield_test::FakeFrameBuffer> buffer = std::make_shared<shield_test::FakeFrameBuffer>();
  std::shared_ptr<tro_test::RecordingOutput> output = std::make_shared<tro_test::RecordingOutput>();
  // Declared last and therefore destroyed first, while the tree and the two services still exist.
  ShieldAnalyzer analyzer;
};

// The kV inputs are named after the weighted share of lost features they produce; they are pushed
// with the bottom uncovered.
enum class Input { kBottomCovered, kV0, kVOneTwelfth, kVElevenTwelfths, kReset };

// `toggles` stands for the log line and the snapshot, not for a change of verdict: a reset of an
// analyzer that is not visible changes the verdict and yet has `toggles` false.
struct StateRow {
  const char* name;
  bool visibleBefore;
  Input input;
  bool visibleAfter;
  bool toggles;
};

class StateTable : public Analyzer, public testing::WithParamInterface<StateRow> {};

TEST_P(StateTable, RowByRow) {
  const StateRow& row = GetParam();
  // A fresh analyzer starts visible, so the other starting state has to be reached by a push with
  // the bottom covered.
  if (!row.visibleBefore) {
    ASSERT_EQ(analyzer.pushSignal({}, true), 0);
  }
  ASSERT_EQ(analyzer.isDefinitelyVisible(), row.visibleBefore);
  // The push that prepared the state has already toggled the verdict and saved a snapshot. That
  // one is dropped here, and the log capture starts only afterwards, so what is checked below
  // comes from the row's own input.
  output->saved.clear();
  tro_test::ScopedLogCapture capture("ShieldAnalyzer");
  switch (row.input) {
    // Both features are visible, so the flag alone must switch the verdict off.
    case Input::kBottomCovered: EXPECT_EQ(analyzer.pushSignal(featuresAt({100, 200}, {false, false}), true), 0); break;
    case Input::kV0: EXPECT_EQ(analyzer.pushSignal(featuresAt({100, 200}, {false, false}), false), 0); break;
    case Input::kVOneTwelfth: EXPECT_EQ(analyzer.pushSignal(featuresAt({100, 200}, {true, false}), false), 0); break;
    case Input::kVElevenTwelfths: EXPECT_EQ(analyzer.pushSignal(featuresAt({100, 200}, {false, true}), false), 0); break;
    case Input::kReset: analyzer.reset(); break;
  }
  EXPECT_EQ(analyzer.isDefinitelyVisible(), row.visibleAfter);
  if (row.toggles) {
    const std::string message = std::string("definitelyVisible toggled, now ") + (row.visibleAfter ? "TRUE" : "FALSE");
    // Comparing whole vectors also proves that the toggle is logged once and that the snapshot
    // carries the same text as its reason.
    EXPECT_EQ(capture.messages(mxlog::TRACE), std::vector<std::string>{message});
    EXPECT_EQ(output->saved, std::vector<std::string>{"raw-frame|" + message});
  } else {
    EXPECT_TRUE(capture.records().empty());
    EXPECT_TRUE(output->saved.empty());
  }
}

// The two thresholds form a hysteresis. A share of 1/12 lies below the high one, so a visible
// shield stays visible, but not below the low one, so a shield that is not visible does not come
// back. Only 0 switches it on and only 11/12 switches it off, unless the bottom is covered or a
// reset intervenes.
INSTANTIATE_TEST_SUITE_P(
    Cases, StateTable,
    testing::Values(StateRow{"VisibleBottomCovered", true, Input::kBottomCovered, false, true},
                    StateRow{"VisibleAtOrAboveHi", true, Input::kVElevenTwelfths, false, true},
                    StateRow{"VisibleBelowHi", true, Input::kVOneTwelfth, true, false},
                    StateRow{"NotVisibleBottomCovered", false, Input::kBottomCovered, false, false},
                    StateRow{"NotVisibleBelowLo", false, Input::kV0, true, true},
                    StateRow{"NotVisibleAtOrAboveLo", false, Input::kVOneTwelfth, false, false},
                    StateRow{"VisibleReset", true, Input::kReset, true, false},
                    StateRow{"NotVisibleReset", false, Input::kReset, true, false}),
    [](const testing::TestParamInfo<StateRow>& param) { return std::string(param.param.name); });

// An empty vector has the share 0, which is below both thresholds. It therefore keeps or restores
// the visible state, and switching off takes the covered flag.
TEST_F(Analyzer, AnEmptyVectorSwitchesOnButNeverOff) {
  ASSERT_EQ(analyzer.pushSignal({}, false), 0);
  EXPECT_TRUE(analyzer.isDefinitelyVisible());
  analyzer.pushSignal({}, true);
  ASSERT_FALSE(analyzer.isDefinitelyVisible());
  analyzer.pushSignal({}, false);
  EXPECT_TRUE(analyzer.isDefinitelyVisible());
}

// With all features at one height the span of rows is 0. A NaN from dividing by it would fail
// every comparison with the threshold and leave the shield switched off for good.
TEST_F(Analyzer, AOneRowShieldComesBack) {
  analyzer.pushSignal({}, true);
  analyzer.pushSignal(featuresAt({150, 150, 150}, {false, false, false}), false);
  EXPECT_TRUE(analyzer.isDefinitelyVisible());
}

// An asymmetry of 0 makes all rows weigh 1, so one lost feature of two gives 0.5 instead of 11/12.
TEST(ShieldAnalyzerSettings, AreReadAndASecondInitKeepsThem) {
  shield_test::Tree tree;
  tree.setChild("shield-analyzer", "definite-visibility-hi-threshold", "0.95");
  tree.setChild("shield-analyzer", "weight-asymmetry", "0");
  ShieldAnalyzer analyzer;
  ASSERT_EQ(analyzer.init(tree.child("shield-analyzer")), 0);
  EXPECT_DOUBLE_EQ(analyzer.computeWeightedValue(featuresAt({100, 200}, {false, true})), 0.5);
  analyzer.pushSignal(featuresAt({100, 200, 300}, {false, true, true}), false);  // 2/3 < 0.95
  EXPECT_TRUE(analyzer.isDefinitelyVisible());
  // Had the second init read this value, the last check would see 11/12 rather than 0.5.
  tree.setChild("shield-analyzer", "weight-asymmetry", "10");
  tro_test::ScopedLogCapture capture("ShieldAnalyzer");
  EXPECT_EQ(analyzer.init(tree.child("shield-analyzer")), -4);
  EXPECT_TRUE(capture.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  EXPECT_DOUBLE_EQ(analyzer.computeWeightedValue(featuresAt({100, 200}, {false, true})), 0.5);
}

// The suffix is joined with a dash, and an empty one leaves the plain name without a trailing
// dash. The return value is whatever the output service answered.
TEST_F(Analyzer, SnapshotsAreNamedBySuffix) {
  EXPECT_EQ(tro::takeRawFrameSnapshot(*tree.child("shield-analyzer"), "why", "x"), output->answer);
  EXPECT_EQ(tro::takeRawFrameSnapshot(*tree.child("shield-analyzer"), "plain", ""), output->answer);
  EXPECT_EQ(output->saved, (std::vector<std::string>{"raw-frame-x|why", "raw-frame|plain"}));
  ASSERT_EQ(output->images.size(), 2u);
  EXPECT_EQ(output->images[0], buffer->recent);
}

// A registered buffer may have no recent frame yet; the result is then an empty string and the
// output service is not asked to save.
TEST_F(Analyzer, SnapshotWithoutAFrameSavesNothing) {
  buffer->recent = nullptr;
  EXPECT_EQ(tro::takeRawFrameSnapshot(*tree.child("shield-analyzer"), "why", ""), "");
  EXPECT_TRUE(output->saved.empty());
  // The verdict still changes, without a snapshot.
  EXPECT_EQ(analyzer.pushSignal({}, true), 0);
  EXPECT_FALSE(analyzer.isDefinitelyVisible());
  EXPECT_TRUE(output->saved.empty());
}

TEST(RawFrameSnapshot, WithoutBufferOrOutputServiceSavesNothing) {
  shield_test::Tree tree;
  EXPECT_EQ(tro::takeRawFrameSnapshot(*tree.shieldController(), "why", ""), "");  // no frame buffer
  // The buffer now holds a valid frame, so the second call can only come back empty because of the
  // absent output service.
  auto buffer = std::make_shared<shield_test::FakeFrameBuffer>();
  std::vector<std::uint8_t> pixels(4, 1);
  const DizImg header{2, 2, 2, 1, TYP_UINT8, 0, pixels.data(), nullptr};
  buffer->recent = tbf::FramePart::createByCopy(&header, 3, {0, 0, 2, 2});
  ASSERT_TRUE(tree.registry()->registerObject("frame-buffer", buffer));
  EXPECT_EQ(tro::takeRawFrameSnapshot(*tree.shieldController(), "why", ""), "");  // no output service
}

}  // namespace
