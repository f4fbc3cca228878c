// The morphology against cv::erode, cv::dilate and cv::morphologyEx with a rectangular element:
// identical on finite data. BORDER_REPLICATE is BO_REPEAT, BORDER_REFLECT BO_SYMMETRIC,
// BORDER_CONSTANT with a value BO_CONSTANT, and OpenCV's default morphology border (a value that
// never wins) BO_VOID; BORDER_ISOLATED keeps OpenCV from reading beside the view. Views with
// gaps between rows; 1, 3 and 4 channels; wings across both method switches.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgprc/morphology.h"
#include "test_morphology_model.h"

namespace {

// A header over the matrix's pixels.
DizImg WrapMorphologyMat(cv::Mat& m) {
  // The table holds the five depths the test draws; at() throws for a depth outside it, such as
  // CV_32S.
  static const std::map<int, int> kTypeOfDepth = {
      {CV_8U, TYP_UINT8}, {CV_16U, TYP_UINT16}, {CV_16S, TYP_INT16}, {CV_32F, TYP_REAL32}, {CV_64F, TYP_REAL64}};
  DizImg image{};
  // step[0] is the byte distance between rows of the underlying matrix, so the gap goes into the
  // stride: a 127-column view of a 132-column CV_16U matrix with 3 channels has 762-byte rows 792
  // bytes apart.
  EXPECT_EQ(WrapAlignedBufferWithDizImage(&image, m.data, m.cols, m.rows, m.channels(), kTypeOfDepth.at(m.depth()),
                                          static_cast<int>(m.step[0])),
            0);
  return image;
}

// The left part of a wider matrix, so that rows have gaps; integral values in every depth.
cv::Mat RandomMorphologyView(int depth, int channels, cv::RNG& rng) {
  cv::Mat wide(61, 127 + 5, CV_MAKETYPE(depth, channels));
  // The upper bound is exclusive for integers: 8-bit elements get 0 to 255, CV_16U 0 to 999 and
  // CV_16S -1000 to 999.
  const double low = depth == CV_8U || depth == CV_16U ? 0 : -1000, high = depth == CV_8U ? 256 : 1000;
  rng.fill(wide, cv::RNG::UNIFORM, low, high);
  // Reals are drawn with fractions; the trip through CV_32S rounds them and turns any negative
  // zero into plain zero.
  if (depth == CV_32F || depth == CV_64F) {
    cv::Mat whole;
    wide.convertTo(whole, CV_32S);
    whole.convertTo(wide, depth);
  }
  // The view shares the reference-counted buffer of the wide matrix, so the pixels outlive this
  // function.
  return wide(cv::Rect(0, 0, 127, 61));
}

struct BorderPair {
  int diz;
  int cv;
  bool with_value;
};
constexpr BorderPair kOpenCvBorders[] = {{BO_REPEAT, cv::BORDER_REPLICATE, false},
                                   {BO_SYMMETRIC, cv::BORDER_REFLECT, false},
                                   {BO_CONSTANT, cv::BORDER_CONSTANT, true},
                                   {BO_VOID, cv::BORDER_CONSTANT, false}};

int64_t CountDifferences(const cv::Mat& a, const cv::Mat& b) {
  cv::Mat diff;
  // countNonZero takes a single channel only, hence reshape(1); the result counts differing
  // elements, not pixels.
  cv::compare(a.reshape(1), b.reshape(1), diff, cv::CMP_NE);
  return cv::countNonZero(diff);
}

TEST(MorphologyOpenCV, RectangularElementGivesOpenCVsResult) {
  cv::setNumThreads(1);
  // The seed is fixed and the generator is passed by reference, so each combination gets fresh
  // data that repeats from run to run.
  cv::RNG rng(4);
  const int depths[] = {CV_8U, CV_16U, CV_16S, CV_32F, CV_64F};
  const int operations[] = {cv::MORPH_ERODE, cv::MORPH_DILATE, cv::MORPH_OPEN, cv::MORPH_CLOSE};
  for (const int depth : depths)
    for (const int channels : {1, 3, 4})
      for (const BorderPair border : kOpenCvBorders)
        for (const cv::Size wings : {cv::Size(1, 1), cv::Size(7, 7), cv::Size(3, 0), cv::Size(0, 5), cv::Size(20, 20),
                                     cv::Size(16, 2), cv::Size(2, 13), cv::Size(morphtest::kTransposedWing - 1, 3),
                                     cv::Size(morphtest::kTransposedWing, 14)})
          for (const int operation : operations) {
            SCOPED_TRACE("depth " + std::to_string(depth) + ", channels " + std::to_string(channels) + ", border " +
                         std::to_string(border.diz) + ", wings " + std::to_string(wings.width) + "x" +
                         std::to_string(wings.height) + ", operation " + std::to_string(operation));
            cv::Mat src = RandomMorphologyView(depth, channels, rng);
            const cv::Scalar value(17, 42, 99, 3);
            // The constructor converts the scalar to the element type, so data points at one pixel
            // in the layout of the source; with 3 channels the last value, 3, is dropped.
            cv::Mat value_pixel(1, 1, src.type(), value);
            // The default border value makes OpenCV substitute the largest element for erosion and
            // the smallest for dilation.
            const cv::Scalar cv_value = border.with_value ? value : cv::morphologyDefaultBorderValue();
            // A wing counts the pixels on one side of the centre: wings 3x0 give a 7x1 element.
            const cv::Mat element =
                cv::getStructuringElement(cv::MORPH_RECT, cv::Size(2 * wings.width + 1, 2 * wings.height + 1));
            cv::Mat expected;
            cv::morphologyEx(src, expected, operation, element, cv::Point(-1, -1), 1, border.cv | cv::BORDER_ISOLATED,
                             cv_value);

            cv::Mat wide_dst(src.rows, src.cols + 3, src.type(), cv::Scalar::all(0));
            cv::Mat dst = wide_dst(cv::Rect(0, 0, src.cols, src.rows));
            DizImg diz_src = WrapMorphologyMat(src), diz_dst = WrapMorphologyMat(dst);
            const auto run = operation == cv::MORPH_ERODE    ? &ErodeImage
                             : operation == cv::MORPH_DILATE ? &DilateImage
                             : operation == cv::MORPH_OPEN   ? &OpenImage
                                                             : &CloseImage;
            // The value pixel is passed under every border, so a match without with_value also
            // shows that it had no influence there.
            ASSERT_EQ(run(&diz_dst, &diz_src, wings.width, wings.height, border.diz, value_pixel.data), 0);
            ASSERT_EQ(CountDifferences(dst, expected), 0);
          }
}

}  // namespace
