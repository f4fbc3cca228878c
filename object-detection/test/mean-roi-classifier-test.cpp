// Mean and region-of-interest classifiers: worked windows, window means against brute-force
// means from the pool's pixels, signed sums, score logic, reading limits, writing, copies and
// the binding to a pool.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/mean-roi-classifier.h"
#include "object-detection/test/classifier-test-support.h"
#include "test-support/image.h"

namespace {

using od_test::ClassifierPtr;
using od_test::IntegralOf;
using od_test::ReadError;
using vesko::ObjectCandidate;
using vesko::ObjectCandidate4;
using vesko::Rect;

// Pastes entries straight after the height, so a non-empty text must bring its own leading comma
// and "" leaves the list out. The default 3 x 3 window centred at (1, 1) covers columns and rows
// 0..2, which is why most tests below evaluate there.
std::string MeanModel(const std::string& entries, int width = 3, int height = 3) {
  return R"({"type": "meanClassifier", "width": )" + std::to_string(width) + R"(, "height": )" +
         std::to_string(height) + entries + "}";
}

// One object of meanList. Both bounds belong to the interval: 100..100 accepts a mean of exactly
// 100.
std::string Entry(int min, int max, const std::string& preproc = "gray") {
  return R"({"min": )" + std::to_string(min) + R"(, "max": )" + std::to_string(max) + R"(, "preproc": ")" + preproc +
         R"("})";
}

// Takes the window's centre, not its corner. A failed evaluate is reported but does not end the
// test; the score then starts from 0, which is neither the 1 of an accepted window nor the -1 of a
// rejected one.
float EvaluateAt(const vesko::Classifier& c, int x, int y) {
  float score = 0.0f;
  EXPECT_TRUE(c.evaluate(&score, x, y));
  return score;
}

// ---- mean

TEST(MeanClassifier, WithoutEntriesEveryWindowIsAccepted) {
  // A missing list, an empty one, a number and an object all read as a list without entries; none
  // of them is a reading error.
  for (const char* list : {"", R"(, "meanList": [])", R"(, "meanList": 5)", R"(, "meanList": {"a": 1})"}) {
    ClassifierPtr c = od_test::FromJson(MeanModel(list));
    ASSERT_NE(c, nullptr) << list;
    // Nothing has been prepared yet. Without entries no image is needed, so evaluate succeeds
    // unbound, whereas a classifier with entries returns false at this point (see
    // BindingAndCopies).
    EXPECT_EQ(EvaluateAt(*c, 1, 1), 1.0f) << list;
    IntegralOf frame({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}});
    EXPECT_TRUE(c->prepare(&frame.pool));
    // Preparing succeeds as well, but asks the pool for no image.
    EXPECT_TRUE(frame.pool.asked.empty());
    EXPECT_EQ(EvaluateAt(*c, 1, 1), 1.0f) << list;
  }
}

// One 3 x 3 frame, given as rows of pixels, and the min and max of each meanList entry, all on
// "gray". The expected score is that of the window that covers the whole frame.
struct MeanCase {
  const char* name;
  std::vector<std::vector<int>> pixels;
  std::vector<std::pair<int, int>> intervals;
  float expected;
};

class MeanWorked : public testing::TestWithParam<MeanCase> {};

TEST_P(MeanWorked, Answer) {
  const MeanCase& k = GetParam();
  std::string entries = R"(, "meanList": [)";
  for (size_t i = 0; i < k.intervals.size(); ++i) entries += (i ? ", " : "") + Entry(k.intervals[i].first, k.intervals[i].second);
  ClassifierPtr c = od_test::FromJson(MeanModel(entries + "]"));
  IntegralOf frame(k.pixels);
  ASSERT_TRUE(c->prepare(&frame.pool));
  EXPECT_EQ(EvaluateAt(*c, 1, 1), k.expected);
}

// The sums are 900 and 899. 900 / 9 is exactly 100, while 899 / 9 = 99.9 is cut to 99, so the
// second frame is accepted by 99..99 and rejected by 100..255. A rounded mean would turn both
// answers round.
const std::vector<std::vector<int>> kAll100(3, std::vector<int>(3, 100));
const std::vector<std::vector<int>> kSum899{{100, 100, 100}, {100, 99, 100}, {100, 100, 100}};

// The entries are joined by "and": one failing interval rejects the window wherever it stands in
// the list. An interval with min above max, such as 200..0, is read without an error and holds no
// mean, so it rejects.
INSTANTIATE_TEST_SUITE_P(Cases, MeanWorked,
                         testing::Values(MeanCase{"Mean100In100To100", kAll100, {{100, 100}}, 1.0f},
                                         MeanCase{"Mean100Below101", kAll100, {{101, 200}}, -1.0f},
                                         MeanCase{"Mean100Above99", kAll100, {{0, 99}}, -1.0f},
                                         MeanCase{"Sum899IsMean99", kSum899, {{99, 99}}, 1.0f},
                                         MeanCase{"Sum899NotMean100", kSum899, {{100, 255}}, -1.0f},
                                         MeanCase{"FirstEntryFails", kAll100, {{0, 50}, {0, 255}}, -1.0f},
                                         MeanCase{"SecondEntryFails", kAll100, {{0, 255}, {0, 50}}, -1.0f},
                                         MeanCase{"BothPass", kAll100, {{100, 255}, {0, 100}}, 1.0f},
                                         MeanCase{"MinAboveMaxRejects", kAll100, {{200, 0}}, -1.0f}),
                         [](const testing::TestParamInfo<MeanCase>& param) { return param.param.name; });

TEST(MeanClassifier, SumsWrapAndReadAsSigned) {
  // A hand-made integral whose window sum is 2^32 - 16, i.e. -16: the mean -16 / 9 is -1.
  od_test::HandMadePool pool(4, 4);
  // Bottom right corner of the window's sum. The other corners add nothing, so this value alone is
  // the sum. Read as unsigned, it would give a mean of 477218586 instead of -1.
  pool.at(3, 3) = 0xfffffff0u;
  const std::string entries = R"(, "meanList": [)" + Entry(-1, -1) + "]";
  ClassifierPtr c = od_test::FromJson(MeanModel(entries));
  ASSERT_TRUE(c->prepare(&pool));
  // -16 / 9 = -1.78 is cut towards zero. Rounding down would give -2 and fail the interval -1..-1.
  EXPECT_EQ(dynamic_cast<const vesko::MeanClassifier&>(*c).windowMean(0, 1, 1), -1);
  EXPECT_EQ(EvaluateAt(*c, 1, 1), 1.0f);
  // The most negative sum divided by the window's area stays in range.
  pool.at(3, 3) = 0x80000000u;
  // INT32_MIN / 9 is -238609294. The pixel was changed after prepare, without preparing again: the
  // classifier reads the pool's image at each call and keeps no sums of its own.
  EXPECT_EQ(dynamic_cast<const vesko::MeanClassifier&>(*c).windowMean(0, 1, 1), INT32_MIN / 9);
}

TEST(MeanClassifier, MeansOfEveryWindowAgainstPixels) {
  const tro_test::TestImage frame = od_test::SyntheticScene(37, 26, 11, {{12, 14, 7}, {28, 8, 5}});
  od_test::PoolOwner pool;
  ASSERT_EQ(pool.pool->update(frame.get()), 0);
  const std::vector<std::string> names{"gray", "gray|gradient1", "gray|filter3"};
  // Odd and even sizes, because an even window is not symmetric about its centre: for w = 8 it
  // covers columns x - 4 .. x + 3. The 1 x 1 window makes the mean the pixel itself.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{1, 1}, {3, 5}, {8, 6}, {13, 9}}) {
    std::string entries = R"(, "meanList": [)";
    for (size_t i = 0; i < names.size(); ++i) entries += (i ? ", " : "") + Entry(60, 170, names[i]);
    ClassifierPtr made = od_test::FromJson(MeanModel(entries + "]", w, h));
    ASSERT_TRUE(made->prepare(pool.pool));
    const auto& c = dynamic_cast<const vesko::MeanClassifier&>(*made);
    std::vector<ObjectCandidate> all = od_test::AllWindows(frame.width(), frame.height(), w, h);
    // The run is scored in a copy, so that the positions in all stay as the reference and run[k]
    // can be compared with the window all[k].
    std::vector<ObjectCandidate> run = all;
    ASSERT_TRUE(c.evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
    for (size_t k = 0; k < all.size(); ++k) {
      bool accepted = true;
      for (size_t e = 0; e < names.size(); ++e) {
        const DizImg* image = pool.pool->image(names[e]);
        int64_t sum = 0;
        // Brute-force sum over the same window, rows y - h/2 .. y - h/2 + h - 1. For h = 5 and y =
        // 10 these are rows 8..12. Rows are found through the stride, which need not equal the
        // width.
        for (int y = all[k].y - h / 2; y < all[k].y - h / 2 + h; ++y) {
          for (int x = all[k].x - w / 2; x < all[k].x - w / 2 + w; ++x) sum += image->data[ptrdiff_t{y} * image->stride + x];
        }
        const int64_t mean = sum / (int64_t{w} * h);
        // The index e follows the order of meanList. Every entry's mean is compared, even after an
        // earlier one has rejected the window, so an error in a later image cannot hide behind the
        // first.
        ASSERT_EQ(c.windowMean(e, all[k].x, all[k].y), mean) << names[e] << " " << w << "x" << h;
        accepted = accepted && mean >= 60 && mean <= 170;
      }
      ASSERT_EQ(run[k].score, accepted ? 1.0f : -1.0f);
    }
  }
}

TEST(MeanClassifier, NamesListedOnceAndNotWritten) {
  // Three entries but two different names: "gray" is used twice and must be reported once.
  const std::string entries = R"(, "meanList": [)" + Entry(0, 10) + ", " + Entry(5, 20) + ", " + Entry(0, 1, "gray|gradient0") + "]";
  ClassifierPtr c = od_test::FromJson(MeanModel(entries));
  EXPECT_EQ(c->preprocs(), (std::set<std::string>{"gray", "gray|gradient0"}));
  EXPECT_FALSE(c->canBeExpanded(2.0));
  EXPECT_FALSE(c->expand(2.0));
  std::ostringstream out;
  // This kind has no written form. Both ways of writing return -3, and the stream must stay empty
  // so that no half-written model is left behind.
  EXPECT_EQ(c->serialize(out), -3);
  EXPECT_EQ(out.str(), "");
  std::ostringstream viaEmitter;
  {
    // The emitter lives in its own block so that it is destroyed before the stream is looked at;
    // text written as late as its destructor would be seen too.
    qx::yajl::Emitter emitter(viaEmitter, true, true);
    EXPECT_EQ(c->serialize(emitter), -3);
  }
  EXPECT_EQ(viaEmitter.str(), "");
  EXPECT_EQ(c->type(), "meanClassifier");
}

// A model that must be refused, and the bracketed key that the error message has to contain.
struct BadMean {
  const char* name;
  std::string json;
  const char* key;
};

class MeanReadErrors : public testing::TestWithParam<BadMean> {};

TEST_P(MeanReadErrors, NameTheKey) {
  const std::string message = ReadError(GetParam().json);
  EXPECT_NE(message.find(GetParam().key), std::string::npos) << GetParam().json << "\n" << message;
}

// Window sides run from 1 to 32767: 0, -3 and 32768 are refused here, and LargestWindowReads
// covers the upper limit itself. Bounds must be integers, so 0.5 is an error and is not cut to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, MeanReadErrors,
    testing::Values(
        BadMean{"WidthZero", MeanModel("", 0, 3), "[width]"}, BadMean{"HeightZero", MeanModel("", 3, 0), "[height]"},
        BadMean{"WidthNegative", MeanModel("", -3, 3), "[width]"},
        BadMean{"HeightTooLarge", MeanModel("", 3, 32768), "[height]"},
        BadMean{"WidthMissing", R"({"type": "meanClassifier", "height": 3})", "[width]"},
        BadMean{"MinNotInteger", MeanModel(R"(, "meanList": [{"min": 0.5, "max": 3, "preproc": "gray"}])"), "[min]"},
        BadMean{"MaxMissing", MeanModel(R"(, "meanList": [{"min": 0, "preproc": "gray"}])"), "[max]"},
        BadMean{"PreprocNotString", MeanModel(R"(, "meanList": [{"min": 0, "max": 3, "preproc": 7}])"), "[preproc]"}),
    [](const testing::TestParamInfo<BadMean>& param) { return param.param.name; });

TEST(MeanClassifier, LargestWindowReads) {
  ClassifierPtr c = od_test::FromJson(MeanModel("", 32767, 32767));
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(c->width(), 32767);
}

TEST(MeanClassifier, BindingAndCopies) {
  const std::string entries = R"(, "meanList": [)" + Entry(0, 150) + "]";
  ClassifierPtr c = od_test::FromJson(MeanModel(entries));
  // 7 is a value no evaluation here produces. It must survive each failing call below, since a
  // failure may not write to the score.
  float score = 7.0f;
  EXPECT_FALSE(c->evaluate(&score, 1, 1));  // not prepared
  IntegralOf frame({{200, 200, 200}, {200, 200, 200}, {200, 200, 200}});
  ASSERT_TRUE(c->prepare(&frame.pool));
  EXPECT_EQ(EvaluateAt(*c, 1, 1), -1.0f);
  // A copy takes over the entries but not the binding: it fails until it is prepared itself, even
  // though the original is bound at this moment.
  ClassifierPtr copy(c->clone());
  EXPECT_FALSE(copy->evaluate(&score, 1, 1));
  EXPECT_EQ(score, 7.0f);
  ASSERT_TRUE(copy->prepare(&frame.pool));
  EXPECT_EQ(EvaluateAt(*copy, 1, 1), -1.0f);
  EXPECT_EQ(copy->preprocs(), c->preprocs());

  // A name the pool cannot make: prepare refuses it and does not register it.
  ClassifierPtr bad = od_test::FromJson(MeanModel(R"(, "meanList": [)" + Entry(0, 255, "blur") + "]"));
  od_test::HandMadePool hand(4, 4);
  EXPECT_FALSE(bad->prepare(&hand));
  // The unknown name must leave no trace in the pool, and the classifier stays unbound after the
  // refusal.
  EXPECT_TRUE(hand.asked.empty());
  EXPECT_FALSE(bad->evaluate(&score, 1, 1));
  EXPECT_FALSE(c->prepare(nullptr));

  // An image without pixels.
  ASSERT_TRUE(c->prepare(&hand));
  // The pixels vanish after a successful prepare. Evaluation therefore has to check the image at
  // each call and cannot rely on prepare's answer.
  hand.dropPixels();
  EXPECT_FALSE(c->evaluate(&score, 1, 1));
  std::vector<ObjectCandidate> run(1);
  run[0].x = 1;
  run[0].y = 1;
  run[0].score = 7.0f;
  EXPECT_FALSE(c->evaluateFast(run.begin(), run.end(), vesko::kReplaceScore));
  EXPECT_EQ(run[0].score, 7.0f);
  EXPECT_EQ(score, 7.0f);
}

// ---- score logic, both kinds

TEST(MeanRoiLogic, ScoreUpdateOnEveryPass) {
  // The mean kind rejects (mean 100 outside 0..50); the region kind rejects (its object region
  // is empty).
  IntegralOf frame(std::vector<std::vector<int>>(3, std::vector<int>(8, 100)));
  ClassifierPtr mean = od_test::FromJson(MeanModel(R"(, "meanList": [)" + Entry(0, 50) + "]"));
  // An object region of no size cannot contain a window that has one, so this classifier rejects
  // whatever the pixels are.
  ClassifierPtr roi = od_test::FromJson(
      R"({"type": "roiClassifier", "width": 3, "height": 3, "objectRoi": {"x": 0, "y": 0, "width": 0, "height": 0}})");
  // Each score starts at 1.5 and the vote is -1: adding gives 0.5, the maximum keeps 1.5,
  // replacing gives -1.
  const struct {
    vesko::UpdateScoreLogic logic;
    float expected;
  } cases[] = {{vesko::kAddScore, 0.5f}, {vesko::kMaximumScore, 1.5f}, {vesko::kReplaceScore, -1.0f}};
  for (vesko::Classifier* c : {mean.get(), roi.get()}) {
    ASSERT_TRUE(c->prepare(&frame.pool));
    for (const auto& k : cases) {
      // Only the first candidate lies in the range passed on. The second stands just behind its
      // end and must keep its 0.
      std::vector<ObjectCandidate> singles(2);
      singles[0].x = 1;
      singles[0].y = 1;
      singles[0].score = 1.5f;
      std::vector<ObjectCandidate4> records(1);
      records[0].x = 1;
      records[0].y = 1;
      for (float& s : records[0].score) s = 1.5f;
      // Switches off one of the four windows of the record. The pass still updates its score like
      // the others and leaves the flag at 0.
      records[0].active[2] = 0;
      auto last4 = records.end();
      auto last = singles.begin() + 1;
      // Both ends are handed over as variables and compared afterwards: rejected windows stay in
      // the ranges, and only their scores change.
      ASSERT_TRUE(c->evaluateFastVector(records.begin(), last4, singles.begin(), last, k.logic));
      EXPECT_EQ(last4, records.end());
      EXPECT_EQ(last, singles.begin() + 1);
      EXPECT_EQ(singles[0].score, k.expected) << c->type() << " " << k.logic;
      EXPECT_EQ(singles[1].score, 0.0f);
      for (float s : records[0].score) EXPECT_EQ(s, k.expected) << c->type() << " " << k.logic;
      EXPECT_EQ(records[0].active[2], 0);
    }
  }
}

// ---- region of interest

std::string RoiModel(int width, int height, const std::string& regions) {
  return R"({"type": "roiClassifier", "width": )" + std::to_string(width) + R"(, "height": )" + std::to_string(height) +
         regions + "}";
}

// Starts with a comma like the mean entries, so regions can be chained. The 17 digits bring a
// double back unchanged; std::to_string, with six decimals, would turn 0.4500001 into 0.45 and
// 1e-9 into 0, and lose the cases built on them.
std::string Region(const char* key, double x, double y, double width, double height) {
  std::ostringstream out;
  out.precision(17);
  out << ", \"" << key << "\": {\"x\": " << x << ", \"y\": " << y << ", \"width\": " << width << ", \"height\": " << height
      << "}";
  return out.str();
}

// The frame size and the window, with (x, y) as its centre, are in pixels; the regions are in
// fractions of the frame. An omitted region is the whole frame, 0..1 both ways.
struct RoiCase {
  const char* name;
  int frameWidth;
  int frameHeight;
  int width;
  int height;
  int x;
  int y;
  std::string regions;
  float expected;
};

// The object region must hold the whole window, a border region only the midpoint of that border,
// edges included. In a frame 100 wide, an 11 wide window at x = 5 starts at 0 and passes; at x = 4
// it starts at -0.01, and at x = 95 it ends at 1.01, so both are rejected.
class RoiWorked : public testing::TestWithParam<RoiCase> {};

TEST_P(RoiWorked, Answer) {
  const RoiCase& k = GetParam();
  ClassifierPtr c = od_test::FromJson(RoiModel(k.width, k.height, k.regions));
  od_test::HandMadePool frame(k.frameWidth, k.frameHeight);
  ASSERT_TRUE(c->prepare(&frame));
  float score = 0.0f;
  // Evaluation must succeed for every case, also for the 0 x 0 frame, where the fractions are
  // divided by zero: that window is rejected by its score and is not an error.
  ASSERT_TRUE(c->evaluate(&score, k.x, k.y));
  EXPECT_EQ(score, k.expected);
}

// Frame 100 x 50, window 11 x 11 at (50, 25): L 0.45, T 0.4, R 0.56, B 0.62, Mx 0.505, My 0.51.
INSTANTIATE_TEST_SUITE_P(
    Cases, RoiWorked,
    testing::Values(
        RoiCase{"DefaultInside", 100, 50, 11, 11, 50, 25, "", 1.0f},
        RoiCase{"DefaultLeftOfFrame", 100, 50, 11, 11, 4, 25, "", -1.0f},
        RoiCase{"DefaultOnLeftBorder", 100, 50, 11, 11, 5, 25, "", 1.0f},
        RoiCase{"DefaultRightOfFrame", 100, 50, 11, 11, 95, 25, "", -1.0f},
        RoiCase{"LeftHalfHoldsLeftMidpoint", 100, 50, 11, 11, 50, 25, Region("leftBorderRoi", 0, 0, 0.5, 1), 1.0f},
        RoiCase{"RightHalfMissesLeftMidpoint", 100, 50, 11, 11, 50, 25, Region("leftBorderRoi", 0.5, 0, 0.5, 1), -1.0f},
        RoiCase{"ObjectRegionExactlyTheWindow", 100, 50, 11, 11, 50, 25,
                Region("objectRoi", 45.0 / 100, 20.0 / 50, 11.0 / 100, 11.0 / 50), 1.0f},
        RoiCase{"ObjectRegionOneStepRight", 100, 50, 11, 11, 50, 25, Region("objectRoi", 0.4500001, 0.4, 0.5, 0.5),
                -1.0f},
        RoiCase{"TopMidpointOnRegionEdge", 100, 50, 11, 11, 50, 25, Region("topBorderRoi", 11.0 / 100 * 0.5 + 45.0 / 100, 20.0 / 50, 0, 0),
                1.0f},
        RoiCase{"TopMidpointBesideRegion", 100, 50, 11, 11, 50, 25, Region("topBorderRoi", 0.506, 0.4, 0.1, 0), -1.0f},
        RoiCase{"RightMidpointInside", 100, 50, 11, 11, 50, 25, Region("rightBorderRoi", 0.55, 0.5, 0.02, 0.02), 1.0f},
        RoiCase{"RightMidpointBelow", 100, 50, 11, 11, 50, 25, Region("rightBorderRoi", 0.55, 0.52, 0.02, 0.02), -1.0f},
        RoiCase{"BottomMidpointInside", 100, 50, 11, 11, 50, 25, Region("bottomBorderRoi", 0.5, 0.6, 0.01, 0.03), 1.0f},
        RoiCase{"BottomMidpointAbove", 100, 50, 11, 11, 50, 25, Region("bottomBorderRoi", 0.5, 0.63, 0.01, 0.03), -1.0f},
        RoiCase{"EmptyFrameGivesNaN", 0, 0, 11, 11, 50, 25, "", -1.0f}),
    [](const testing::TestParamInfo<RoiCase>& param) { return param.param.name; });

TEST(RoiClassifier, RoundTripAndCopies) {
  // Object, bottom and left regions only, in another order than they are written. The left one
  // reaches outside 0..1, which reading must accept without clamping.
  const std::string json = RoiModel(13, 7, Region("objectRoi", 0.1, 0.2, 0.7, 0.6) + Region("bottomBorderRoi", 0, 0.5, 1, 0.25) +
                                               Region("leftBorderRoi", -1, -2, 3.5, 1e-9));
  ClassifierPtr c = od_test::FromJson(json);
  const auto& roi = dynamic_cast<const vesko::RoiClassifier&>(*c);
  // Region numbers follow the written order: object, left, top, right, bottom. Number 2, the top,
  // is missing from the model and reads as the whole frame.
  EXPECT_EQ(roi.region(0), (Rect<double>{0.1, 0.2, 0.7, 0.6}));
  EXPECT_EQ(roi.region(1), (Rect<double>{-1, -2, 3.5, 1e-9}));
  EXPECT_EQ(roi.region(2), (Rect<double>{0, 0, 1, 1}));
  EXPECT_EQ(roi.region(4), (Rect<double>{0, 0.5, 1, 0.25}));
  std::ostringstream out;
  ASSERT_EQ(c->serialize(out), 0);
  const std::string written = out.str();
  size_t at = 0;
  for (const char* key : {"\"type\"", "\"width\"", "\"height\"", "\"objectRoi\"", "\"leftBorderRoi\"", "\"topBorderRoi\"",
                          "\"rightBorderRoi\"", "\"bottomBorderRoi\""}) {
    // Each search starts where the previous key was found, so the loop checks the order of the
    // keys as well as their presence.
    const size_t found = written.find(key, at);
    ASSERT_NE(found, std::string::npos) << key << "\n" << written;
    at = found;
  }
  ClassifierPtr back = od_test::FromJson(written);
  ClassifierPtr copy(c->clone());
  // The model read back and the clone must both match the original in size and in all regions, the
  // defaulted ones included.
  for (const vesko::Classifier* other : {back.get(), copy.get()}) {
    const auto& r = dynamic_cast<const vesko::RoiClassifier&>(*other);
    EXPECT_EQ(r.width(), 13);
    EXPECT_EQ(r.height(), 7);
    for (int i = 0; i < vesko::RoiClassifier::kRegions; ++i) EXPECT_EQ(r.region(i), roi.region(i)) << i;
  }
  EXPECT_EQ(c->preprocs(), std::set<std::string>{});
  EXPECT_FALSE(c->canBeExpanded(1.5));
  EXPECT_FALSE(c->expand(1.5));
  float score = 4.0f;
  // (6, 3) is the centre of a 13 x 7 window whose corner is at (0, 0).
  EXPECT_FALSE(copy->evaluate(&score, 6, 3));  // a copy is not bound
  EXPECT_FALSE(c->prepare(nullptr));
  EXPECT_FALSE(c->evaluate(&score, 6, 3));
  EXPECT_EQ(score, 4.0f);
}

TEST(RoiClassifier, RegionMembersMustBeNumbers) {
  const std::string message =
      ReadError(RoiModel(3, 3, R"(, "topBorderRoi": {"x": 0, "y": "a", "width": 1, "height": 1})"));
  // The message has to give the whole path, region and member, because all five regions use the
  // same member names.
  EXPECT_NE(message.find("[topBorderRoi][y]"), std::string::npos) << message;
  EXPECT_NE(ReadError(R"({"type": "roiClassifier", "width": 3})").find("[height]"), std::string::npos);
}

}  // namespace
