// Bad movies: each ends in the reader's own answer with an ERROR that names the movie, never in a
// crash, a read past a buffer or a leak (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <sys/stat.h>

#include "test-support/movies.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

// A FIFO and a directory in the scratch directory: nothing a movie can be read from, and a FIFO's
// open would wait for a writer.
std::string fifoFile() {
  const std::string path = movie_test::Movies::get().dir().file("fifo.avi");
  // An already existing FIFO counts as made, because the scratch directory is shared and a
  // repeated run in one process can find it there.
  if (::mkfifo(path.c_str(), 0600) != 0 && errno != EEXIST) return "";
  return path;
}
std::string directory() {
  const std::string path = movie_test::Movies::get().dir().file("folder.avi");
  // The folder bears a movie's extension, so the refusal has to come from what the path is and not
  // from its name. Making it again when it exists is no error.
  std::filesystem::create_directories(path);
  return path;
}

// The movie is given as a function and not as a path, so that a file is made only when its own
// test runs and not while the parameters are being registered.
struct Refused {
  const char* name;
  std::string (*make)();
  const char* error;
};

class RefusedMovie : public testing::TestWithParam<Refused> {};

TEST_P(RefusedMovie, OpenFailsNamingTheMovie) {
  const std::string path = GetParam().make();
  // Listening has to begin before open, since the error is logged during that call.
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  EXPECT_FALSE(reader.open(path.c_str()));
  EXPECT_FALSE(reader.isOpened());
  EXPECT_TRUE(errors->logged(GetParam().error, path)) << testing::PrintToString(errors->messages());
  // A refused open leaves the reader as if nothing had been opened: null frames, a refused seek,
  // -1 for position and total. The close answers 0 because there was no movie to close.
  EXPECT_EQ(reader.readNextFrame(), nullptr);
  EXPECT_EQ(reader.getCurrentFrame(), nullptr);
  EXPECT_FALSE(reader.seek(0));
  EXPECT_EQ(reader.getPos(), -1);
  EXPECT_EQ(reader.getTotalFrames(), -1);
  EXPECT_EQ(reader.close(), 0);
}

// The lambda makes the name the test's suffix, as in
// Files/RefusedMovie.OpenFailsNamingTheMovie/Fifo. GoogleTest takes only letters, digits and
// underscores there, and each name once.
INSTANTIATE_TEST_SUITE_P(Files, RefusedMovie,
                         testing::Values(Refused{"Empty", movie_test::emptyFile, "Cannot open file"},
                                         Refused{"Missing", movie_test::missingFile, "Cannot open file"},
                                         Refused{"Text", movie_test::textFile, "Cannot open file"},
                                         Refused{"UnknownCodec", movie_test::unknownCodec, "unknown codec"},
                                         Refused{"AudioOnly", movie_test::audioOnly, "no video streams found"},
                                         Refused{"NetworkAddress", movie_test::networkAddress, "Cannot open file"},
                                         Refused{"OtherProtocol", movie_test::otherProtocol, "Cannot open file"},
                                         Refused{"Fifo", fifoFile, "Not a regular file"},
                                         Refused{"Directory", directory, "Not a regular file"}),
                         [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST(MovieBadInput, NullPathIsRefused) {
  VideoReaderFFMpeg reader(false);
  // There is no movie name to report here, so only the answer is checked.
  EXPECT_FALSE(reader.open(nullptr));
}

// Reads to the end; answers the frames delivered.
int readAll(VideoReaderFFMpeg& reader) {
  int frames = 0;
  // A null frame stands for the end of the movie as well as for a failure, so callers have to tell
  // the two apart by isOpened() or by the logged errors.
  while (const DizImg* frame = reader.readNextFrame()) {
    EXPECT_EQ(frame->width, 752);
    ++frames;
  }
  return frames;
}

TEST(MovieBadInput, TruncatedMovieEndsEarlyWithAnError) {
  const std::string bytes = movie_test::movieBytes("mpeg4.avi");
  // Keeping the first two fifths of the bytes saves the header with its frame count and loses the
  // index at the end of the file.
  const std::string path = movie_test::writeBytes("truncated.avi", bytes.substr(0, bytes.size() * 2 / 5));
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.getTotalFrames(), movie_test::kFrames) << "the header still counts every frame";
  const int frames = readAll(reader);
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, movie_test::kFrames);
  // Running out of packets is logged but does not close the movie, which is why the seeks below
  // can still be answered.
  EXPECT_TRUE(reader.isOpened());
  // The 60 is spelled out in the expected message while the checks above use kFrames, so the two
  // have to change together.
  EXPECT_TRUE(errors->logged("movie ends after " + std::to_string(frames) + " of its 60 frames", path))
      << testing::PrintToString(errors->messages());
  // Without its index the table was read from the packets: nothing beyond them can be sought.
  EXPECT_FALSE(reader.seek(frames));
  // The last frame that was read is the last one that can be sought. If 24 frames came out, 24 is
  // refused and 23 accepted, and the refusal before it must not have harmed the reader.
  EXPECT_TRUE(reader.seek(frames - 1));
}

TEST(MovieBadInput, TruncatedRawStreamEndsEarly) {
  const std::string bytes = movie_test::movieBytes("mpeg4.m4v");
  // A raw stream records no frame total, so the reader has nothing to hold the early end against,
  // and only the number of frames is checked.
  const std::string path = movie_test::writeBytes("truncated.m4v", bytes.substr(0, bytes.size() / 2));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  const int frames = readAll(reader);
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, movie_test::kFrames);
}

// Seeded stretches of garbage in the middle: the decoder conceals or refuses, the reader either
// goes on or closes with an error naming the movie.
TEST(MovieBadInput, CorruptMoviesNeverCrash) {
  for (const char* name : {"mpeg4.avi", "mpeg4.m4v", "ffv1.mkv", "mjpeg.avi"}) {
    const std::string path = movie_test::corruptedCopy(name, 7, std::string("corrupt-") + name);
    movie_test::ListenErrors errors;
    VideoReaderFFMpeg reader(false);
    // The damage may already stop the open. That is an accepted outcome as long as something was
    // logged, and the loop goes on to the next movie.
    if (!reader.open(path.c_str())) {
      EXPECT_FALSE(errors->messages().empty()) << name;
      continue;
    }
    int frames = 0;
    while (reader.readNextFrame()) ++frames;
    // The start, the middle and a place past the end: after 10 frames these are 0, 5 and 13. The
    // answers are ignored, because with damaged data either one is acceptable, and the reader may
    // already be closed by then.
    for (int k : {0, frames / 2, frames + 3}) reader.seek(k);
    // The test never calls close, so a reader that is closed here has closed itself and owes an
    // error.
    if (!reader.isOpened()) {
      EXPECT_TRUE(errors->logged("", path)) << name;
    }
  }
}

TEST(MovieBadInput, ZeroSizePacketIsAnIncompleteFrame) {
  const std::string path = movie_test::withEmptyPacket(movie_test::moviePath("mpeg4.avi"), "empty-packet.nut", 10);
  // The checksums come from the intact movie, whose frames before the empty packet must decode to
  // the same pictures.
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(movie_test::moviePath("mpeg4.avi"));
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  // Frames 0 to 9 match, then the empty packet ends the reading. Unlike a movie that is merely cut
  // short, this closes the reader.
  EXPECT_EQ(movie_test::readComparing(reader, md5s), 10);
  EXPECT_FALSE(reader.isOpened());
  EXPECT_TRUE(errors->logged("incomplete frame detected", path));
}

TEST(MovieBadInput, AudioStreamBeforeVideoIsSkipped) {
  const std::string path = movie_test::audioFirstMovie();
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(path);
  ASSERT_EQ(md5s.size(), static_cast<std::size_t>(movie_test::kFrames));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(movie_test::readComparing(reader, md5s), movie_test::kFrames);
  // Frame numbers count pictures of the video stream only. If audio packets were counted too,
  // frame 33 would come back as another picture.
  ASSERT_TRUE(reader.seek(33));
  EXPECT_EQ(movie_test::md5Of(reader.readNextFrame()), md5s[33]);
}

}  // namespace
