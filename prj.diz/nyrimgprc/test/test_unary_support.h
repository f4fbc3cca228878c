// What the tests of the unary operations, value bounds, blending and masked application share:
// DizImg headers over OpenCV matrices, so that OpenCV serves as an oracle on the same pixels;
// the row widths that straddle every vector step; the bits of an element.
#ifndef NYRIMGPRC_TEST_TEST_UNARY_SUPPORT_H
#define NYRIMGPRC_TEST_TEST_UNARY_SUPPORT_H

#include <opencv2/core.hpp>

#include <cstdint>
#include <cstring>

#include "nyrimgapi/dizimg.h"

namespace unarytest {

// The element type of each OpenCV depth, CV_8U (0) to CV_64F (6).
inline int DizTypeOfDepth(int depth) {
  constexpr int kTypes[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_INT32, TYP_REAL32, TYP_REAL64};
  return depth >= 0 && depth < 7 ? kTypes[depth] : -1;
}

// A header over the matrix's pixels (its rows may have gaps: submatrices keep the step).
inline DizImg WrapMat(const cv::Mat& m) {
  return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), m.channels(), DizTypeOfDepth(m.depth()), 0, m.data,
                nullptr};
}

// A matrix of random elements over the type's whole range (reals in [-range, range]), viewed
// with gaps between its rows when `gap` columns are cut off.
inline cv::Mat RandomMat(int rows, int cols, int type, cv::RNG& rng, int gap = 0, double range = 1000.0) {
  cv::Mat wide(rows, cols + gap, type);
  switch (CV_MAT_DEPTH(type)) {
    case CV_8U: rng.fill(wide, cv::RNG::UNIFORM, 0, 256); break;
    case CV_8S: rng.fill(wide, cv::RNG::UNIFORM, -128, 128); break;
    case CV_16U: rng.fill(wide, cv::RNG::UNIFORM, 0, 65536); break;
    case CV_16S: rng.fill(wide, cv::RNG::UNIFORM, -32768, 32768); break;
    case CV_32S: rng.fill(wide, cv::RNG::UNIFORM, INT32_MIN, INT32_MAX); break;
    default: rng.fill(wide, cv::RNG::UNIFORM, -range, range); break;
  }
  return wide(cv::Rect(0, 0, cols, rows));
}

// Widths around the vector steps of every element size (32, 16, 8 and 4 lanes) and odd large
// ones.
inline constexpr int kVectorStepWidths[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 63, 65, 1001};

// The bit pattern of an element: reals compare with their sign and NaN payload.
template <class T>
uint64_t BitsOf(T x) {
  uint64_t bits = 0;
  std::memcpy(&bits, &x, sizeof x);
  return bits;
}

}  // namespace unarytest

#endif  // NYRIMGPRC_TEST_TEST_UNARY_SUPPORT_H
