// What the binarization, pseudo-Laplacian and Canny tests share beyond the library headers over
// OpenCV matrices: matrices with gaps between their rows, exact comparison, and the row lengths
// that straddle the 32-element vector step.
#ifndef NYRIMGPRC_TEST_TEST_BINARIZE_SUPPORT_H
#define NYRIMGPRC_TEST_TEST_BINARIZE_SUPPORT_H

#include <opencv2/core.hpp>

#include "test_unary_support.h"

namespace binarizetest {

using unarytest::WrapMat;

// A rows x cols view of a wider matrix, so that its rows have `gap` columns between them.
inline cv::Mat Gapped(int rows, int cols, int type, int gap) {
  cv::Mat wide(rows, cols + gap, type, cv::Scalar::all(0));
  return wide(cv::Rect(0, 0, cols, rows));
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

inline constexpr int kVectorStepLengths[] = {1, 3, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 64, 65, 1001};

}  // namespace binarizetest

#endif  // NYRIMGPRC_TEST_TEST_BINARIZE_SUPPORT_H
