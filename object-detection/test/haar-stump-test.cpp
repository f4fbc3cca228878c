// Haar stump classifiers: reading and its checks, decisions (against pixel sums and against a
// 64-bit reference on hand-made integral images), score logic, expansion, writing, copies and
// the binding to a pool.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "json-utils/yajl-parser.h"
#include "object-detection/classifier.h"
#include "object-detection/haar-features.h"
#include "object-detection/haar-stump.h"
#include "object-detection/test/classifier-test-support.h"

namespace {

using od_test::ClassifierPtr;
using od_test::ReadError;
using od_test::Serialized;
using od_test::StumpModel;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::Rect;

// Modulo 2^32, read as signed: the reading every path of the stumps uses. The reference works
// in 64-bit unsigned numbers, whose wrapping keeps every result right modulo 2^32.
int32_t Wrap(uint64_t value) { return static_cast<int32_t>(static_cast<uint32_t>(value)); }

// The stump's decision from its rectangle sums (taken modulo 2^32), written from the rule.
bool ReferenceDecision(const StumpModel& m, const std::vector<uint32_t>& sums) {
  // The threshold is widened with its sign before it becomes unsigned, so -1 turns into 2^64 - 1.
  // Products and sums with it then reduce to the right negative number when Wrap keeps the low 32
  // bits.
  const uint64_t t = static_cast<uint64_t>(static_cast<int64_t>(m.threshold));
  const size_t n = m.rects.size();
  // One rectangle has no normalized form, so this branch comes before m.normalize is looked at.
  // The mean is never computed: the sum is compared with area * threshold, which is why an area of
  // 0 does no harm here.
  if (n == 1) {
    const uint64_t area = static_cast<uint64_t>(m.rects[0].width) * static_cast<uint64_t>(m.rects[0].height);
    return Wrap(sums[0]) > Wrap(area * t);
  }
  if (m.normalize) {
    uint64_t inner = sums[0];
    // The extra 1 keeps the total above zero for black windows. With both sums 0 the comparison
    // becomes 0 > t, so a threshold of 0 or 5 gives values[1] and a threshold of -1 gives
    // values[0].
    uint64_t total = uint64_t{sums[0]} + sums[1] + 1;
    if (n == 3) {
      inner += sums[2];
      total += sums[2];
    }
    // Multiplying both sides avoids a division: inner / total > t / 255 becomes 255 * inner > t *
    // total. Both products are cut to 32 bits before the comparison, so large sums can change sign
    // here.
    return Wrap(255 * inner) > Wrap(t * total);
  }
  uint64_t feature = 0;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t area = static_cast<uint64_t>(m.rects[i].width) * static_cast<uint64_t>(m.rects[i].height);
    // Division does not commute with wrapping, so the sum must already be reduced to 32 bits when
    // it is divided, as sums[i] is. The mean is truncated and unsigned, and the area must not be 0
    // in this form.
    const uint64_t mean = sums[i] / area;
    // The middle rectangle counts against the others: mean0 - mean1, or mean0 - mean1 + mean2. The
    // subtraction may pass below zero in unsigned arithmetic; Wrap turns the result back into a
    // negative number.
    feature = i == 1 ? feature - mean : feature + mean;
  }
  // Here n * t - 255 can itself wrap. For two rectangles and t = INT_MAX it is 2^32 - 257, read as
  // -257; for INT_MIN it is -2^32 - 255, read as -255.
  return Wrap(feature) > Wrap(n * t - 255);
}

// The model holds doubles while the stump answers floats, so the chosen value is narrowed here
// before the tests compare for exact equality.
float ReferenceValue(const StumpModel& m, const std::vector<uint32_t>& sums) {
  return static_cast<float>(ReferenceDecision(m, sums) ? m.values[0] : m.values[1]);
}

// Sum of the frame's pixels over a rectangle of the window at (x, y), from the pixels.
uint32_t PixelSum(const tro_test::TestImage& frame, int x, int y, const Rect<int>& r) {
  // There is no bounds check: the rectangle is relative to the window's centre (x, y), and the
  // caller must choose a centre whose window lies inside the frame.
  uint64_t sum = 0;
  for (int row = y + r.y; row < y + r.y + r.height; ++row) {
    for (int col = x + r.x; col < x + r.x + r.width; ++col) sum += frame.Row(row)[col];
  }
  return static_cast<uint32_t>(sum);
}

// ---- reading

TEST(StumpReading, EachFormReadsItsKeys) {
  StumpModel one;
  // The rectangle starts at the left and top limits of the 9 x 7 window, -(9 / 2) = -4 and -(7 /
  // 2) = -3, so this also shows that the lowest allowed offsets read.
  one.rects = {{-4, -3, 8, 6}};
  one.threshold = -7;
  one.values[0] = 0.1;
  one.values[1] = -2.5;
  ClassifierPtr c = od_test::FromJson(one.Json());
  ASSERT_NE(c, nullptr);
  const auto& s = dynamic_cast<const vesko::Haar1StumpClassifier&>(*c);
  EXPECT_EQ(s.type(), "haar1StumpClassifier");
  EXPECT_EQ(s.width(), 9);
  EXPECT_EQ(s.height(), 7);
  EXPECT_EQ(s.rect(0), (Rect<int>{-4, -3, 8, 6}));
  EXPECT_EQ(s.threshold(), -7);
  // 0.1 has no exact binary form, so the comparison is with the float 0.1f: the value is expected
  // to be rounded to float when read.
  EXPECT_EQ(s.value(0), 0.1f);
  EXPECT_EQ(s.value(1), -2.5f);
  EXPECT_EQ(s.preprocs(), std::set<std::string>{"gray"});

  StumpModel three;
  three.rects = {{-4, -3, 2, 2}, {0, 0, 3, 3}, {1, -2, 1, 1}};
  three.normalize = true;
  // A name with a bar in it is expected back whole from preproc(), not split into its parts.
  three.preproc = "gray|gradient0";
  ClassifierPtr t = od_test::FromJson(three.Json());
  const auto& s3 = dynamic_cast<const vesko::Haar3StumpClassifier&>(*t);
  EXPECT_TRUE(s3.normalize());
  EXPECT_EQ(s3.rect(2), (Rect<int>{1, -2, 1, 1}));
  EXPECT_EQ(s3.preproc(), "gray|gradient0");
}

TEST(StumpReading, NormalizeIsRequiredByTwoRectanglesAndIgnoredByOne) {
  StumpModel two;
  two.rects = {{-4, -3, 2, 2}, {0, 0, 3, 3}};
  // This leaves the key out of the JSON. Two rectangles have two decision rules, so the reader
  // must refuse to choose one by default.
  two.writeNormalize = false;
  EXPECT_NE(ReadError(two.Json()).find("[normalize]"), std::string::npos);
  StumpModel one;
  std::string json = one.Json();
  // The text goes in just before the closing brace. The value 7 is not a boolean, so the model
  // could not be read if the one-rectangle form looked at the key.
  json.insert(json.size() - 1, ", \"normalize\": 7");
  EXPECT_NE(od_test::FromJson(json), nullptr);
}

// One broken model: the first occurrence of `from` in the valid JSON is replaced by `to`, and the
// error message must contain `key`. The name becomes the test's suffix, so it has to be unique and
// usable as an identifier.
struct BadModel {
  const char* name;
  const char* from;  // replaced in the default three-rectangle model
  const char* to;
  const char* key;   // the key the error names
};

class StumpReadErrors : public testing::TestWithParam<BadModel> {};

TEST_P(StumpReadErrors, NameTheKey) {
  StumpModel model;
  model.rects = {{-4, -3, 2, 2}, {0, 0, 3, 3}, {1, -2, 1, 1}};
  std::string json = model.Json();
  // find returns the first match, so a pattern such as "width": 9 hits the window's own key, while
  // patterns for one rectangle carry enough neighbouring keys to be found only there.
  const size_t at = json.find(GetParam().from);
  // Without this check a pattern that no longer occurs in the model's JSON would give npos, and
  // the replacement would have no valid position.
  ASSERT_NE(at, std::string::npos) << json;
  json.replace(at, std::string(GetParam().from).size(), GetParam().to);
  const std::string message = ReadError(json);
  EXPECT_NE(message.find(GetParam().key), std::string::npos) << json << "\n" << message;
}

// For the 9 x 7 window, columns run from -4 to 4 and rows from -3 to 3, so a rectangle may end at
// most at column 5 and row 4. RectRight ends at 1 + 5 = 6 and RectBottom at 0 + 5 = 5.
// RectWrapsIn32Bits ends at 4294967294, which a 32-bit sum would turn into -2 and let through.
// RectAreaZero fails because the default model is not normalized and needs the area as a divisor.
INSTANTIATE_TEST_SUITE_P(
    Cases, StumpReadErrors,
    testing::Values(
        BadModel{"WidthMissing", "\"width\": 9, ", "", "[width]"},
        BadModel{"WidthNegative", "\"width\": 9", "\"width\": -1", "[width]"},
        BadModel{"WidthTooLarge", "\"width\": 9", "\"width\": 32768", "[width]"},
        BadModel{"HeightFraction", "\"height\": 7", "\"height\": 7.5", "[height]"},
        BadModel{"NormalizeNotBoolean", "\"normalize\": false", "\"normalize\": 0", "[normalize]"},
        BadModel{"RectMissing", "\"rect1\"", "\"rectX\"", "[rect1]"},
        BadModel{"RectNegativeWidth", "\"x\": 0, \"y\": 0, \"width\": 3", "\"x\": 0, \"y\": 0, \"width\": -3", "[rect1]"},
        BadModel{"RectLeft", "\"x\": -4, \"y\": -3", "\"x\": -5, \"y\": -3", "[rect0]"},
        BadModel{"RectRight", "\"x\": 1, \"y\": -2, \"width\": 1", "\"x\": 1, \"y\": -2, \"width\": 5", "[rect2]"},
        BadModel{"RectTop", "\"x\": 1, \"y\": -2", "\"x\": 1, \"y\": -4", "[rect2]"},
        BadModel{"RectBottom", "\"width\": 3, \"height\": 3", "\"width\": 3, \"height\": 5", "[rect1]"},
        BadModel{"RectWrapsIn32Bits", "\"x\": 0, \"y\": 0, \"width\": 3", "\"x\": 2147483647, \"y\": 0, \"width\": 2147483647",
                 "[rect1]"},
        BadModel{"RectAreaZero", "\"x\": 0, \"y\": 0, \"width\": 3", "\"x\": 0, \"y\": 0, \"width\": 0", "area 0"},
        BadModel{"ThresholdFraction", "\"threshold\": 128", "\"threshold\": 128.5", "[threshold]"},
        BadModel{"ThresholdBeyondInt32", "\"threshold\": 128", "\"threshold\": -2147483649", "[threshold]"},
        BadModel{"PreprocNotString", "\"preproc\": \"gray\"", "\"preproc\": 1", "[preproc]"},
        BadModel{"ValuesShort", "\"values\": [1, -1]", "\"values\": [1]", "incorrect index: 1"},
        BadModel{"ValuesNotNumbers", "\"values\": [1, -1]", "\"values\": [1, \"a\"]", "[values][1]"},
        BadModel{"ValuesMissing", "\"values\": [1, -1]", "\"valuez\": [1, -1]", "[values]"}),
    [](const testing::TestParamInfo<BadModel>& param) { return param.param.name; });

TEST(StumpReading, WindowAndRectangleLimitsThatRead) {
  StumpModel edge;
  // 32767 is the largest width that reads; 32768 is refused above. The rectangle runs from -16383
  // up to but not including 16384, exactly the window's reach. A height of 0 still leaves the
  // centre row, which the one-row rectangle uses.
  edge.width = 32767;
  edge.height = 0;
  edge.rects = {{-16383, 0, 32767, 1}};
  EXPECT_NE(od_test::FromJson(edge.Json()), nullptr);
  // Area 0 needs no divider where the sums are normalized, nor in the one-rectangle form.
  StumpModel normalized;
  // Rectangle 0 has width 0, which would be refused without normalize. Reading accepts it, but
  // expansion does not, even by a factor of 1.0.
  normalized.rects = {{-4, -3, 0, 2}, {0, 0, 3, 3}};
  normalized.normalize = true;
  ClassifierPtr c = od_test::FromJson(normalized.Json());
  ASSERT_NE(c, nullptr);
  EXPECT_FALSE(c->canBeExpanded(1.0));
  // The serialized text stands for the whole model, so comparing it before and after shows that a
  // refused expand leaves no field half changed.
  const std::string before = Serialized(*c);
  EXPECT_FALSE(c->expand(2.0));
  EXPECT_EQ(Serialized(*c), before);
  StumpModel one;
  one.rects = {{0, 0, 0, 0}};
  ClassifierPtr o = od_test::FromJson(one.Json());
  ASSERT_NE(o, nullptr);
  // With one rectangle the area is only a factor of the threshold, so an empty rectangle blocks
  // neither reading nor expansion.
  EXPECT_TRUE(o->canBeExpanded(1.5));
}

TEST(StumpReading, ValuesBeyondTheFloatRangeBecomeInfinite) {
  StumpModel model;
  // Both numbers are valid doubles but far beyond the largest float, about 3.4e38. They are not a
  // read error: each becomes the infinity of its own sign.
  model.values[0] = 1e300;
  model.values[1] = -1e300;
  ClassifierPtr c = od_test::FromJson(model.Json());
  const auto& s = dynamic_cast<const vesko::Haar1StumpClassifier&>(*c);
  EXPECT_EQ(s.value(0), std::numeric_limits<float>::infinity());
  EXPECT_EQ(s.value(1), -std::numeric_limits<float>::infinity());
  // The largest float, and the first double that rounds past it (halfway, to even: infinity).
  EXPECT_EQ(vesko::ReadFloat(qx::yajl::Parser("3.4028234663852886e38", "").GetRoot()),
            std::numeric_limits<float>::max());
  EXPECT_EQ(vesko::ReadFloat(qx::yajl::Parser("-3.4028235677973366e38", "").GetRoot()),
            -std::numeric_limits<float>::infinity());
}

// ---- decisions on hand-made integral images

// Rectangles of area 1 whose sums are set through one integral element each, for the window at
// (4, 4) of a 5x5 window.
const std::vector<Rect<int>> kUnitRects = {{-2, -2, 1, 1}, {0, 0, 1, 1}, {1, -2, 1, 1}};
// At this centre the unit rectangles have their lower right integral corners at (3, 3), (5, 5) and
// (6, 3). None of these is a corner of another rectangle, so each sum can be set without
// disturbing the others.
constexpr int kWindowX = 4;
constexpr int kWindowY = 4;

// Writes the lower right corner of each unit rectangle, one past its pixel in both directions, and
// relies on the other three corners being 0. Only the first sums.size() rectangles are touched;
// the rest keep what an earlier call stored.
void SetSums(od_test::HandMadePool& pool, const std::vector<uint32_t>& sums) {
  for (size_t i = 0; i < sums.size(); ++i) {
    // For rectangle 0 the element is (4 - 2 + 1, 4 - 2 + 1) = (3, 3).
    pool.at(kWindowX + kUnitRects[i].x + 1, kWindowY + kUnitRects[i].y + 1) = sums[i];
  }
}

// Builds a model on the first `rects` unit rectangles, so rects must be 1 to 3. With area 1 a sum
// equals its mean, and a case's numbers enter the rule directly. An accepted window scores 1 and a
// rejected one -1.
StumpModel UnitModel(int rects, bool normalize, int threshold) {
  StumpModel m;
  m.width = 5;
  m.height = 5;
  m.rects.assign(kUnitRects.begin(), kUnitRects.begin() + rects);
  m.normalize = normalize;
  m.threshold = threshold;
  m.values[0] = 1.0;
  m.values[1] = -1.0;
  return m;
}

// Every path's value for the window at (kWindowX, kWindowY).
std::vector<float> AllPaths(const vesko::Classifier& c) {
  std::vector<float> out;
  // 99 is neither of the values UnitModel uses, so a path that returns true without writing the
  // score is noticed.
  float single = 99.0f;
  EXPECT_TRUE(c.evaluate(&single, kWindowX, kWindowY));
  out.push_back(single);
  std::vector<ObjectCandidate> run(1);
  run[0].x = kWindowX;
  run[0].y = kWindowY;
  EXPECT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  out.push_back(run[0].score);
  std::vector<ObjectCandidate4> records(1);
  records[0].x = kWindowX;
  records[0].y = kWindowY;
  std::vector<ObjectCandidate> none;
  // The pass takes both end iterators as variables it may move, so they need names of their own;
  // temporaries from end() would not do.
  auto last4 = records.end();
  auto last = none.end();
  EXPECT_TRUE(c.evaluateFastVector(records.begin(), last4, none.begin(), last, vesko::kReplaceScore));
  // Only column 0 stands at the window whose sums were set. The other three columns look at
  // neighbouring windows, so their scores are not compared.
  out.push_back(records[0].score[0]);
  return out;
}

// One hand-computed decision: the rectangle count must equal the number of sums, and expected is 1
// when the rule accepts and -1 when it does not.
struct DecisionExample {
  const char* name;
  int rects;
  bool normalize;
  int threshold;
  std::vector<uint32_t> sums;
  float expected;
};

class StumpDecisions : public testing::TestWithParam<DecisionExample> {};

TEST_P(StumpDecisions, AllPathsAnswerTheExample) {
  const DecisionExample& e = GetParam();
  od_test::HandMadePool pool(16, 16);
  SetSums(pool, e.sums);
  ClassifierPtr c = od_test::FromJson(UnitModel(e.rects, e.normalize, e.threshold).Json());
  ASSERT_TRUE(c->prepare(&pool));
  // The expected values are written by hand, so this test does not depend on ReferenceDecision
  // being right.
  for (float v : AllPaths(*c)) EXPECT_EQ(v, e.expected);
}

// Every comparison is strict, so equality gives -1. Two plain rectangles at 128 need a difference
// above 2 * 128 - 255 = 1: 7 - 5 passes and 7 - 6 does not. The normalized pair {10, 10} compares
// 255 * 10 = 2550 with 100 * 21 = 2100, then with 127 * 21 = 2667. Three plain rectangles at 85
// compare with 3 * 85 - 255 = 0: 1 - 1 + 0 is equal, 2 - 1 + 1 is above.
INSTANTIATE_TEST_SUITE_P(
    Cases, StumpDecisions,
    testing::Values(DecisionExample{"OneRectZeroThresholdSumZero", 1, false, 0, {0}, -1.0f},
                    DecisionExample{"OneRectZeroThresholdSumOne", 1, false, 0, {1}, 1.0f},
                    DecisionExample{"TwoPlain128DifferenceTwo", 2, false, 128, {7, 5}, 1.0f},
                    DecisionExample{"TwoPlain128DifferenceOne", 2, false, 128, {7, 6}, -1.0f},
                    DecisionExample{"TwoNormalizedZeroSums", 2, true, 0, {0, 0}, -1.0f},
                    DecisionExample{"TwoNormalizedZeroSumsT5", 2, true, 5, {0, 0}, -1.0f},
                    DecisionExample{"TwoNormalizedShare", 2, true, 100, {10, 10}, 1.0f},
                    DecisionExample{"TwoNormalizedShareBelow", 2, true, 127, {10, 10}, -1.0f},
                    DecisionExample{"ThreePlainEqualIsValues1", 3, false, 85, {1, 1, 0}, -1.0f},
                    DecisionExample{"ThreePlainAbove", 3, false, 85, {2, 1, 1}, 1.0f}),
    [](const testing::TestParamInfo<DecisionExample>& param) { return param.param.name; });

// Thresholds and sums that reach the sign bit and wrap: every path gives the reference's
// answer (and UBSan sees no signed overflow).
TEST(StumpDecisions, WrappingArithmeticIsSignedOnEveryPath) {
  // The extremes make n * t - 255 and t * total overflow 32 bits, while 127 and 128 lie on either
  // side of the point where 2 * t - 255 changes sign.
  const int thresholds[] = {INT_MIN, -1, 0, 127, 128, INT_MAX};
  // The values sit at both sides of the sign bit and at the top of the range. 0xFFFFFFFF, for
  // example, must count as -1 in the one-rectangle form and so not exceed a threshold of -1.
  const uint32_t sums[] = {0u, 1u, 255u, 0x7FFFFFFFu, 0x80000000u, 0x80000005u, 0xFFFFFFFFu, 123456789u};
  od_test::HandMadePool pool(16, 16);
  for (int rects = 1; rects <= 3; ++rects) {
    for (bool normalize : {false, true}) {
      // The one-rectangle form ignores normalize, so the second round would only repeat the first.
      if (rects == 1 && normalize) continue;
      for (int t : thresholds) {
        const StumpModel m = UnitModel(rects, normalize, t);
        ClassifierPtr c = od_test::FromJson(m.Json());
        // The stump is prepared once, and SetSums then changes the pool's elements in place. The
        // paths must therefore read the integral image on each call and not keep sums from
        // prepare.
        ASSERT_TRUE(c->prepare(&pool));
        for (uint32_t s0 : sums) {
          for (uint32_t s1 : sums) {
            // The third sum is derived from the other two, which varies it without a third loop
            // over the sums. Equal inputs give 0 for it.
            const std::vector<uint32_t> s = {s0, s1, s0 ^ s1}; 
            // Only as many sums as the model has rectangles are passed on, because the reference
            // adds up one entry per rectangle.
            std::vector<uint32_t> used(s.begin(), s.begin() + rects);
            SetSums(pool, used);
            const float expected = ReferenceValue(m, used);
            for (float v : AllPaths(*c)) {
              ASSERT_EQ(v, expected) << m.Json() << " sums " << s0 << " " << s1;
            }
          }
        }
      }
    }
  }
}

// Negative thresholds on a real pool: a 7 x 7 image of 100 and 3 x 3 rectangles, sums of 900.
// The right side of each comparison is then negative, 2^32 minus a little when read unsigned,
// which would answer values[1] (-1); read signed, as the rule of every path is, each form
// answers values[0] (+1): through evaluate, evaluateFast, the approximate pass, the four-window
// pass, and the run and four-window passes of a cascade of the stump.
struct NegativeThresholdCase {
  const char* name;
  int rects;
  bool normalize;
  int threshold;
};

class StumpNegativeThresholds : public testing::TestWithParam<NegativeThresholdCase> {};

TEST_P(StumpNegativeThresholds, EveryPathGivesOneVerdict) {
  const NegativeThresholdCase& e = GetParam();
  tro_test::TestImage frame(7, 7, 1, TYP_UINT8);
  // The image is filled row by row through Row(), so nothing is assumed about padding between
  // rows.
  for (int y = 0; y < 7; ++y) std::fill(frame.Row(y), frame.Row(y) + 7, uint8_t{100});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  StumpModel m;
  m.width = 3;
  m.height = 3;
  // All rectangles are the same and cover the whole 3 x 3 window, so each sum is 9 * 100 = 900 and
  // each mean is 100 at every position.
  m.rects.assign(static_cast<size_t>(e.rects), Rect<int>{-1, -1, 3, 3});
  m.normalize = e.normalize;
  m.threshold = e.threshold;
  const ClassifierPtr stump = od_test::FromJson(m.Json());
  // The cascade holds the stump as its only member and has the same window size, so its accepted
  // windows should carry the stump's own value.
  const ClassifierPtr cascade =
      od_test::FromJson(R"({"type": "cascadeClassifier", "width": 3, "height": 3, "clList": [)" + m.Json() + "]}");
  ASSERT_TRUE(stump->prepare(owner.pool));
  ASSERT_TRUE(cascade->prepare(owner.pool));
  // The centres whose window lies in the image, and the records whose four columns do.
  const std::vector<ObjectCandidate> windows = od_test::AllWindows(7, 7, 3, 3);
  // Centres run from 1 to 5 in both directions, 5 * 5 = 25. The exact count also keeps the loops
  // below from passing on an empty list.
  ASSERT_EQ(windows.size(), 25u);
  std::vector<ObjectCandidate4> records;
  for (int y = 1; y <= 5; ++y) {
    // A record covers the centres x to x + 3, so x = 2 ends at 5, the last valid column, and x = 3
    // would reach outside the image.
    for (int x = 1; x <= 2; ++x) records.push_back(od_test::Record(x, y));
  }
  for (const ObjectCandidate& w : windows) {
    float value = 0.0f;
    ASSERT_TRUE(stump->evaluate(&value, w.x, w.y));
    EXPECT_EQ(value, 1.0f) << "evaluate at " << w.x << " " << w.y;
  }
  const auto expectAccepted = [](const std::vector<ObjectCandidate>& run, const char* path) {
    for (const ObjectCandidate& w : run) EXPECT_EQ(w.score, 1.0f) << path << " at " << w.x << " " << w.y;
  };
  for (const vesko::Classifier* c : {stump.get(), cascade.get()}) {
    // Each pass gets a fresh copy, because the passes write scores into the candidates and a value
    // left by one could hide a failure of the next.
    std::vector<ObjectCandidate> run = windows;
    ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
    expectAccepted(run, "evaluateFast");
    run = windows;
    ASSERT_TRUE(c->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kReplaceScore));
    expectAccepted(run, "evaluateFastAndApproximately");
    // Records, the singles behind them and room for four singles per record.
    std::vector<ObjectCandidate4> columns = records;
    std::vector<ObjectCandidate> singles = windows;
    // There are 25 singles and 10 records, so the vector grows to 25 + 4 * 10 = 65 entries. Those
    // past `last` are only space for the pass to write into.
    singles.resize(windows.size() + 4 * records.size());
    auto last4 = columns.end();
    // Taken after the resize, since resizing may move the storage and invalidate earlier
    // iterators.
    auto last = singles.begin() + static_cast<std::ptrdiff_t>(windows.size());
    ASSERT_TRUE(c->evaluateFastVector(columns.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
    // The loop ends at the last4 the pass left behind, not at columns.end(). Records that the pass
    // turns into singles are then checked through the singles range instead.
    for (auto r = columns.begin(); r != last4; ++r) {
      for (int column = 0; column < 4; ++column) EXPECT_EQ(r->score[column], 1.0f) << "four-window pass, column " << column;
    }
    expectAccepted(std::vector<ObjectCandidate>(singles.begin(), last), "four-window pass, singles");
  }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, StumpNegativeThresholds,
    testing::Values(
        // 900 > 9 * -1; unsigned 900 > 2^32 - 9 fails.
        NegativeThresholdCase{"OneRectangle", 1, false, -1},
        // 9 * INT_MIN wraps to INT_MIN: 900 > -2^31; unsigned 900 > 2^31 fails.
        NegativeThresholdCase{"OneRectangleLowestThreshold", 1, false, INT_MIN},
        // 100 - 100 > 2 * -1 - 255.
        NegativeThresholdCase{"TwoRectangles", 2, false, -1},
        // 255 * 900 > -1 * 1801.
        NegativeThresholdCase{"TwoRectanglesNormalized", 2, true, -1},
        // 100 - 100 + 100 > 3 * -100 - 255.
        NegativeThresholdCase{"ThreeRectangles", 3, false, -100},
        // 255 * 1800 > -7 * 2701.
        NegativeThresholdCase{"ThreeRectanglesNormalized", 3, true, -7}),
    [](const testing::TestParamInfo<NegativeThresholdCase>& param) { return std::string(param.param.name); });

// ---- decisions on a real pool, against pixel sums

struct SceneCase {
  int frameWidth;
  int frameHeight;
  int windowWidth;
  int windowHeight;
};

class StumpScene : public testing::TestWithParam<SceneCase> {};

TEST_P(StumpScene, EveryWindowMatchesPixelSums) {
  const SceneCase& sc = GetParam();
  // The seed depends on the frame width, so each case has its own scene but gets the same one on
  // every run.
  const tro_test::TestImage frame =
      od_test::SyntheticScene(sc.frameWidth, sc.frameHeight, 7u + sc.frameWidth, {{12, 10, 6}, {30, 20, 9}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  const DizImg* integral = owner.pool->integral("gray");
  std::mt19937 random(static_cast<uint32_t>(sc.frameWidth * 131 + sc.windowWidth));
  const std::vector<ObjectCandidate> windows =
      od_test::AllWindows(sc.frameWidth, sc.frameHeight, sc.windowWidth, sc.windowHeight);
  // An empty list would make the comparison loop below pass without checking anything.
  ASSERT_FALSE(windows.empty());
  for (int trial = 0; trial < 12; ++trial) {
    // Over twelve trials the counts run 1, 2, 3, 1 and so on, and odd trials are normalized. That
    // gives four one-rectangle stumps and two of each remaining form: trials 4 and 10 are two
    // plain rectangles, 1 and 7 two normalized, 2 and 8 three plain, 5 and 11 three normalized.
    const int rects = 1 + trial % 3;
    const bool normalize = rects > 1 && trial % 2 == 1;
    StumpModel m = od_test::RandomStump(random, rects, normalize, sc.windowWidth, sc.windowHeight);
    // The first three trials cover each rectangle count once. For a 24-wide window the rectangle
    // runs from -12 over 25 columns to 12, because an even window reaches equally far on both
    // sides of its centre.
    if (trial < 3) {
      // Rectangles touching all four window edges.
      m.rects[0] = {-(sc.windowWidth / 2), -(sc.windowHeight / 2), 2 * (sc.windowWidth / 2) + 1,
                    2 * (sc.windowHeight / 2) + 1};
    }
    ClassifierPtr c = od_test::FromJson(m.Json());
    ASSERT_TRUE(c->prepare(owner.pool));
    // The run pass scores a copy. The loop then pairs run[w] with windows[w], which holds because
    // a lone stump neither drops nor reorders candidates.
    std::vector<ObjectCandidate> run = windows;
    ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
    for (size_t w = 0; w < windows.size(); ++w) {
      const int x = windows[w].x;
      const int y = windows[w].y;
      std::vector<uint32_t> sums;
      for (const Rect<int>& r : m.rects) {
        sums.push_back(PixelSum(frame, x, y, r));
        // The integral image is checked against the pixels first, so a failure here points at the
        // sums and a failure further down at the decision.
        ASSERT_EQ(vesko::RectangleSum(*integral, x, y, r), sums.back());
      }
      const float expected = ReferenceValue(m, sums);
      float single = 0.0f;
      ASSERT_TRUE(c->evaluate(&single, x, y));
      ASSERT_EQ(single, expected) << m.Json() << " at " << x << ", " << y;
      ASSERT_EQ(run[w].score, expected);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, StumpScene,
                         testing::Values(SceneCase{48, 32, 9, 7}, SceneCase{41, 29, 24, 24}, SceneCase{37, 23, 5, 11}));

// ---- score logic, ranges, flags

TEST(StumpPasses, LogicOfTheRunPass) {
  od_test::HandMadePool pool(16, 16);
  // A sum of 1 is above 1 * 0, so the stump answers values[0], which is 1.5 below. All scores used
  // here are exact in binary and can be compared for equality.
  SetSums(pool, {1});
  StumpModel m = UnitModel(1, false, 0);
  m.values[0] = 1.5;
  ClassifierPtr c = od_test::FromJson(m.Json());
  ASSERT_TRUE(c->prepare(&pool));
  std::vector<ObjectCandidate> run(1);
  run[0].x = kWindowX;
  run[0].y = kWindowY;
  run[0].score = 0.25f;
  // Two adding passes accumulate onto the starting score: 0.25 + 1.5 + 1.5 = 3.25. The maximum
  // pass after them keeps 3.25, since 1.5 is lower.
  ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kAddScore));
  ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kAddScore));
  EXPECT_EQ(run[0].score, 3.25f);
  ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), vesko::kMaximumScore));
  EXPECT_EQ(run[0].score, 3.25f);
  // These codes must all behave as a replacement: the 3.25 set before each pass is gone and the
  // stump's own 1.5 remains.
  for (int logic : {2, 3, -1, 255}) {
    run[0].score = 3.25f;
    ASSERT_TRUE(c->evaluateFast(run.begin(), run.end(), static_cast<vesko::UpdateScoreLogic>(logic)));
    EXPECT_EQ(run[0].score, 1.5f) << logic;
  }
  run[0].score = 1.5f;
  // The stage is set to a number the stump has no reason to write, so a pass that touched it would
  // show.
  run[0].stage = 3;
  ASSERT_TRUE(c->evaluateFastAndApproximately(run.begin(), run.end(), vesko::kMaximumScore));
  EXPECT_EQ(run[0].score, 1.5f);
  EXPECT_EQ(run[0].stage, 3);
  EXPECT_EQ(run[0].active, 0);
}

TEST(StumpPasses, EmptyRangesChangeNothing) {
  od_test::HandMadePool pool(16, 16);
  ClassifierPtr c = od_test::FromJson(UnitModel(2, false, 3).Json());
  ASSERT_TRUE(c->prepare(&pool));
  std::vector<ObjectCandidate> singles(2);
  std::vector<ObjectCandidate4> records(1);
  // Both ends equal their beginnings although the vectors hold elements, so the pass must go by
  // the iterators and must leave them where they are.
  auto last4 = records.begin();
  auto last = singles.begin();
  EXPECT_TRUE(c->evaluateFast(singles.begin(), singles.begin(), vesko::kReplaceScore));
  EXPECT_TRUE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
  EXPECT_EQ(last4, records.begin());
  EXPECT_EQ(last, singles.begin());
  // The elements outside the empty ranges still have their initial score of 0; the stump would
  // have written 1 or -1.
  EXPECT_EQ(singles[0].score, 0.0f);
  EXPECT_EQ(records[0].score[0], 0.0f);
}

TEST(StumpPasses, RecordsWithoutActiveColumnsAreScoredAndKeepTheirFlags) {
  od_test::HandMadePool pool(16, 16);
  ClassifierPtr c = od_test::FromJson(UnitModel(1, false, 0).Json());
  ASSERT_TRUE(c->prepare(&pool));
  std::vector<ObjectCandidate4> records(2);
  for (auto& r : records) {
    r.x = kWindowX;
    r.y = kWindowY;
    // Clearing the flags marks no column as live. The stump still scores all four, and it neither
    // removes the record nor sets a flag.
    for (auto& a : r.active) a = 0;
  }
  records[1].y = kWindowY + 1;
  std::vector<ObjectCandidate> singles(1);
  singles[0].x = kWindowX;
  singles[0].y = kWindowY;
  auto last4 = records.end();
  auto last = singles.end();
  // No sums were set, so each window compares 0 > 0 and gets values[1]. Added to the initial score
  // of 0, this is -1 for every column and for the single.
  ASSERT_TRUE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kAddScore));
  EXPECT_EQ(last4, records.end());
  EXPECT_EQ(last, singles.end());
  for (const auto& r : records) {
    for (int column = 0; column < 4; ++column) {
      EXPECT_EQ(r.score[column], -1.0f);
      EXPECT_EQ(r.active[column], 0);
    }
  }
  EXPECT_EQ(singles[0].score, -1.0f);
}

// ---- binding

TEST(StumpBinding, NamesThePoolCannotMakeAreRefusedAndNotRegistered) {
  for (const char* name : {"", "nothing", "gradient9", "gray|"}) {
    StumpModel m;
    m.preproc = name;
    ClassifierPtr c = od_test::FromJson(m.Json());
    od_test::PoolOwner owner;
    EXPECT_FALSE(c->prepare(owner.pool)) << name;
    // A refused name must not leave an entry behind in the pool, so the list is checked after the
    // failed prepare.
    EXPECT_TRUE(owner.pool->integralNames().empty()) << name;
    float score = 7.0f;
    // After a failed prepare the stump has no image to read: evaluate returns false and the 7 in
    // score stays.
    EXPECT_FALSE(c->evaluate(&score, 10, 10));
    EXPECT_EQ(score, 7.0f);
  }
  ClassifierPtr c = od_test::FromJson(StumpModel().Json());
  // A null pool is refused with false, not dereferenced.
  EXPECT_FALSE(c->prepare(nullptr));
}

TEST(StumpBinding, ImagesWithoutPixelsAnswerFalseAndLeaveScores) {
  StumpModel m;
  // The loop runs every check on each of the three classes, one per rectangle count.
  for (int rects = 1; rects <= 3; ++rects) {
    m.rects.assign(kUnitRects.begin(), kUnitRects.begin() + rects);
    m.width = m.height = 5;
    ClassifierPtr c = od_test::FromJson(m.Json());
    // Unprepared.
    float score = 7.0f;
    EXPECT_FALSE(c->evaluate(&score, kWindowX, kWindowY));
    // A pool that has not seen a frame yet binds, but there is nothing to read.
    od_test::PoolOwner owner;
    // prepare succeeds as soon as the pool can make the named image, even before any pixels exist.
    // Its true result does not mean that evaluate will succeed.
    EXPECT_TRUE(c->prepare(owner.pool));
    EXPECT_FALSE(c->evaluate(&score, kWindowX, kWindowY));
    od_test::HandMadePool pool(16, 16);
    pool.dropPixels();
    // Preparing again replaces the earlier binding. This pool has lost its pixels, so all three
    // paths must report false.
    EXPECT_TRUE(c->prepare(&pool));
    std::vector<ObjectCandidate> singles(1);
    singles[0].score = 7.0f;
    std::vector<ObjectCandidate4> records(1);
    // The mark is in column 2, so a pass that writes scores before it finds the image missing is
    // caught in more than the first column.
    records[0].score[2] = 7.0f;
    auto last4 = records.end();
    auto last = singles.end();
    EXPECT_FALSE(c->evaluate(&score, kWindowX, kWindowY));
    EXPECT_FALSE(c->evaluateFast(singles.begin(), singles.end(), vesko::kReplaceScore));
    EXPECT_FALSE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, vesko::kReplaceScore));
    EXPECT_EQ(score, 7.0f);
    EXPECT_EQ(singles[0].score, 7.0f);
    EXPECT_EQ(records[0].score[2], 7.0f);
  }
}

TEST(StumpBinding, AsksThePoolForItsIntegralImage) {
  od_test::HandMadePool pool(16, 16);
  StumpModel m = UnitModel(2, true, 3);
  m.preproc = "canny1";
  ClassifierPtr c = od_test::FromJson(m.Json());
  ASSERT_TRUE(c->prepare(&pool));
  // The list must match exactly: prepare asks once, with the model's preproc name unchanged.
  EXPECT_EQ(pool.asked, std::vector<std::string>{"canny1"});
}

// ---- expansion

TEST(StumpExpand, Examples) {
  StumpModel square;
  square.width = square.height = 24;
  square.rects = {{-12, -12, 24, 24}};
  ClassifierPtr c = od_test::FromJson(square.Json());
  // A factor of 1.0 is allowed and still changes the window: the even 24 becomes 2 * 12 + 1 = 25,
  // while the rectangle stays as it is.
  ASSERT_TRUE(c->expand(1.0));
  EXPECT_EQ(c->width(), 25);
  EXPECT_EQ(c->height(), 25);
  EXPECT_EQ(dynamic_cast<const vesko::Haar1StumpClassifier&>(*c).rect(0), (Rect<int>{-12, -12, 24, 24}));

  StumpModel wide;
  wide.width = 21;
  wide.height = 5;
  wide.rects = {{5, -2, 5, 2}, {5, 0, 6, 1}};
  ClassifierPtr w = od_test::FromJson(wide.Json());
  // Twice the width would be 42, but the second rectangle grows to start at 10 with width 12 and
  // ends at 22. The expected 45 is 2 * 22 + 1, wide enough on both sides for that edge.
  ASSERT_TRUE(w->expand(2.0));
  EXPECT_EQ(w->width(), 45);
  EXPECT_EQ(w->height(), 11);
  const auto& s = dynamic_cast<const vesko::Haar2StumpClassifier&>(*w);
  EXPECT_EQ(s.rect(1), (Rect<int>{10, 0, 12, 2}));
  EXPECT_EQ(s.rect(0), (Rect<int>{10, -4, 10, 4}));

  // Negative offsets truncate toward zero.
  StumpModel odd;
  odd.width = odd.height = 11;
  // With a factor of 1.5, -5 becomes -7.5 and then -7, -3 becomes -4.5 and then -4, and the sides
  // 3 become 4.5 and then 4. Rounding down would give -8 and -5 instead.
  odd.rects = {{-5, -3, 3, 3}};
  ClassifierPtr o = od_test::FromJson(odd.Json());
  ASSERT_TRUE(o->expand(1.5));
  EXPECT_EQ(dynamic_cast<const vesko::Haar1StumpClassifier&>(*o).rect(0), (Rect<int>{-7, -4, 4, 4}));
  EXPECT_EQ(o->width(), 17);
}

TEST(StumpExpand, RefusedFactorsChangeNothing) {
  StumpModel m;
  m.width = 20000;
  m.rects = {{-10000, -3, 20000, 6}};
  ClassifierPtr c = od_test::FromJson(m.Json());
  const std::string before = Serialized(*c);
  // Factors below 1 and not-a-number are refused, and so are those that make the window too large:
  // 20000 * 1.7 = 34000 is beyond the limit of 32767.
  for (double factor : {0.5, 0.999, std::nan(""), -2.0, 1.7, 1e300, std::numeric_limits<double>::infinity()}) {
    EXPECT_FALSE(c->canBeExpanded(factor)) << factor;
    EXPECT_FALSE(c->expand(factor)) << factor;
    EXPECT_EQ(Serialized(*c), before);
  }
  // 20000 * 1.5 = 30000 still fits, so the refusals above come from the factors and not from the
  // model.
  EXPECT_TRUE(c->canBeExpanded(1.5));
}

TEST(StumpExpand, APreparedStumpScoresLikeOneReadWithTheNewGeometry) {
  const tro_test::TestImage frame = od_test::SyntheticScene(64, 48, 3, {{20, 20, 8}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  std::mt19937 random(11);
  for (int rects = 1; rects <= 3; ++rects) {
    for (bool normalize : {false, true}) {
      StumpModel m = od_test::RandomStump(random, rects, normalize && rects > 1, 9, 7);
      ClassifierPtr c = od_test::FromJson(m.Json());
      ASSERT_TRUE(c->prepare(owner.pool));
      // expand comes after prepare and no second prepare follows, so whatever the stump derived
      // from the old rectangles when it was bound has to be brought up to date by expand itself.
      ASSERT_TRUE(c->expand(1.7));
      // The text holds the rounded geometry, so this stump gets the expanded rectangles by reading
      // alone and serves as the reference.
      ClassifierPtr fresh = od_test::FromJson(Serialized(*c));
      ASSERT_TRUE(fresh->prepare(owner.pool));
      // The windows are laid out for the expanded size. With the old 9 x 7 size the larger
      // rectangles would reach outside the frame.
      std::vector<ObjectCandidate> a = od_test::AllWindows(64, 48, c->width(), c->height());
      std::vector<ObjectCandidate> b = a;
      ASSERT_TRUE(c->evaluateFast(a.begin(), a.end(), vesko::kReplaceScore));
      ASSERT_TRUE(fresh->evaluateFast(b.begin(), b.end(), vesko::kReplaceScore));
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].score, b[i].score);
    }
  }
}

// ---- writing, reading back, copies

TEST(StumpWriting, KeysInTheirOrder) {
  StumpModel one;
  // 0.5 and -1.0 are exact as floats, so the text shows them without extra digits. Whole numbers
  // keep their ".0" in the output.
  one.values[0] = 0.5;
  one.values[1] = -1.0;
  one.threshold = 3;
  ClassifierPtr c = od_test::FromJson(one.Json());
  std::ostringstream out;
  {
    // The emitter lives in its own block, so it is destroyed before the stream's text is read.
    qx::yajl::Emitter emitter(out, false, false);
    EXPECT_EQ(c->serialize(emitter), 0);
  }
  EXPECT_EQ(out.str(),
            R"({"type":"haar1StumpClassifier","width":9,"height":7,"preproc":"gray","values":[0.5,-1.0],)"
            R"("threshold":3,"rect":{"x":-4,"y":-3,"width":8,"height":6}})");
  StumpModel three;
  three.rects = {{-4, -3, 2, 2}, {0, 0, 3, 3}, {1, -2, 1, 1}};
  three.values[0] = 2.0;
  three.values[1] = 0.25;
  // The forms with several rectangles write normalize between height and preproc and number their
  // rectangles; the one-rectangle form has no such key and writes plain "rect".
  three.normalize = true;
  ClassifierPtr t = od_test::FromJson(three.Json());
  std::ostringstream out3;
  {
    qx::yajl::Emitter emitter(out3, false, false);
    EXPECT_EQ(t->serialize(emitter), 0);
  }
  EXPECT_EQ(out3.str(),
            R"({"type":"haar3StumpClassifier","width":9,"height":7,"normalize":true,"preproc":"gray",)"
            R"("values":[2.0,0.25],"threshold":128,"rect0":{"x":-4,"y":-3,"width":2,"height":2},)"
            R"("rect1":{"x":0,"y":0,"width":3,"height":3},"rect2":{"x":1,"y":-2,"width":1,"height":1}})");
}

TEST(StumpWriting, ReadsBackEqualWithTheSameFloats) {
  std::mt19937 random(5);
  for (int rects = 1; rects <= 3; ++rects) {
    StumpModel m = od_test::RandomStump(random, rects, rects == 2, 15, 13);
    // Neither 0.1 nor -1/3 is exact in binary, so the written text must carry enough digits for
    // the same float to come back.
    m.values[0] = 0.1;
    m.values[1] = -1.0 / 3.0;
    ClassifierPtr c = od_test::FromJson(m.Json());
    const std::string text = Serialized(*c);
    ClassifierPtr back = od_test::FromJson(text);
    ASSERT_NE(back, nullptr) << text;
    // Writing the copy again must give the same text, which compares every written field at once
    // without a getter for each.
    EXPECT_EQ(Serialized(*back), text);
    EXPECT_EQ(back->type(), c->type());
    if (rects == 1) {
      const auto& s = dynamic_cast<const vesko::Haar1StumpClassifier&>(*back);
      EXPECT_EQ(s.value(0), 0.1f);
      EXPECT_EQ(s.value(1), static_cast<float>(-1.0 / 3.0));
    }
  }
}

TEST(StumpCopies, ACloneScoresAlikeAfterItsOwnPrepare) {
  const tro_test::TestImage frame = od_test::SyntheticScene(48, 40, 9, {{15, 15, 7}});
  od_test::PoolOwner owner;
  ASSERT_EQ(owner.pool->update(frame.get()), 0);
  std::mt19937 random(21);
  for (int rects = 1; rects <= 3; ++rects) {
    for (bool normalize : {false, true}) {
      StumpModel m = od_test::RandomStump(random, rects, normalize && rects > 1, 11, 9);
      ClassifierPtr c = od_test::FromJson(m.Json());
      // The stump is expanded before it is cloned, so the clone must take over the new geometry
      // and not the one that was read.
      ASSERT_TRUE(c->expand(1.3));
      ClassifierPtr copy(c->clone());
      EXPECT_EQ(Serialized(*copy), Serialized(*c));
      float score = 5.0f;
      EXPECT_FALSE(copy->evaluate(&score, 20, 20));  // not bound to any pool
      ASSERT_TRUE(c->prepare(owner.pool));
      // Original and clone are bound to the same pool separately; the clone needs this call of its
      // own before it can score.
      ASSERT_TRUE(copy->prepare(owner.pool));
      std::vector<ObjectCandidate> a = od_test::AllWindows(48, 40, c->width(), c->height());
      std::vector<ObjectCandidate> b = a;
      ASSERT_TRUE(c->evaluateFast(a.begin(), a.end(), vesko::kReplaceScore));
      ASSERT_TRUE(copy->evaluateFast(b.begin(), b.end(), vesko::kReplaceScore));
      // Both lists started as the same windows in the same order, so equal indices compare the
      // same position.
      for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i].score, b[i].score);
    }
  }
}

}  // namespace
