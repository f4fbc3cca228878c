/*
 * Writes complete videos through OVStream and judges the closed files from outside. One case adds
 * up packet sizes to compare the average bit rate with the requested one; the other compares the
 * pictures from VideoReaderFFMpeg with checksums of ffmpeg's own decode.
 */
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "ovstream-frames.h"
#include "test-support/movies.h"
#include "test-support/temp-dir.h"
#include "test-support/video-files.h"
#include "videosources/video-reader-ffmpeg.h"
#include "vstream/ovstream.h"

namespace {

using ovstream_test::CodedFrames;

// A minute of lane movie keeps to the bit rate it was given, on average.
TEST(OVStreamFiles, MinuteOfLaneMovieKeepsItsBitRate) {
  constexpr int kFps = 40, kSeconds = 60, kBitrate = 300000;
  tro_test::TempDir dir;
  const std::string file = dir.file("minute.avi");
  CodedFrames frames(320, 240, kFps * kSeconds, 60);
  {
    OVStream stream(file.c_str(), frames.frame(0), OVSettings{kBitrate, kFps});
    for (int k = 0; k < kFps * kSeconds; ++k) stream.pushFrame(frames.frame(k));
    stream.close();
  }
  double bytes = 0;
  for (const int size : tro_test::packetSizes(file)) bytes += size;
  // Packet bytes only, without the container's overhead. For 300,000 bit/s over 60 seconds the
  // limits below allow between 675,000 and 2,700,000 bytes.
  const double bitsPerSecond = bytes * 8 / kSeconds;
  EXPECT_LE(bitsPerSecond, 1.2 * kBitrate);
  EXPECT_GT(bitsPerSecond, 0.3 * kBitrate);
}

// The system's own movie reader gives the frames that ffmpeg's rgb24 decode gives.
TEST(OVStreamFiles, MovieReaderReadsWhatFfmpegDecodes) {
  constexpr int kPushes = 30;
  tro_test::TempDir dir;
  const std::string file = dir.file("replay.avi");
  CodedFrames frames(320, 240, kPushes, 8);
  {
    OVStream stream(file.c_str(), frames.frame(0), OVSettings{2000000, 40});
    for (int k = 0; k < kPushes; ++k) stream.pushFrame(frames.frame(k));
    stream.close();
  }
  // Both sides decode the same file, so the coding loss cancels out and the comparison can be
  // exact.
  const std::vector<std::string> md5s = movie_test::ffmpegRgbFrameMd5s(file);
  ASSERT_EQ(md5s.size(), static_cast<std::size_t>(kPushes));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(file.c_str()));
  EXPECT_EQ(movie_test::readComparing(reader, md5s), kPushes);
}

}  // namespace
