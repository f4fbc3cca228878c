// The reader's edge cases: movies that start inside a group of pictures, the brightness
// correction, the recorded frame count, the reader types, decoders that hold pictures back, a
// second open, a demuxer that lands beside the key frame, a picture that changes size, the log
// levels, and readers opened on several threads at once.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "test-support/movies.h"
#include "videosources/video-reader-dir.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

using lane_scene::MovieCodec;

// Written from packet 5 on: the first packet is a predicted frame.
TEST(MovieEdge, FirstPacketWithoutKeyFlagIsRefused) {
  const std::string dir = movie_test::Movies::get().dir().file("");
  movie_test::writeMovies(movie_test::standardScenario(), dir,
                          {{"late.avi", movie_test::options(MovieCodec::Mpeg4, 5)},
                           {"late.m4v", movie_test::options(MovieCodec::Mpeg4, 5)}});
  for (const char* name : {"late.avi", "late.m4v"}) {
    const std::string path = movie_test::moviePath(name);
    // Checks the premise with ffprobe: if the first key frame were frame 0, the refusal below
    // would prove nothing.
    ASSERT_NE(movie_test::ffprobeKeyFrames(path).front(), 0) << name;
    movie_test::ListenErrors errors;
    VideoReaderFFMpeg reader(false);
    EXPECT_FALSE(reader.open(path.c_str())) << name;
    EXPECT_FALSE(reader.isOpened());
    // Two errors are expected for one refusal, the cause and the failed index table it leads to.
    EXPECT_TRUE(errors->logged("First frame is not key frame", path)) << name;
    EXPECT_TRUE(errors->logged("failed to build index table", path)) << name;
  }
}

TEST(MovieEdge, BrightnessCorrectionMapsOntoVideoLevels) {
  // Nearly black frames, then overexposed ones: both ends of the byte range appear.
  lane_scene::Scenario s = movie_test::standardScenario();
  // With the step at frame 6 of 12, the movie has both a dark and an overexposed part.
  s.frames = 12;
  s.noiseSigma = 0;
  s.light.kind = lane_scene::LightLaw::Kind::Step;
  s.light.before = 0.02;
  s.light.after = 4.0;
  s.light.atFrame = 6;
  const std::string dir = movie_test::Movies::get().dir().file("");
  movie_test::writeMovies(s, dir, {{"light.avi", movie_test::options(MovieCodec::Mpeg4)}});
  const std::string path = movie_test::moviePath("light.avi");

  // The image library's rule: one single-precision fused multiply-add, rounded half up.
  const float scale = static_cast<float>(219.0 / 255.0);
  std::uint8_t expected[256];
  // The cast cuts off the fraction, so adding 0.5 first rounds half up. For v = 128 the sum is
  // about 109.93 + 16 = 125.93, which becomes 126. A separate multiply and add could round twice
  // and differ in a borderline case.
  for (int v = 0; v < 256; ++v) expected[v] = static_cast<std::uint8_t>(std::fma(static_cast<float>(v), scale, 16.0f) + 0.5f);
  EXPECT_EQ(expected[0], 16);
  EXPECT_EQ(expected[255], 235);

  // Both readers go through the same movie in step, so each plain byte is the input that belongs
  // to the corrected byte at the same place.
  VideoReaderFFMpeg plain(false), corrected(true);
  ASSERT_TRUE(plain.open(path.c_str()));
  ASSERT_TRUE(corrected.open(path.c_str()));
  bool seen[256] = {};
  int frames = 0;
  while (const DizImg* p = plain.readNextFrame()) {
    const DizImg* c = corrected.readNextFrame();
    ASSERT_NE(c, nullptr);
    for (int y = 0; y < p->height; ++y) {
      // Rows are found by each image's own stride, since a row may take more bytes than its pixels
      // and the two images need not agree on it. The cast makes the product a pointer-sized one.
      const std::uint8_t* pr = p->data + static_cast<std::ptrdiff_t>(y) * p->stride;
      const std::uint8_t* cr = c->data + static_cast<std::ptrdiff_t>(y) * c->stride;
      // Three bytes a pixel, and the same table for each of the colour channels.
      for (int x = 0; x < p->width * 3; ++x) {
        seen[pr[x]] = true;
        ASSERT_EQ(cr[x], expected[pr[x]]) << "value " << int{pr[x]} << " frame " << frames;
      }
    }
    ++frames;
  }
  EXPECT_EQ(frames, 12);
  // Without these two the comparison could pass on middle levels alone and leave the ends of the
  // range, 0 to 16 and 255 to 235, untried.
  EXPECT_TRUE(seen[0]);
  EXPECT_TRUE(seen[255]);
}

TEST(MovieEdge, TotalFramesAsTheContainerRecordsThem) {
  const struct {
    const char* name;
    int total;
  } cases[] = {{"mpeg4.avi", movie_test::kFrames}, {"ffv1.avi", movie_test::kFrames}, {"mpeg4.m4v", -1}};
  for (const auto& c : cases) {
    VideoReaderFFMpeg reader(false);
    // A closed reader answers -1, the same as an open raw stream that records no total, so -1
    // alone does not say whether a movie is open.
    EXPECT_EQ(reader.getTotalFrames(), -1);
    ASSERT_TRUE(reader.open(movie_test::moviePath(c.name).c_str()));
    EXPECT_EQ(reader.getTotalFrames(), c.total) << c.name;
  }
}

TEST(MovieEdge, ReaderTypes) {
  // The deleter is the factory's counterpart, so the reader is given back by the same library
  // functions that made it, also when an expectation fails.
  std::unique_ptr<VideoReader, void (*)(VideoReader*)> ffmpeg(createVideoReader(VideoReader::TYPE_FFMPEG, true),
                                                               deleteVideoReader);
  EXPECT_NE(dynamic_cast<VideoReaderFFMpeg*>(ffmpeg.get()), nullptr);
  // A number that stands for no reader type gives null and not some default reader, so callers
  // have to check the pointer.
  for (int type : {0, 2, 4, -1}) EXPECT_EQ(createVideoReader(static_cast<VideoReader::Type>(type), false), nullptr) << type;
  VideoReader* dir = createVideoReader(VideoReader::TYPE_DIR, false);
  ASSERT_NE(dynamic_cast<VideoReaderDir*>(dir), nullptr);
  // The directory reader refuses even a movie that the FFmpeg reader opens, and from then on
  // answers every call as a closed reader does.
  EXPECT_FALSE(dir->open(movie_test::moviePath("mpeg4.avi").c_str()));
  EXPECT_EQ(dir->close(), 0);
  EXPECT_EQ(dir->readNextFrame(), nullptr);
  EXPECT_EQ(dir->getCurrentFrame(), nullptr);
  EXPECT_FALSE(dir->seek(0));
  EXPECT_FALSE(dir->isOpened());
  for (int answer : {dir->getPos(), dir->getTotalFrames(), dir->getWidth(), dir->getHeight()}) EXPECT_EQ(answer, -1);
  deleteVideoReader(dir);
  // Deleting null is allowed, so the null that the factory may answer can be passed straight on.
  deleteVideoReader(nullptr);
}

TEST(MovieEdge, DecoderThatHoldsPicturesBackIsRefused) {
  const std::string path = movie_test::bFramesMovie();
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  // The open succeeds although the movie cannot be read: the held-back picture only shows when the
  // first packet is decoded.
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.readNextFrame(), nullptr);
  EXPECT_FALSE(reader.isOpened());
  EXPECT_EQ(reader.getCurrentFrame(), nullptr);
  EXPECT_TRUE(errors->logged("incomplete frame detected", path));
  // A seek decodes forward from its key frame: the failure there closes the file, and the seek
  // says so instead of answering true.
  VideoReaderFFMpeg seeking(false);
  // A fresh reader is needed, since the failed read above has closed the first one.
  ASSERT_TRUE(seeking.open(path.c_str()));
  EXPECT_FALSE(seeking.seek(5));
  EXPECT_FALSE(seeking.isOpened());
}

// libswscale would abort the process on a format it cannot read.
TEST(MovieEdge, NoConverterFromAnUnknownPixelFormat) {
  // AV_PIX_FMT_NONE lies below the valid formats and AV_PIX_FMT_NB + 5 above them, so both sides
  // of the range check are tried.
  EXPECT_EQ(ffmpeg_decoding::newRgbConverter(96, 64, AV_PIX_FMT_NONE), nullptr);
  EXPECT_EQ(ffmpeg_decoding::newRgbConverter(96, 64, static_cast<AVPixelFormat>(AV_PIX_FMT_NB + 5)), nullptr);
  // The counter-check: a readable format does get a converter. It belongs to the caller, who frees
  // it.
  SwsContext* converter = ffmpeg_decoding::newRgbConverter(96, 64, AV_PIX_FMT_YUV420P);
  EXPECT_NE(converter, nullptr);
  sws_freeContext(converter);
}

// No reader is opened in this test, so the level has to be quiet already, without any call that
// sets it.
TEST(MovieEdge, FfmpegLogIsQuietFromStartUp) { EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET); }

TEST(MovieEdge, SecondOpenKeepsTheOpenMovie) {
  const std::string first = movie_test::moviePath("mpeg4.avi");
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(first);
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(first.c_str()));
  ASSERT_NE(reader.readNextFrame(), nullptr);
  EXPECT_FALSE(reader.open(movie_test::moviePath("mjpeg.avi").c_str()));
  // The error names the movie that is open, not the one that was asked for.
  EXPECT_TRUE(errors->logged("Already opened", first));
  EXPECT_TRUE(reader.isOpened());
  ASSERT_NE(reader.getCurrentFrame(), nullptr);
  // The current frame still holds picture 0, and the next read gives picture 1: the refused open
  // has touched neither the frame buffer nor the position.
  EXPECT_EQ(movie_test::md5Of(reader.getCurrentFrame()), md5s[0]);
  const DizImg* next = reader.readNextFrame();
  ASSERT_NE(next, nullptr);
  EXPECT_EQ(movie_test::md5Of(next), md5s[1]);
  // Close answers 1 when it closed a movie and 0 when none was open. Afterwards the frame is gone
  // and the sizes are back to -1.
  EXPECT_EQ(reader.close(), 1);
  EXPECT_EQ(reader.close(), 0);
  EXPECT_EQ(reader.getCurrentFrame(), nullptr);
  EXPECT_EQ(reader.getWidth(), -1);
  EXPECT_EQ(reader.getHeight(), -1);
}

// MPEG program streams seek by presentation time: the jump by a key frame's decoding time lands
// one packet early.
TEST(MovieEdge, LandingBesideTheKeyFrameAnswersFalseAndReturnsToTheStart) {
  // Encoded anew with a key frame at least every 20 pictures, so there is a later one to jump to,
  // and without B-frames, so that no picture is held back.
  const std::string path = movie_test::Movies::get().derived(
      "mpeg2.mpg", {"-i", movie_test::moviePath("mpeg4.avi"), "-c:v", "mpeg2video", "-g", "20", "-bf", "0", "-f", "mpeg"});
  movie_test::ListenErrors errors;
  FFMpegVideoFile file;
  ASSERT_TRUE(file.open(path.c_str()));
  // The table itself must agree with ffprobe, so that the failure below can only come from the
  // jump and not from a wrong frame number.
  ASSERT_EQ(file.getKeyFrames(), movie_test::ffprobeKeyFrames(path));
  ASSERT_GE(file.getKeyFrames().size(), 2u);
  EXPECT_FALSE(file.seek(file.getKeyFrames()[1]));
  EXPECT_TRUE(errors->logged("seek did not land on the key frame", path));
  // The file stays usable, but at frame 0 and not at the target. A caller that ignored the answer
  // would go on reading from the wrong picture.
  EXPECT_TRUE(file.isOpened());
  EXPECT_EQ(file.getPos(), 0);
}

TEST(MovieEdge, PictureOfAnotherSizeEndsReading) {
  const std::string joined = movie_test::sizeChangingMovie();
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(joined.c_str()));
  ASSERT_EQ(reader.getWidth(), 96);
  int frames = 0;
  while (const DizImg* frame = reader.readNextFrame()) {
    EXPECT_EQ(frame->width, 96);
    EXPECT_EQ(frame->height, 64);
    ++frames;
  }
  // The pictures of the first size are all delivered before the change. The loop ends on null as
  // at a normal end; the closed reader and the error tell the difference.
  EXPECT_EQ(frames, 6);
  EXPECT_FALSE(reader.isOpened());
  EXPECT_EQ(reader.getCurrentFrame(), nullptr);
  EXPECT_TRUE(errors->logged("picture size or pixel format differs from the converter's", joined));
}

// One raw stream twice over in one file: both copies start their timestamps at 0, and FFmpeg's
// index keeps one entry per timestamp, so the jump back to the first key frame lands on the second
// copy's. Only the byte position tells; the movie cannot be numbered and is refused.
TEST(MovieEdge, RepeatedTimestampsAreToldApartByPosition) {
  movie_test::Movies& movies = movie_test::Movies::get();
  lane_scene::Scenario part = movie_test::standardScenario();
  // Small and short is enough, since only the timestamps matter here.
  part.width = 96;
  part.height = 64;
  part.frames = 6;
  movie_test::writeMovies(part, movies.dir().file(""), {{"part.m4v", movie_test::options(MovieCodec::Mpeg4)}});
  const std::string bytes = movies.dir().read("part.m4v");
  // A raw stream has no container header or index to contradict the added bytes, so the doubled
  // file reads as one stream of 12 pictures.
  const std::string twice = movies.dir().write("twice.m4v", bytes + bytes);
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  // Building the index table includes the jump back to the first key frame, so the ambiguity
  // already shows in open and no frame gets a wrong number.
  EXPECT_FALSE(reader.open(twice.c_str()));
  EXPECT_TRUE(errors->logged("seek did not land on the key frame", twice));
  EXPECT_TRUE(errors->logged("failed to build index table", twice));
}

TEST(MovieEdge, LogLevelGatesStandardError) {
  // Only the file's own printing is looked at here; the logger's console copy must not mix in.
  movie_test::Movies::get();
  // Pending log lines have to be out before standard error is captured, or they would turn up in
  // the captured text, which is compared exactly.
  mxlog::flush();
  const std::string missing = movie_test::Movies::get().dir().file("missing.avi");
  // Setting the level answers the previous one. It is kept here and put back at the end, because
  // the level is static and shared by every file in the process.
  const FFMpegVideoFile::LogLevel before = FFMpegVideoFile::setLogLevel(static_cast<FFMpegVideoFile::LogLevel>(0));
  EXPECT_EQ(before, 0) << "nothing is printed by default";
  const struct {
    int level;
    const char* printed;
  } cases[] = {{0, ""}, {FFMpegVideoFile::LOG_LEVEL_ERROR, "error: Cannot open file\n"}};
  for (const auto& c : cases) {
    FFMpegVideoFile::setLogLevel(static_cast<FFMpegVideoFile::LogLevel>(c.level));
    FFMpegVideoFile file;
    // The capture begins after the level is set and the file is made, so it holds only what the
    // open prints.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(file.open(missing.c_str()));
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.printed) << c.level;
  }
  // The previous level answered here is the one that the last case of the loop has set.
  EXPECT_EQ(FFMpegVideoFile::setLogLevel(FFMpegVideoFile::LOG_LEVEL_DEBUG), FFMpegVideoFile::LOG_LEVEL_ERROR);
  {
    FFMpegVideoFile file;
    testing::internal::CaptureStderr();
    // The raw stream brings no index of its own, so opening it takes the path that builds one and
    // reports it.
    ASSERT_TRUE(file.open(movie_test::moviePath("mpeg4.m4v").c_str()));
    ASSERT_TRUE(file.seek(25));
    const std::string printed = testing::internal::GetCapturedStderr();
    // Single lines are searched for and the whole text is not compared, so further debug output
    // does no harm.
    EXPECT_NE(printed.find("debug: Building index manually...\n\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("debug: Key frame index has been built (3 elements)\n"), std::string::npos) << printed;
    // Frame 25 is no key frame: the seek jumps back to key frame 20 and decodes frames 20 to 24 to
    // arrive at 25.
    EXPECT_NE(printed.find("debug: seeking forward to keyframe 20\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("debug: finally seeking to position 25\n"), std::string::npos) << printed;
  }
  FFMpegVideoFile::setLogLevel(before);
}

TEST(MovieEdge, ReadersOnSeveralThreads) {
  const std::string path = movie_test::moviePath("mpeg4.avi");
  // The checksums are fetched as a copy before any thread starts, so the threads do not touch the
  // shared movie collection.
  const std::vector<std::string> md5s = movie_test::Movies::get().frameMd5s(path);
  constexpr int kThreads = 4;
  // One list for each thread, all made beforehand. A thread appends only to its own, so no lock is
  // needed.
  std::vector<std::vector<std::string>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        VideoReaderFFMpeg reader(false);
        // A failed open just leaves the thread with too short a list, which the size check after
        // the join reports.
        if (!reader.open(path.c_str())) return;
        for (int k = 0; k < 5; ++k)
          if (const DizImg* frame = reader.readNextFrame()) seen[t].push_back(movie_test::md5Of(frame));
      }
    });
  // All threads have to be finished before their lists are read, and before the captured locals go
  // out of scope.
  for (auto& t : threads) t.join();
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), 10u) << "thread " << t;
    // Each thread reads the first five frames twice with a new reader, so entry 7 is frame 2 of
    // the second round. The size check before it keeps the index within the list.
    for (int k = 0; k < 10; ++k) EXPECT_EQ(seen[t][k], md5s[k % 5]) << "thread " << t;
  }
}

}  // namespace
