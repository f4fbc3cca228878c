// The rectangle-to-quadrangle and rectangle-to-band matrices (worked examples and OpenCV's
// perspective transform as the oracle) and the warp of a zone out of an image.
#include <gtest/gtest.h>

#include <opencv2/imgproc.hpp>

#include <cmath>
#include <cstdint>

#include "image-utils/image-utils.h"
#include "test-support/image.h"
#include "test-support/page-faults.h"

namespace {

using namespace qx::utils;
using Quad = qx::quad2<double>;
using Size = qx::size2<double>;

void Fill(double H[3][3], double value) {
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) H[r][c] = value;
}

// (x, y, 1) through H, divided by the third component.
qx::pnt2<double> Apply(const double H[3][3], double x, double y) {
  const double w = H[2][0] * x + H[2][1] * y + H[2][2];
  return {(H[0][0] * x + H[0][1] * y + H[0][2]) / w, (H[1][0] * x + H[1][1] * y + H[1][2]) / w};
}

TEST(ProjectiveTransform, TheRectangleItselfGivesTheIdentity) {
  double H[3][3];
  Fill(H, 7.0);
  GetProjectiveTransform(H, Quad{{{0, 0}, {100, 0}, {100, 20}, {0, 20}}}, Size{100, 20});
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(H[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
}

TEST(ProjectiveTransform, CollinearCornersLeaveTheMatrix) {
  const Quad collinear[] = {
      {{{0, 0}, {10, 0}, {20, 0}, {30, 0}}},
      {{{5, 5}, {1, 1}, {2, 2}, {3, 3}}},
      {{{0, 0}, {4, 4}, {4, 4}, {9, 1}}},  // corners 1 and 2 equal
  };
  for (const Quad& quad : collinear) {
    double H[3][3];
    Fill(H, 7.0);
    GetProjectiveTransform(H, quad, Size{10, 10});
    for (int r = 0; r < 3; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(H[r][c], 7.0);
  }
}

TEST(ProjectiveTransform, AgreesWithOpenCvFromTheRectangleToTheQuadrangle) {
  struct Case {
    Quad quad;
    Size size;
  };
  const Case cases[] = {
      {{{{10, 20}, {110, 25}, {105, 60}, {12, 55}}}, {64, 8}},
      {{{{0.5, 0.25}, {300, -10}, {320, 240}, {-5, 200}}}, {640, 480}},
      {{{{50, 50}, {40, 10}, {10, 12}, {12, 45}}}, {13, 7}},
      {{{{1, 2}, {3, 2}, {3, 5}, {1, 5}}}, {2, 3}},
  };
  for (const Case& c : cases) {
    double H[3][3] = {};
    GetProjectiveTransform(H, c.quad, c.size);
    const cv::Point2f from[4] = {{0, 0},
                                 {static_cast<float>(c.size.width), 0},
                                 {static_cast<float>(c.size.width), static_cast<float>(c.size.height)},
                                 {0, static_cast<float>(c.size.height)}};
    cv::Point2f to[4];
    for (int i = 0; i < 4; ++i)
      to[i] = {static_cast<float>(c.quad.corners[i].x), static_cast<float>(c.quad.corners[i].y)};
    const cv::Mat expected = cv::getPerspectiveTransform(from, to, cv::DECOMP_LU);
    for (int r = 0; r < 3; ++r)
      for (int col = 0; col < 3; ++col) {
        const double e = expected.at<double>(r, col);
        // Relative 1e-9; the entries that are exactly 0 in OpenCV's solution may be a rounding
        // error away from it in ours.
        EXPECT_NEAR(H[r][col], e, 1e-9 * std::fabs(e) + 1e-15) << r << "," << col;
      }
    for (int i = 0; i < 4; ++i) {
      const qx::pnt2<double> p = Apply(H, from[i].x, from[i].y);
      EXPECT_NEAR(p.x, c.quad.corners[i].x, 1e-9 * std::max(1.0, std::fabs(c.quad.corners[i].x)));
      EXPECT_NEAR(p.y, c.quad.corners[i].y, 1e-9 * std::max(1.0, std::fabs(c.quad.corners[i].y)));
    }
  }
}

TEST(AffineTransform, BandsOntoTheRectangle) {
  double H[3][3];
  Fill(H, 7.0);
  GetAffineTransform(H, {{0, 10}, {100, 10}, 20}, Size{100, 20});
  for (int r = 0; r < 2; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(H[r][c], r == c ? 1.0 : 0.0) << r << "," << c;
  for (int c = 0; c < 3; ++c) EXPECT_EQ(H[2][c], 7.0);  // row 2 is not written

  // A band running down the image: row 0 is its edge to the left of the direction of travel
  // as seen with y up, here x = 20.
  double down[3][3] = {{7, 7, 7}, {7, 7, 7}, {0, 0, 1}};
  GetAffineTransform(down, {{10, 10}, {10, 110}, 20}, Size{100, 20});
  const struct {
    double x, y, to_x, to_y;
  } corners[] = {{0, 0, 20, 10}, {100, 0, 20, 110}, {100, 20, 0, 110}, {0, 20, 0, 10}};
  for (const auto& c : corners) {
    const qx::pnt2<double> p = Apply(down, c.x, c.y);
    EXPECT_NEAR(p.x, c.to_x, 1e-12);
    EXPECT_NEAR(p.y, c.to_y, 1e-12);
  }

  // No length or no width: zero rows.
  for (const qx::bnd2<double>& band : {qx::bnd2<double>{{5, 5}, {5, 5}, 10}, qx::bnd2<double>{{0, 0}, {9, 3}, 0}}) {
    Fill(H, 7.0);
    GetAffineTransform(H, band, Size{10, 10});
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) EXPECT_EQ(H[r][c], 0.0);
    EXPECT_EQ(H[2][2], 7.0);
  }
}

class Zone : public testing::Test {
 protected:
  Zone() {
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 20; ++x)
        for (int c = 0; c < 2; ++c) image_.Set(x, y, c, static_cast<uint8_t>(1 + 10 * y + x + 100 * c));
  }
  ~Zone() override { FreeDizImage(&dst_); }

  tro_test::TypedImage<uint8_t> image_{20, 20, 2};
  DizImg dst_{};
  static constexpr double kIdentity[3][3] = {{1, 0, 0}, {0, 1, 0}, {0, 0, 1}};
};

TEST_F(Zone, IdentityGivesTheCrop) {
  ASSERT_EQ(ExtractZoneProjective(&dst_, {5, 5, 10, 10}, image_.get(), kIdentity, QO_PIXEL), 0);
  ASSERT_EQ(dst_.width, 10);
  ASSERT_EQ(dst_.height, 10);
  ASSERT_EQ(dst_.channels, 2);
  ASSERT_EQ(dst_.element_type, TYP_UINT8);
  for (int y = 0; y < 10; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 0; c < 2; ++c) EXPECT_EQ(dst_.data[y * dst_.stride + 2 * x + c], image_.Get(5 + x, 5 + y, c));
}

TEST_F(Zone, PointsOutsideTheSourceAreZero) {
  ASSERT_EQ(ExtractZoneProjective(&dst_, {15, -2, 10, 4}, image_.get(), kIdentity, QO_PIXEL), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 10; ++x)
      for (int c = 0; c < 2; ++c) {
        // Pixel centres map to y - 1.5, truncated toward zero: row 1 of the zone still samples row 0.
        const int sy = static_cast<int>(std::trunc(y - 1.5));
        const bool inside = 15 + x < 20 && y >= 1;
        EXPECT_EQ(dst_.data[y * dst_.stride + 2 * x + c], inside ? image_.Get(15 + x, sy, c) : 0) << x << "," << y;
      }
}

TEST_F(Zone, TheZoneTranslatesBeforeTheMatrix) {
  // H doubles x: destination (0, 0) of zone (3, 4) samples source (2 x 3.5, 4.5) = pixel (7, 4).
  const double doubled[3][3] = {{2, 0, 0}, {0, 1, 0}, {0, 0, 1}};
  ASSERT_EQ(ExtractZoneProjective(&dst_, {3, 4, 2, 1}, image_.get(), doubled, QO_PIXEL), 0);
  EXPECT_EQ(dst_.data[0], image_.Get(7, 4, 0));
  EXPECT_EQ(dst_.data[2], image_.Get(9, 4, 0));
}

TEST_F(Zone, FailuresAndRepeatedCalls) {
  EXPECT_EQ(ExtractZoneProjective(nullptr, {0, 0, 2, 2}, image_.get(), kIdentity, QO_PIXEL), -1);
  EXPECT_EQ(ExtractZoneProjective(&dst_, {0, 0, 2, 2}, nullptr, kIdentity, QO_PIXEL), -1);
  EXPECT_EQ(ExtractZoneProjective(&dst_, {0, 0, 2, 2}, image_.get(), nullptr, QO_PIXEL), -1);
  EXPECT_LT(ExtractZoneProjective(&dst_, {0, 0, 0, 2}, image_.get(), kIdentity, QO_PIXEL), 0);
  EXPECT_EQ(dst_.data, nullptr);
  // A warp that fails after dst was allocated leaves it allocated.
  EXPECT_LT(ExtractZoneProjective(&dst_, {0, 0, 2, 2}, image_.get(), kIdentity, static_cast<QualityOption>(5)), 0);
  EXPECT_NE(dst_.data, nullptr);
  FreeDizImage(&dst_);

  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts say nothing under AddressSanitizer";
  tro_test::TypedImage<float> frame(752, 480, 1);
  const auto extract = [&] {
    DizImg zone{};
    EXPECT_EQ(ExtractZoneProjective(&zone, {100, 50, 400, 300}, frame.get(), kIdentity, QO_SUBPIXEL), 0);
    FreeDizImage(&zone);
  };
  // The destination is the caller's malloc'ed block: the first release of a mapped block moves
  // malloc's mapping threshold, and the second call takes the block from the heap. One more
  // call before the count, so that only the calls' own temporaries are measured.
  extract();
  const long faults = tro_test::FaultsAfterWarmUp(extract);
  EXPECT_LT(faults, tro_test::kRepeatedCalls);
}

}  // namespace
