// GaussFilterImage: the window and its kernels, the 8-bit reciprocal normalisation, every
// element type under every border option against a plain reference of the rules (short and
// tall images, each sigma alone and both, in place and into another image, views with gaps and
// bottom-up rows, BO_IGNORE inside a larger image), the vector paths against the scalar ones,
// and the worked edge cases of the fixed-point filter.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include "nyrimgprc/src/filters/filter-internal.h"
#include "test_filter_model.h"

namespace filtertest {
namespace {

using nyrimgprc::filter::ConvertGaussFilterKernelFloatToIntTpl;
using nyrimgprc::filter::GaussRadius;
using nyrimgprc::filter::MakeGaussFilterKernel;
using nyrimgprc::RoundingDivider16;
constexpr auto kByteSums = RoundingDivider16::Dividends::kSumFits16;

// ---- Window and kernels ----------------------------------------------------------------------

TEST(GaussKernel, RadiusIsThreeSigmaAndAHalfTruncatedAtLeastOne) {
  const struct {
    double sigma;
    int radius;
  } kCases[] = {{0, 1}, {0.1, 1}, {0.16, 1}, {0.5, 2}, {0.8, 2}, {1, 3}, {2, 6}, {4, 12}, {120, 360}, {1e12, 1}};
  for (const auto& c : kCases) EXPECT_EQ(GaussRadius(c.sigma), c.radius) << c.sigma;
}

TEST(GaussKernel, FloatWeightsOfSigmaOne) {
  std::vector<float> k(7);
  ASSERT_EQ(MakeGaussFilterKernel(k.data(), 3, 1.0), NO_ERRORS);
  const double kExpected[] = {0.00443, 0.05401, 0.24204, 0.39905, 0.24204, 0.05401, 0.00443};
  for (int j = 0; j < 7; ++j) EXPECT_NEAR(k[j], kExpected[j], 5e-6) << j;
  EXPECT_EQ(MakeGaussFilterKernel(k.data(), 0, 1.0), BAD_ARGS);
}

TEST(GaussKernel, SigmaSoSmallThatItsSquareUnderflowsStillGivesTheCentreOnly) {
  std::vector<double> k(3);
  ASSERT_EQ(MakeGaussFilterKernel(k.data(), 1, 1e-200), NO_ERRORS);
  EXPECT_EQ(k, (std::vector<double>{0, 1, 0}));
}

template <class T>
std::vector<unsigned> IntegerKernel(double sigma, unsigned total) {
  const int r = GaussRadius(sigma);
  std::vector<float> k(2 * static_cast<size_t>(r) + 1);
  MakeGaussFilterKernel(k.data(), r, sigma);
  std::vector<T> taps(k.size(), T{99});
  ConvertGaussFilterKernelFloatToIntTpl(taps.data(), k.data(), r, total);
  return std::vector<unsigned>(taps.begin(), taps.end());
}

TEST(GaussKernel, FixedPointTapsOfTheListedSigmas) {
  using V = std::vector<unsigned>;
  const struct {
    double sigma;
    V taps8;
    V taps16;
  } kCases[] = {
      {1.0, {1, 14, 62, 102, 62, 14, 1}, {291, 3539, 15862, 26152, 15862, 3539, 291}},
      {2.0,
       {1, 2, 7, 16, 31, 45, 52, 45, 31, 16, 7, 2, 1},
       {145, 575, 1771, 4249, 7937, 11548, 13086, 11548, 7937, 4249, 1771, 575, 145}},
      {0.8, {6, 58, 128, 58, 6}, {}},
      {0.5, {}, {17, 6977, 51548, 6977, 17}},
      {0.3, {1, 254, 1}, {}},
      {0.25, {0, 0, 0}, {22, 65492, 22}},
      {0.2, {}, {0, 0, 0}},
  };
  for (const auto& c : kCases) {
    if (!c.taps8.empty()) {
      EXPECT_EQ(IntegerKernel<uint8_t>(c.sigma, 256), c.taps8) << c.sigma;
    }
    if (!c.taps16.empty()) {
      EXPECT_EQ(IntegerKernel<uint16_t>(c.sigma, 65536), c.taps16) << c.sigma;
    }
  }
  // From about 102.4 on the 8-bit centre falls below 1.
  EXPECT_EQ(IntegerKernel<uint8_t>(120, 256), std::vector<unsigned>(721, 0));
  EXPECT_NE(IntegerKernel<uint8_t>(100, 256)[300], 0u);
}

TEST(GaussKernel, FixedPointTapsAddUpToTheTotalAndAreSymmetric) {
  for (double sigma = 0.29; sigma < 100; sigma *= 1.07) {
    for (const unsigned total : {256u, 65536u}) {
      const std::vector<unsigned> taps =
          total == 256 ? IntegerKernel<uint8_t>(sigma, total) : IntegerKernel<uint16_t>(sigma, total);
      unsigned sum = 0;
      for (size_t j = 0; j < taps.size(); ++j) {
        sum += taps[j];
        EXPECT_EQ(taps[j], taps[taps.size() - 1 - j]) << sigma;
      }
      EXPECT_EQ(sum, total) << sigma;
      EXPECT_EQ(taps[taps.size() / 2] % 2, 0u) << sigma;
    }
  }
}

// Every weight sum from 1 to 256 and every accumulator up to 255 times it, on the scalar and
// the vector form: the 8-bit Gauss normalisation, and for the odd sums the box filter's mean.
TEST(GaussKernel, ReciprocalNormalisationIsExactForEveryWindow) {
  for (unsigned w = 1; w <= 256; ++w) {
    const RoundingDivider16 divider(static_cast<uint16_t>(w));
    std::vector<uint16_t> slots(16);
    for (unsigned x = 0; x <= 255 * w; ++x) {
      const unsigned expected = (x + w / 2) / w;
      ASSERT_EQ(divider.Divide<kByteSums>(static_cast<uint16_t>(x)), expected) << "w " << w << " x " << x;
      slots[x % 16] = static_cast<uint16_t>(x);
      if (x % 16 == 15 || x == 255 * w) {
        __m256i v;
        std::memcpy(&v, slots.data(), sizeof v);
        const __m256i q = divider.Divide<kByteSums>(v);
        uint16_t out[16];
        std::memcpy(out, &q, sizeof out);
        for (unsigned i = 0; i <= x % 16; ++i) ASSERT_EQ(out[i], (slots[i] + w / 2) / w) << "w " << w;
      }
    }
  }
}

// ---- Every element type against the reference --------------------------------------------------

template <class T>
class GaussFilterRules : public ::testing::Test {};
TYPED_TEST_SUITE(GaussFilterRules, AllElementTypes);

// Short for every type (5), short only for 8-bit types (9), tall for all (17, 20); rows narrower
// than the window; one row; one column.
constexpr std::initializer_list<Shape> kGaussShapes = {{1, 1, 1},  {5, 5, 3},  {13, 9, 1}, {2, 17, 4},
                                                  {19, 20, 3}, {33, 1, 1}, {1, 18, 2}};
constexpr std::array<std::array<double, 2>, 4> kSigmaPairs = {{{1.0, 0}, {0, 1.3}, {0.8, 2.1}, {2.6, 0.6}}};

template <class T>
void SweepGauss(std::initializer_list<int> borders, std::initializer_list<Shape> shapes, std::mt19937_64& random) {
  SweepAgainstReference<T>(
      borders, shapes, kSigmaPairs, random,
      [](DizImg* dst, DizImg* src, const auto& sigmas, int border, const T* value) {
        return GaussFilterImage(dst, src, sigmas[0], sigmas[1], border, value);
      },
      [](const Grid<T>& in, const Shape& s, const auto& sigmas, int border, const T* value) {
        return RefGauss(in, s.w, s.h, sigmas[0], sigmas[1], border, value);
      },
      [](const auto& sigmas) { return std::max(RefGaussRadius(sigmas[0]), RefGaussRadius(sigmas[1])); });
}

TYPED_TEST(GaussFilterRules, EveryBorderShapeAndSigmaInPlaceAndApart) {
  std::mt19937_64 random(11 + sizeof(TypeParam));
  SweepGauss<TypeParam>({BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_CONSTANT, BO_VOID}, kGaussShapes, random);
}

// BO_IGNORE reads the memory around the image: the result is the filter of the enclosing image.
TYPED_TEST(GaussFilterRules, IgnoreReadsTheEnclosingImage) {
  std::mt19937_64 random(5);
  SweepGauss<TypeParam>({BO_IGNORE}, {{6, 4, 3}, {23, 19, 1}, {9, 12, 4}}, random);
}

// Apart, both passes run row by row; in place, the vertical pass goes through a temporary and
// the horizontal one through its line: each way has its own vector steps.
TYPED_TEST(GaussFilterRules, VectorPathsGiveTheScalarBytes) {
  std::mt19937_64 random(3);
  for (const bool in_place : {false, true})
    for (const int border : {BO_REPEAT, BO_VOID, BO_CONSTANT})
      ExpectVectorBytesAsScalar<TypeParam>(random, [&](auto path, DizImg* dst, DizImg* src, const TypeParam* value) {
        if (!in_place) return nyrimgprc::filter::GaussFilterImagePath<path>(dst, src, 1.1, 0.7, border, value);
        if (const int status = CopyDizImage(dst, src)) return status;
        return nyrimgprc::filter::GaussFilterImagePath<path>(dst, dst, 1.1, 0.7, border, value);
      });
}

// A constant image stays constant wherever the window takes no outside value of its own.
TYPED_TEST(GaussFilterRules, ConstantImageStaysConstant) {
  using T = TypeParam;
  for (const int border : {BO_REPEAT, BO_SYMMETRIC, BO_CYCLIC, BO_VOID, BO_CONSTANT})
    for (const int h : {1, 5, 19}) {
      const T v = static_cast<T>(std::is_signed_v<T> ? -100 : 201);
      Grid<T> image(0, 0, 11, h, 3);
      for (T& e : image.v) e = v;
      TypedImage<T> img(11, h, 3);
      WriteGrid(img, image);
      const T value[3] = {v, v, v};
      ASSERT_EQ(GaussFilterImage(img.get(), img.get(), 1.7, 2.2, border, value), NO_ERRORS);
      for (const T e : ReadGrid(img).v) {
        if constexpr (std::is_floating_point_v<T>) EXPECT_NEAR(e, v, std::abs(v) * 1e-5) << BorderName(border);
        else EXPECT_EQ(e, v) << BorderName(border);
      }
    }
}

// ---- Worked cases ---------------------------------------------------------------------------

// One column of the given values, filtered vertically only.
template <class T>
std::vector<T> FilterColumn(const std::vector<T>& column, double sigma, int border, const T* value = nullptr) {
  const int h = static_cast<int>(column.size());
  TypedImage<T> img(1, h, 1);
  for (int y = 0; y < h; ++y) img.Set(0, y, 0, column[y]);
  EXPECT_EQ(GaussFilterImage(img.get(), img.get(), 0, sigma, border, value), NO_ERRORS);
  std::vector<T> out(column.size());
  for (int y = 0; y < h; ++y) out[y] = img.Get(0, y, 0);
  return out;
}

TEST(GaussFilterFixedPoint, VoidAtTheFirstRowDividesByThePresentTaps) {
  const std::vector<uint8_t> column = {200, 10, 90, 255, 3, 77, 120, 60, 40, 20};
  const std::vector<uint8_t> out = FilterColumn(column, 1.0, BO_VOID);
  // Taps 102, 62, 14, 1 are present: W = 179.
  EXPECT_EQ(out[0], (102 * 200 + 62 * 10 + 14 * 90 + 1 * 255 + 89) / 179);
  EXPECT_EQ(out[1], (62 * 200 + 102 * 10 + 62 * 90 + 14 * 255 + 1 * 3 + 120) / 241);
  EXPECT_EQ(out[4], (1 * 10 + 14 * 90 + 62 * 255 + 102 * 3 + 62 * 77 + 14 * 120 + 1 * 60 + 128) / 256);
}

TEST(GaussFilterFixedPoint, HalfwayIsRoundedUp) {
  // Kernel 1, 254, 1: the rows next to the 128 hold 128 / 256 exactly.
  EXPECT_EQ(FilterColumn<uint8_t>({0, 0, 128, 0, 0}, 0.3, BO_REPEAT), (std::vector<uint8_t>{0, 1, 127, 1, 0}));
}

TEST(GaussFilterFixedPoint, OneRowUnderVoidOrRepeatComesBackUnchanged) {
  for (const int border : {BO_VOID, BO_REPEAT}) {
    EXPECT_EQ(FilterColumn<uint8_t>({173}, 2.0, border), std::vector<uint8_t>{173});
    EXPECT_EQ(FilterColumn<uint16_t>({54321}, 2.0, border), std::vector<uint16_t>{54321});
    EXPECT_NEAR(FilterColumn<float>({0.25f}, 2.0, border)[0], 0.25f, 1e-7);
  }
}

// Where the integer kernel cannot be formed, the pass uses the floating-point kernel instead of
// copying its source: a window this wide (sigma 120) still smooths an 8-bit edge.
TEST(GaussFilterFixedPoint, DegenerateKernelFallsBackToFloatingPoint) {
  std::vector<uint8_t> column(400, 0);
  for (size_t y = 200; y < column.size(); ++y) column[y] = 255;
  const std::vector<uint8_t> out = FilterColumn(column, 120.0, BO_REPEAT);
  EXPECT_GT(out[199], 100);
  EXPECT_LT(out[199], 155);
  Grid<uint8_t> grid(0, 0, 1, 400, 1);
  grid.v = column;
  EXPECT_EQ(out, RefGauss(grid, 1, 400, 0, 120.0, BO_REPEAT, static_cast<uint8_t*>(nullptr)).v);
  // Sigma 0.25 (centre 256 in 8 bits) smooths so little that the pixels keep their values; in
  // 16 bits the same sigma has an integer kernel and moves them.
  const std::vector<uint8_t> sharp = {0, 255, 0, 255, 255, 0};
  EXPECT_EQ(FilterColumn(sharp, 0.25, BO_REPEAT), sharp);
  const std::vector<uint16_t> sharp16 = {0, 65535, 0};
  EXPECT_EQ(FilterColumn(sharp16, 0.25, BO_REPEAT), (std::vector<uint16_t>{22, 65491, 22}));
  // Sigma 0.2 has no 16-bit integer kernel: float weights exp(-12.5) relative to the centre.
  EXPECT_EQ(FilterColumn(sharp16, 0.2, BO_REPEAT), (std::vector<uint16_t>{0, 65535, 0}));
}

TEST(GaussFilterFixedPoint, EachDirectionAlone) {
  // A horizontal-only call on a tall image and a vertical-only call on the transposed image
  // filter the same line.
  std::mt19937_64 random(9);
  const Grid<uint8_t> line = RandomGrid<uint8_t>(0, 0, 40, 1, 1, random);
  TypedImage<uint8_t> row(40, 20, 1), column(1, 40, 1);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) row.Set(x, y, 0, line.v[x]);
  for (int y = 0; y < 40; ++y) column.Set(0, y, 0, line.v[y]);
  ASSERT_EQ(GaussFilterImage(row.get(), row.get(), 2.0, 0, BO_SYMMETRIC), NO_ERRORS);
  ASSERT_EQ(GaussFilterImage(column.get(), column.get(), 0, 2.0, BO_SYMMETRIC), NO_ERRORS);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 40; ++x) ASSERT_EQ(row.Get(x, y, 0), column.Get(0, x, 0)) << x;
}

TEST(GaussFilterReal, Real32KeepsTheSumOfCompleteColumnsAndReal64Divides) {
  // A constant column of ones shows the rule: the sum of the weights as multiply-adds, divided
  // by their plain sum for REAL64, kept as it is for REAL32.
  const std::vector<float> k32 = RefFloatKernel<float>(1.3);
  float acc32 = 0;
  for (const float w : k32) acc32 = std::fma(w, 1.0f, acc32);
  EXPECT_EQ(FilterColumn<float>(std::vector<float>(30, 1.0f), 1.3, BO_REPEAT)[15], acc32);
  const std::vector<double> k64 = RefFloatKernel<double>(1.3);
  double acc64 = 0, weight64 = 0;
  for (const double w : k64) {
    acc64 = std::fma(w, 1.0, acc64);
    weight64 += w;
  }
  EXPECT_EQ(FilterColumn<double>(std::vector<double>(30, 1.0), 1.3, BO_REPEAT)[15], acc64 / weight64);
}

TEST(GaussFilterReal, ShortAndTallImagesOfEqualRowsAgreeUpToRounding) {
  std::mt19937_64 random(4);
  const Grid<float> line = RandomGrid<float>(0, 0, 21, 1, 3, random);
  for (const int h : {5, 8}) {
    TypedImage<float> img(21, h, 3);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 21; ++x)
        for (int c = 0; c < 3; ++c) img.Set(x, y, c, line.at(x, 0, c));
    ASSERT_EQ(GaussFilterImage(img.get(), img.get(), 1.5, 0, BO_REPEAT), NO_ERRORS);
    const Grid<float> expected = RefGaussPass(line, false, 21, 1, 0, 21, 1.5, BO_REPEAT, static_cast<float*>(nullptr), true);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < 21; ++x)
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(img.Get(x, y, c), expected.at(x, 0, c), 1e-3) << h;
  }
}

TEST(GaussFilterReal, SaturationAndRoundingOfTheIntegerTypes) {
  // 8-bit signed results between 127 and -128 stay in range; 32-bit unsigned maxima stay maxima.
  std::vector<int8_t> column(16, 127);
  for (size_t y = 8; y < column.size(); ++y) column[y] = -128;
  const std::vector<int8_t> step = FilterColumn<int8_t>(column, 1.0, BO_REPEAT);
  for (const int8_t v : step) EXPECT_TRUE(v >= -128 && v <= 127);
  EXPECT_EQ(step.front(), 127);
  EXPECT_EQ(step.back(), -128);
  EXPECT_EQ(FilterColumn<uint32_t>(std::vector<uint32_t>(9, 4294967295u), 2.0, BO_REPEAT),
            std::vector<uint32_t>(9, 4294967295u));
}

TEST(GaussFilterImage, PartialOverlapGivesTheResultOfSeparateImages) {
  std::mt19937_64 random(8);
  for (const bool short_image : {true, false}) {
    const int h = short_image ? 10 : 30;
    const Grid<uint16_t> frame = RandomGrid<uint16_t>(0, 0, 12, h + 1, 2, random);
    TypedImage<uint16_t> buffer(12, h + 1, 2), apart(12, h, 2);
    WriteGrid(buffer, frame);
    DizImg src{}, dst{};
    ASSERT_EQ(GetDizImageRegion(&src, buffer.get(), 0, 1, 12, h), NO_ERRORS);
    ASSERT_EQ(GetDizImageRegion(&dst, buffer.get(), 0, 0, 12, h), NO_ERRORS);
    ASSERT_EQ(GaussFilterImage(apart.get(), &src, 1.2, 0.9, BO_SYMMETRIC), NO_ERRORS);
    ASSERT_EQ(GaussFilterImage(&dst, &src, 1.2, 0.9, BO_SYMMETRIC), NO_ERRORS);
    EXPECT_TRUE(SameGrid(ReadGrid(buffer).Inner(12, h), ReadGrid(apart)));
  }
}

}  // namespace
}  // namespace filtertest
