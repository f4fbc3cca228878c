// Seeking by frame number: after seek(k) the next frame is FFmpeg's frame k, for key frames, their
// neighbours, the first and last frames and seeded random ones, in every order; the key-frame
// table equals ffprobe's key flags; the edges of the range with and without a container index.
#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "test-support/movies.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

struct SeekMovie {
  const char* name;
  bool containerIndex;  // the table comes from the container (one index entry per frame)
};

class SeekInMovie : public testing::TestWithParam<SeekMovie> {};

std::string seekMovieName(const testing::TestParamInfo<SeekMovie>& p) {
  std::string name = p.param.name;
  for (char& c : name)
    if (c == '.') c = '_';
  return name;
}

// Key frames, their neighbours, both ends, then seeded random frames.
std::vector<int> seekTargets(const std::vector<int>& keys, int frames) {
  std::vector<int> targets;
  for (int k : keys)
    for (int n : {k - 1, k, k + 1})
      if (n >= 0 && n < frames) targets.push_back(n);
  targets.push_back(frames - 1);
  targets.push_back(0);
  std::mt19937 random(20240607);
  for (int i = 0; i < 12; ++i) targets.push_back(static_cast<int>(random() % static_cast<unsigned>(frames)));
  return targets;
}

TEST_P(SeekInMovie, ThenReadEqualsFramemd5Line) {
  const std::string path = movie_test::moviePath(GetParam().name);
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(path);
  ASSERT_EQ(md5s.size(), static_cast<std::size_t>(movie_test::kFrames));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  for (int k : seekTargets(reader.videoFile().getKeyFrames(), movie_test::kFrames)) {
    ASSERT_TRUE(reader.seek(k)) << "seek " << k;
    ASSERT_EQ(reader.getPos(), k);
    const DizImg* frame = reader.readNextFrame();
    ASSERT_NE(frame, nullptr) << "after seek " << k;
    EXPECT_EQ(movie_test::md5Of(frame), md5s[static_cast<std::size_t>(k)]) << "after seek " << k;
    EXPECT_EQ(reader.getPos(), k + 1);
  }
}

TEST_P(SeekInMovie, KeyFrameTableEqualsFfprobeFlags) {
  const std::string path = movie_test::moviePath(GetParam().name);
  FFMpegVideoFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  const std::vector<int> expected = movie_test::ffprobeKeyFrames(path);
  ASSERT_FALSE(expected.empty());
  EXPECT_EQ(file.getKeyFrames(), expected);
  for (int k = 0; k < movie_test::kFrames; ++k) {
    const auto after = std::upper_bound(expected.begin(), expected.end(), k);
    EXPECT_EQ(file.findKeyFrame(k), *(after - 1)) << k;
  }
  EXPECT_EQ(file.findKeyFrame(-1), -1);
}

TEST_P(SeekInMovie, ToTheCurrentPositionDecodesNothing) {
  const std::string path = movie_test::moviePath(GetParam().name);
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(path);
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_TRUE(reader.seek(0));
  EXPECT_EQ(reader.getCurrentFrame(), nullptr) << "no frame read yet";
  for (int i = 0; i < 3; ++i) ASSERT_NE(reader.readNextFrame(), nullptr);
  ASSERT_TRUE(reader.seek(3));
  EXPECT_EQ(reader.getPos(), 3);
  // Still the frame read last: a seek that decoded would have moved past it.
  ASSERT_NE(reader.getCurrentFrame(), nullptr);
  EXPECT_EQ(movie_test::md5Of(reader.getCurrentFrame()), md5s[2]);
  const DizImg* next = reader.readNextFrame();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(movie_test::md5Of(next), md5s[3]);
}

TEST_P(SeekInMovie, PastTheEnd) {
  const std::string path = movie_test::moviePath(GetParam().name);
  const int frames = movie_test::kFrames;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_FALSE(reader.seek(-1));
  if (GetParam().containerIndex) {
    // Unchecked against the end: true, at the last frame decoded.
    EXPECT_TRUE(reader.seek(frames + 7));
    EXPECT_EQ(reader.getPos(), frames);
    EXPECT_EQ(reader.readNextFrame(), nullptr);
    EXPECT_TRUE(reader.isOpened());
  } else {
    EXPECT_FALSE(reader.seek(frames));
    EXPECT_FALSE(reader.seek(frames + 7));
    EXPECT_EQ(reader.getPos(), 0);
  }
  ASSERT_TRUE(reader.seek(frames - 1));
  const DizImg* last = reader.readNextFrame();
  ASSERT_NE(last, nullptr);
  EXPECT_EQ(movie_test::md5Of(last), movie_test::Movies::get().frameMd5s(path).back());
  EXPECT_EQ(reader.readNextFrame(), nullptr);
}

INSTANTIATE_TEST_SUITE_P(Movies, SeekInMovie,
                         testing::Values(SeekMovie{"mpeg4.avi", true}, SeekMovie{"mjpeg.avi", true},
                                         SeekMovie{"ffv1.avi", true}, SeekMovie{"mpeg4.m4v", false},
                                         SeekMovie{"mpeg4.mkv", false}, SeekMovie{"ffv1.mkv", false}),
                         seekMovieName);

TEST(MovieSeek, ClosedReaderCannotSeek) {
  VideoReaderFFMpeg reader(false);
  EXPECT_FALSE(reader.seek(0));
  ASSERT_TRUE(reader.open(movie_test::moviePath("mpeg4.avi").c_str()));
  EXPECT_EQ(reader.close(), 1);
  EXPECT_FALSE(reader.seek(0));
  EXPECT_EQ(reader.getPos(), -1);
}

}  // namespace
