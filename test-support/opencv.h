// OpenCV as an oracle on the same pixels: DizImg headers over matrices, random matrices, views
// with gaps between their rows, and exact comparison of matrices.
#pragma once

#include <cstdint>

#include <cmath>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "nyrimgapi/dizimg.h"

namespace tro_test {

// The element type of each OpenCV depth, CV_8U (0) to CV_64F (6); -1 for CV_16F and others.
inline int DizTypeOfDepth(int depth) {
  constexpr int kTypes[] = {TYP_UINT8, TYP_INT8, TYP_UINT16, TYP_INT16, TYP_INT32, TYP_REAL32, TYP_REAL64};
  return depth >= 0 && depth < 7 ? kTypes[depth] : -1;
}

// A header over the matrix's pixels (a submatrix keeps its step: rows with gaps), of the
// depth's element type or of `type`; the matrix keeps owning the pixels.
inline DizImg WrapMat(const cv::Mat& m, int type = -1) {
  return DizImg{m.cols,  m.rows, static_cast<int32_t>(m.step[0]), m.channels(), type < 0 ? DizTypeOfDepth(m.depth()) : type,
                0,       m.data, nullptr};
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

// Random bytes for integer matrices, reals in [-1000, 1000].
inline cv::Mat RandomBytesMat(int rows, int cols, int cv_type, uint64_t seed) {
  cv::Mat mat(rows, cols, cv_type);
  cv::RNG random(seed);
  if (mat.depth() == CV_32F || mat.depth() == CV_64F) {
    random.fill(mat, cv::RNG::UNIFORM, -1000.0, 1000.0);
  } else {
    cv::Mat bytes(rows, cols * static_cast<int>(mat.elemSize()), CV_8U, mat.data, mat.step);
    random.fill(bytes, cv::RNG::UNIFORM, 0, 256);
  }
  return mat;
}

// A rows x cols view of a zeroed wider matrix, so that its rows have `gap` columns between them.
inline cv::Mat Gapped(int rows, int cols, int type, int gap) {
  cv::Mat wide(rows, cols + gap, type, cv::Scalar::all(0));
  return wide(cv::Rect(0, 0, cols, rows));
}

inline bool SameMat(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0;
}

// A camera-like 8-bit frame: a vehicle-like silhouette of boxes and wheels over a shaded road,
// with sensor noise (edges, flat areas and texture, as the edge and threshold operations meet
// them in the lane).
inline cv::Mat CameraLikeFrame(int width, int height) {
  cv::Mat frame(height, width, CV_8UC1);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      frame.at<uint8_t>(y, x) = static_cast<uint8_t>(70 + 40 * y / height + 15 * std::sin(x * 0.01));
  cv::rectangle(frame, cv::Rect(width / 8, height / 4, 3 * width / 4, height / 3), cv::Scalar(190), cv::FILLED);
  cv::rectangle(frame, cv::Rect(width / 5, height / 6, width / 3, height / 6), cv::Scalar(160), cv::FILLED);
  for (const int cx : {width / 4, width / 2, 3 * width / 4})
    cv::circle(frame, cv::Point(cx, 7 * height / 12), height / 9, cv::Scalar(25), cv::FILLED);
  cv::Mat noise(frame.size(), CV_8UC1);
  cv::RNG rng(17);
  rng.fill(noise, cv::RNG::UNIFORM, 0, 9);
  return frame + noise;
}

}  // namespace tro_test
