// The reader's RGB frames against FFmpeg's own decoding and conversion (framemd5 of
// `ffmpeg -i M -map 0:v:0 -pix_fmt rgb24 -sws_flags bicubic`), byte for byte, for every codec and
// container; and the lossless grey movie replayed to exactly the frames that were generated.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "test-support/movies.h"
#include "ruvoimgprc/frame-filters.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

class RgbFramesOfMovie : public testing::TestWithParam<const char*> {};

TEST_P(RgbFramesOfMovie, EqualFfmpegFramemd5) {
  const std::string path = movie_test::moviePath(GetParam());
  const std::vector<std::string>& expected = movie_test::Movies::get().frameMd5s(path);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(movie_test::kFrames));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.getWidth(), 752);
  EXPECT_EQ(reader.getHeight(), 480);
  EXPECT_EQ(movie_test::readComparing(reader, expected), movie_test::kFrames);
  EXPECT_EQ(reader.getPos(), movie_test::kFrames);
  ASSERT_NE(reader.getCurrentFrame(), nullptr);
  EXPECT_EQ(reader.getCurrentFrame()->channels, 3);
  EXPECT_EQ(reader.getCurrentFrame()->element_type, TYP_UINT8);
  EXPECT_TRUE(reader.isOpened()) << "the end of the movie is no failure";
}

INSTANTIATE_TEST_SUITE_P(Movies, RgbFramesOfMovie,
                         testing::ValuesIn(movie_test::kStandardMovies), movie_test::movieTestName);

class GreyMovie : public testing::TestWithParam<const char*> {};

TEST_P(GreyMovie, ReplaysTheGeneratedFramesBitExact) {
  const lane_scene::LaneWorld world(movie_test::standardScenario());
  lane_scene::Renderer renderer(world);
  Scoped_DizImg generated;
  ASSERT_EQ(NewDizImagePrototype(generated.get(), 752, 480, 1, TYP_UINT8), 0);
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(movie_test::moviePath(GetParam()).c_str()));
  ruvo::ImgRGB2Grey grey;
  int k = 0;
  while (const DizImg* frame = reader.readNextFrame()) {
    ASSERT_EQ(renderer.renderGrey(k, generated.get()), 0);
    ASSERT_EQ(grey.pushFrame(frame), 0);
    ASSERT_EQ(CompareDizImages(grey.getValue(), generated.get()), 0) << "frame " << k;
    ++k;
  }
  EXPECT_EQ(k, movie_test::kFrames);
}

INSTANTIATE_TEST_SUITE_P(Containers, GreyMovie, testing::Values("ffv1.mkv", "ffv1.avi"),
                         [](const testing::TestParamInfo<const char*>& p) {
                           return std::string(p.param).substr(5);
                         });

}  // namespace
