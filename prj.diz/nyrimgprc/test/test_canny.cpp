// GetImageEdgesCanny against a step-by-step model written here from the rules (its own Gauss
// kernel and BO_REPEAT passes, central differences, the fused magnitude, direction codes,
// suppression with its margins, a flood-fill hysteresis, the thinning stages on snapshots) on
// small synthetic fixtures; the worked cases of each step; the thinning stages alone; and the
// statuses, with and without writes to the destination.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "nyrimgprc/canny.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/src/edges/canny-internal.h"
#include "nyrimgprc/src/components/components-internal.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

// ---- The model ------------------------------------------------------------------------------

// A w x h plane of T, row-major.
template <class T>
struct Plane {
  Plane(int width, int height, T value = T{}) : w(width), h(height), v(static_cast<size_t>(width) * height, value) {}
  T& at(int x, int y) { return v[static_cast<size_t>(y) * w + x]; }
  T at(int x, int y) const { return v[static_cast<size_t>(y) * w + x]; }
  int w, h;
  std::vector<T> v;
};

int ModelRadius(double sigma) {
  const double wing = std::fma(3.0, sigma, 0.5);
  return wing >= 1.0 && wing < 2147483648.0 ? static_cast<int>(wing) : 1;
}

// Weights exp(-d^2 / (2 s^2)) in double rounded to float, summed in float in index order, each
// divided by that sum.
std::vector<float> ModelKernel(double sigma, int radius) {
  std::vector<float> k(2 * static_cast<size_t>(radius) + 1);
  float sum = 0;
  for (int j = 0; j <= 2 * radius; ++j) {
    const int d = j - radius;
    k[j] = static_cast<float>(std::exp(-static_cast<double>(d * d) / ((sigma + sigma) * sigma)));
    sum += k[j];
  }
  for (float& weight : k) weight /= sum;
  return k;
}

// One BO_REPEAT pass along x (along_x) or y: fused multiply-adds in tap order, no division (every
// tap is present).
Plane<float> ModelGaussPass(const Plane<float>& in, const std::vector<float>& k, int radius, bool along_x) {
  Plane<float> out(in.w, in.h);
  for (int y = 0; y < in.h; ++y)
    for (int x = 0; x < in.w; ++x) {
      float acc = 0;
      for (int j = 0; j <= 2 * radius; ++j) {
        const int xx = along_x ? std::clamp(x - radius + j, 0, in.w - 1) : x;
        const int yy = along_x ? y : std::clamp(y - radius + j, 0, in.h - 1);
        acc = std::fma(k[j], in.at(xx, yy), acc);
      }
      out.at(x, y) = acc;
    }
  return out;
}

uint8_t ModelCode(float dx, float dy) {
  const float t = 0.41421357f;
  uint8_t code = 0;
  if (dx * dy > 0) code = 2;
  if (dx * dy < 0) code = 8;
  if (std::fabs(dx) * t > std::fabs(dy)) code = 1;
  if (std::fabs(dy) * t > std::fabs(dx)) code = 4;
  return code;
}

// Each stage removes, from the image as the stage finds it, every 255 pixel whose two stage
// neighbours are 255.
void ModelThinning(Plane<uint8_t>& e) {
  const int stages[4][2][2] = {{{-1, 0}, {0, -1}}, {{1, 0}, {0, -1}}, {{1, 0}, {0, 1}}, {{-1, 0}, {0, 1}}};
  for (const auto& stage : stages) {
    const Plane<uint8_t> before = e;
    for (int y = 1; y + 1 < e.h; ++y)
      for (int x = 1; x + 1 < e.w; ++x)
        if (before.at(x, y) == 255 && before.at(x + stage[0][0], y + stage[0][1]) == 255 &&
            before.at(x + stage[1][0], y + stage[1][1]) == 255)
          e.at(x, y) = 0;
  }
}

Plane<uint8_t> CannyModel(const cv::Mat& src, double sigma, double lo_fraction, double hi_fraction, double min_grad) {
  const int w = src.cols, h = src.rows;
  Plane<float> s(w, h);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      s.at(x, y) = src.depth() == CV_8S ? src.at<int8_t>(y, x) : src.at<uint8_t>(y, x);
  const int radius = ModelRadius(sigma);
  if (sigma > 0) {
    const std::vector<float> k = ModelKernel(sigma, radius);
    s = ModelGaussPass(ModelGaussPass(s, k, radius, false), k, radius, true);
  }
  Plane<float> dx(w, h), dy(w, h), m(w, h);
  float greatest = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (x > 0 && x < w - 1) dx.at(x, y) = s.at(x + 1, y) - s.at(x - 1, y);
      if (y > 0 && y < h - 1) dy.at(x, y) = s.at(x, y + 1) - s.at(x, y - 1);
      m.at(x, y) = std::sqrt(std::fma(dx.at(x, y), dx.at(x, y), dy.at(x, y) * dy.at(x, y)));
      greatest = std::max(greatest, m.at(x, y));
    }
  const float normaliser = std::max(greatest, static_cast<float>(min_grad));
  const double low = double{normaliser} * lo_fraction, high = double{normaliser} * hi_fraction;

  Plane<uint8_t> e(w, h);
  for (int y = 1; y + 1 < h; ++y)
    for (int x = 1; x + 1 < w; ++x) {
      const float here = m.at(x, y);
      bool keep = false;
      switch (ModelCode(dx.at(x, y), dy.at(x, y))) {
        case 1: keep = here > m.at(x - 1, y) && here >= m.at(x + 1, y) && x >= radius && x < w - radius; break;
        case 2: keep = here > m.at(x - 1, y - 1) && here >= m.at(x + 1, y + 1); break;
        case 4: keep = here > m.at(x, y - 1) && here >= m.at(x, y + 1) && y >= radius && y < h - radius; break;
        case 8: keep = here > m.at(x + 1, y - 1) && here >= m.at(x - 1, y + 1); break;
        default: break;
      }
      if (keep && double{here} >= low) e.at(x, y) = 255;
    }

  // Hysteresis: flood every eight-connected region and keep it when one pixel reaches high.
  Plane<int> label(w, h, -1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      if (e.at(x, y) != 255 || label.at(x, y) >= 0) continue;
      std::vector<std::pair<int, int>> region{{x, y}}, stack{{x, y}};
      label.at(x, y) = 1;
      bool strong = false;
      while (!stack.empty()) {
        const auto [px, py] = stack.back();
        stack.pop_back();
        strong = strong || double{m.at(px, py)} >= high;
        for (int ny = std::max(0, py - 1); ny <= std::min(h - 1, py + 1); ++ny)
          for (int nx = std::max(0, px - 1); nx <= std::min(w - 1, px + 1); ++nx)
            if (e.at(nx, ny) == 255 && label.at(nx, ny) < 0) {
              label.at(nx, ny) = 1;
              stack.push_back({nx, ny});
              region.push_back({nx, ny});
            }
      }
      if (!strong)
        for (const auto& [rx, ry] : region) e.at(rx, ry) = 0;
    }
  ModelThinning(e);
  return e;
}

Plane<uint8_t> PlaneOf(const cv::Mat& m) {
  Plane<uint8_t> p(m.cols, m.rows);
  for (int y = 0; y < m.rows; ++y)
    for (int x = 0; x < m.cols; ++x) p.at(x, y) = m.at<uint8_t>(y, x);
  return p;
}

std::string Picture(const Plane<uint8_t>& p) {
  std::string s = "\n";
  for (int y = 0; y < p.h; ++y) {
    for (int x = 0; x < p.w; ++x) s += p.at(x, y) == 255 ? '#' : p.at(x, y) == 0 ? '.' : '?';
    s += '\n';
  }
  return s;
}

// ---- Fixtures -------------------------------------------------------------------------------

// Shapes of several contrasts over a gentle ramp, with some noise: lines of every direction,
// corners, weak and strong parts.
cv::Mat Scene(int w, int h, int kind, uint64_t seed) {
  cv::Mat img(h, w, CV_8UC1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) img.at<uint8_t>(y, x) = static_cast<uint8_t>(40 + 2 * x + y);
  switch (kind % 4) {
    case 0: cv::rectangle(img, cv::Rect(w / 4, h / 4, w / 2, h / 2), cv::Scalar(200), cv::FILLED); break;
    case 1: cv::circle(img, cv::Point(w / 2, h / 2), std::min(w, h) / 3, cv::Scalar(20), cv::FILLED); break;
    case 2:
      cv::line(img, cv::Point(0, 0), cv::Point(w - 1, h - 1), cv::Scalar(230), 2);
      cv::line(img, cv::Point(w - 1, 0), cv::Point(0, h - 1), cv::Scalar(120), 1);
      break;
    default:
      cv::rectangle(img, cv::Rect(1, 1, w / 3, h / 2), cv::Scalar(90), cv::FILLED);
      cv::circle(img, cv::Point(2 * w / 3, h / 2), std::min(w, h) / 4, cv::Scalar(250), cv::FILLED);
  }
  cv::Mat noise(h, w, CV_8UC1);
  cv::RNG rng(seed);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 12);
  return img + noise;
}

// ---- The whole chain against the model ------------------------------------------------------

struct ChainCase {
  int w, h;
  double sigma, lo, hi, min_grad;
};

TEST(CannyChain, SameAsStepByStepModel) {
  const ChainCase cases[] = {
      {23, 17, 1.0, 0.1, 0.3, 0},   {40, 33, 1.4, 0.08, 0.25, 0}, {9, 8, 0.6, 0.1, 0.3, 0},
      {64, 48, 2.0, 0.05, 0.2, 50}, {31, 7, 0.8, 0.1, 0.3, 0},    {6, 20, 1.0, 0.1, 0.4, 0},
      {33, 29, 0.0, 0.1, 0.3, 0},   {37, 26, 1.0, 0.3, 0.6, 0},   {25, 25, 0.5, 0.1, 0.3, 1000},
  };
  int seed = 0, total_edges = 0;
  for (const ChainCase& c : cases)
    for (int kind = 0; kind < 4; ++kind)
      for (const bool signed_source : {false, true}) {
        cv::Mat scene = Scene(c.w, c.h, kind, ++seed);
        cv::Mat src = Gapped(c.h, c.w, signed_source ? CV_8SC1 : CV_8UC1, 3);
        if (signed_source) scene.convertTo(src, CV_8S, 1.0, -128.0);
        else scene.copyTo(src);
        cv::Mat dst = Gapped(c.h, c.w, CV_8UC1, 5);
        dst.setTo(77);
        DizImg s = WrapMat(src), d = WrapMat(dst);
        ASSERT_EQ(GetImageEdgesCanny(&d, &s, c.sigma, c.lo, c.hi, c.min_grad), 0);
        const Plane<uint8_t> expected = CannyModel(src, c.sigma, c.lo, c.hi, c.min_grad);
        const Plane<uint8_t> ours = PlaneOf(dst);
        EXPECT_EQ(Picture(ours), Picture(expected))
            << c.w << "x" << c.h << " sigma " << c.sigma << " kind " << kind << " signed " << signed_source;
        total_edges += cv::countNonZero(dst);
      }
  // The fixtures do have edges to compare.
  EXPECT_GT(total_edges, 2000);
}

// The smoothing step against the conversion and the Gauss filter one after the other, bit for
// bit: heights around the filter's 2r + 1 rows (fewer rows than the window, one row more, many),
// widths around the vector steps of its lines, signed and unsigned bytes on gapped rows, and the
// sigmas without a filter window, whose statuses must be those of the two calls.
TEST(CannySmoothing, SameAsConversionThenGaussFilter) {
  int compared = 0;
  uint64_t seed = 70;
  for (const double sigma : {0.3, 1.0, 1.5, 2.5})
    for (const int h : {1, 2, 3, 7, 8, 11, 12, 18, 40})
      for (const int w : {1, 5, 8, 9, 17, 63, 64, 65, 130})
        for (const bool signed_source : {false, true}) {
          cv::Mat src = Gapped(h, w, signed_source ? CV_8SC1 : CV_8UC1, 3);
          cv::RNG rng(++seed);
          rng.fill(src, cv::RNG::UNIFORM, signed_source ? -128 : 0, signed_source ? 128 : 256);
          cv::Mat ours = Gapped(h, w, CV_32FC1, 2), floats = Gapped(h, w, CV_32FC1, 1), converted(h, w, CV_32FC1),
                  expected(h, w, CV_32FC1);
          DizImg s = WrapMat(src), o = WrapMat(ours), f = WrapMat(floats), c = WrapMat(converted),
                 e = WrapMat(expected);
          ASSERT_EQ(ConvertImage(&c, &s), 0);
          ASSERT_EQ(GaussFilterImage(&e, &c, sigma, sigma, BO_REPEAT), 0);
          ASSERT_EQ(nyrimgprc::canny::SmoothBytes(&o, &s, sigma, &f), 0);
          for (int y = 0; y < h; ++y)
            ASSERT_EQ(std::memcmp(ours.ptr(y), expected.ptr(y), static_cast<size_t>(w) * sizeof(float)), 0)
                << w << "x" << h << " sigma " << sigma << " signed " << signed_source << " row " << y;
          ++compared;
        }
  EXPECT_EQ(compared, 4 * 9 * 9 * 2);
  cv::Mat src(6, 9, CV_8UC1, cv::Scalar(40)), ours(6, 9, CV_32FC1, cv::Scalar(-1)), floats(6, 9, CV_32FC1);
  DizImg s = WrapMat(src), o = WrapMat(ours), f = WrapMat(floats);
  for (const double sigma : {0.0, -1.0, std::numeric_limits<double>::quiet_NaN()}) {
    cv::Mat expected(6, 9, CV_32FC1, cv::Scalar(-1)), converted(6, 9, CV_32FC1);
    DizImg e = WrapMat(expected), c = WrapMat(converted);
    ASSERT_EQ(ConvertImage(&c, &s), 0);
    const int status = GaussFilterImage(&e, &c, sigma, sigma, BO_REPEAT);
    EXPECT_EQ(nyrimgprc::canny::SmoothBytes(&o, &s, sigma, &f), status) << sigma;
    if (status == 0) {
      EXPECT_EQ(cv::norm(ours, expected, cv::NORM_INF), 0) << sigma;
    }
  }
}

// ---- Worked cases of the single steps -------------------------------------------------------

cv::Mat Step(int w, int h, int k, int height, bool vertical) {
  cv::Mat img(h, w, CV_8UC1, cv::Scalar(0));
  if (vertical) img(cv::Rect(k + 1, 0, w - k - 1, h)).setTo(height);
  else img(cv::Rect(0, k + 1, w, h - k - 1)).setTo(height);
  return img;
}

cv::Mat Edges(const cv::Mat& src, double sigma, double lo, double hi, double min_grad, int* status = nullptr) {
  cv::Mat dst(src.size(), CV_8UC1, cv::Scalar(77));
  DizImg s = WrapMat(src), d = WrapMat(dst);
  const int result = GetImageEdgesCanny(&d, &s, sigma, lo, hi, min_grad);
  if (status != nullptr) *status = result;
  else EXPECT_EQ(result, 0);
  return dst;
}

TEST(CannySteps, ConstantImageHasNoEdges) {
  for (const double sigma : {0.0, 1.0, 3.0}) {
    const cv::Mat dst = Edges(cv::Mat(15, 18, CV_8UC1, cv::Scalar(130)), sigma, 0.1, 0.3, 0);
    EXPECT_EQ(cv::countNonZero(dst), 0) << sigma;
  }
}

// Equal magnitudes on both sides of a step: the left column (code 1) or the upper row (code 4)
// stays, all along the step but for the outer frame.
TEST(CannySteps, OfTwoEqualMaximaTheFirstStays) {
  const cv::Mat vertical = Edges(Step(12, 10, 5, 100, true), 0.0, 0.1, 0.3, 0);
  cv::Mat expected(10, 12, CV_8UC1, cv::Scalar(0));
  expected(cv::Rect(5, 1, 1, 8)).setTo(255);
  EXPECT_TRUE(SameMat(vertical, expected)) << Picture(PlaneOf(vertical));

  const cv::Mat horizontal = Edges(Step(12, 10, 4, 100, false), 0.0, 0.1, 0.3, 0);
  expected.setTo(0);
  expected(cv::Rect(1, 4, 10, 1)).setTo(255);
  EXPECT_TRUE(SameMat(horizontal, expected)) << Picture(PlaneOf(horizontal));
}

// With sigma 1 the margin is 3: no vertical edge survives in the three outer columns on either
// side, no horizontal edge in the three outer rows, wherever the step lies.
TEST(CannySteps, StraightEdgesNearTheSidesAreDropped) {
  for (int k = 0; k < 19; ++k) {
    const cv::Mat v = Edges(Step(20, 14, k, 120, true), 1.0, 0.1, 0.3, 0);
    EXPECT_EQ(cv::countNonZero(v.colRange(0, 3)) + cv::countNonZero(v.colRange(17, 20)), 0) << k;
    if (k >= 4 && k <= 14) {
      EXPECT_EQ(cv::countNonZero(v), 12) << k;
    }
  }
  for (int k = 0; k < 13; ++k) {
    const cv::Mat hz = Edges(Step(20, 14, k, 120, false), 1.0, 0.1, 0.3, 0);
    EXPECT_EQ(cv::countNonZero(hz.rowRange(0, 3)) + cv::countNonZero(hz.rowRange(11, 14)), 0) << k;
  }
}

// Codes at the borders of their classes: 169 / 70 lies just under tan 22.5 deg in single
// precision (70 / 169 = 0.4142012 < 0.41421357), 169 / 71 above it.
TEST(CannySteps, DirectionCodes) {
  using nyrimgprc::canny::DirectionCode;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  struct {
    float dx, dy;
    uint8_t code;
  } const cases[] = {{0, 0, 0},      {0, -0.0f, 0},    {1, 0, 1},      {-3, 0, 1},       {0, 1, 4},
                     {0, -2, 4},     {1, 1, 2},        {-1, -1, 2},    {1, -1, 8},       {-5, 5, 8},
                     {169, 70, 1},   {-169, 70, 1},    {169, 71, 2},   {169, -71, 8},    {70, 169, 4},
                     {70, -169, 4},  {71, 169, 2},     {-71, 169, 8},  {1e30f, 1e30f, 2}, {inf, 1, 1},
                     {inf, inf, 2},  {nan, 1, 0},      {1, nan, 0}};
  for (const auto& c : cases) EXPECT_EQ(DirectionCode(c.dx, c.dy), c.code) << c.dx << ", " << c.dy;
}

// Profiles along a diagonal with two equal maxima two pixels apart: code 2 keeps the upper-left
// pair of diagonals, code 8 the upper-right pair.
TEST(CannySteps, OfTwoEqualDiagonalMaximaTheFirstStays) {
  const auto profile = [](int s) { return s <= 15 ? 0 : s <= 17 ? 50 : 100; };
  cv::Mat same(24, 24, CV_8UC1), opposite(24, 24, CV_8UC1);
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 24; ++x) {
      same.at<uint8_t>(y, x) = static_cast<uint8_t>(profile(x + y - 8));
      opposite.at<uint8_t>(y, x) = static_cast<uint8_t>(profile(x - y + 16));
    }
  // The differences are 50 on the diagonals 15 .. 18 of the profile; pixels two diagonals apart
  // compare equal. Counted away from the corners, where the zero frame of the gradients joins in.
  const cv::Mat edges_same = Edges(same, 0.0, 0.1, 0.3, 0), edges_opposite = Edges(opposite, 0.0, 0.1, 0.3, 0);
  int first_pair = 0, second_pair = 0, elsewhere = 0;
  for (int y = 3; y < 21; ++y)
    for (int x = 3; x < 21; ++x) {
      if (edges_same.at<uint8_t>(y, x) == 0) continue;
      const int s = x + y - 8;
      (s == 15 || s == 16 ? first_pair : s == 17 || s == 18 ? second_pair : elsewhere) += 1;
    }
  EXPECT_GT(first_pair, 12) << Picture(PlaneOf(edges_same));
  EXPECT_EQ(second_pair + elsewhere, 0);
  first_pair = second_pair = elsewhere = 0;
  for (int y = 3; y < 21; ++y)
    for (int x = 3; x < 21; ++x) {
      if (edges_opposite.at<uint8_t>(y, x) == 0) continue;
      const int s = x - y + 16;
      (s == 17 || s == 18 ? first_pair : s == 15 || s == 16 ? second_pair : elsewhere) += 1;
    }
  EXPECT_GT(first_pair, 12) << Picture(PlaneOf(edges_opposite));
  EXPECT_EQ(second_pair + elsewhere, 0) << Picture(PlaneOf(edges_opposite));
}

// A diagonal edge reaches to one pixel from the border.
TEST(CannySteps, DiagonalEdgesReachTheFrame) {
  cv::Mat src(16, 16, CV_8UC1, cv::Scalar(0));
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      if (x + y > 15) src.at<uint8_t>(y, x) = 100;
  const cv::Mat dst = Edges(src, 0.0, 0.1, 0.3, 0);
  EXPECT_EQ(dst.at<uint8_t>(14, 1), 255) << Picture(PlaneOf(dst));
  EXPECT_EQ(dst.at<uint8_t>(1, 14), 255);
}

// minGrad 100, loThr 0.1, hiThr 0.3: a maximum needs magnitude 10, a line one pixel of 30.
TEST(CannySteps, MinimumGradientSetsBothThresholds) {
  struct {
    int step;
    double hi;
    bool line;
  } const cases[] = {{9, 0.1, false}, {10, 0.1, true}, {10, 0.3, false}, {29, 0.3, false}, {30, 0.3, true}};
  for (const auto& c : cases) {
    const cv::Mat dst = Edges(Step(12, 10, 5, c.step, true), 0.0, 0.1, c.hi, 100);
    EXPECT_EQ(cv::countNonZero(dst), c.line ? 8 : 0) << c.step << " " << c.hi;
  }
}

// A weak line that touches a strong one only at a corner stays whole; alone it is erased.
TEST(CannySteps, HysteresisKeepsLinesThatTouchAStrongPixel) {
  cv::Mat joined(16, 16, CV_8UC1, cv::Scalar(0));
  joined(cv::Rect(6, 0, 10, 8)).setTo(20);
  joined(cv::Rect(7, 8, 9, 8)).setTo(80);
  cv::Mat alone = joined.clone();
  alone(cv::Rect(0, 8, 16, 8)).setTo(0);
  const cv::Mat kept = Edges(joined, 0.0, 0.1, 0.5, 100);
  const cv::Mat erased = Edges(alone, 0.0, 0.1, 0.5, 100);
  EXPECT_EQ(cv::countNonZero(kept(cv::Rect(0, 0, 16, 7))), 6) << Picture(PlaneOf(kept));
  EXPECT_EQ(kept.at<uint8_t>(7, 6), 255);
  EXPECT_EQ(kept.at<uint8_t>(8, 7), 255);
  EXPECT_EQ(cv::countNonZero(erased), 0) << Picture(PlaneOf(erased));
  // Without the hysteresis (high threshold reachable) the weak line alone survives.
  EXPECT_GT(cv::countNonZero(Edges(alone, 0.0, 0.1, 0.1, 100)), 0);
}

// The source is read only by its conversion, so an edge image may replace its own source.
TEST(CannySteps, InPlaceSameAsSeparateDestination) {
  const cv::Mat src = Scene(30, 22, 3, 9);
  const cv::Mat separate = Edges(src, 1.0, 0.1, 0.3, 0);
  cv::Mat in_place = src.clone();
  DizImg image = WrapMat(in_place);
  ASSERT_EQ(GetImageEdgesCanny(&image, &image, 1.0, 0.1, 0.3, 0), 0);
  EXPECT_TRUE(SameMat(in_place, separate));
  EXPECT_GT(cv::countNonZero(separate), 0);
}

// ---- The thinning stages alone --------------------------------------------------------------

cv::Mat Thinned(cv::Mat edges) {
  DizImg d = WrapMat(edges);
  EXPECT_EQ(nyrimgprc::canny::ThinEdgeLines(&d), 0);
  return edges;
}

TEST(CannyThinning, CornerAndBlock) {
  cv::Mat corner(7, 7, CV_8UC1, cv::Scalar(0));
  corner.at<uint8_t>(3, 3) = corner.at<uint8_t>(3, 2) = corner.at<uint8_t>(2, 3) = 255;
  cv::Mat expected(7, 7, CV_8UC1, cv::Scalar(0));
  expected.at<uint8_t>(3, 2) = expected.at<uint8_t>(2, 3) = 255;
  EXPECT_TRUE(SameMat(Thinned(corner), expected));

  cv::Mat block(5, 5, CV_8UC1, cv::Scalar(0));
  block(cv::Rect(1, 1, 2, 2)).setTo(255);
  expected = cv::Mat(5, 5, CV_8UC1, cv::Scalar(0));
  expected.at<uint8_t>(1, 2) = expected.at<uint8_t>(2, 1) = 255;
  EXPECT_TRUE(SameMat(Thinned(block), expected));
}

// Random 255/0 images with a zero frame, sparse to dense, on gapped rows: each stage works on
// the image as the stage before left it.
TEST(CannyThinning, SameAsSequentialStages) {
  cv::RNG rng(31);
  for (const int density : {20, 50, 80})
    for (const auto& [w, h] : {std::pair<int, int>{3, 3}, {7, 5}, {33, 17}, {64, 40}}) {
      cv::Mat edges = Gapped(h, w, CV_8UC1, 2);
      for (int y = 1; y + 1 < h; ++y)
        for (int x = 1; x + 1 < w; ++x) edges.at<uint8_t>(y, x) = rng.uniform(0, 100) < density ? 255 : 0;
      Plane<uint8_t> expected = PlaneOf(edges);
      ModelThinning(expected);
      EXPECT_EQ(Picture(PlaneOf(Thinned(edges))), Picture(expected)) << w << "x" << h << " " << density;
    }
}

// ---- One row of the suppression ------------------------------------------------------------

// The least float at or above a double, so that a float comparison decides (double)m >= low.
TEST(CannySuppression, LeastFloatAtLeast) {
  using nyrimgprc::canny::LeastFloatAtLeast;
  const float inf = std::numeric_limits<float>::infinity(), max = std::numeric_limits<float>::max();
  const float above_07 = std::nextafter(0.7f, inf);  // 0.7f lies below the double 0.7
  struct {
    double threshold;
    float least;
  } const cases[] = {{0.0, 0.0f},   {1.0, 1.0f},       {0.1, 0.1f},      {0.7, above_07},  {-0.7, -0.7f},
                     {1e300, inf},  {double{max}, max}, {-1e300, -max},  {-double{inf}, -inf}, {double{inf}, inf},
                     {1e-50, std::numeric_limits<float>::denorm_min()},   {-1e-50, -0.0f}};
  for (const auto& c : cases) {
    const float least = LeastFloatAtLeast(c.threshold);
    EXPECT_EQ(least, c.least) << c.threshold;
    EXPECT_GE(static_cast<double>(least), c.threshold) << c.threshold;
    // The float below it falls short (no float lies below -inf).
    if (least != -inf) {
      EXPECT_LT(static_cast<double>(std::nextafter(least, -inf)), c.threshold) << c.threshold;
    }
  }
  EXPECT_TRUE(std::isnan(LeastFloatAtLeast(std::numeric_limits<double>::quiet_NaN())));
}

// One row through the vector steps and element by element, and against the rule written out
// here, at widths around every step of 32 and 8 pixels (and limits at every slot of a step), on magnitudes from a few levels (equal
// neighbours are common) with zeros, infinities and NaN among them, for limits that cut
// through the row.
TEST(CannySuppression, VectorStepsSameAsRule) {
  using nyrimgprc::canny::SuppressionLine;
  using nyrimgprc::canny::SuppressLine;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float levels[] = {0, -0.0f, 1, 2, 3, 3, 169, 70, 71, -1, -2, -70, -169, 1e30f, inf, -inf, nan};
  std::mt19937_64 random(11);
  const auto pick = [&] { return levels[random() % std::size(levels)]; };
  int kept = 0;
  for (const int width : {1, 2, 3, 4, 9, 10, 11, 31, 32, 33, 34, 35, 63, 65, 66, 67, 97, 130, 200})
    for (const int radius : {1, 3, 12, 32, 33, 34})
      for (const bool vertical : {false, true})
        for (const double low : {-1.0, 0.0, 2.0, 2.5, 70.0}) {
          std::vector<float> dx(width), dy(width), rows[3];
          for (int x = 0; x < width; ++x) dx[x] = pick(), dy[x] = pick();
          for (auto& row : rows) {
            row.resize(width);
            for (float& m : row) m = std::fabs(pick());
          }
          SuppressionLine line{rows[0].data(), rows[1].data(), rows[2].data(),
                               nyrimgprc::canny::LeastFloatAtLeast(low), radius, std::max(width - radius, 0),
                               vertical};
          // The row comes in with its direction codes.
          std::vector<uint8_t> codes(width), expected(width, 0);
          for (int x = 0; x < width; ++x) codes[x] = nyrimgprc::canny::DirectionCode(dx[x], dy[x]);
          std::vector<uint8_t> by_vectors = codes, by_elements = codes;
          SuppressLine<true>(by_vectors.data(), line, width);
          SuppressLine<false>(by_elements.data(), line, width);
          for (int x = 1; x + 1 < width; ++x) {
            const float m = rows[1][x];
            bool maximum = false;
            switch (ModelCode(dx[x], dy[x])) {
              case 1: maximum = m > rows[1][x - 1] && m >= rows[1][x + 1] && x >= radius && x < width - radius; break;
              case 2: maximum = m > rows[0][x - 1] && m >= rows[2][x + 1]; break;
              case 4: maximum = m > rows[0][x] && m >= rows[2][x] && vertical; break;
              case 8: maximum = m > rows[0][x + 1] && m >= rows[2][x - 1]; break;
              default: break;
            }
            expected[x] = maximum && double{m} >= low ? 255 : 0;
          }
          const std::string where = std::to_string(width) + " r " + std::to_string(radius) + " v " +
                                    std::to_string(vertical) + " low " + std::to_string(low);
          EXPECT_EQ(by_vectors, by_elements) << where;
          EXPECT_EQ(by_elements, expected) << where;
          kept += static_cast<int>(std::count(expected.begin(), expected.end(), 255));
        }
  // The rows do keep pixels of every code often enough to matter.
  EXPECT_GT(kept, 1000);
}

// The gradient step on one row: central differences, the fused magnitude, the codes and the
// running greatest magnitude, through the vector steps and element by element and against the
// rule, for inner rows and for the first and last rows (no neighbours: dy = 0).
TEST(CannySuppression, GradientRowSameAsRule) {
  using nyrimgprc::canny::GradientLine;
  using nyrimgprc::canny::GradientRow;
  const float inf = std::numeric_limits<float>::infinity(), nan = std::numeric_limits<float>::quiet_NaN();
  const float levels[] = {0, -0.0f, 1, 2, 2.5f, 3, 100, 169, 70, 71, -1, -70, 1e20f, 3e38f, -3e38f, 1e-40f, inf, nan};
  std::mt19937_64 random(12);
  const auto pick = [&] { return random() % 4 == 0 ? levels[random() % std::size(levels)]
                                                   : static_cast<float>(random() % 20000) / 64.0f; };
  for (const int width : {1, 2, 3, 9, 10, 11, 31, 32, 33, 34, 35, 65, 66, 67, 100, 131})
    for (const bool inner : {true, false})
      for (const float start : {0.0f, 50.0f, inf}) {
        std::vector<float> rows[3];
        for (auto& row : rows) {
          row.resize(width);
          for (float& v : row) v = pick();
        }
        std::vector<float> magnitudes[2] = {std::vector<float>(width, -1), std::vector<float>(width, -1)};
        std::vector<uint8_t> codes[2] = {std::vector<uint8_t>(width, 77), std::vector<uint8_t>(width, 77)};
        float greatest[2];
        for (const int vector : {0, 1}) {
          const GradientLine line{inner ? rows[0].data() : nullptr, rows[1].data(), inner ? rows[2].data() : nullptr,
                                  magnitudes[vector].data(), codes[vector].data()};
          greatest[vector] = vector ? GradientRow<true>(line, width, start) : GradientRow<false>(line, width, start);
        }
        float expected_greatest = start;
        std::vector<float> expected_magnitudes(width);
        std::vector<uint8_t> expected_codes(width);
        for (int x = 0; x < width; ++x) {
          const float dx = x > 0 && x + 1 < width ? rows[1][x + 1] - rows[1][x - 1] : 0.0f;
          const float dy = inner ? rows[2][x] - rows[0][x] : 0.0f;
          expected_magnitudes[x] = std::sqrt(std::fma(dx, dx, dy * dy));
          expected_codes[x] = ModelCode(dx, dy);
          if (expected_magnitudes[x] > expected_greatest) expected_greatest = expected_magnitudes[x];
        }
        const std::string where = std::to_string(width) + " inner " + std::to_string(inner);
        for (const int vector : {0, 1}) {
          EXPECT_EQ(0, std::memcmp(magnitudes[vector].data(), expected_magnitudes.data(), width * sizeof(float)))
              << where << " vector " << vector;
          EXPECT_EQ(codes[vector], expected_codes) << where << " vector " << vector;
          EXPECT_EQ(std::memcmp(&greatest[vector], &expected_greatest, sizeof(float)), 0)
              << where << " vector " << vector << ": " << greatest[vector] << " " << expected_greatest;
        }
      }
}

// One row of a thinning stage, rewritten in place, through the vector steps and element by
// element, against the rule on the row as it was, at widths around every step of 32 bytes, on
// bytes that are mostly 255 (so that many pixels go, and a pixel read after its neighbour was
// rewritten would stay) and on arbitrary bytes.
TEST(CannyThinning, LineVectorStepsSameAsRule) {
  using nyrimgprc::canny::ThinLine;
  std::mt19937_64 random(13);
  for (const int width : {1, 2, 3, 4, 17, 33, 34, 35, 36, 65, 66, 67, 100, 131})
    for (const int dx : {-1, 1})
      for (const bool edges : {true, false}) {
        const auto pick = [&] {
          return static_cast<uint8_t>(edges ? (random() % 4 == 0 ? 0 : 255) : random() % 256);
        };
        std::vector<uint8_t> row(width), vertical(width);
        for (int x = 0; x < width; ++x) row[x] = pick(), vertical[x] = pick();
        std::vector<uint8_t> expected = row, by_vectors = row, by_elements = row;
        for (int x = 1; x + 1 < width; ++x)
          expected[x] = static_cast<uint8_t>(row[x] - std::min({row[x], row[x + dx], vertical[x]}));
        ThinLine<true>(by_vectors.data(), vertical.data(), dx, width);
        ThinLine<false>(by_elements.data(), vertical.data(), dx, width);
        EXPECT_EQ(by_vectors, expected) << width << " dx " << dx << " edges " << edges;
        EXPECT_EQ(by_elements, expected) << width << " dx " << dx << " edges " << edges;
      }
}

// ---- Sizes and statuses ---------------------------------------------------------------------

TEST(CannyStatuses, ThinImages) {
  int status = 0;
  for (const auto& [w, h] : {std::pair<int, int>{2, 9}, {9, 2}, {2, 2}}) {
    const cv::Mat dst = Edges(Scene(w, h, 0, 1), 1.0, 0.1, 0.3, 0, &status);
    EXPECT_EQ(status, 0) << w << "x" << h;
    EXPECT_EQ(cv::countNonZero(dst), 0);
  }
  // The thinning's views of width or height 0 are refused, after an all-zero result.
  for (const auto& [w, h] : {std::pair<int, int>{1, 9}, {9, 1}}) {
    const cv::Mat dst = Edges(Scene(w, h, 0, 1), 1.0, 0.1, 0.3, 0, &status);
    EXPECT_EQ(status, -1) << w << "x" << h;
    EXPECT_EQ(cv::countNonZero(dst), 0);
  }
}

// Images without inner pixels, down to no columns or no rows: the whole chain and the thinning
// alone give the same status, -1 without columns or with a side of 1, -4 with columns but no rows.
TEST(CannyStatuses, ShapesWithoutInnerPixels) {
  struct {
    int w, h, status;
  } const cases[] = {{0, 0, -1}, {0, 1, -1}, {0, 3, -1}, {1, 0, -4}, {3, 0, -4}, {1, 1, -1}, {1, 3, -1},
                     {2, 1, -1}, {3, 1, -1}, {2, 2, 0},  {2, 3, 0},  {3, 2, 0},  {3, 3, 0}};
  for (const auto& c : cases) {
    std::vector<uint8_t> source(16, 9), destination(16, 0);
    DizImg d{};
    d.data = destination.data();
    d.width = c.w;
    d.height = c.h;
    d.channels = 1;
    d.element_type = TYP_UINT8;
    d.stride = 4;
    DizImg s = d;
    s.data = source.data();
    EXPECT_EQ(GetImageEdgesCanny(&d, &s, 1.0, 0.1, 0.3, 0), c.status) << c.w << "x" << c.h;
    EXPECT_EQ(nyrimgprc::canny::ThinEdgeLines(&d), c.status) << c.w << "x" << c.h;
  }
}

TEST(CannyStatuses, RefusedArgumentsWriteNothing) {
  cv::Mat src = Scene(12, 10, 0, 2), dst(10, 12, CV_8UC1, cv::Scalar(77));
  cv::Mat wide_src(10, 12, CV_16UC1, cv::Scalar(0)), three(10, 12, CV_8UC3, cv::Scalar(0));
  const DizImg s = WrapMat(src), d = WrapMat(dst);
  DizImg no_pixels = s, zero_stride = s, negative_width = s, uint16_src = WrapMat(wide_src), color = WrapMat(three);
  no_pixels.data = nullptr;
  zero_stride.stride = 0;
  negative_width.width = -12;
  DizImg d_no_pixels = d, d_zero_stride = d, d_int8 = d, d_narrow = d, d_short = d;
  d_no_pixels.data = nullptr;
  d_zero_stride.stride = 0;
  d_int8.element_type = TYP_INT8;
  d_narrow.width = 11;
  d_short.height = 9;
  const std::pair<DizImg, DizImg> cases[] = {{no_pixels, d},     {zero_stride, d}, {negative_width, d},
                                             {uint16_src, d},    {color, d},       {s, d_no_pixels},
                                             {s, d_zero_stride}, {s, d_int8},      {s, d_narrow},
                                             {s, d_short}};
  for (size_t i = 0; i < std::size(cases); ++i) {
    DizImg destination = cases[i].second;
    EXPECT_EQ(GetImageEdgesCanny(&destination, &cases[i].first, 1.0, 0.1, 0.3, 0), -1) << i;
  }
  DizImg destination = d;
  EXPECT_EQ(GetImageEdgesCanny(nullptr, &s, 1.0, 0.1, 0.3, 0), -1);
  EXPECT_EQ(GetImageEdgesCanny(&destination, nullptr, 1.0, 0.1, 0.3, 0), -1);
  EXPECT_EQ(cv::countNonZero(dst != 77), 0);
  // A negative sigma is refused by the Gauss filter, before the destination is written.
  EXPECT_EQ(GetImageEdgesCanny(&destination, &s, -1.0, 0.1, 0.3, 0), -1);
  EXPECT_EQ(cv::countNonZero(dst != 77), 0);
}

// A destination with more than one channel passes the first checks; the component scan refuses
// it after the suppression has written into it.
TEST(CannyStatuses, MultiChannelDestinationIsRefusedByTheScan) {
  const cv::Mat src = Scene(12, 10, 0, 3);
  cv::Mat dst(10, 12, CV_8UC3, cv::Scalar::all(77));
  const DizImg s = WrapMat(src);
  DizImg d = WrapMat(dst);
  EXPECT_EQ(GetImageEdgesCanny(&d, &s, 1.0, 0.1, 0.3, 0), -1);
}

// Memory running out inside the component scanner comes back as -2, with every working image
// and the scanner's state released (the sanitizer build checks for leaks).
TEST(CannyStatuses, ComponentScannerOutOfMemory) {
  const cv::Mat src = Scene(24, 20, 1, 4);
  for (const int budget : {0, 2}) {
    cv::Mat dst(src.size(), CV_8UC1);
    const DizImg s = WrapMat(src);
    DizImg d = WrapMat(dst);
    nyrimgprc::cc::SetAllocationBudgetForTest(budget);
    const int status = GetImageEdgesCanny(&d, &s, 1.0, 0.1, 0.3, 0);
    nyrimgprc::cc::SetAllocationBudgetForTest(-1);
    EXPECT_EQ(status, -2) << budget;
  }
}

}  // namespace
}  // namespace binarizetest
