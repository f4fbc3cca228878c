// The edge analyzer's image steps against independent references: the static-edge removal
// against OpenCV's dilation and saturating subtraction, the displacement histogram against a
// numpy count over all pairs of each row and channel. Both exact.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include <sstream>
#include <string>
#include <vector>

#include "da-test-support.h"
#include "edge-analyzer-probe.h"
#include "test-support/opencv.h"

namespace {

// Both the overrides and servicesOf go through this one subtree name, so a test's settings reach
// the probe it initialises.
constexpr const char* kEdgeSubtree = "new-direction-analyzer";

// Sparse marks like a track image's: a mark where a uniform draw falls below the density.
cv::Mat SparseMarks(int rows, int cols, double density, cv::RNG& rng) {
  cv::Mat draw(rows, cols, CV_32FC4);
  rng.fill(draw, cv::RNG::UNIFORM, 0.0, 1.0);
  cv::Mat marks(rows, cols, CV_8UC4);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x)
      for (int c = 0; c < 4; ++c)
        marks.ptr<std::uint8_t>(y)[x * 4 + c] =
            draw.ptr<float>(y)[x * 4 + c] < density ? static_cast<std::uint8_t>(1 + rng.uniform(0, 255)) : 0;
  return marks;
}

TEST(EdgesDirCrossCheck, StaticEdgeRemovalEqualsOpenCvDilationAndSubtraction) {
  // One fixed-seed generator serves every case: runs repeat exactly, but inserting a shape shifts
  // the images of those after it.
  cv::RNG rng(80);
  struct Shape {
    int rows, cols, wing;
    double density;
  };
  // Wing 0 reduces the dilation to the identity, and wing 20 on 16 columns gives a 41-pixel
  // window, wider than the whole row.
  const Shape shapes[] = {{1, 1, 1, 0.5}, {3, 7, 0, 0.3}, {17, 33, 1, 0.2}, {61, 127, 1, 0.1},
                          {130, 376, 1, 0.05}, {40, 95, 3, 0.15}, {9, 16, 20, 0.3}};
  int compared = 0;
  for (const Shape& s : shapes)
    for (int seed = 0; seed < 6; ++seed) {
      da_test::Settings settings;
      settings.setAt(kEdgeSubtree, "x-dilate-wing", std::to_string(s.wing));
      da_test::EdgeProbe probe;
      ASSERT_EQ(probe.init(settings.servicesOf(kEdgeSubtree)), 0);
      const cv::Mat prev = SparseMarks(s.rows, s.cols, s.density, rng);
      // Even seeds take two unrelated frames; odd seeds start from equal ones, where nearly
      // everything is static. The clone matters, because the writes below would otherwise change
      // prev too.
      cv::Mat curr = seed % 2 == 0 ? SparseMarks(s.rows, s.cols, s.density, rng) : prev.clone();
      if (seed % 2 == 1)  // some of the current tracks moved, the rest stayed
        for (int k = 0; k < s.rows; ++k) curr.at<cv::Vec4b>(k, rng.uniform(0, s.cols)) = cv::Vec4b(9, 0, 200, 1);
      // The fill of 77 makes any pixel the step fails to write show up as a mismatch.
      cv::Mat dstPrev(s.rows, s.cols, CV_8UC4, cv::Scalar::all(77)), dstCurr(s.rows, s.cols, CV_8UC4, cv::Scalar::all(77));
      DizImg dp = tro_test::WrapMat(dstPrev), dc = tro_test::WrapMat(dstCurr);
      const DizImg sp = tro_test::WrapMat(prev), sc = tro_test::WrapMat(curr);
      ASSERT_EQ(probe.deleteStaticEdges(&dp, &dc, &sp, &sc), 0);

      cv::Mat dilated, expectCurr, diff, expectPrev;
      // The kernel is one row high, so marks spread only sideways: wing 3 covers 7 columns.
      // Replicating the border adds no new value, since a window that crosses the edge already
      // contains the edge pixel.
      cv::dilate(prev, dilated, cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * s.wing + 1, 1)),
                 cv::Point(-1, -1), 1, cv::BORDER_REPLICATE);
      cv::subtract(curr, dilated, expectCurr);
      // Because the subtraction above stops at 0, diff is the smaller of curr and dilated, the
      // part of curr that was removed. With dilated 80, curr 200 keeps 120 and diff is 80; curr 50
      // keeps 0 and diff is 50, so a prev of 80 ends at 30.
      cv::subtract(curr, expectCurr, diff);
      cv::subtract(prev, diff, expectPrev);
      EXPECT_EQ(cv::norm(dstCurr, expectCurr, cv::NORM_INF), 0.0) << s.rows << "x" << s.cols << " seed " << seed;
      EXPECT_EQ(cv::norm(dstPrev, expectPrev, cv::NORM_INF), 0.0) << s.rows << "x" << s.cols << " seed " << seed;
      ++compared;
    }
  // Seven shapes times six seeds; update this count with the table.
  EXPECT_EQ(compared, 42);
}

TEST(EdgesDirCrossCheck, CorrelationEqualsANumpyCountOverAllPairs) {
  cv::RNG rng(2026);
  struct Shape {
    int rows, cols;
    double density;
    const char* minSpeed;
    const char* maxSpeed;
    const char* scale;
  };
  // The last two speed ranges lie wholly on one side of zero, and -16 to 30 is lopsided, so bin
  // offsets are tested as well as counts.
  const Shape shapes[] = {{1, 3, 0.9, "-100", "100", "1"},   {5, 40, 0.3, "-100", "100", "0.5"},
                          {12, 200, 0.1, "-100", "100", "0.5"}, {30, 376, 0.05, "-100", "100", "0.5"},
                          {8, 120, 0.2, "-16", "30", "1"},      {8, 120, 0.25, "6", "40", "1"},
                          {4, 64, 0.5, "-7", "-3", "1"}};
  std::ostringstream requests;
  std::vector<std::vector<float>> ours;
  std::vector<std::string> names;
  for (const Shape& s : shapes)
    for (int seed = 0; seed < 4; ++seed) {
      da_test::Settings settings;
      settings.setAt(kEdgeSubtree, "histogramsigma", "0").setAt(kEdgeSubtree, "frame-scale", s.scale);
      settings.setAt(kEdgeSubtree, "min-speed", s.minSpeed).setAt(kEdgeSubtree, "max-speed", s.maxSpeed);
      da_test::EdgeProbe probe;
      ASSERT_EQ(probe.init(settings.servicesOf(kEdgeSubtree)), 0);
      const cv::Mat curr = SparseMarks(s.rows, s.cols, s.density, rng);
      const cv::Mat prev = SparseMarks(s.rows, s.cols, s.density, rng);
      // The point images start uninitialised, so selectPoints must fill both before
      // calcCorrelation reads them.
      cv::Mat currPoints(s.rows, s.cols, CV_32SC4), prevPoints(s.rows, s.cols, CV_32SC4);
      DizImg cp = tro_test::WrapMat(currPoints), pp = tro_test::WrapMat(prevPoints);
      const DizImg ce = tro_test::WrapMat(curr), pe = tro_test::WrapMat(prev);
      ASSERT_EQ(probe.selectPoints(&cp, &ce), 0);
      ASSERT_EQ(probe.selectPoints(&pp, &pe), 0);
      // A count cannot be negative, so -1 exposes a bin left unwritten or added to without being
      // cleared.
      std::vector<float> hist(static_cast<std::size_t>(probe.bins()), -1.0f);
      DizImg h{probe.bins(), 1, probe.bins() * 4, 1, TYP_REAL32, 0, reinterpret_cast<std::uint8_t*>(hist.data()),
               nullptr};
      ASSERT_EQ(probe.calcCorrelation(&h, &cp, &pp), 0);
      ours.push_back(hist);
      names.push_back(std::to_string(s.rows) + "x" + std::to_string(s.cols) + " seed " + std::to_string(seed));
      // Columns come before rows here, and the bin limits are the probe's own. Two lines of pixel
      // values follow, current frame then previous; a 5x40 case has 800 numbers in each.
      requests << "case " << s.cols << ' ' << s.rows << ' ' << probe.lowestBin() << ' ' << probe.highestBin() << '\n';
      for (const cv::Mat* m : {&curr, &prev}) {
        for (int y = 0; y < s.rows; ++y)
          for (int x = 0; x < s.cols * 4; ++x) requests << static_cast<int>(m->ptr<std::uint8_t>(y)[x]) << ' ';
        requests << '\n';
      }
    }
  // All cases go to Python in one run, and the answers are matched to ours by position.
  const std::vector<std::string> lines = da_test::RunPython("correlation_numpy.py", requests.str());
  if (lines.empty()) GTEST_SKIP() << "no /usr/bin/python3 with numpy";
  ASSERT_EQ(lines.size(), ours.size());
  double pairs = 0;
  for (std::size_t k = 0; k < ours.size(); ++k) {
    std::istringstream line(lines[k]);
    std::vector<float> expected;
    // Floats hold these counts exactly: even the largest case has only 30 * 376 * 4 = 45120
    // channel values per frame, far below 2^24.
    for (double v; line >> v;) expected.push_back(static_cast<float>(v)), pairs += v;
    EXPECT_EQ(ours[k], expected) << names[k];
  }
  // Guards against a hollow pass in which both sides agree on nearly empty histograms.
  EXPECT_GT(pairs, 10000.0);
}

}  // namespace
