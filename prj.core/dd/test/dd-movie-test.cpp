// The movie file device through the flat functions: every picture as FFmpeg's own program decodes
// and converts it, audio streams skipped, held pictures drained at the end, the end of the file
// and a picture of another size ending the replay, bad movies refused with the device's codes and
// an ERROR naming them, the fixed frame-rate setting, and movies opened on several threads.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

extern "C" {
#include <libavutil/log.h>
}

#include "dd/dd-base.h"
#include "dd/dd.h"
#include "dd-test-support.h"
#include "test-support/movies.h"
#include "test-support/log-capture.h"

namespace {

// The MD5 of every frame a stream's callback was handed, as framemd5 hashes RGB pictures.
int RecordMd5(const DizImg* frame, ddStreamHandle, void* user) {
  static_cast<std::vector<std::string>*>(user)->push_back(movie_test::md5Of(frame));
  return 0;
}

// A movie device playing into one stream that records the MD5 of every frame.
class MovieDevice : public dd_test::PlayingDevice {
 public:
  explicit MovieDevice(const std::string& path) : PlayingDevice(DD_MOVIE_FILE_TRO, path.c_str(), RecordMd5, &md5s_) {}
  const std::vector<std::string>& md5s() const { return md5s_; }

 private:
  std::vector<std::string> md5s_;
};

// After the end: aborted, and every later wait answers the same code without a delivery.
void ExpectEnded(MovieDevice& device, int code) {
  EXPECT_EQ(device.runningState(), DD_ABORTED);
  const std::size_t delivered = device.md5s().size();
  EXPECT_EQ(ddWaitForNextFrame(device.handle()), code);
  EXPECT_EQ(device.md5s().size(), delivered);
}

class MoviePlayback : public testing::TestWithParam<const char*> {};

TEST_P(MoviePlayback, EveryPictureAsFfmpegDecodesItThenTheEnd) {
  const std::string path = movie_test::moviePath(GetParam());
  const std::vector<std::string>& expected = movie_test::Movies::get().frameMd5s(path);
  ASSERT_EQ(expected.size(), static_cast<std::size_t>(movie_test::kFrames));
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(device.playToEnd(), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(device.md5s(), expected);
  EXPECT_EQ(ddGetTotalFrames(device.handle()), movie_test::kFrames);
  ExpectEnded(device, DD_UNEXPECTED_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Movies, MoviePlayback,
                         testing::ValuesIn(movie_test::kStandardMovies), movie_test::movieTestName);

struct DerivedMovie {
  const char* name;
  std::string (*make)();
};

class DerivedMoviePlayback : public testing::TestWithParam<DerivedMovie> {};

// An audio stream in front of the video is skipped. H.264 with B-frames: the decoder gives its
// first picture only after a few packets and still holds pictures when the file ends; draining
// delivers them.
TEST_P(DerivedMoviePlayback, EveryVideoPictureThenTheEnd) {
  const std::string path = GetParam().make();
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(device.playToEnd(), DD_UNEXPECTED_ERROR);
  EXPECT_EQ(device.md5s(), movie_test::Movies::get().frameMd5s(path));
  EXPECT_EQ(device.md5s().size(), static_cast<std::size_t>(movie_test::kFrames));
  ExpectEnded(device, DD_UNEXPECTED_ERROR);
}

INSTANTIATE_TEST_SUITE_P(Movies, DerivedMoviePlayback,
                         testing::Values(DerivedMovie{"AudioStreamFirst", movie_test::audioFirstMovie},
                                         DerivedMovie{"PicturesHeldAtTheEnd", movie_test::bFramesMovie}),
                         [](const testing::TestParamInfo<DerivedMovie>& p) { return std::string(p.param.name); });

TEST(MovieDevice, PictureOfAnotherSizeAbortsWithTheDecoderCode) {
  const std::string path = movie_test::sizeChangingMovie();
  tro_test::ScopedLogCapture log("dd");
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  ddCapabilities capabilities{};
  ASSERT_EQ(ddGetCapabilities(device.handle(), &capabilities), DD_OK);
  EXPECT_EQ(capabilities.width, 96);
  EXPECT_EQ(device.playToEnd(), DD_DECODER_ERROR);
  EXPECT_EQ(device.md5s().size(), 6u);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "picture 6 of \"" + path + "\" is 160x96"));
  ExpectEnded(device, DD_DECODER_ERROR);
}

// The empty packet gives no picture and the next packet is decoded: one frame fewer.
TEST(MovieDevice, ZeroSizePacketIsSkipped) {
  const std::string source = movie_test::moviePath("mpeg4.avi");
  const std::string path = movie_test::withEmptyPacket(source, "device-empty-packet.nut", 10);
  const std::vector<std::string>& expected = movie_test::Movies::get().frameMd5s(source);
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(device.playToEnd(), DD_UNEXPECTED_ERROR);
  ASSERT_EQ(device.md5s().size(), static_cast<std::size_t>(movie_test::kFrames - 1));
  EXPECT_EQ(std::vector<std::string>(device.md5s().begin(), device.md5s().begin() + 10),
            std::vector<std::string>(expected.begin(), expected.begin() + 10));
}

TEST(MovieDevice, TruncatedMovieDeliversWhatItHoldsThenEnds) {
  const std::string bytes = movie_test::movieBytes("mpeg4.avi");
  const std::string path = movie_test::writeBytes("device-truncated.avi", bytes.substr(0, bytes.size() * 2 / 5));
  const std::vector<std::string>& expected = movie_test::Movies::get().frameMd5s(movie_test::moviePath("mpeg4.avi"));
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  EXPECT_EQ(device.playToEnd(), DD_UNEXPECTED_ERROR);
  const std::size_t frames = device.md5s().size();
  ASSERT_GT(frames, 1u);
  EXPECT_LT(frames, expected.size());
  // The cut packet decodes into a concealed picture; every one before it is whole.
  const auto whole = static_cast<std::ptrdiff_t>(frames - 1);
  EXPECT_EQ(std::vector<std::string>(device.md5s().begin(), device.md5s().begin() + whole),
            std::vector<std::string>(expected.begin(), expected.begin() + whole));
  ExpectEnded(device, DD_UNEXPECTED_ERROR);
}

// Seeded stretches of garbage: the device refuses, conceals or skips, and ends with one of its
// codes; never a crash or a read past a buffer (the sanitizer build runs this too).
TEST(MovieDevice, CorruptMoviesEndWithTheDeviceCodes) {
  for (const char* name : {"mpeg4.avi", "mpeg4.m4v", "ffv1.mkv", "mjpeg.avi"}) {
    SCOPED_TRACE(name);
    const std::string path = movie_test::corruptedCopy(name, 11, std::string("device-corrupt-") + name);
    MovieDevice device(path);
    if (device.connectAnswer() != DD_OK) {
      EXPECT_TRUE(device.connectAnswer() == DD_CONNECT_FAILED || device.connectAnswer() == DD_UNEXPECTED_ERROR ||
                  device.connectAnswer() == DD_DECODER_ERROR)
          << device.connectAnswer();
      continue;
    }
    const int end = device.playToEnd();
    EXPECT_TRUE(end == DD_UNEXPECTED_ERROR || end == DD_DECODER_ERROR) << end;
    EXPECT_EQ(device.runningState(), DD_ABORTED);
  }
}

struct RefusedConnect {
  const char* name;
  std::string (*make)();
  int expected;
  const char* logged;
};

class MovieRefused : public testing::TestWithParam<RefusedConnect> {};

TEST_P(MovieRefused, ConnectAnswersTheDeviceCodeNamingTheMovie) {
  const std::string path = GetParam().make();
  tro_test::ScopedLogCapture log("dd");
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_MOVIE_FILE_TRO, path.c_str()), GetParam().expected);
  ASSERT_NE(handle, nullptr) << "the device stays in the handle for ddDisconnect";
  EXPECT_TRUE(log.contains(mxlog::ERROR, "\"" + path + "\": " + GetParam().logged))
      << testing::PrintToString(log.messages(mxlog::ERROR));
  ddCapabilities capabilities{};
  EXPECT_EQ(ddGetCapabilities(handle, &capabilities), DD_INTERNAL_ERROR);
  EXPECT_EQ(ddRun(handle), DD_CONNECT_FAILED);
  EXPECT_EQ(ddWaitForNextFrame(handle), DD_CONNECT_FAILED);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
  EXPECT_EQ(handle, nullptr);
}

INSTANTIATE_TEST_SUITE_P(
    Files, MovieRefused,
    testing::Values(RefusedConnect{"Empty", movie_test::emptyFile, DD_CONNECT_FAILED, "cannot open the file"},
                    RefusedConnect{"Missing", movie_test::missingFile, DD_CONNECT_FAILED, "cannot open the file"},
                    RefusedConnect{"Text", movie_test::textFile, DD_CONNECT_FAILED, "cannot open the file"},
                    RefusedConnect{"NetworkAddress", movie_test::networkAddress, DD_CONNECT_FAILED, "cannot open the file"},
                    RefusedConnect{"OtherProtocol", movie_test::otherProtocol, DD_CONNECT_FAILED, "cannot open the file"},
                    RefusedConnect{"AudioOnly", movie_test::audioOnly, DD_UNEXPECTED_ERROR, "no video stream"},
                    RefusedConnect{"UnknownCodec", movie_test::unknownCodec, DD_DECODER_ERROR, "no decoder"}),
    [](const testing::TestParamInfo<RefusedConnect>& p) { return std::string(p.param.name); });

// The device's own start-up silences FFmpeg's log: the device reports failures itself.
TEST(MovieDevice, FfmpegLogIsQuietFromStartUp) { EXPECT_EQ(av_log_get_level(), AV_LOG_QUIET); }

TEST(MovieDevice, NullPathIsRefusedBeforeAnythingOpens) {
  ddHandle handle = nullptr;
  EXPECT_EQ(ddConnect(&handle, DD_MOVIE_FILE_TRO, nullptr), DD_BAD_ARGUMENT);
  EXPECT_EQ(ddDisconnect(&handle), DD_OK);
}

TEST(MovieDevice, CapabilitiesIdentityAndASecondConnect) {
  const std::string path = movie_test::moviePath("mpeg4.avi");
  MovieDevice device(path);
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  ddCapabilities capabilities{};
  ASSERT_EQ(ddGetCapabilities(device.handle(), &capabilities), DD_OK);
  EXPECT_EQ(capabilities.width, 752);
  EXPECT_EQ(capabilities.height, 480);
  EXPECT_EQ(capabilities.channels, 3);
  EXPECT_EQ(capabilities.element_type, TYP_UINT8);
  EXPECT_EQ(capabilities.stride, 0);
  EXPECT_EQ(capabilities.data, nullptr);
  EXPECT_EQ(ddGetCapabilities(device.handle(), nullptr), DD_BAD_ARGUMENT);
  char uuid[4096];
  ASSERT_EQ(ddGetUuid(device.handle(), uuid, sizeof uuid), DD_OK);
  EXPECT_EQ(uuid, path);
  ddType type = DD_NULL_DEVICE;
  ASSERT_EQ(ddGetDeviceType(device.handle(), &type), DD_OK);
  EXPECT_EQ(type, DD_MOVIE_FILE_TRO);
  // A second connect is refused and the open movie plays on.
  ASSERT_EQ(ddWaitForNextFrame(device.handle()), DD_OK);
  EXPECT_EQ(static_cast<ddBase*>(device.handle())->connect(movie_test::moviePath("mjpeg.avi").c_str()),
            DD_UNEXPECTED_ERROR);
  ASSERT_EQ(ddWaitForNextFrame(device.handle()), DD_OK);
  const std::vector<std::string>& expected = movie_test::Movies::get().frameMd5s(path);
  EXPECT_EQ(device.md5s(), std::vector<std::string>(expected.begin(), expected.begin() + 2));
}

TEST(MovieDevice, OnlyTheFixedFrameRateIsASetting) {
  MovieDevice device(movie_test::moviePath("mpeg4.avi"));
  ASSERT_EQ(device.connectAnswer(), DD_OK);
  const ddHandle h = device.handle();
  int value = -7, flag = -7;
  EXPECT_EQ(ddSetSetting(h, DD_SETTING_FRAME_RATE, 99, 1), DD_OK);
  EXPECT_EQ(ddGetSetting(h, DD_SETTING_FRAME_RATE, &value, &flag), DD_OK);
  EXPECT_EQ(value, 40);
  EXPECT_EQ(flag, 0);
  EXPECT_EQ(ddGetSetting(h, DD_SETTING_FRAME_RATE, nullptr, &flag), DD_BAD_ARGUMENT);
  int maximum = -7;
  EXPECT_EQ(ddGetSettingRange(h, DD_SETTING_FRAME_RATE, nullptr, &maximum, nullptr, nullptr, nullptr), DD_OK);
  EXPECT_EQ(maximum, 100);
  int range[5] = {-7, -7, -7, -7, -7};
  EXPECT_EQ(ddGetSettingRange(h, DD_SETTING_FRAME_RATE, &range[0], &range[1], &range[2], &range[3], &range[4]), DD_OK);
  EXPECT_EQ(std::vector<int>(range, range + 5), (std::vector<int>{1, 100, 1, 40, 0}));
  for (const ddSetting other : {DD_SETTING_GAIN, DD_SETTING_AUTO_CONTROL, static_cast<ddSetting>(9)}) {
    SCOPED_TRACE(other);
    EXPECT_EQ(ddSetSetting(h, other, 1, 0), DD_NOT_SUPPORTED);
    EXPECT_EQ(ddGetSetting(h, other, &value, &flag), DD_NOT_SUPPORTED);
    EXPECT_EQ(ddGetSettingRange(h, other, &range[0], &range[1], &range[2], &range[3], &range[4]), DD_NOT_SUPPORTED);
  }
}

// Connects and disconnects on several threads at once: the movie lock serialises them, and every
// device plays its own movie from its start.
TEST(MovieDevice, DevicesOnSeveralThreads) {
  const std::vector<std::string> paths = {movie_test::moviePath("mpeg4.avi"), movie_test::moviePath("mjpeg.avi")};
  std::vector<std::vector<std::string>> expected;
  for (const std::string& p : paths) {
    const std::vector<std::string>& all = movie_test::Movies::get().frameMd5s(p);
    expected.emplace_back(all.begin(), all.begin() + 3);
  }
  constexpr int kThreads = 4;
  std::vector<std::vector<std::vector<std::string>>> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 2; ++round) {
        MovieDevice device(paths[static_cast<std::size_t>(t % 2)]);
        for (int k = 0; k < 3 && device.connectAnswer() == DD_OK; ++k) ddWaitForNextFrame(device.handle());
        seen[static_cast<std::size_t>(t)].push_back(device.md5s());
      }
    });
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t)
    for (const auto& played : seen[static_cast<std::size_t>(t)]) EXPECT_EQ(played, expected[static_cast<std::size_t>(t % 2)]) << t;
}

}  // namespace
