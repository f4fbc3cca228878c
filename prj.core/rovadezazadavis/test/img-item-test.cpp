// The image item: every supported element type and channel count halved, and what it refuses.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include <opencv2/imgproc.hpp>

#include "rovadezazadavis/img-item.h"
#include "test-support/opencv.h"
#include "test-support/python-oracle.h"
#include "test-support/temp-dir.h"

namespace {

// Checks the image item against an independent reference. The first test writes random matrices to
// files, has one Python run halve them all with numpy, and compares the item's images with the
// answers byte for byte in size, type and value. The other tests cover rounding of odd sizes and
// input that must leave the earlier image in place.
struct Depth {
  int depth;
  const char* numpyType;
};

// The "<" in a numpy type means little-endian, so the raw matrix bytes can be written and read
// back as they are on a little-endian machine.
const Depth kDepths[] = {{CV_8U, "u1"},   {CV_16U, "<u2"}, {CV_8S, "i1"},  {CV_16S, "<i2"},
                         {CV_32S, "<i4"}, {CV_32F, "<f4"}, {CV_64F, "<f8"}};

// Random pixels, so that no 2x2 block is constant and a box average cannot pass for the picked
// pixels; odd and even sizes, and gaps between the rows of the given view.
TEST(ImgItem, HalvesLikeNumpyIndexing) {
  struct Case {
    cv::Mat src;
    std::string in, out;
  };
  tro_test::TempDir dir;
  // A fixed seed repeats the same pixels on each run.
  cv::RNG rng(96);
  std::vector<Case> cases;
  std::string request;
  for (const Depth& d : kDepths)
    for (int channels = 1; channels <= 4; ++channels) {
      // Each depth adds four cases, so channel counts 1 and 3 get 34 x 46 and counts 2 and 4 get
      // 33 x 45.
      const int odd = static_cast<int>(cases.size() % 2);
      Case c{tro_test::RandomMat(34 - odd, 46 - odd, CV_MAKETYPE(d.depth, channels), rng, 3), "", ""};
      // RandomMat's whole int32 range overflows OpenCV's uniform bounds and gives one value.
      if (d.depth == CV_32S) rng.fill(c.src, cv::RNG::UNIFORM, -1000000000, 1000000000);
      c.in = dir.file(std::to_string(cases.size()) + ".in");
      c.out = dir.file(std::to_string(cases.size()) + ".out");
      // The clone has no gaps between rows, which lets a single write store the whole matrix.
      const cv::Mat packed = c.src.clone();
      std::ofstream(c.in, std::ios::binary)
          .write(reinterpret_cast<const char*>(packed.data), static_cast<std::streamsize>(packed.total() * packed.elemSize()));
      request += c.in + " " + std::to_string(c.src.rows) + " " + std::to_string(c.src.cols) + " " +
                 std::to_string(channels) + " " + d.numpyType + " " + c.out + "\n";
      cases.push_back(std::move(c));
    }
  const auto answer = tro_test::RunPythonOracle("reference_img_item.py", request);
  ASSERT_FALSE(answer.empty()) << "the reference (/usr/bin/python3 with numpy) did not run";
  // The closing "done" shows that the script reached its end, not just that it printed something.
  ASSERT_EQ(answer.back(), "done");

  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    DizImg header = tro_test::WrapMat(c.src);
    tro::ImgItem item("xt-img");
    item.update(&header);
    ASSERT_TRUE(item.isUpdated());
    const cv::Size half(c.src.cols / 2, c.src.rows / 2);
    ASSERT_EQ(item.getImage().type(), c.src.type());
    ASSERT_EQ(item.getImage().size(), half);
    cv::Mat expected(half, c.src.type());
    std::ifstream(c.out, std::ios::binary)
        .read(reinterpret_cast<char*>(expected.data), static_cast<std::streamsize>(expected.total() * expected.elemSize()));
    EXPECT_EQ(cv::norm(item.getImage(), expected, cv::NORM_INF), 0.0);
    // With even sizes INTER_AREA is a plain 2x2 average. It must differ from the picked pixels, or
    // the comparison above would prove nothing about which method was used.
    if (c.src.rows % 2 == 0) {
      cv::Mat wide, averaged, picked;
      c.src.convertTo(wide, CV_64F);
      cv::resize(wide, averaged, half, 0, 0, cv::INTER_AREA);
      expected.convertTo(picked, CV_64F);
      EXPECT_GT(cv::norm(averaged, picked, cv::NORM_INF), 0.0) << "the image cannot tell picking from averaging";
    }
  }
}

TEST(ImgItem, OddSizesTruncate) {
  const cv::Mat src(33, 45, CV_8UC3, cv::Scalar(1, 2, 3));
  DizImg header = tro_test::WrapMat(src);
  tro::ImgItem item("xt-img");
  item.update(&header);
  ASSERT_TRUE(item.isUpdated());
  // Size is width first: 45 / 2 gives 22 and 33 / 2 gives 16.
  EXPECT_EQ(item.getImage().size(), cv::Size(22, 16));
}

TEST(ImgItem, RefusedImagesKeepThePreviousOne) {
  const cv::Mat first(20, 20, CV_8UC1, cv::Scalar(9));
  DizImg firstHeader = tro_test::WrapMat(first);
  tro::ImgItem item("xt-img");
  item.update(&firstHeader);
  ASSERT_TRUE(item.isUpdated());
  // A deep copy, so that a later change to the item's pixels cannot alter the expected picture
  // too.
  const cv::Mat kept = item.getImage().clone();

  const cv::Mat words(20, 20, CV_32SC1, cv::Scalar(1));
  DizImg unsignedWords = tro_test::WrapMat(words, TYP_UINT32);
  std::vector<uchar> fiveChannels(20 * 20 * 5, 3);
  // The stride of 100 bytes fits 20 pixels of five channels, which leaves the channel count as the
  // reason to refuse.
  DizImg five{20, 20, 100, 5, TYP_UINT8, 0, fiveChannels.data(), nullptr};
  DizImg invalid = firstHeader;
  // Three bytes cannot hold a row of 20 one-byte pixels.
  invalid.stride = 3;
  // Half of one pixel truncates to an empty image.
  const cv::Mat tiny(1, 1, CV_8UC1, cv::Scalar(4));
  DizImg tinyHeader = tro_test::WrapMat(tiny);
  for (const DizImg* refused : std::vector<const DizImg*>{&unsignedWords, &five, &invalid, &tinyHeader, nullptr}) {
    item.update(refused);
    EXPECT_EQ(cv::norm(item.getImage(), kept, cv::NORM_INF), 0.0);
  }
}

}  // namespace
