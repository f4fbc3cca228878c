// The row scans over sparse images and what they serve: the vector and scalar scans against a
// plain rule at row lengths around the vector step; the row mask against the row reduction it
// stands for; and the blackout of whole components against a plain walk.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include <opencv2/core.hpp>

#include "ruvoimgprc/image-correlation.h"
#include "test-support/opencv.h"
#include "wheel-integrator/find-tracks-fht.h"
#include "wheel-integrator/sparse-scan.h"
#include "wheel-integrator/wheel-tracks.h"

namespace {

using namespace tro::wi;

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kLargest = std::numeric_limits<float>::max();

// Lengths below, at and above every vector step of 4-, and 1-byte elements, and odd long ones.
const std::vector<int> kLengths = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 127};

// Checks nextWhere against a plain loop from each start position: the answer is the first index at
// or after `from` whose element satisfies `rule`, or n when there is none. `rule` judges one
// element, while `test` is the object handed to the scan, so the two must state the same
// condition. A failed ASSERT leaves only this helper, so the caller's loops carry on.
template <class T, class Rule, class Test>
void ExpectScansAgree(const std::vector<T>& row, Rule rule, Test test, const std::string& what) {
  const auto n = static_cast<std::int32_t>(row.size());
  // The start runs up to n itself, so the empty range is checked too and must give n. Moving the
  // start by one element at a time also covers each offset against the vector step.
  for (std::int32_t from = 0; from <= n; ++from) {
    std::int32_t want = n;
    for (std::int32_t x = from; x < n; ++x)
      if (rule(row[static_cast<std::size_t>(x)])) {
        want = x;
        break;
      }
    ASSERT_EQ(nextWhere<false>(row.data(), from, n, test), want) << what << " length " << n << " from " << from;
    ASSERT_EQ(nextWhere<true>(row.data(), from, n, test), want) << what << " length " << n << " from " << from;
  }
}

TEST(SparseScan, GreaterThanEqualsTheDoubleComparisonOnBothPaths) {
  // Several thresholds have no exact float value, so narrowing them would change the answer. 0.1f
  // widens to about 0.1000000015, which is greater than the double 0.1, yet 0.1f > 0.1f is false.
  // In the same way infinity exceeds 1e300, but would not exceed a threshold rounded to infinity.
  // Nothing exceeds NaN.
  const double thresholds[] = {0.0, -0.0, 0.1, 2.0, -2.5, 1e-45, std::nextafter(1.0, 2.0), 1e300, -1e300,
                               static_cast<double>(kLargest), -static_cast<double>(kLargest),
                               std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
                               std::numeric_limits<double>::quiet_NaN()};
  const float specials[] = {kNaN, -0.0f, 0.1f, std::nextafter(0.1f, 1.0f), 2.0f, std::nextafter(2.0f, 0.0f), -2.5f,
                            1e-45f, 1.0f, std::nextafter(1.0f, 2.0f), kLargest, -kLargest, kInf, -kInf};
  cv::RNG rng(41);
  for (const double threshold : thresholds)
    for (const int length : kLengths)
      for (int trial = 0; trial < 20; ++trial) {
        std::vector<float> row(static_cast<std::size_t>(length), 0.0f);
        // The upper bound of uniform is exclusive, so this places 0 to 3 values, and a repeated
        // position overwrites the earlier one. With none placed and a threshold of zero or more,
        // the scan has to run to the end of the row.
        const int set = rng.uniform(0, 4);
        for (int k = 0; k < set; ++k)
          row[static_cast<std::size_t>(rng.uniform(0, length))] = specials[rng.uniform(0, std::size(specials))];
        ExpectScansAgree(row, [&](float x) { return static_cast<double>(x) > threshold; }, GreaterThan(threshold),
                         "threshold " + std::to_string(threshold));
      }
}

TEST(SparseScan, NotBelowPassesNaNOnBothPaths) {
  const float specials[] = {kNaN, -0.0f, 0.1f, std::nextafter(0.1f, 0.0f), 2.0f, kInf, -kInf};
  cv::RNG rng(40);
  // The infinite thresholds are the two extremes: nothing is below -infinity, so each element
  // passes, while only +infinity and NaN pass against +infinity.
  for (const float threshold : {0.1f, 0.0f, -kInf, kInf})
    for (const int length : kLengths)
      for (int trial = 0; trial < 20; ++trial) {
        // The filler is -1 because 0 is not below a threshold of 0 and would stop the scan at
        // once.
        std::vector<float> row(static_cast<std::size_t>(length), -1.0f);
        for (int k = rng.uniform(0, 4); k > 0; --k)
          row[static_cast<std::size_t>(rng.uniform(0, length))] = specials[rng.uniform(0, std::size(specials))];
        // The negated form matters: NaN < threshold is false, so NaN passes here, whereas x >=
        // threshold would reject it.
        ExpectScansAgree(row, [&](float x) { return !(x < threshold); }, NotBelow(threshold),
                         "threshold " + std::to_string(threshold));
      }
}

TEST(SparseScan, NonzeroOfLabelsAndBytesOnBothPaths) {
  cv::RNG rng(42);
  for (const int length : kLengths)
    for (int trial = 0; trial < 40; ++trial) {
      std::vector<std::int32_t> labels(static_cast<std::size_t>(length), 0);
      std::vector<std::uint8_t> bytes(static_cast<std::size_t>(length), 0);
      const int set = rng.uniform(0, 4);
      for (int k = 0; k < set; ++k) {
        // These catch tests that look at only part of the number: -1 and the minimum fail a check
        // for positive values, and 1 << 24 has its single set bit in the top byte.
        const int values[] = {1, -1, 7, std::numeric_limits<std::int32_t>::min(), 1 << 24};
        labels[static_cast<std::size_t>(rng.uniform(0, length))] = values[rng.uniform(0, 5)];
        // Draws 1 to 255, never zero, so values with the high bit set occur as well.
        bytes[static_cast<std::size_t>(rng.uniform(0, length))] = static_cast<std::uint8_t>(rng.uniform(1, 256));
      }
      ExpectScansAgree(labels, [](std::int32_t x) { return x != 0; }, Nonzero<std::int32_t>{}, "labels");
      ExpectScansAgree(bytes, [](std::uint8_t x) { return x != 0; }, Nonzero<std::uint8_t>{}, "bytes");
    }
}

// Rows mostly empty, some with NaN first or later, on views whose rows have gaps between them.
TEST(SparseScan, RowMaskEqualsTheRowMaximumAgainstTheThreshold) {
  cv::RNG rng(43);
  // At -1 even an all-zero row passes, since its maximum is 0, so the mask cannot simply mean that
  // a row holds something. Against NaN no row passes.
  const double thresholds[] = {0.0, 0.1, 2.0, -1.0, 1e300, std::numeric_limits<double>::quiet_NaN()};
  for (const int width : kLengths)
    for (int trial = 0; trial < 6; ++trial) {
      const int rows = 1 + rng.uniform(0, 40);
      // The view starts at column 1 and leaves two columns on its right, so the next row begins
      // width + 3 floats on, not width.
      cv::Mat parent(rows, width + 3, CV_32F, cv::Scalar(0));
      cv::Mat image = parent(cv::Rect(1, 0, width, rows));
      for (int r = 0; r < rows; ++r) {
        const double kind = rng.uniform(0.0, 1.0);
        if (kind < 0.5) continue;
        const float values[] = {0.05f, 0.5f, 3.0f, -4.0f, kNaN, kInf, -kInf};
        for (int k = rng.uniform(1, 4); k > 0; --k)
          image.at<float>(r, rng.uniform(0, width)) = values[rng.uniform(0, 7)];
        // Written after the random values so that nothing replaces it: about a tenth of the rows
        // start with NaN.
        if (kind > 0.9) image.at<float>(r, 0) = kNaN;
      }
      const DizImg img = tro_test::WrapMat(image);
      cv::Mat maxima(1, rows, CV_32F);
      const DizImg max = tro_test::WrapMat(maxima);
      // The expected maxima come from the library's own reduction and not from a loop here, so the
      // mask must match whatever that reduction makes of a NaN.
      ASSERT_EQ(ruvo::rowMaxT32f1(&img, &max), 0);
      for (const double threshold : thresholds) {
        RowMask mask;
        ASSERT_EQ(constructRowMask(&img, threshold, mask), 0);
        ASSERT_EQ(mask.size(), static_cast<std::size_t>(rows));
        for (int r = 0; r < rows; ++r)
          ASSERT_EQ(mask[static_cast<std::size_t>(r)], maxima.at<float>(0, r) > threshold)
              << "width " << width << " row " << r << " threshold " << threshold;
      }
    }
}

// A flat line through row t0 with no wing: its pixels, then every component it touches in label
// order, each in scan order, with the values left when they are cleared.
std::vector<WheelTrackPoint> PlainFlatWalk(cv::Mat& values, const cv::Mat& labels, int t0) {
  std::vector<WheelTrackPoint> points;
  int largest = 0;
  for (int r = 0; r < labels.rows; ++r)
    for (int c = 0; c < labels.cols; ++c) largest = std::max(largest, labels.at<int>(r, c));
  // One slot more than the largest label, so labels index it directly; slot 0, the background,
  // stays false.
  std::vector<bool> touched(static_cast<std::size_t>(largest) + 1, false);
  for (int e = 0; e < values.cols; ++e) {
    float& value = values.at<float>(t0, e);
    if (value > 0.001f) points.push_back({e, t0, -1, value});
    value = 0.0f;
    const int label = labels.at<int>(t0, e);
    if (label > 0) touched[static_cast<std::size_t>(label)] = true;
  }
  // Pixels of row t0 were already zeroed above, so those in a touched component are listed a
  // second time with score 0. A pixel of label 2 in that row gives 0.5 first and 0 later.
  for (int label = 1; label <= largest; ++label) {
    if (!touched[static_cast<std::size_t>(label)]) continue;
    for (int r = 0; r < labels.rows; ++r)
      for (int c = 0; c < labels.cols; ++c)
        if (labels.at<int>(r, c) == label) {
          points.push_back({c, r, -1, values.at<float>(r, c)});
          values.at<float>(r, c) = 0.0f;
        }
  }
  return points;
}

TEST(SparseScan, WalkBlacksOutWholeComponentsAtEveryWidth) {
  cv::RNG rng(45);
  for (const int width : kLengths)
    for (int trial = 0; trial < 8; ++trial) {
      const int rows = 6 + rng.uniform(0, 10);
      cv::Mat values(rows, width, CV_32F, cv::Scalar(0)), labels(rows, width, CV_32S, cv::Scalar(0));
      // Later rectangles paint over earlier ones, so a label may end up cut in pieces or gone; a
      // component here means all pixels with one label. Values are painted alongside, 0.25 to 1.5
      // in steps that float holds exactly, so scores can be compared for equality.
      for (int label = 1; label <= 6; ++label) {
        const int x = rng.uniform(0, width), y = rng.uniform(0, rows);
        const int w = std::min(rng.uniform(1, 5), width - x), h = std::min(rng.uniform(1, 4), rows - y);
        labels(cv::Rect(x, y, w, h)).setTo(label);
        values(cv::Rect(x, y, w, h)).setTo(0.25f * static_cast<float>(label));
      }
      const int t0 = rng.uniform(0, rows);
      // The copy has to be taken before walkLine runs, because both walks clear pixels in the
      // image they are given.
      cv::Mat plain = values.clone();
      const std::vector<WheelTrackPoint> want = PlainFlatWalk(plain, labels, t0);
      DizImg img = tro_test::WrapMat(values);
      const DizImg lab = tro_test::WrapMat(labels);
      std::vector<WheelTrackPoint> got;
      walkLine(got, &img, &lab, t0, 0, 0);
      // Sizes must match before the loop, which indexes `want` by the length of `got`. Points are
      // compared by position, so their order counts too.
      ASSERT_EQ(got.size(), want.size()) << "width " << width;
      for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(got[i].x, want[i].x) << i;
        EXPECT_EQ(got[i].t, want[i].t) << i;
        EXPECT_EQ(got[i].score, want[i].score) << i;
      }
      // The comparison marks each differing pixel, so a zero count means walkLine cleared the same
      // pixels as the plain walk and left the others alone.
      EXPECT_EQ(cv::countNonZero(values != plain), 0) << "width " << width;
    }
}

}  // namespace
