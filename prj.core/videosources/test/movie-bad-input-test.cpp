// Bad movies: each ends in the reader's own answer with an ERROR that names the movie, never in a
// crash, a read past a buffer or a leak (the sanitizer build runs these too).
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

extern "C" {
#include <libavformat/avformat.h>
}

#include "prj.core/videosources/test/movie-test-support.h"
#include "videosources/video-reader-ffmpeg.h"

namespace {

std::string writeBytes(const std::string& name, const std::string& bytes) {
  return movie_test::Movies::get().dir().write(name, bytes);
}

std::string movieBytes(const char* name) { return movie_test::Movies::get().dir().read(name); }

struct Refused {
  const char* name;
  std::string (*make)();
  const char* error;
};

std::string emptyFile() { return writeBytes("empty.avi", ""); }
std::string missingFile() { return movie_test::Movies::get().dir().file("missing.avi"); }
std::string textFile() { return writeBytes("notes.avi", "plain text, not a movie\n"); }
std::string unknownCodec() {
  std::string bytes = movieBytes("mpeg4.avi");
  // The stream header's and the format's codec tags.
  for (std::size_t at = bytes.find("FMP4"); at != std::string::npos && at < 4096; at = bytes.find("FMP4", at))
    bytes.replace(at, 4, "ZZZZ");
  return writeBytes("unknown-codec.avi", bytes);
}
std::string audioOnly() {
  return movie_test::Movies::get().derived("tone.wav", {"-f", "lavfi", "-i", "sine=duration=0.3"});
}
// The file protocol only: addresses and other protocols are refused before anything is reached.
std::string networkAddress() { return "http://127.0.0.1:9/lane.avi"; }
std::string otherProtocol() { return "concat:" + movie_test::moviePath("mpeg4.avi") + "|" + movie_test::moviePath("mpeg4.avi"); }

class RefusedMovie : public testing::TestWithParam<Refused> {};

TEST_P(RefusedMovie, OpenFailsNamingTheMovie) {
  const std::string path = GetParam().make();
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  EXPECT_FALSE(reader.open(path.c_str()));
  EXPECT_FALSE(reader.isOpened());
  EXPECT_TRUE(errors->logged(GetParam().error, path)) << testing::PrintToString(errors->messages());
  EXPECT_EQ(reader.readNextFrame(), nullptr);
  EXPECT_EQ(reader.getCurrentFrame(), nullptr);
  EXPECT_FALSE(reader.seek(0));
  EXPECT_EQ(reader.getPos(), -1);
  EXPECT_EQ(reader.getTotalFrames(), -1);
  EXPECT_EQ(reader.close(), 0);
}

INSTANTIATE_TEST_SUITE_P(Files, RefusedMovie,
                         testing::Values(Refused{"Empty", emptyFile, "Cannot open file"},
                                         Refused{"Missing", missingFile, "Cannot open file"},
                                         Refused{"Text", textFile, "Cannot open file"},
                                         Refused{"UnknownCodec", unknownCodec, "unknown codec"},
                                         Refused{"AudioOnly", audioOnly, "no video streams found"},
                                         Refused{"NetworkAddress", networkAddress, "Cannot open file"},
                                         Refused{"OtherProtocol", otherProtocol, "Cannot open file"}),
                         [](const testing::TestParamInfo<Refused>& p) { return std::string(p.param.name); });

TEST(MovieBadInput, NullPathIsRefused) {
  VideoReaderFFMpeg reader(false);
  EXPECT_FALSE(reader.open(nullptr));
}

// Reads to the end; answers the frames delivered.
int readAll(VideoReaderFFMpeg& reader) {
  int frames = 0;
  while (const DizImg* frame = reader.readNextFrame()) {
    EXPECT_EQ(frame->width, 752);
    ++frames;
  }
  return frames;
}

TEST(MovieBadInput, TruncatedMovieEndsEarlyWithAnError) {
  const std::string bytes = movieBytes("mpeg4.avi");
  const std::string path = writeBytes("truncated.avi", bytes.substr(0, bytes.size() * 2 / 5));
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(reader.getTotalFrames(), movie_test::kFrames) << "the header still counts every frame";
  const int frames = readAll(reader);
  EXPECT_GT(frames, 0);
  EXPECT_LT(frames, movie_test::kFrames);
  EXPECT_TRUE(reader.isOpened());
  EXPECT_TRUE(errors->logged("movie ends after " + std::to_string(frames) + " of its 60 frames", path))
      << testing::PrintToString(errors->messages());
  // Without its index the table was read from the packets: nothing beyond them can be sought.
  EXPECT_FALSE(reader.seek(frames));
  EXPECT_TRUE(reader.seek(frames - 1));
}

TEST(MovieBadInput, TruncatedRawStreamEndsEarly) {
  const std::string bytes = movieBytes("mpeg4.m4v");
  const std::string path = writeBytes("truncated.m4v", bytes.substr(0, bytes.size() / 2));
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
    std::string bytes = movieBytes(name);
    std::mt19937 random(7);
    for (int i = 0; i < 40; ++i) {
      const std::size_t at = 2048 + random() % (bytes.size() - 4096);
      for (std::size_t j = 0; j < 64; ++j) bytes[at + j] = static_cast<char>(random());
    }
    const std::string path = writeBytes(std::string("corrupt-") + name, bytes);
    movie_test::ListenErrors errors;
    VideoReaderFFMpeg reader(false);
    if (!reader.open(path.c_str())) {
      EXPECT_FALSE(errors->messages().empty()) << name;
      continue;
    }
    int frames = 0;
    while (reader.readNextFrame()) ++frames;
    for (int k : {0, frames / 2, frames + 3}) reader.seek(k);
    if (!reader.isOpened()) {
      EXPECT_TRUE(errors->logged("", path)) << name;
    }
  }
}

// A packet without bytes in the middle of the stream (NUT keeps them; FFmpeg would read one sent
// to the decoder as the end of the stream).
std::string withEmptyPacket(const std::string& source, const std::string& name, int emptyIndex) {
  const std::string out = movie_test::Movies::get().dir().file(name);
  AVFormatContext* in = nullptr;
  AVFormatContext* mux = nullptr;
  AVPacket* packet = av_packet_alloc();
  bool ok = avformat_open_input(&in, source.c_str(), nullptr, nullptr) == 0 &&
            avformat_find_stream_info(in, nullptr) >= 0 &&
            avformat_alloc_output_context2(&mux, nullptr, "nut", out.c_str()) >= 0;
  AVStream* stream = ok ? avformat_new_stream(mux, nullptr) : nullptr;
  ok = ok && stream && avcodec_parameters_copy(stream->codecpar, in->streams[0]->codecpar) >= 0;
  if (ok) {
    stream->codecpar->codec_tag = 0;
    stream->time_base = in->streams[0]->time_base;
    ok = avio_open(&mux->pb, out.c_str(), AVIO_FLAG_WRITE) >= 0 && avformat_write_header(mux, nullptr) >= 0;
  }
  for (int n = 0; ok && av_read_frame(in, packet) >= 0; ++n) {
    if (n == emptyIndex) {
      av_buffer_unref(&packet->buf);
      packet->data = nullptr;
      packet->size = 0;
      packet->flags = 0;
    }
    av_packet_rescale_ts(packet, in->streams[0]->time_base, stream->time_base);
    packet->stream_index = 0;
    ok = av_write_frame(mux, packet) >= 0;
    av_packet_unref(packet);
  }
  if (ok) ok = av_write_trailer(mux) >= 0;
  if (mux) avio_closep(&mux->pb);
  avformat_free_context(mux);
  avformat_close_input(&in);
  av_packet_free(&packet);
  if (!ok) throw std::runtime_error("cannot write " + out);
  return out;
}

TEST(MovieBadInput, ZeroSizePacketIsAnIncompleteFrame) {
  const std::string path = withEmptyPacket(movie_test::moviePath("mpeg4.avi"), "empty-packet.nut", 10);
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(movie_test::moviePath("mpeg4.avi"));
  movie_test::ListenErrors errors;
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(movie_test::readComparing(reader, md5s), 10);
  EXPECT_FALSE(reader.isOpened());
  EXPECT_TRUE(errors->logged("incomplete frame detected", path));
}

TEST(MovieBadInput, AudioStreamBeforeVideoIsSkipped) {
  const std::string path = movie_test::Movies::get().derived(
      "audio-first.avi", {"-f", "lavfi", "-i", "sine=duration=2", "-i", movie_test::moviePath("mpeg4.avi"), "-map", "0:a",
                          "-map", "1:v", "-c:v", "copy", "-c:a", "pcm_s16le"});
  const std::vector<std::string>& md5s = movie_test::Movies::get().frameMd5s(path);
  ASSERT_EQ(md5s.size(), static_cast<std::size_t>(movie_test::kFrames));
  VideoReaderFFMpeg reader(false);
  ASSERT_TRUE(reader.open(path.c_str()));
  EXPECT_EQ(movie_test::readComparing(reader, md5s), movie_test::kFrames);
  ASSERT_TRUE(reader.seek(33));
  EXPECT_EQ(movie_test::md5Of(reader.readNextFrame()), md5s[33]);
}

}  // namespace
