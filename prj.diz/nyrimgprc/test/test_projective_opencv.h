// What the warp tests against OpenCV share: our matrix as cv::warpPerspective reads it (OpenCV
// puts pixel centres at integers, we at halves), and affine matrices that keep every position on
// OpenCV's 1/32 grid, where the two must agree byte for byte.
#ifndef NYRIMGPRC_TEST_TEST_PROJECTIVE_OPENCV_H
#define NYRIMGPRC_TEST_TEST_PROJECTIVE_OPENCV_H

#include <opencv2/core.hpp>

#include "test_projective_model.h"

namespace projtest {

inline cv::Matx33d OpenCvMatrix(const Matrix& m) {
  const cv::Matx33d a(m.m[0][0], m.m[0][1], m.m[0][2], m.m[1][0], m.m[1][1], m.m[1][2], m.m[2][0], m.m[2][1], m.m[2][2]);
  return cv::Matx33d(1, 0, -0.5, 0, 1, -0.5, 0, 0, 1) * a * cv::Matx33d(1, 0, 0.5, 0, 1, 0.5, 0, 0, 1);
}

// Entries of 1/16 and offsets of 1/32: every pixel centre maps onto the 1/32 grid.
inline const Matrix kOnTheGrid[] = {
    {{{1, 0, 0.28125}, {0, 1, -0.65625}, {0, 0, 1}}},
    {{{0.5625, 0.125, 1.21875}, {-0.25, 0.8125, 3.53125}, {0, 0, 1}}},
    {{{-1.0625, 0, 60.09375}, {0, 1.25, -2.71875}, {0, 0, 1}}},
    {{{0.75, -0.4375, 20.5}, {0.5, 0.6875, -4.15625}, {0, 0, 1}}},
    {{{1, 0, -3}, {0, 1, 2}, {0, 0, 1}}},
};

}  // namespace projtest

#endif  // NYRIMGPRC_TEST_TEST_PROJECTIVE_OPENCV_H
