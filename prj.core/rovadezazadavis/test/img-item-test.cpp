// The image item: every supported element type and channel count halved, and what it refuses.
#include <gtest/gtest.h>

#include "rovadezazadavis/img-item.h"
#include "test-support/opencv.h"

namespace {

// A source whose 2x2 blocks are constant, distinct per block and channel: the half-size image is
// then src[::2, ::2] whichever way the scaler averages or picks.
cv::Mat blockImage(int rows, int cols, int type) {
  cv::Mat m(rows, cols, type);
  const int channels = m.channels();
  cv::Mat flat = m.reshape(1);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < cols; ++c)
      for (int k = 0; k < channels; ++k) {
        const double v = ((r / 2) * 7 + (c / 2) * 3 + k * 11) % 100 - (CV_MAT_DEPTH(type) == CV_8U || CV_MAT_DEPTH(type) == CV_16U ? 0 : 40);
        switch (CV_MAT_DEPTH(type)) {
          case CV_8U: flat.at<uchar>(r, c * channels + k) = cv::saturate_cast<uchar>(v); break;
          case CV_8S: flat.at<schar>(r, c * channels + k) = cv::saturate_cast<schar>(v); break;
          case CV_16U: flat.at<ushort>(r, c * channels + k) = cv::saturate_cast<ushort>(v * 300); break;
          case CV_16S: flat.at<short>(r, c * channels + k) = cv::saturate_cast<short>(v * 300); break;
          case CV_32S: flat.at<int>(r, c * channels + k) = static_cast<int>(v * 100000); break;
          case CV_32F: flat.at<float>(r, c * channels + k) = static_cast<float>(v * 0.25); break;
          default: flat.at<double>(r, c * channels + k) = v * 0.125; break;
        }
      }
  return m;
}

class ImgItemTypes : public testing::TestWithParam<std::tuple<int, int>> {};

TEST_P(ImgItemTypes, HalvesLikeEverySecondPixel) {
  const auto [depth, channels] = GetParam();
  const cv::Mat src = blockImage(34, 46, CV_MAKETYPE(depth, channels));
  DizImg header = tro_test::WrapMat(src);
  tro::ImgItem item("xt-img");
  item.update(&header);
  ASSERT_TRUE(item.isUpdated());
  cv::Mat expected;
  cv::Mat(src, cv::Range(0, 34), cv::Range(0, 46)).copyTo(expected);
  cv::Mat picked(17, 23, src.type());
  for (int r = 0; r < 17; ++r)
    for (int c = 0; c < 23; ++c) std::memcpy(picked.ptr(r, c), src.ptr(2 * r, 2 * c), src.elemSize());
  ASSERT_EQ(item.getImage().type(), src.type());
  ASSERT_EQ(item.getImage().size(), cv::Size(23, 17));
  EXPECT_EQ(cv::norm(item.getImage(), picked, cv::NORM_INF), 0.0);
}

INSTANTIATE_TEST_SUITE_P(Depths, ImgItemTypes,
                         testing::Combine(testing::Values(CV_8U, CV_16U, CV_8S, CV_16S, CV_32S, CV_32F, CV_64F),
                                          testing::Values(1, 2, 3, 4)));

TEST(ImgItem, OddSizesTruncate) {
  const cv::Mat src(33, 45, CV_8UC3, cv::Scalar(1, 2, 3));
  DizImg header = tro_test::WrapMat(src);
  tro::ImgItem item("xt-img");
  item.update(&header);
  ASSERT_TRUE(item.isUpdated());
  EXPECT_EQ(item.getImage().size(), cv::Size(22, 16));
}

TEST(ImgItem, RefusedImagesKeepThePreviousOne) {
  const cv::Mat first(20, 20, CV_8UC1, cv::Scalar(9));
  DizImg firstHeader = tro_test::WrapMat(first);
  tro::ImgItem item("xt-img");
  item.update(&firstHeader);
  ASSERT_TRUE(item.isUpdated());
  const cv::Mat kept = item.getImage().clone();

  const cv::Mat words(20, 20, CV_32SC1, cv::Scalar(1));
  DizImg unsignedWords = tro_test::WrapMat(words, TYP_UINT32);
  std::vector<uchar> fiveChannels(20 * 20 * 5, 3);
  DizImg five{20, 20, 100, 5, TYP_UINT8, 0, fiveChannels.data(), nullptr};
  DizImg invalid = firstHeader;
  invalid.stride = 3;
  const cv::Mat tiny(1, 1, CV_8UC1, cv::Scalar(4));
  DizImg tinyHeader = tro_test::WrapMat(tiny);
  for (const DizImg* refused : std::vector<const DizImg*>{&unsignedWords, &five, &invalid, &tinyHeader, nullptr}) {
    item.update(refused);
    EXPECT_EQ(cv::norm(item.getImage(), kept, cv::NORM_INF), 0.0);
  }
}

}  // namespace
