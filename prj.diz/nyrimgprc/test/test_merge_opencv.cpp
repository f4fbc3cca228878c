// MergeImage against OpenCV where OpenCV computes the same thing: saturating sums,
// differences, absolute differences and products of 8- and 16-bit integers, the IEEE
// arithmetic of reals, minimum, maximum and the bitwise operations. Compared on views with gaps
// between rows, 1 and 3 channels. The data avoid what OpenCV defines differently: signed zeros
// and NaN (its minimum, maximum and absolute difference treat them otherwise) and 16-bit
// unsigned products above 2^31 (its element loop multiplies in int).
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#include <opencv2/core.hpp>

#include "nyrimgprc/merge.h"

namespace {

int MergeTypeOf(int depth) {
  switch (depth) {
    case CV_8U: return TYP_UINT8;
    case CV_16U: return TYP_UINT16;
    case CV_8S: return TYP_INT8;
    case CV_16S: return TYP_INT16;
    case CV_32F: return TYP_REAL32;
    default: return TYP_REAL64;
  }
}

DizImg WrapMergeMat(cv::Mat& m) {
  return DizImg{m.cols, m.rows, static_cast<int32_t>(m.step[0]), m.channels(), MergeTypeOf(m.depth()), 0, m.data,
                nullptr};
}

struct CvOp {
  const char* name;
  int op;
  std::function<void(const cv::Mat&, const cv::Mat&, cv::Mat&)> run;
  bool integer_only;
};

const CvOp kCvOps[] = {
    {"add", BIOP_ADD, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::add(a, b, d); }, false},
    {"subtract", BIOP_DIF, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::subtract(a, b, d); }, false},
    {"absdiff", BIOP_ADF, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::absdiff(a, b, d); }, false},
    {"min", BIOP_MIN, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::min(a, b, d); }, false},
    {"max", BIOP_MAX, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::max(a, b, d); }, false},
    {"multiply", BIOP_MUL, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::multiply(a, b, d); }, false},
    {"bitwise_and", BIOP_AND, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::bitwise_and(a, b, d); }, true},
    {"bitwise_or", BIOP_OR, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::bitwise_or(a, b, d); }, true},
    {"bitwise_xor", BIOP_XOR, [](const cv::Mat& a, const cv::Mat& b, cv::Mat& d) { cv::bitwise_xor(a, b, d); }, true},
};

// A view with gaps: the left part of a wider matrix.
cv::Mat RandomMergeView(int depth, int channels, const CvOp& op, cv::RNG& rng) {
  cv::Mat wide(61, 127 + 9, CV_MAKETYPE(depth, channels));
  switch (depth) {
    case CV_8U: rng.fill(wide, cv::RNG::UNIFORM, 0, 256); break;
    case CV_8S: rng.fill(wide, cv::RNG::UNIFORM, -128, 128); break;
    case CV_16U: rng.fill(wide, cv::RNG::UNIFORM, 0, op.op == BIOP_MUL ? 46341 : 65536); break;
    case CV_16S: rng.fill(wide, cv::RNG::UNIFORM, -32768, 32768); break;
    default: rng.fill(wide, cv::RNG::UNIFORM, -1000.0, 1000.0); break;
  }
  return wide(cv::Rect(0, 0, 127, 61));
}

class MergeVersusOpenCV : public ::testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(MergeVersusOpenCV, SameBytes) {
  const auto [depth, channels] = GetParam();
  cv::RNG rng(static_cast<uint64_t>(depth * 10 + channels));
  for (const CvOp& op : kCvOps) {
    if (op.integer_only && (depth == CV_32F || depth == CV_64F)) continue;
    cv::Mat a = RandomMergeView(depth, channels, op, rng), b = RandomMergeView(depth, channels, op, rng);
    cv::Mat expected;
    op.run(a, b, expected);
    cv::Mat ours = RandomMergeView(depth, channels, op, rng);
    DizImg da = WrapMergeMat(a), db = WrapMergeMat(b), dd = WrapMergeMat(ours);
    ASSERT_EQ(MergeImage(&dd, &da, &db, op.op), 0) << op.name;
    for (int y = 0; y < a.rows; ++y) {
      ASSERT_EQ(std::memcmp(ours.ptr(y), expected.ptr(y), a.cols * a.elemSize()), 0) << op.name << " row " << y;
    }
  }
}

using DepthAndChannels = std::tuple<int, int>;

std::string ParamName(const ::testing::TestParamInfo<DepthAndChannels>& param_info) {
  static const char* const kDepthNames[] = {"8U", "8S", "16U", "16S", "32S", "32F", "64F"};
  return std::string(kDepthNames[std::get<0>(param_info.param)]) + "C" + std::to_string(std::get<1>(param_info.param));
}

INSTANTIATE_TEST_SUITE_P(Depths, MergeVersusOpenCV,
                         ::testing::Combine(::testing::Values(CV_8U, CV_16U, CV_8S, CV_16S, CV_32F, CV_64F),
                                            ::testing::Values(1, 3)),
                         ParamName);

}  // namespace
