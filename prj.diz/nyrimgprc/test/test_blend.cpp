// BlendImage: the worked examples, every destination type and form against the element rule on
// both paths (vector steps on and off) over row lengths around each step, channels, gaps and
// in-place or overlapping destinations; saturation of wide results; the statuses in their
// order; vblnd and vblndwc; and cv::addWeighted / cv::accumulateWeighted as oracles.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/blend.h"
#include "nyrimgprc/src/arithmetic/blend-internal.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"
#include "test-support/values.h"
#include "test_merge_model.h"

namespace mergetest {
using namespace tro_test;
namespace {

using nyrimgprc::blend::BlendImageOnPaths;

// BlendImage with its vector steps, or on its scalar path alone.
int BlendOnPath(bool vector, DizImg* dst, const DizImg* src1, const DizImg* src2, const DizImg* alpha) {
  // The path is a template argument, so a flag known only at run time has to choose between two
  // instantiations.
  return vector ? BlendImageOnPaths<true>(dst, src1, src2, alpha) : BlendImageOnPaths<false>(dst, src1, src2, alpha);
}

// A 1 x 1 weight image selects the form where one weight serves the whole blend, whatever the size
// of the other operands.
TestImage WeightImage(float a) { return PixelImage<float>({a}); }

// The element rule written out: single precision for every destination but TYP_REAL64.
template <class T>
T ReferenceBlend(T s1, T s2, float a, bool add_half) {
  // The complement is rounded in single precision even when the blend itself runs in double. With
  // a = 1e-8f it rounds to exactly 1.0f, so the two weights then sum to slightly more than 1;
  // forming 1 - a in double would give other results.
  const float complement = 1.0f - a;
  if constexpr (std::is_same_v<T, double>) {
    // Two roundings take place: one for the complement product, one for the fused step that adds a
    // * s1. Fusing the other product instead can change the last bit, and the tests compare
    // closely enough to notice.
    return std::fma(static_cast<double>(a), s1, static_cast<double>(complement) * s2);
  } else if constexpr (std::is_same_v<T, float>) {
    return std::fma(a, s1, complement * s2);
  } else {
    // Wide integers already round on conversion to float: UINT32_MAX becomes 2^32, one beyond the
    // type's range, so the saturation below matters even for weights between 0 and 1.
    float x = std::fma(static_cast<float>(s1), a, static_cast<float>(s2) * complement);
    // The half is a second, separately rounded addition and not part of the fused step. Callers
    // pass add_half only for unsigned types in the forms with a full second source; a signed -3.5
    // is therefore just truncated to -3.
    if (add_half) x += 0.5f;
    return TruncatedSaturated<T>(x);
  }
}

// One weight, two-element images (a 1 x 1 destination would make the second source a single
// value and the call a "both single" one).
template <class T>
T BlendOne(T s1, T s2, float a) {
  TestImage dst = RowImage<T>({0, 0}), first = RowImage<T>({s1, s1}), second = RowImage<T>({s2, s2});
  TestImage weight = WeightImage(a);
  EXPECT_EQ(BlendImage(dst.get(), first.get(), second.get(), weight.get()), 0);
  return dst.At<T>(0, 0);
}

// The third expected value of the signed cases shows the missing half: -3 and -4 at 0.5 give -3.5,
// truncated toward zero to -3. For 200 and 100 at 0.25 the sum is 50 + 75 = 125, and the added
// half is cut off again.
TEST(BlendExamples, TruncationAfterTheRule) {
  EXPECT_EQ(BlendOne<uint8_t>(200, 100, 0.5f), 150);
  EXPECT_EQ(BlendOne<uint8_t>(200, 100, 0.25f), 125);
  EXPECT_EQ(BlendOne<uint8_t>(200, 0, 0.75f), 150);
  EXPECT_EQ(BlendOne<int8_t>(-3, -4, 0.5f), -3);
  EXPECT_EQ(BlendOne<int16_t>(1000, -1000, 0.25f), -500);
}

// The single-second-source form adds no half; the full form does.
TEST(BlendExamples, SingleSecondSourceAddsNoHalf) {
  // Both calls blend 3 and 4 at 0.5, which is 3.5. The single-source form truncates it to 3; the
  // full form adds 0.5 first and reaches 4.
  TestImage dst = RowImage<uint8_t>({0, 0}), first = RowImage<uint8_t>({3, 3});
  TestImage weights = RowImage<float>({0.5f, 0.5f});
  TestImage single = PixelImage<uint8_t>({4}), second = RowImage<uint8_t>({4, 4});
  ASSERT_EQ(BlendImage(dst.get(), first.get(), single.get(), weights.get()), 0);
  EXPECT_EQ(dst.At<uint8_t>(0, 0), 3);
  ASSERT_EQ(BlendImage(dst.get(), first.get(), second.get(), weights.get()), 0);
  EXPECT_EQ(dst.At<uint8_t>(0, 1), 4);
}

// A 1 x 1 three-channel second source of a 1 x 1 destination is a single value: its first
// channel serves all three.
TEST(BlendExamples, SinglePixelSecondSourceUsesItsFirstChannel) {
  // With the first channel's 100 used throughout, the results are 5 + 50, 10 + 50 and 15 + 50. Had
  // each channel used its own second value, the last two would be 110 and 140.
  TestImage dst = PixelImage<uint8_t>({0, 0, 0}), first = PixelImage<uint8_t>({10, 20, 30});
  TestImage second = PixelImage<uint8_t>({100, 200, 250}), weights = PixelImage<float>({0.5f, 0.5f, 0.5f});
  ASSERT_EQ(BlendImage(dst.get(), first.get(), second.get(), weights.get()), 0);
  EXPECT_EQ(dst.At<uint8_t>(0, 0), 55);
  EXPECT_EQ(dst.At<uint8_t>(0, 1), 60);
  EXPECT_EQ(dst.At<uint8_t>(0, 2), 65);
}

// ---- The element rule on every path ---------------------------------------------------------

enum Form { kOneWeight, kSingleSecond, kFull };

// About a quarter of the weights come from the edge list, the rest from [0, 1). The edges include
// a weight too small to change the complement, the largest float below 1, and values outside [0,
// 1] that extrapolate and so push integer results out of range.
std::vector<float> RandomWeights(size_t count, std::mt19937_64& random) {
  const float edges[] = {0.0f, 1.0f, 0.5f, 0.25f, 1e-8f, 0.99999994f, -0.5f, 1.5f, 2.0f, -1.0f};
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<float> weights(count);
  for (float& a : weights) a = random() % 4 == 0 ? edges[random() % std::size(edges)] : unit(random);
  return weights;
}

// Weights are drawn per element, not per pixel: RowElements covers the channels too, so the
// channels of one pixel get different weights and a kernel that reused one weight per pixel would
// fail.
void FillWeights(TestImage& image, std::mt19937_64& random) {
  for (int y = 0; y < image.height(); ++y) {
    const std::vector<float> a = RandomWeights(static_cast<size_t>(image.RowElements()), random);
    for (int64_t i = 0; i < image.RowElements(); ++i) image.Set<float>(y, i, a[static_cast<size_t>(i)]);
  }
}

// The fixture holds no state; it exists so that each test below is instantiated once per element
// type.
template <class T>
class BlendRules : public ::testing::Test {};
TYPED_TEST_SUITE(BlendRules, AllElementTypes);

TYPED_TEST(BlendRules, EveryFormAndGeometryOnBothPaths) {
  using T = TypeParam;
  constexpr int type = TypeCode<T>::kValue;
  // A fixed seed makes a failure repeatable. Types of equal size share a seed, but their values
  // still differ by type.
  std::mt19937_64 random(99 + sizeof(T));
  for (const Form form : {kOneWeight, kSingleSecond, kFull}) {
    // A single second source is implemented for UINT8 here; the status table below expects
    // NOT_IMPLEMENTED for the same form in UINT16.
    if (form == kSingleSecond && !std::is_same_v<T, uint8_t>) continue;
    for (const int width : kLineLengths) {
      for (const int channels : {1, 3, 4}) {
        for (const int gap : {0, 6}) {
          // At least two rows are needed for a wrong row step to show. The height also keeps width
          // 1 from producing a 1 x 1 destination, where the second source would count as a single
          // value and the one-weight call would be refused.
          const int height = width > 100 ? 2 : 3;
          TestImage first(width, height, channels, type, gap, gap != 0, 1);
          // The gaps are deliberately unequal: when the first source has 6 the second has 0, and
          // the other way round, while the destination gets 0 or 3. Code that advanced all
          // operands by one common row step would read or write the wrong rows.
          TestImage second = form == kSingleSecond ? PixelImage<T>({T{0}}) : TestImage(width, height, channels, type, 6 - gap);
          TestImage weights = form == kOneWeight ? WeightImage(RandomWeights(1, random)[0])
                                                 : TestImage(width, height, channels, TYP_REAL32, gap, false, gap % 4);
          FillRandom<T>(first, random);
          FillRandom<T>(second, random);
          if (form != kOneWeight) FillWeights(weights, random);
          // Each path is checked against the reference, not against the other path, so an error
          // common to both still shows.
          for (const bool vector_steps : {true, false}) {
            TestImage dst(width, height, channels, type, gap / 2);
            ASSERT_EQ(BlendOnPath(vector_steps, dst.get(), first.get(), second.get(), weights.get()), 0);
            for (int y = 0; y < height; ++y) {
              for (int64_t i = 0; i < first.RowElements(); ++i) {
                const T s1 = first.At<T>(y, i);
                const T s2 = form == kSingleSecond ? second.At<T>(0, 0) : second.At<T>(y, i);
                const float a = form == kOneWeight ? weights.At<float>(0, 0) : weights.At<float>(y, i);
                // Of the element types, the unsigned integers alone get the half; is_unsigned_v is
                // false for float and double as well as for signed integers.
                const bool add_half = std::is_unsigned_v<T> && form != kSingleSecond;
                const T expected = ReferenceBlend(s1, s2, a, add_half);
                // Random floating-point sources can contain NaN, for which == is false even when
                // the result is right, hence SameElement instead of a plain comparison.
                ASSERT_TRUE(SameElement(dst.At<T>(y, i), expected))
                    << "form " << form << (vector_steps ? " vector" : " scalar") << " width " << width << " channels "
                    << channels << " at " << y << "," << i << ": " << Show(s1) << ", " << Show(s2) << ", a " << a
                    << " gave " << Show(dst.At<T>(y, i)) << ", expected " << Show(expected);
              }
            }
          }
        }
      }
    }
  }
}

// The running averages blend into their own state: the destination is the first or the second
// source (or, for float images, the weight), or a view a few elements away from a source in
// the same buffer. Each gives the result of a separate destination.
TYPED_TEST(BlendRules, InPlaceAndOverlappingEqualSeparateDestination) {
  using T = TypeParam;
  constexpr int type = TypeCode<T>::kValue;
  std::mt19937_64 random(7);
  // The margin equals the largest shift, so the shifted destination stays inside the shared row of
  // 77 + 40 = 117 elements: it starts at 0 for shift -20 and ends at 116 for shift 20.
  const int width = 77, margin = 20;
  // The role is the index of the operand that shares memory with the destination: 0 the first
  // source, 1 the second, 2 the weight.
  for (const int role : {0, 1, 2}) {
    // Weights are float, so a destination of the same element type can share their buffer only in
    // the float instantiation.
    if (role == 2 && !std::is_same_v<T, float>) continue;
    // A positive shift is the hard case for an ascending loop: at shift 1 the first result lands
    // on the source's second element before that has been read. Negative shifts do the same to a
    // descending loop, and shift 0 is plain in-place use.
    for (const int shift : {0, 1, -1, 5, -5, 20, -20}) {
      TestImage shared(width + 2 * margin, 2, 1, type);
      if (role == 2) FillWeights(shared, random);
      else FillRandom<T>(shared, random);
      TestImage first(width, 2, 1, type), second(width, 2, 1, type), weights(width, 2, 1, TYP_REAL32);
      FillRandom<T>(first, random);
      FillRandom<T>(second, random);
      FillWeights(weights, random);
      // These are copies of the headers that still point at the images' pixels, so they can be
      // changed freely while the images must outlive them.
      DizImg operands[3] = {*first.get(), *second.get(), *weights.get()};
      operands[role] = *shared.get();
      // Only the width and the start change; the row step stays that of the wider shared buffer,
      // which is how the second row is still found.
      operands[role].width = width;
      operands[role].data += margin * int64_t{sizeof(T)};
      DizImg dst = operands[role];
      // sizeof is unsigned, so multiplying a shift of -5 by it directly would turn the shift into
      // a huge positive number; the int64_t keeps the offset negative.
      dst.data += shift * int64_t{sizeof(T)};

      // The same operands over an untouched copy of the shared buffer, into a separate image.
      const TestImage before = shared;
      // The copy above has to be taken before the overlapping blend, which overwrites part of the
      // shared operand.
      DizImg originals[3] = {operands[0], operands[1], operands[2]};
      // Rebases the operand's pointer: its byte offset within the shared buffer is applied to the
      // copy, so both calls see the same values at the same positions.
      originals[role].data = before.get()->data + (operands[role].data - shared.get()->data);
      TestImage separate(width, 2, 1, type);
      ASSERT_EQ(BlendImage(separate.get(), &originals[0], &originals[1], &originals[2]), 0);
      ASSERT_EQ(BlendImage(&dst, &operands[0], &operands[1], &operands[2]), 0) << "role " << role;
      for (int y = 0; y < 2; ++y) {
        for (int64_t i = 0; i < width; ++i) {
          // The overlapping result is read through the shared buffer, where the destination's
          // element i lies at margin + shift + i.
          const T got = shared.At<T>(y, margin + shift + i);
          ASSERT_TRUE(SameElement(got, separate.At<T>(y, i))) << "role " << role << " shift " << shift << " at " << i;
        }
      }
    }
  }
}

// Results beyond the destination's range saturate on the vector steps and the tail alike: two
// white UINT32 pixels stay white although x + 0.5 rounds to 2^32.
TEST(BlendSaturation, WideResultsClampOnEveryPath) {
  // The element type comes from s1 alone; s2 is stored through Set<T>, so arguments are written in
  // matching types to avoid a conversion changing them.
  const auto run = [](auto s1, auto s2, float a, auto expected) {
    using T = decltype(s1);
    // Width 1 is avoided because a 1 x 1 image would be refused as two single values. The others
    // leave tails of different lengths behind the vector steps.
    for (const int width : {2, 7, 8, 9, 16, 17}) {
      TestImage first(width, 1, 1, TypeCode<T>::kValue), second(width, 1, 1, TypeCode<T>::kValue);
      for (int64_t i = 0; i < width; ++i) first.Set<T>(0, i, s1), second.Set<T>(0, i, s2);
      TestImage weight = WeightImage(a);
      for (const bool vector_steps : {true, false}) {
        TestImage dst(width, 1, 1, TypeCode<T>::kValue);
        ASSERT_EQ(BlendOnPath(vector_steps, dst.get(), first.get(), second.get(), weight.get()), 0);
        for (int64_t i = 0; i < width; ++i)
          ASSERT_EQ(dst.At<T>(0, i), expected) << Show(s1) << " " << Show(s2) << " a " << a << " width " << width;
      }
    }
  };
  // As floats both sources are 2^32, and half of each sums to 2^32 again. Converting that to 32
  // bits without a clamp would not give white.
  run(UINT32_MAX, UINT32_MAX, 0.5f, UINT32_MAX);
  run(UINT32_MAX, UINT32_MAX, 0.25f, UINT32_MAX);
  run(uint32_t{4000000000u}, uint32_t{0}, 1.5f, UINT32_MAX);
  // An extrapolating weight can go below zero too: 100 * 1.5 + 4e9 * -0.5 is about -2e9, clamped
  // to 0.
  run(uint32_t{100}, uint32_t{4000000000u}, 1.5f, uint32_t{0});
  run(INT32_MAX, INT32_MAX, 0.5f, INT32_MAX);
  // -2^31 is exact in float, so this result sits on the lower limit without passing it; INT32_MAX
  // above rounds to 2^31 and does pass its limit.
  run(INT32_MIN, INT32_MIN, 0.5f, INT32_MIN);
  run(uint8_t{200}, uint8_t{0}, 2.0f, uint8_t{255});
  run(uint8_t{200}, uint8_t{0}, -1.0f, uint8_t{0});
  // Both terms pull the same way here: -200 from the first source and -100 from the second give
  // -300, clamped to -128.
  run(int8_t{-100}, int8_t{100}, 2.0f, int8_t{-128});
  run(uint16_t{60000}, uint16_t{1000}, 1.5f, uint16_t{65535});
  run(int16_t{30000}, int16_t{-30000}, 1.5f, int16_t{32767});
  run(UINT64_MAX, UINT64_MAX, 0.5f, UINT64_MAX);
  run(INT64_MAX, INT64_MAX, 0.5f, INT64_MAX);
  // A NaN weight gives the minimum.
  run(uint8_t{9}, uint8_t{9}, std::numeric_limits<float>::quiet_NaN(), uint8_t{0});
  // A signed type tells the minimum apart from zero, which the UINT8 case cannot.
  run(int32_t{9}, int32_t{9}, std::numeric_limits<float>::quiet_NaN(), INT32_MIN);
}

// ---- Statuses ------------------------------------------------------------------------------

struct Operands {
  TestImage dst, first, second, weight;
};

// A valid set of operands, so that the change made by a case is the sole reason for the refusal.
// Each row has 4 x 2 = 8 elements.
Operands Uint8Operands() {
  return {TestImage(4, 3, 2, TYP_UINT8), TestImage(4, 3, 2, TYP_UINT8, 1), TestImage(4, 3, 2, TYP_UINT8),
          TestImage(4, 3, 2, TYP_REAL32)};
}

// The change works on copies of the headers. The lambdas in the table capture nothing, which is
// what lets them convert to this plain function pointer.
struct BlendStatusCase {
  const char* name;
  void (*change)(DizImg& dst, DizImg& first, DizImg& second, DizImg& weight);
  int status;
};

// Cases with two faults pin down the order of the checks: a half-precision weight with missing
// pixels reports NOT_IMPLEMENTED, so that type is refused before the pixels are looked at.
const BlendStatusCase kBlendStatusCases[] = {
    {"first_of_another_size", [](DizImg&, DizImg& f, DizImg&, DizImg&) { f.width = 3; }, BAD_ARGS},
    {"second_of_another_type", [](DizImg&, DizImg&, DizImg& s, DizImg&) { s.element_type = TYP_INT8; }, BAD_ARGS},
    {"second_pixel_of_three_channels",
     [](DizImg&, DizImg&, DizImg& s, DizImg&) { s.width = s.height = 1, s.channels = 3; }, BAD_ARGS},
    {"weight_of_another_size", [](DizImg&, DizImg&, DizImg&, DizImg& w) { w.height = 2; }, BAD_ARGS},
    {"destination_one_bit",
     [](DizImg& d, DizImg& f, DizImg& s, DizImg&) { d.element_type = f.element_type = s.element_type = TYP_UINT1; },
     NOT_IMPLEMENTED},
    {"destination_half",
     [](DizImg& d, DizImg& f, DizImg& s, DizImg&) { d.element_type = f.element_type = s.element_type = TYP_REAL16; },
     NOT_IMPLEMENTED},
    {"weight_double", [](DizImg&, DizImg&, DizImg&, DizImg& w) { w.element_type = TYP_REAL64; }, NOT_IMPLEMENTED},
    {"weight_int32_with_missing_pixels",
     [](DizImg&, DizImg& f, DizImg&, DizImg& w) { w.element_type = TYP_INT32, f.data = nullptr; }, BAD_ARGS},
    {"weight_half_with_missing_pixels",
     [](DizImg&, DizImg& f, DizImg&, DizImg& w) { w.element_type = TYP_REAL16, f.data = nullptr; }, NOT_IMPLEMENTED},
    {"weight_negative_type", [](DizImg&, DizImg&, DizImg&, DizImg& w) { w.element_type = -5; }, BAD_ARGS},
    {"second_without_pixels", [](DizImg&, DizImg&, DizImg& s, DizImg&) { s.data = nullptr; }, BAD_ARGS},
    {"single_second_of_uint16",
     [](DizImg& d, DizImg& f, DizImg& s, DizImg&) {
       // All three types change together, since a mismatch between them would give BAD_ARGS and
       // hide the status under test.
       d.element_type = f.element_type = TYP_UINT16;
       s.element_type = TYP_UINT16, s.width = s.height = 1, s.channels = 1;
     },
     NOT_IMPLEMENTED},
    {"both_single",
     [](DizImg&, DizImg&, DizImg& s, DizImg& w) { s.width = s.height = w.width = w.height = s.channels = w.channels = 1; },
     NOT_IMPLEMENTED},
    {"empty", [](DizImg& d, DizImg& f, DizImg& s, DizImg& w) { d.width = f.width = s.width = w.width = 0; }, BAD_ARGS},
};

class BlendStatus : public ::testing::TestWithParam<BlendStatusCase> {};

TEST_P(BlendStatus, RefusesBeforeWriting) {
  Operands o = Uint8Operands();
  // The marker 0x3C fills the destination so that a write by a refused call is likely to show.
  for (int y = 0; y < 3; ++y)
    for (int64_t i = 0; i < 8; ++i) o.dst.Set<uint8_t>(y, i, 0x3C), o.weight.Set<float>(y, i, 0.5f);
  DizImg d = *o.dst.get(), f = *o.first.get(), s = *o.second.get(), w = *o.weight.get();
  GetParam().change(d, f, s, w);
  // The snapshot covers the whole buffer of the image rather than the altered header's view, so
  // stray writes outside that view are caught too.
  const TestImage before = o.dst;
  EXPECT_EQ(BlendImage(&d, &f, &s, &w), GetParam().status);
  EXPECT_EQ(o.dst.bytes(), before.bytes());
}

// The case names become part of the test names, so they must be unique and hold only letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, BlendStatus, ::testing::ValuesIn(kBlendStatusCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(BlendStatusMissing, NullOperandsAndAllSingleValues) {
  Operands o = Uint8Operands();
  EXPECT_EQ(BlendImage(nullptr, o.first.get(), o.second.get(), o.weight.get()), BAD_ARGS);
  EXPECT_EQ(BlendImage(o.dst.get(), nullptr, o.second.get(), o.weight.get()), BAD_ARGS);
  EXPECT_EQ(BlendImage(o.dst.get(), o.first.get(), nullptr, o.weight.get()), BAD_ARGS);
  EXPECT_EQ(BlendImage(o.dst.get(), o.first.get(), o.second.get(), nullptr), BAD_ARGS);
  // With a 1 x 1 destination both the second source and the weight count as single values, a form
  // that is not implemented even though all sizes agree.
  TestImage a = PixelImage<uint8_t>({1}), b = PixelImage<uint8_t>({2}), c = PixelImage<uint8_t>({3});
  TestImage weight = WeightImage(0.5f);
  EXPECT_EQ(BlendImage(a.get(), b.get(), c.get(), weight.get()), NOT_IMPLEMENTED);
}

// ---- Row kernels ---------------------------------------------------------------------------

TEST(BlendRowKernels, FollowTheRuleAndRefuseBadArguments) {
  std::mt19937_64 random(17);
  for (const int n : {1, 7, 8, 9, 15, 16, 17, 100}) {
    const std::vector<float> s1 = RandomValues<float>(static_cast<size_t>(n), random);
    const std::vector<float> s2 = RandomValues<float>(static_cast<size_t>(n), random);
    const std::vector<float> a = RandomWeights(static_cast<size_t>(n), random);
    std::vector<float> d(static_cast<size_t>(n)), dc(static_cast<size_t>(n));
    ASSERT_EQ(vblnd(d.data(), s1.data(), s2.data(), a.data(), n), 0);
    // vblndwc takes its one weight by pointer. The expected values below use a[0] throughout, so a
    // kernel that stepped through the weights would fail for n above 1.
    ASSERT_EQ(vblndwc(dc.data(), s1.data(), s2.data(), &a[0], n), 0);
    for (size_t i = 0; i < d.size(); ++i) {
      ASSERT_TRUE(SameElement(d[i], ReferenceBlend(s1[i], s2[i], a[i], false))) << i;
      ASSERT_TRUE(SameElement(dc[i], ReferenceBlend(s1[i], s2[i], a[0], false))) << i;
    }
  }
  float x = 1, y = 2, a = 0.5f;
  EXPECT_EQ(vblnd(&x, &x, &y, &a, 0), BAD_ARGS);
  EXPECT_EQ(vblndwc(&x, &x, &y, &a, -3), BAD_ARGS);
  // The element type is spelled out because it cannot be deduced from a nullptr argument.
  EXPECT_EQ(vblnd<float>(nullptr, &x, &y, &a, 1), BAD_ARGS);
  EXPECT_EQ(vblnd<float>(&x, nullptr, &y, &a, 1), BAD_ARGS);
  EXPECT_EQ(vblndwc<float>(&x, &x, nullptr, &a, 1), BAD_ARGS);
  EXPECT_EQ(vblndwc<float>(&x, &x, &y, nullptr, 1), BAD_ARGS);
}

// ---- OpenCV ----------------------------------------------------------------------------------

// cv::accumulateWeighted(frame, average, a) is average = (1 - a) average + a frame: the running
// average of frame preparation, blended in place here. OpenCV forms two products and a sum, we
// one product and a fused step: they agree within a few units of the last place.
TEST(BlendVersusOpenCV, RunningAverageInPlace) {
  cv::RNG rng(5);
  for (const auto& [rows, cols, channels] : {std::array{480, 752, 1}, std::array{31, 33, 3}}) {
    cv::Mat average = RandomMat(rows, cols, CV_32FC(channels), rng, 0, 255.0), expected = average.clone();
    // The header shares the matrix's memory, so each blend updates `average` itself and the next
    // frame starts from that result.
    DizImg ours = WrapMat(average);
    for (int frame = 0; frame < 5; ++frame) {
      const cv::Mat image = RandomMat(rows, cols, CV_32FC(channels), rng, 3, 255.0);
      const float a = 0.05f * static_cast<float>(frame + 1);
      cv::accumulateWeighted(image, expected, a);
      const DizImg source = WrapMat(image);
      TestImage weight = WeightImage(a);
      // The frame is the first source and takes weight a; the average is both second source and
      // destination and keeps 1 - a, matching accumulateWeighted.
      ASSERT_EQ(BlendImage(&ours, &source, &ours, weight.get()), 0);
    }
    // The limit is about 1.2e-4, four relative float steps at the top value of 255, and it has to
    // cover the differences gathered over all five frames.
    EXPECT_LE(cv::norm(average, expected, cv::NORM_INF), 4 * 255.0 * std::numeric_limits<float>::epsilon());
  }
}

// cv::addWeighted(s1, a, s2, 1 - a, 0) rounds to nearest with ties to even where we add 0.5 and
// truncate (or truncate alone for signed types): integer results differ by at most 1.
class BlendVersusAddWeighted : public ::testing::TestWithParam<int> {};

TEST_P(BlendVersusAddWeighted, WithinOneStepOfTheType) {
  const int depth = GetParam();
  cv::RNG rng(depth + 1);
  for (const float a : {0.0f, 0.3f, 0.5f, 0.875f, 1.0f}) {
    const cv::Mat s1 = RandomMat(61, 127, CV_MAKETYPE(depth, 3), rng, 5);
    const cv::Mat s2 = RandomMat(61, 127, CV_MAKETYPE(depth, 3), rng, 2);
    cv::Mat expected, ours(61, 127, CV_MAKETYPE(depth, 3));
    // OpenCV needs the second weight spelled out, whereas BlendImage derives it from the first.
    cv::addWeighted(s1, a, s2, 1.0 - static_cast<double>(a), 0.0, expected);
    DizImg d = WrapMat(ours), f = WrapMat(s1), s = WrapMat(s2);
    TestImage weight = WeightImage(a);
    ASSERT_EQ(BlendImage(&d, &f, &s, weight.get()), 0);
    // One integer step is needed in both directions of rounding: 2 and 3 at 0.5 make 2.5, which we
    // turn into 3 and OpenCV into 2, while -3 and -4 give -3 against -4.
    const double tolerance = depth == CV_32F ? 2.5e-4 : depth == CV_64F ? 1e-9 : 1.0;
    EXPECT_LE(cv::norm(ours, expected, cv::NORM_INF), tolerance) << "a " << a;
  }
}

// CV_32S is absent: the blend rule runs in single precision, which cannot hold every integer above
// 2^24, so a tolerance of one step would not suit it.
INSTANTIATE_TEST_SUITE_P(Depths, BlendVersusAddWeighted, ::testing::Values(CV_8U, CV_8S, CV_16U, CV_16S, CV_32F, CV_64F));

}  // namespace
}  // namespace mergetest
