// LinTransformImage beside cv::Mat::convertTo(dst, type, scale, shift) on the pairs where OpenCV
// computes in our working precision: within 8U, 8S, 16U, 16S and 32F (single), every 64F
// destination, 32S to 32S, 64F to 32S and to 32F (double). OpenCV rounds ties to even and its
// scalar tail does not always fuse the product and the sum, so elements within 1e-3 of a tie
// are left out for integer destinations, and real destinations may differ by one unit in the
// last place. OpenCV does not saturate 32S destinations, so values beyond their range are left out
// there too.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "nyrimgprc/lintransform.h"
#include "test-support/opencv.h"

namespace {

struct DepthPair {
  int dst_depth, src_depth;
};

std::vector<DepthPair> ComparablePairs() {
  std::vector<DepthPair> pairs;
  for (const int d : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32F})
    for (const int s : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32F}) pairs.push_back({d, s});
  for (const int s : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F}) pairs.push_back({CV_64F, s});
  pairs.push_back({CV_32S, CV_32S});
  pairs.push_back({CV_32S, CV_64F});
  pairs.push_back({CV_32F, CV_64F});
  return pairs;
}

bool SinglePrecision(const DepthPair& p) {
  const auto narrow = [](int depth) { return depth <= CV_16S || depth == CV_32F; };
  return narrow(p.dst_depth) && narrow(p.src_depth);
}

// The value before rounding, in the working precision.
double WorkingValue(double x, double scale, double shift, bool single) {
  if (single)
    return std::fma(static_cast<float>(x), static_cast<float>(scale), static_cast<float>(shift));
  return std::fma(x, scale, shift);
}

bool NearTie(double v) {
  const double fraction = v - std::floor(v);
  return std::abs(fraction - 0.5) < 1e-3;
}

TEST(LinTransformOpenCV, SamePrecisionPairsAgreeWithConvertTo) {
  struct Coefficients {
    double scale, shift;
  };
  const Coefficients coefficients[] = {{1.0 / 255, 0}, {255, 0}, {0.7, -3.2}, {-1.3, 10.1}, {1, 0}, {0.01, 100.3}};
  cv::RNG rng(42);
  for (const DepthPair& p : ComparablePairs())
    for (const Coefficients& c : coefficients) {
      SCOPED_TRACE("depths " + std::to_string(p.dst_depth) + " from " + std::to_string(p.src_depth) + ", scale " +
                   std::to_string(c.scale) + ", shift " + std::to_string(c.shift));
      // Random bytes for 32-bit integers: the generator's full int32 range is not uniform.
      const cv::Mat src = p.src_depth == CV_32S ? tro_test::RandomBytesMat(7, 67, CV_32SC1, rng.next())
                                                : tro_test::RandomMat(7, 67, CV_MAKETYPE(p.src_depth, 1), rng, 5);
      cv::Mat ours = tro_test::Gapped(7, 67, CV_MAKETYPE(p.dst_depth, 1), 3), theirs;
      DizImg dst_image = tro_test::WrapMat(ours), src_image = tro_test::WrapMat(src);
      ASSERT_EQ(LinTransformImage(&dst_image, &src_image, c.scale, c.shift), 0);
      src.convertTo(theirs, p.dst_depth, c.scale, c.shift);
      cv::Mat src64, ours64, theirs64;
      src.convertTo(src64, CV_64F);
      ours.convertTo(ours64, CV_64F);
      theirs.convertTo(theirs64, CV_64F);
      const bool real_dst = p.dst_depth == CV_32F || p.dst_depth == CV_64F;
      int compared = 0;
      for (int y = 0; y < src.rows; ++y)
        for (int x = 0; x < src.cols; ++x) {
          const double a = ours64.at<double>(y, x), b = theirs64.at<double>(y, x);
          if (real_dst) {
            const double ulp = p.dst_depth == CV_32F
                                   ? std::abs(std::nextafter(static_cast<float>(b), INFINITY) - static_cast<float>(b))
                                   : std::abs(std::nextafter(b, INFINITY) - b);
            ASSERT_LE(std::abs(a - b), ulp) << "at " << x << "," << y << " source " << src64.at<double>(y, x);
          } else {
            const double v = WorkingValue(src64.at<double>(y, x), c.scale, c.shift, SinglePrecision(p));
            if (NearTie(v)) continue;
            // OpenCV's conversion into 32-bit integers does not saturate (it gives INT_MIN).
            if (p.dst_depth == CV_32S && !(std::abs(v) < 2147483647.0)) continue;
            ASSERT_EQ(a, b) << "at " << x << "," << y << " source " << src64.at<double>(y, x);
          }
          ++compared;
        }
      // Scales of one decimal place put a tenth of the elements on ties; 32S saturates often.
      EXPECT_GT(compared, p.dst_depth == CV_32S ? 0 : src.rows * src.cols * 3 / 4);
    }
}

}  // namespace
