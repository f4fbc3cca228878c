// ApplyImage: the threshold rule at its edges (equality, NaN), in place and over overlapping
// rows, solid and gapped images alike, cv::compare + setTo as an oracle, and the statuses of
// every refused combination, none of which writes the destination.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/apply.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/opencv.h"
#include "test-support/values.h"

namespace mergetest {
using namespace tro_test;
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs ApplyImage on one-row images and returns the destination row. The mask needs one weight per
// source element, since a mask of another size is refused. The status check is non-fatal, so after
// a failure the caller still compares whatever the destination holds.
template <class T>
std::vector<T> ApplyRow(const std::vector<T>& source, T value, const std::vector<float>& mask, float threshold) {
  TestImage src = RowImage(source), dst(src.width(), 1, 1, TypeCode<T>::kValue);
  TestImage pixel = PixelImage<T>({value}), weights = RowImage(mask);
  EXPECT_EQ(ApplyImage(dst.get(), src.get(), pixel.get(), weights.get(), &threshold), 0);
  std::vector<T> out(source.size());
  for (size_t i = 0; i < out.size(); ++i) out[i] = dst.At<T>(0, static_cast<int64_t>(i));
  return out;
}

TEST(ApplyRule, ThresholdEdgesAndNaN) {
  const float t = 0.5f;
  // An element is replaced where mask <= threshold. 0.5 equals the threshold and gives 9, the next
  // float above it keeps 2, NaN compares false and keeps 3, -7 gives 9, and 0.75 keeps 5.
  EXPECT_EQ(ApplyRow<uint8_t>({1, 2, 3, 4, 5}, 9, {0.5f, std::nextafter(0.5f, 1.0f), kNaN, -7.0f, 0.75f}, t),
            (std::vector<uint8_t>{9, 2, 3, 9, 5}));
  // With a NaN threshold no comparison holds, so even the weight -1 leaves its element as it was.
  EXPECT_EQ(ApplyRow<uint16_t>({1000, 2000, 3000}, 65535, {-1.0f, 0.0f, 1.0f}, kNaN),
            (std::vector<uint16_t>{1000, 2000, 3000}));
  const float infinity = std::numeric_limits<float>::infinity();
  // Infinity <= infinity is true, so both elements are replaced. A test written as a subtraction
  // would get NaN here and miss the first one.
  EXPECT_EQ(ApplyRow<uint16_t>({1, 2}, 7, {infinity, -infinity}, infinity), (std::vector<uint16_t>{7, 7}));
}

TEST(ApplyRule, InPlaceKeepsTheOtherElements) {
  TestImage image = RowImage<uint8_t>({10, 20, 30, 40}), value = PixelImage<uint8_t>({0});
  TestImage mask = RowImage<float>({1.0f, 3.0f, 2.0f, 2.5f});
  const float threshold = 2.0f;
  // Destination and source are the same image. Weights 1 and 2 pass the threshold of 2, so
  // elements 0 and 2 become 0 while 20 and 40 must survive.
  ASSERT_EQ(ApplyImage(image.get(), image.get(), value.get(), mask.get(), &threshold), 0);
  EXPECT_EQ(image.At<uint8_t>(0, 0), 0);
  EXPECT_EQ(image.At<uint8_t>(0, 1), 20);
  EXPECT_EQ(image.At<uint8_t>(0, 2), 0);
  EXPECT_EQ(image.At<uint8_t>(0, 3), 40);
}

// A source lying one element behind its destination in the same buffer is read before the
// pass overwrites it.
TEST(ApplyRule, OverlappingSourceIsReadFirst) {
  TestImage buffer(40, 3, 1, TYP_UINT16, 4);
  for (int y = 0; y < 3; ++y)
    for (int64_t i = 0; i < 40; ++i) buffer.Set<uint16_t>(y, i, static_cast<uint16_t>(100 * y + i));
  // The call overwrites part of its own source, so the expected values have to come from this
  // snapshot.
  const TestImage before = buffer;
  // Both headers describe the pixels of the one buffer. Narrowing them to 39 columns keeps the
  // destination, which starts one element later, inside the 40-element rows.
  DizImg src = *buffer.get(), dst = src;
  src.width = dst.width = 39;
  dst.data += sizeof(uint16_t);
  TestImage mask(39, 3, 1, TYP_REAL32), value = PixelImage<uint16_t>({9999});
  // Every third element is replaced, which exposes a wrong read order. In row 0, element 0 writes
  // 9999 into column 1, which is also source element 1. A plain forward pass would then copy 9999
  // into column 2 instead of the original 1.
  for (int y = 0; y < 3; ++y)
    for (int64_t i = 0; i < 39; ++i) mask.Set<float>(y, i, i % 3 == 0 ? 0.0f : 1.0f);
  const float threshold = 0.5f;
  ASSERT_EQ(ApplyImage(&dst, &src, value.get(), mask.get(), &threshold), 0);
  // Destination element i is buffer column i + 1. For example, y = 1 and i = 1 expects the old
  // value 101 in column 2.
  for (int y = 0; y < 3; ++y)
    for (int64_t i = 0; i < 39; ++i)
      EXPECT_EQ(buffer.At<uint16_t>(y, i + 1), i % 3 == 0 ? 9999 : before.At<uint16_t>(y, i)) << y << "," << i;
}

// Random images, solid and with gaps between rows, against cv::compare(mask <= threshold) and
// setTo on a copy of the source.
class ApplyVersusOpenCV : public ::testing::TestWithParam<int> {};

TEST_P(ApplyVersusOpenCV, SameAsCompareAndSetTo) {
  const int depth = GetParam();
  // The seed depends only on the depth, so a failing run repeats with the same images.
  cv::RNG rng(depth + 3);
  for (const auto& [rows, cols, gap] : {std::array{2, 3, 0}, std::array{2, 3, 5}, std::array{61, 127, 0},
                                        std::array{61, 127, 9}, std::array{1, 1001, 0}}) {
    const cv::Mat src = RandomMat(rows, cols, depth, rng, gap);
    // The remainder turns gaps 5 and 9 into 1, so in those cases the mask is padded differently
    // from the source, and stepping one by the other's stride would read wrong pixels.
    cv::Mat mask = RandomMat(rows, cols, CV_32F, rng, gap % 4, 1.0);
    // CMP_LE is false for NaN, so the oracle keeps the source pixel here and ApplyImage has to
    // agree.
    mask.at<float>(0, 0) = kNaN;
    const float threshold = 0.25f;
    cv::Mat selected, expected = src.clone();
    // compare writes 255 where the relation holds and 0 elsewhere, the form setTo expects of its
    // mask.
    cv::compare(mask, threshold, selected, cv::CMP_LE);
    // Each value fits its depth. 54321 lies above the signed 16-bit maximum of 32767, so handling
    // the pixels as signed would show.
    const double value = depth == CV_8U ? 77 : 54321;
    expected.setTo(value, selected);
    // The destination starts with random content, so pixels the call fails to write are likely to
    // differ from the expected ones.
    cv::Mat ours = RandomMat(rows, cols, depth, rng, 1);
    DizImg d = WrapMat(ours), s = WrapMat(src), m = WrapMat(mask);
    const cv::Mat pixel(1, 1, depth, cv::Scalar(value));
    const DizImg v = WrapMat(pixel);
    ASSERT_EQ(ApplyImage(&d, &s, &v, &m, &threshold), 0);
    // The infinity norm is the largest absolute difference, so zero means that every pixel matches
    // exactly.
    EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0.0) << rows << "x" << cols << " gap " << gap;
  }
}

INSTANTIATE_TEST_SUITE_P(Depths, ApplyVersusOpenCV, ::testing::Values(CV_8U, CV_16U));

// ---- Statuses ------------------------------------------------------------------------------

struct Arguments {
  // These images have to outlive the DizImg headers copied from them, which the tests edit and
  // pass on.
  TestImage dst, src, value, mask;
};

// A 3 x 2 one-channel TYP_UINT8 call with every argument fitting.
Arguments FittingArguments() {
  return {TestImage(3, 2, 1, TYP_UINT8, 2), TestImage(3, 2, 1, TYP_UINT8), PixelImage<uint8_t>({1}),
          TestImage(3, 2, 1, TYP_REAL32)};
}

struct StatusCase {
  // Becomes the suffix of the generated test name, so it must be unique in the table and use only
  // letters, digits and underscores.
  const char* name;
  // Edits header copies of a fitting call. Being a plain function pointer, it accepts only lambdas
  // without captures.
  void (*change)(DizImg& dst, DizImg& src, DizImg& value, DizImg& mask);
  int status;
};

// Relabels the header only; the pixel memory keeps the size it was allocated with.
void SetType(DizImg& image, int type) { image.element_type = type; }

// Arguments that contradict each other, lack pixels or carry a negative type give BAD_ARGS.
// Consistent combinations that ApplyImage does not handle give NOT_IMPLEMENTED. Thus a one-channel
// single-pixel mask is unimplemented, but with two channels it no longer matches the destination
// and is a bad argument.
const StatusCase kStatusCases[] = {
    {"source_of_another_width", [](DizImg&, DizImg& s, DizImg&, DizImg&) { s.width = 2; }, BAD_ARGS},
    {"value_of_another_type", [](DizImg&, DizImg&, DizImg& v, DizImg&) { SetType(v, TYP_UINT16); }, BAD_ARGS},
    {"value_without_pixels", [](DizImg&, DizImg&, DizImg& v, DizImg&) { v.data = nullptr; }, BAD_ARGS},
    {"value_two_wide", [](DizImg&, DizImg&, DizImg& v, DizImg&) { v.width = 2; }, BAD_ARGS},
    {"value_of_full_size", [](DizImg& d, DizImg&, DizImg& v, DizImg&) { v = d; }, NOT_IMPLEMENTED},
    {"mask_of_another_size", [](DizImg&, DizImg&, DizImg&, DizImg& m) { m.height = 1; }, BAD_ARGS},
    {"mask_single_pixel", [](DizImg&, DizImg&, DizImg&, DizImg& m) { m.width = m.height = 1; }, NOT_IMPLEMENTED},
    {"mask_single_pixel_of_two_channels",
     [](DizImg&, DizImg&, DizImg&, DizImg& m) { m.width = m.height = 1, m.channels = 2; }, BAD_ARGS},
    {"mask_double", [](DizImg&, DizImg&, DizImg&, DizImg& m) { SetType(m, TYP_REAL64); }, NOT_IMPLEMENTED},
    {"mask_uint8", [](DizImg&, DizImg&, DizImg&, DizImg& m) { SetType(m, TYP_UINT8); }, NOT_IMPLEMENTED},
    {"mask_half", [](DizImg&, DizImg&, DizImg&, DizImg& m) { SetType(m, TYP_REAL16); }, NOT_IMPLEMENTED},
    {"mask_negative_type", [](DizImg&, DizImg&, DizImg&, DizImg& m) { SetType(m, -2); }, BAD_ARGS},
    {"destination_int16",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg&) { SetType(d, TYP_INT16), SetType(s, TYP_INT16), SetType(v, TYP_INT16); },
     NOT_IMPLEMENTED},
    {"destination_one_bit",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg&) { SetType(d, TYP_UINT1), SetType(s, TYP_UINT1), SetType(v, TYP_UINT1); },
     NOT_IMPLEMENTED},
    {"destination_type_12",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg&) { SetType(d, 12), SetType(s, 12), SetType(v, 12); }, NOT_IMPLEMENTED},
    {"destination_negative_type",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg&) { SetType(d, -4), SetType(s, -4), SetType(v, -4); }, BAD_ARGS},
    {"destination_int16_without_rows",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg& m) {
       SetType(d, TYP_INT16), SetType(s, TYP_INT16), SetType(v, TYP_INT16);
       // With no rows there is nothing to do, and that outranks the unsupported type: the same
       // INT16 call with rows returns NOT_IMPLEMENTED, this one 0. The value keeps its single
       // pixel.
       d.height = s.height = m.height = 0;
     },
     0},
    {"two_channels",
     [](DizImg& d, DizImg& s, DizImg& v, DizImg& m) { d.width = s.width = m.width = 1, d.channels = s.channels = v.channels = m.channels = 2; },
     NOT_IMPLEMENTED},
    {"destination_without_pixels", [](DizImg& d, DizImg&, DizImg&, DizImg&) { d.data = nullptr; }, BAD_ARGS},
};

class ApplyStatus : public ::testing::TestWithParam<StatusCase> {};

TEST_P(ApplyStatus, RefusesBeforeWriting) {
  Arguments a = FittingArguments();
  // Only these header copies are changed, so a.dst still describes the whole destination when its
  // bytes are compared.
  DizImg d = *a.dst.get(), s = *a.src.get(), v = *a.value.get(), m = *a.mask.get();
  GetParam().change(d, s, v, m);
  const TestImage before = a.dst;
  const float threshold = 100.0f;
  EXPECT_EQ(ApplyImage(&d, &s, &v, &m, &threshold), GetParam().status);
  EXPECT_EQ(a.dst.bytes(), before.bytes());
}

INSTANTIATE_TEST_SUITE_P(Cases, ApplyStatus, ::testing::ValuesIn(kStatusCases),
                         [](const auto& test_case) { return std::string(test_case.param.name); });

TEST(ApplyStatusMissing, NullImagesAndThreshold) {
  Arguments a = FittingArguments();
  const float threshold = 0;
  // One pointer is null at a time while the others fit, so each check is exercised on its own.
  EXPECT_EQ(ApplyImage(nullptr, a.src.get(), a.value.get(), a.mask.get(), &threshold), BAD_ARGS);
  EXPECT_EQ(ApplyImage(a.dst.get(), nullptr, a.value.get(), a.mask.get(), &threshold), BAD_ARGS);
  EXPECT_EQ(ApplyImage(a.dst.get(), a.src.get(), nullptr, a.mask.get(), &threshold), BAD_ARGS);
  EXPECT_EQ(ApplyImage(a.dst.get(), a.src.get(), a.value.get(), nullptr, &threshold), BAD_ARGS);
  EXPECT_EQ(ApplyImage(a.dst.get(), a.src.get(), a.value.get(), a.mask.get(), nullptr), BAD_ARGS);
  // A 1 x 1 destination takes a value of its own size.
  TestImage one = PixelImage<uint8_t>({5}), same = PixelImage<uint8_t>({6}), value = PixelImage<uint8_t>({7});
  // Here a single-pixel mask has the destination's size and is accepted, unlike in the 3 x 2 case
  // above. Weight 0 meets threshold 0, so the result is 7; a 5 would mean nothing was written, a 6
  // that the source was merely copied.
  TestImage mask = PixelImage<float>({0.0f});
  ASSERT_EQ(ApplyImage(one.get(), same.get(), value.get(), mask.get(), &threshold), 0);
  EXPECT_EQ(one.At<uint8_t>(0, 0), 7);
}

}  // namespace
}  // namespace mergetest
