// The trainer's cascade against the object-detection library that reads it: every stump form's key
// gives the library's decision at every threshold, and a written cascade of several stages scores
// every window of an image with the library's bits (score and verdict), so that what the trainer
// counts is what the detector does.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "object-detection/classifier.h"
#include "object-detection/image-pool.h"
#include "wheel-models/cascade-scan.h"
#include "wheel-models/cascade-trainer.h"
#include "wheel-models/haar-cascade.h"
#include "wheel-models/test/hard-look-lane.h"

namespace {

using wheel_models::HaarCascade;
using wheel_models::HaarFeature;
using wheel_models::HaarStage;
using wheel_models::HaarStump;

// The side is odd, so a window has a centre pixel with 19 / 2 = 9 pixels on each side of it; the
// scans below rely on this for their bounds.
constexpr int kWindow = 19;
// Window centres run over x 9 .. 51 and y 9 .. 37, which gives 43 * 29 = 1247 windows per scan.
constexpr int kWidth = 61, kHeight = 47;

// Smooth blobs over noise: keys of every size occur, and sums differ from window to window.
std::vector<std::uint8_t> testImage(std::uint64_t seed) {
  // The engine's sequence is fixed by the standard and is reduced with % below, not by a library
  // distribution, so a seed gives the same pixels on every platform.
  std::mt19937_64 rng(seed);
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth * kHeight));
  for (int y = 0; y < kHeight; ++y)
    for (int x = 0; x < kWidth; ++x) {
      // Blocks of 7 by 5 pixels take the levels 0, 90 and 180 in turn. With noise of 0 to 39 on
      // top, the brightest pixel is 180 + 39 = 219.
      const int base = ((x / 7 + y / 5) % 3) * 90;
      pixels[static_cast<std::size_t>(y * kWidth + x)] = static_cast<std::uint8_t>(std::min<int>(255, base + static_cast<int>(rng() % 40)));
    }
  return pixels;
}

// Runs a trainer cascade through the library: the cascade goes out as JSON, is read back as a
// classifier, and the pixels enter the image pool that classifier was prepared with. Check ready()
// before evaluate(), since a failed step leaves the object built but unusable.
class LibraryCascade {
 public:
  LibraryCascade(const HaarCascade& cascade, const std::vector<std::uint8_t>& pixels) {
    const std::filesystem::path path = wheel_models_test::scratch().file("cascade.json");
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the library opens the file.
    std::ofstream(path) << cascade.json();
    classifier_.reset(vesko::Classifier::create(path.string(), ""));
    pool_ = vesko::ImagePool::create();
    // On failure ready_ stays false and the pool gets no image; the tests then stop at their
    // ready() assertion and never reach evaluate().
    if (!classifier_ || !classifier_->prepare(pool_)) return;
    DizImg image{};
    WrapSolidBufferWithDizImage(&image, const_cast<std::uint8_t*>(pixels.data()), kWidth, kHeight, 1, TYP_UINT8);
    ready_ = pool_->update(&image) == 0;
  }
  ~LibraryCascade() { vesko::ImagePool::destroy(pool_); }
  bool ready() const { return ready_; }
  // The tests read the library's decision from the sign of the score, not from this return value.
  bool evaluate(float* score, int x, int y) const { return classifier_->evaluate(score, x, y); }

 private:
  std::unique_ptr<vesko::Classifier> classifier_;
  vesko::ImagePool* pool_ = nullptr;
  bool ready_ = false;
};

// Rectangles are x, y, width, height relative to the window's centre pixel. The list must hold at
// least count entries, as it is indexed without a check.
HaarFeature rects(int count, bool normalize, std::vector<wheel_models::HaarRect> r) {
  HaarFeature f;
  f.rectCount = count;
  f.normalize = normalize;
  for (int i = 0; i < count; ++i) f.rects[i] = r[static_cast<std::size_t>(i)];
  return f;
}

struct FormCase {
  const char* name;
  HaarFeature feature;
};

class StumpFormTest : public testing::TestWithParam<FormCase> {};

// At thresholds around the keys that occur, the library answers values[0] exactly where key > t.
TEST_P(StumpFormTest, KeyAboveThresholdIsTheLibrarysDecision) {
  const std::vector<std::uint8_t> pixels = testImage(7);
  std::vector<std::uint32_t> integral;
  wheel_models::integrate(pixels.data(), kWidth, kHeight, integral);
  const int half = kWindow / 2;
  // The neighbours 128 and 129 pin the comparison down: a key of 129 is above the first and not
  // above the second.
  for (int t : {0, 37, 90, 128, 129, 200, 254}) {
    HaarCascade cascade;
    cascade.window = kWindow;
    // With one stump and a bias of 0 the score is the stump's value alone, so its sign shows the
    // branch taken: at t = 128 a key of 130 gives 1 and a key of 128 gives -1.
    cascade.stages.push_back(HaarStage{{HaarStump{GetParam().feature, t, {1.0f, -1.0f}}}, 0.0f});
    const LibraryCascade library(cascade, pixels);
    ASSERT_TRUE(library.ready());
    int above = 0, windows = 0;
    for (int y = half; y < kHeight - half; ++y)
      for (int x = half; x < kWidth - half; ++x) {
        float score = 0;
        library.evaluate(&score, x, y);
        const int key = wheel_models::featureKey(GetParam().feature, integral.data(), kWidth + 1, x, y);
        ASSERT_EQ(score > 0.0f, key > t) << "t " << t << " at " << x << "," << y << " key " << key;
        above += key > t;
        ++windows;
      }
    // Both sides are demanded only at the middle threshold; near 0 or 254 a form may well have all
    // its keys on one side.
    if (t == 128) {
      EXPECT_GT(above, 0) << "no window on the holding side: the case shows nothing";
      EXPECT_LT(above, windows) << "every window on the holding side: the case shows nothing";
    }
  }
}

// The ratio forms set normalize, the difference forms do not. In twoApart the rectangles do not
// touch: the first ends at x = -9 + 4 = -5, the second starts at x = 5.
INSTANTIATE_TEST_SUITE_P(
    Forms, StumpFormTest,
    testing::Values(FormCase{"one", rects(1, false, {{-5, -4, 7, 6}})},
                    FormCase{"twoRatio", rects(2, true, {{-9, -3, 9, 5}, {0, -3, 9, 5}})},
                    FormCase{"twoDifference", rects(2, false, {{-4, -9, 6, 9}, {-4, 0, 6, 9}})},
                    FormCase{"twoApart", rects(2, false, {{-9, -9, 4, 3}, {5, 6, 4, 3}})},
                    FormCase{"threeRatio", rects(3, true, {{-9, -2, 6, 4}, {-3, -2, 6, 4}, {3, -2, 6, 4}})},
                    FormCase{"threeDifference", rects(3, false, {{-2, -9, 3, 6}, {-2, -3, 3, 6}, {-2, 3, 3, 6}})}),
    [](const testing::TestParamInfo<FormCase>& c) { return std::string(c.param.name); });

// A cascade of three stages of pool features with unround values: the library's score and verdict
// at every window are the trainer's, to the bit.
TEST(HaarCascade, WrittenCascadeScoresLikeTheLibrary) {
  // 24 features are 3 stages of 8 stumps, each used once through the index s * 8 + i.
  const std::vector<HaarFeature> pool = wheel_models::featurePool(kWindow, 24, 5);
  HaarCascade cascade;
  cascade.window = kWindow;
  std::mt19937_64 rng(11);
  for (int s = 0; s < 3; ++s) {
    HaarStage stage;
    for (int i = 0; i < 8; ++i) {
      // The values span about -1.29 to 1.29 here and -1.80 to 1.80 below. Few are exact in binary,
      // so a different order or precision of summing would show in the last bits.
      const float a = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 777.0f;
      const float b = static_cast<float>(static_cast<int>(rng() % 2001) - 1000) / 555.0f;
      stage.stumps.push_back({pool[static_cast<std::size_t>(s * 8 + i)], static_cast<int>(rng() % 256), {a, b}});
    }
    // The biases are about 0.31, 0.11 and -0.09, so stages with either sign of bias are covered.
    stage.bias = 0.31f - 0.2f * static_cast<float>(s);
    cascade.stages.push_back(stage);
  }
  const std::vector<std::uint8_t> pixels = testImage(3);
  std::vector<std::uint32_t> integral;
  wheel_models::integrate(pixels.data(), kWidth, kHeight, integral);
  const LibraryCascade library(cascade, pixels);
  ASSERT_TRUE(library.ready());
  const int half = kWindow / 2;
  int accepted = 0, rejected = 0;
  for (int y = half; y < kHeight - half; ++y)
    for (int x = half; x < kWidth - half; ++x) {
      float libraryScore = 0, ownScore = 0;
      library.evaluate(&libraryScore, x, y);
      const bool own = cascade.accepts(integral.data(), kWidth + 1, x, y, &ownScore);
      // This is exact equality, not a tolerance: the score must match on rejected windows too, so
      // both sides must also agree on what score a rejection leaves.
      ASSERT_EQ(libraryScore, ownScore) << x << "," << y;
      ASSERT_EQ(libraryScore > 0.0f, own) << x << "," << y;
      (own ? accepted : rejected) += 1;
    }
  // Both verdicts must occur, or the comparison above would have covered only one path.
  EXPECT_GT(accepted, 0);
  EXPECT_GT(rejected, 0);
}

// The pool's features all lie inside the window, as the library's reading demands, and every form
// occurs.
TEST(HaarCascade, FeaturePoolStaysInsideTheWindowAndHasEveryForm) {
  const std::vector<HaarFeature> pool = wheel_models::featurePool(kWindow, 3000, 2);
  int forms[3][2] = {};
  for (const HaarFeature& f : pool) {
    forms[f.rectCount - 1][f.normalize ? 1 : 0] += 1;
    for (int i = 0; i < f.rectCount; ++i) {
      // The minus binds before the division, which truncates towards zero: -19 / 2 is -9, the
      // window's first column.
      EXPECT_GE(f.rects[i].x, -kWindow / 2);
      EXPECT_GE(f.rects[i].y, -kWindow / 2);
      // x + width is one past the last column, so the limit is 9 + 1 = 10.
      EXPECT_LE(f.rects[i].x + f.rects[i].width, kWindow / 2 + 1);
      EXPECT_LE(f.rects[i].y + f.rects[i].height, kWindow / 2 + 1);
      EXPECT_GT(f.rects[i].width * f.rects[i].height, 0);
    }
  }
  EXPECT_GT(forms[0][0], 0);
  // The product is positive only when both the plain and the normalised form occur. For one
  // rectangle only the plain form is demanded.
  for (int n = 1; n < 3; ++n) EXPECT_GT(forms[n][0] * forms[n][1], 0) << n + 1 << " rectangles";
  // The pool's size must not disturb its start: with the same seed, 50 and 3000 features begin
  // with the same rectangle position.
  EXPECT_EQ(wheel_models::featurePool(kWindow, 50, 2).front().rects[0].x, pool.front().rects[0].x);
}

}  // namespace
