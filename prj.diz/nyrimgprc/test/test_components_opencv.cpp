// The component scanner against cv::connectedComponentsWithStats on the same 255/0 masks: the
// same bounding boxes and areas, under four- and eight-connectivity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <tuple>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgprc/components.h"

namespace {

using Stats = std::tuple<int, int, int, int, int>;  // x, y, width, height, area

// Blobs of random rectangles and noise, so that masks hold large, thin and single-pixel regions.
cv::Mat RandomMask(int width, int height, uint64_t seed) {
  // The generator is seeded explicitly, so a failing size and connectivity reproduces the same
  // mask on every run.
  cv::RNG rng(seed);
  cv::Mat mask(height, width, CV_8U, cv::Scalar(0));
  // Integer division sets the number of rectangles by area: 752x480 gets 902, 37x29 gets 2, and
  // 1x50 gets none, so that mask is noise alone.
  for (int i = 0; i < width * height / 400; ++i) {
    const int x = rng.uniform(0, width), y = rng.uniform(0, height);
    // The upper bounds are exclusive, so sides run from 1 to 29; a rectangle that crosses the
    // right or bottom edge is clipped.
    cv::rectangle(mask, cv::Rect(x, y, rng.uniform(1, 30), rng.uniform(1, 30)), cv::Scalar(255), cv::FILLED);
  }
  cv::Mat noise(height, width, CV_8U);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 256);
  mask.setTo(cv::Scalar(255), noise > 240);
  mask.setTo(cv::Scalar(0), noise < 40);
  return mask;
}

std::vector<Stats> OpenCVStats(const cv::Mat& mask, int connectivity) {
  cv::Mat labels, stats, centroids;
  const int count = cv::connectedComponentsWithStats(mask, labels, stats, centroids, connectivity, CV_32S);
  std::vector<Stats> out;
  // Label 0 is the background, which the component list does not hold, so the rows start at 1.
  for (int i = 1; i < count; ++i)
    out.emplace_back(stats.at<int>(i, cv::CC_STAT_LEFT), stats.at<int>(i, cv::CC_STAT_TOP),
                     stats.at<int>(i, cv::CC_STAT_WIDTH), stats.at<int>(i, cv::CC_STAT_HEIGHT),
                     stats.at<int>(i, cv::CC_STAT_AREA));
  // Sorting removes the order of discovery, which the two scanners need not share.
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<Stats> OurStats(cv::Mat& mask, unsigned connectivity) {
  CCState* state = nullptr;
  EXPECT_EQ(InitializeCCState(&state, mask.cols, false, connectivity, 0xFFFFFFFFu), 0);
  DizImg image{mask.cols, mask.rows, static_cast<int32_t>(mask.step[0]), 1, TYP_UINT8, 0, mask.data, nullptr};
  DizConnComp* found = nullptr;
  EXPECT_EQ(FindConnComps(&found, state, &image, false, 0), 0);
  std::vector<Stats> out;
  // The values are copied out before the state is freed, so the result holds no pointer into the
  // list.
  for (const DizConnComp* c = found; c != nullptr; c = c->next)
    out.emplace_back(c->x, c->y, c->width, c->height, c->area);
  EXPECT_EQ(FreeCCState(state), 0);
  std::sort(out.begin(), out.end());
  return out;
}

TEST(ComponentsOpenCV, SameBoxesAndAreasAsConnectedComponentsWithStats) {
  cv::setNumThreads(1);
  for (const cv::Size size : {cv::Size(1, 50), cv::Size(37, 29), cv::Size(752, 480)})
    for (const unsigned connectivity : {0u, 1u}) {
      SCOPED_TRACE(std::to_string(size.width) + "x" + std::to_string(size.height) + ", connectivity " +
                   std::to_string(connectivity));
      // The seed includes the connectivity: 1x50 uses 50 and 51, so each connectivity gets its own
      // mask.
      cv::Mat mask = RandomMask(size.width, size.height, size.area() + connectivity);
      const std::vector<Stats> expected = OpenCVStats(mask, connectivity == 1 ? 8 : 4);
      // Without this check, two empty lists would compare equal and prove nothing.
      EXPECT_GT(expected.size(), 0u);
      EXPECT_EQ(OurStats(mask, connectivity), expected);
    }
}

}  // namespace
