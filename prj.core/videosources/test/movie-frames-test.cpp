// The reader's RGB frames against FFmpeg's own decoding and conversion (framemd5 of
// `ffmpeg -i M -map 0:v:0 -pix_fmt rgb24 -sws_flags bicubic`), byte for byte, for every codec and
// container; the lossless grey movie replayed to exactly the frames that were generated; and the
// grey read, which takes a grey movie's levels as decoded, against the RGB frames reduced to grey.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "prj.core/videosources/test/offline-test-support.h"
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

// Reads `path` twice, as RGB reduced by ruvo::ImgRGB2Grey and through readNextGreyFrame, and
// compares every frame; answers the number of frames compared.
int CompareGreyRead(const std::string& path, bool brightnessCorrection) {
  VideoReaderFFMpeg rgbReader(brightnessCorrection);
  VideoReaderFFMpeg greyReader(brightnessCorrection);
  EXPECT_TRUE(rgbReader.open(path.c_str()));
  EXPECT_TRUE(greyReader.open(path.c_str()));
  ruvo::ImgRGB2Grey reduced;
  int k = 0;
  while (const DizImg* rgb = rgbReader.readNextFrame()) {
    EXPECT_EQ(reduced.pushFrame(rgb), 0);
    const DizImg* grey = greyReader.readNextGreyFrame();
    if (grey == nullptr) {
      ADD_FAILURE() << "no grey frame " << k;
      return k;
    }
    EXPECT_EQ(grey->channels, 1);
    EXPECT_EQ(CompareDizImages(grey, reduced.getValue()), 0) << "frame " << k;
    ++k;
  }
  EXPECT_EQ(greyReader.readNextGreyFrame(), nullptr) << "the grey read ends with the movie";
  EXPECT_TRUE(greyReader.isOpened()) << "the end of the movie is no failure";
  return k;
}

using offline_test::GreyReadCase;

class GreyRead : public testing::TestWithParam<GreyReadCase> {};

TEST_P(GreyRead, GivesTheRgbFramesReducedToGrey) {
  EXPECT_EQ(CompareGreyRead(movie_test::moviePath(GetParam().movie), GetParam().brightnessCorrection),
            movie_test::kFrames);
}

// Only a grey movie read without the correction is taken as decoded (the FFV1 movies are grey).
TEST_P(GreyRead, SaysWhetherItTakesTheLevelsAsDecoded) {
  VideoReaderFFMpeg reader(GetParam().brightnessCorrection);
  EXPECT_FALSE(reader.readsGreyAsDecoded()) << "nothing is open";
  ASSERT_TRUE(reader.open(movie_test::moviePath(GetParam().movie).c_str()));
  const bool grey = std::string(GetParam().movie).rfind("ffv1", 0) == 0;
  EXPECT_EQ(reader.readsGreyAsDecoded(), grey && !GetParam().brightnessCorrection);
}

INSTANTIATE_TEST_SUITE_P(Movies, GreyRead, testing::ValuesIn(offline_test::kGreyReadCases),
                         offline_test::greyReadCaseName);

// Every grey level, not only those of the lane scene: the levels as decoded are the levels the
// RGB conversion and the reduction give back.
TEST(GreyRead, EveryLevelOfAGreyMovieComesBackAsTheRgbRoadGivesIt) {
  const tro_test::TempDir directory;
  const std::string path = directory.file("ramp.avi");
  {
    lane_scene::MovieOptions options;
    options.codec = lane_scene::MovieCodec::Ffv1Gray;
    lane_scene::MovieWriter writer(path, 256, 4, 40, options);
    Scoped_DizImg frame;
    ASSERT_EQ(NewDizImagePrototype(frame.get(), 256, 4, 3, TYP_UINT8), 0);
    for (int k = 0; k < 2; ++k) {
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 256; ++x)
          std::memset(frame.get()->data + static_cast<ptrdiff_t>(y) * frame.get()->stride + 3 * x, (x + 85 * k) % 256, 3);
      writer.write(frame.get());
    }
    writer.finish();
  }
  EXPECT_EQ(CompareGreyRead(path, false), 2);
}

}  // namespace
