// The visualizer's recorder, checked by FFmpeg's own tools on the files it leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "item-fixtures.h"
#include "rovadezazadavis/vis-video-recorder.h"
#include "test-support/log-capture.h"
#include "test-support/run-program.h"
#include "test-support/video-files.h"
#include "visualizer-test-support.h"

namespace {

namespace fs = std::filesystem;

constexpr const char* kLogger = "AsyncOCVRovadezazadaVisualizer";
const cv::Rect kBlueSquare(400, 250, 64, 64);

// The lane view with items that move from frame to frame and a pure blue square, as the
// visualizer renders it.
cv::Mat shownFrame(int frameNo) {
  cv::Mat img = item_test::baseImage("lane");
  tro::TextItem number(true, true, {10, 20}, cv::FONT_HERSHEY_PLAIN, 0.8, {128, 0, 0}, 1, false);
  number.update(Json::Value("frame " + std::to_string(frameNo)));
  number.draw(img, 1.0, false, 0, 0);
  // Items in colours whose one-pixel lines the 4:2:0 chroma keeps: a saturated magenta line or
  // the shield's hatching alone costs more than 2 dB of the whole frame's PSNR, which would
  // measure the codec rather than the recorder.
  tro::HLineItem line(true, true, true, cv::Scalar(255, 192, 192), 1);
  line.update(Json::Value(200 + frameNo % 60));
  line.draw(img, 1.0, true, 0, 0);
  tro::WheelsItem wheels(true);
  wheels.update(item_test::parse(R"([{"type":0,"x":150,"y":300,"size":50}])"));
  wheels.draw(img, 1.0, true, 0, 0);
  img(kBlueSquare).setTo(cv::Scalar(255, 0, 0));
  return img;
}

std::vector<cv::Mat> decodeRgb(const std::string& file, cv::Size size, const fs::path& scratch) {
  const std::string raw = (scratch / "decoded.rgb").string();
  tro_test::runProgram({"ffmpeg", "-v", "error", "-threads", "1", "-y", "-i", file, "-f", "rawvideo", "-pix_fmt",
                        "rgb24", raw});
  std::ifstream in(raw, std::ios::binary);
  std::vector<cv::Mat> frames;
  while (true) {
    cv::Mat frame(size, CV_8UC3);
    if (!in.read(reinterpret_cast<char*>(frame.data), static_cast<std::streamsize>(frame.total() * 3))) break;
    frames.push_back(frame);
  }
  return frames;
}

TEST(VisVideoRecorder, RecordsEveryShownFrameOnce) {
  tro_test::TempDir dir;
  const std::string file = dir.file("vis.avi");
  {
    VisVideoRecorder recorder;
    ASSERT_EQ(recorder.init(file, 40, 4000000), 0);
    EXPECT_EQ(recorder.pushFrame(shownFrame(0), -1), 0);  // the number it starts from: skipped
    for (int n = 0; n < 300; ++n) {
      const cv::Mat frame = shownFrame(n);
      const int times = n >= 100 && n < 110 ? 3 : 1;
      for (int k = 0; k < times; ++k) ASSERT_EQ(recorder.pushFrame(frame, n), 0) << n;
    }
  }
  const auto facts = tro_test::probe(file, "stream=codec_name,pix_fmt,width,height,r_frame_rate,nb_read_frames", true);
  EXPECT_EQ(facts.at("codec_name"), "mpeg4");
  EXPECT_EQ(facts.at("pix_fmt"), "yuv420p");
  EXPECT_EQ(facts.at("width"), "564");
  EXPECT_EQ(facts.at("height"), "360");
  EXPECT_EQ(facts.at("r_frame_rate"), "40/1");
  EXPECT_EQ(facts.at("nb_read_frames"), "300");
  EXPECT_EQ(tro_test::probe(file, "format=format_name").at("format_name"), "avi");
  const std::vector<bool> keys = tro_test::keyFrames(file);
  ASSERT_EQ(keys.size(), 300u);
  for (std::size_t i = 0; i < keys.size(); ++i) EXPECT_EQ(keys[i], i == 0 || i == 220) << i;

  const std::vector<cv::Mat> decoded = decodeRgb(file, {564, 360}, dir.path());
  ASSERT_EQ(decoded.size(), 300u);
  for (int n = 0; n < 300; ++n) {
    cv::Mat expected;
    cv::cvtColor(shownFrame(n), expected, cv::COLOR_BGR2RGB);
    EXPECT_GE(tro_test::psnr(decoded[n].data, expected.data, expected.total() * 3), 32.0) << n;
    // The writer is given RGB: blue stays blue.
    const cv::Vec3b centre = decoded[n].at<cv::Vec3b>(kBlueSquare.y + 32, kBlueSquare.x + 32);
    EXPECT_LE(std::abs(centre[0] - 0), 12) << n;
    EXPECT_LE(std::abs(centre[1] - 0), 12) << n;
    EXPECT_LE(std::abs(centre[2] - 255), 12) << n;
  }
}

TEST(VisVideoRecorder, UnsupportedDepthWritesNothing) {
  tro_test::TempDir dir;
  const std::string file = dir.file("half.avi");
  {
    VisVideoRecorder recorder;
    recorder.init(file, 25, 1000000);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(36, 64, CV_16FC3, cv::Scalar::all(0)), 5), -4);
    EXPECT_TRUE(fs::is_empty(dir.path()));
    // The last number is still the one it started from: frame 5 is written now.
    EXPECT_EQ(recorder.pushFrame(cv::Mat(36, 64, CV_8UC3, cv::Scalar::all(90)), 5), 0);
  }
  EXPECT_EQ(tro_test::probe(file, "stream=nb_read_frames", true).at("nb_read_frames"), "1");
}

TEST(VisVideoRecorder, NoFrameNoFile) {
  tro_test::TempDir dir;
  {
    VisVideoRecorder recorder;
    recorder.init(dir.file("never.avi"), 25, 1000000);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(36, 64, CV_8UC3), -1), 0);
  }
  EXPECT_TRUE(fs::is_empty(dir.path()));
}

// An odd first frame loses its last column and row; frames of other sizes are resized to the file's.
TEST(VisVideoRecorder, OddAndChangedSizesKeepRecording) {
  tro_test::TempDir dir;
  const std::string file = dir.file("odd.avi");
  {
    VisVideoRecorder recorder;
    recorder.init(file, 25, 2000000);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(288, 451, CV_8UC3, cv::Scalar(10, 200, 30)), 1), 0);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(360, 564, CV_8UC3, cv::Scalar(10, 200, 30)), 2), 0);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(200, 300, CV_8UC3, cv::Scalar(10, 200, 30)), 3), 0);
    EXPECT_EQ(recorder.pushFrame(cv::Mat(289, 451, CV_8UC4, cv::Scalar(10, 200, 30, 0)), 4), 0);
  }
  const auto facts = tro_test::probe(file, "stream=width,height,nb_read_frames", true);
  EXPECT_EQ(facts.at("width"), "450");
  EXPECT_EQ(facts.at("height"), "288");
  EXPECT_EQ(facts.at("nb_read_frames"), "4");
  const std::vector<cv::Mat> decoded = decodeRgb(file, {450, 288}, dir.path());
  ASSERT_EQ(decoded.size(), 4u);
  for (const cv::Mat& frame : decoded) {
    const cv::Vec3b centre = frame.at<cv::Vec3b>(144, 225);
    EXPECT_NEAR(centre[0], 30, 12);
    EXPECT_NEAR(centre[1], 200, 12);
    EXPECT_NEAR(centre[2], 10, 12);
  }
}

TEST(VisVideoRecorder, FailedOpenIsLoggedAndRetried) {
  tro_test::TempDir dir;
  tro_test::ScopedLogCapture log(kLogger);
  const fs::path missing = dir.path() / "later";
  const std::string file = (missing / "v.avi").string();
  {
    VisVideoRecorder recorder;
    recorder.init(file, 25, 1000000);
    const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar::all(70));
    EXPECT_EQ(recorder.pushFrame(frame, 1), -4);
    ASSERT_EQ(log.messages(mxlog::ERROR).size(), 1u);
    EXPECT_EQ(log.messages(mxlog::ERROR)[0].rfind("VStreamException: cannot open file @ ", 0), 0u)
        << log.messages(mxlog::ERROR)[0];
    fs::create_directory(missing);
    EXPECT_EQ(recorder.pushFrame(frame, 1), 0);
    EXPECT_EQ(recorder.pushFrame(frame, 2), 0);
  }
  EXPECT_EQ(tro_test::probe(file, "stream=nb_read_frames", true).at("nb_read_frames"), "2");
}

TEST(VisVideoRecorder, FramesTheWriterCannotTakeAreRefused) {
  tro_test::TempDir dir;
  tro_test::ScopedLogCapture log(kLogger);
  VisVideoRecorder recorder;
  recorder.init(dir.file("grey.avi"), 25, 1000000);
  EXPECT_EQ(recorder.pushFrame(cv::Mat(36, 64, CV_8UC2, cv::Scalar::all(70)), 1), -4);
  EXPECT_EQ(recorder.pushFrame(cv::Mat(36, 64, CV_16UC3, cv::Scalar::all(70)), 2), -4);
  EXPECT_EQ(log.messages(mxlog::ERROR).size(), 2u);
}

// A close that cannot finish the file is logged; nothing leaves the destructor.
TEST(VisVideoRecorder, FailingCloseIsLogged) {
  tro_test::TempDir dir;
  tro_test::ScopedLogCapture log(kLogger);
  const fs::path sub = dir.path() / "gone";
  fs::create_directory(sub);
  {
    VisVideoRecorder recorder;
    recorder.init((sub / "v.avi").string(), 25, 1000000);
    const cv::Mat frame(36, 64, CV_8UC3, cv::Scalar::all(70));
    EXPECT_EQ(recorder.pushFrame(frame, 1), 0);
    EXPECT_EQ(recorder.pushFrame(frame, 2), 0);
    fs::remove_all(sub);
  }
  bool logged = false;
  for (const std::string& message : log.messages(mxlog::ERROR))
    logged = logged || message.rfind("VStreamException: ", 0) == 0;
  EXPECT_TRUE(logged);
}

// Inside the visualizer: the file holds every render that an observer as "encp-adapter" saw, one
// per frame number and in order; a frame rendered again while paused is recorded once.
TEST(VisVideoRecorder, RecordsTheVisualizersRendersOnce) {
  tro_test::TempDir dir;
  const std::string file = dir.file("shown.avi");
  vis_test::Rig rig;
  rig.vis.set("initially-paused", true);
  rig.vis.set("record-file-name", file);
  std::vector<vis_test::ViewObserver::Views> renders;
  {
    auto v = rig.make();
    ASSERT_EQ(v->init(rig.services()), 0);
    ASSERT_EQ(v->pushWheelCameraFrame(vis_test::greyFrame(1, 40)), 0);
    ASSERT_TRUE(rig.observer->waitFor(1));
    ASSERT_TRUE(rig.observer->settle());
    // A mask while paused, then a step: frame 1 is rendered again, tinted.
    ASSERT_EQ(v->pushBgMask(vis_test::greyFrame(1, 0)), 0);
    rig.keys->press('n');
    ASSERT_TRUE(rig.observer->waitFor(2));
    ASSERT_TRUE(rig.observer->settle());
    rig.keys->press(' ');
    for (int k = 2; k <= 5; ++k) {
      ASSERT_EQ(v->pushWheelCameraFrame(vis_test::greyFrame(k, static_cast<uint8_t>(40 + 30 * k))), 0);
      ASSERT_TRUE(rig.observer->waitFor(static_cast<size_t>(k + 1)));
      ASSERT_TRUE(rig.observer->settle());
    }
    v->stopThread();
    renders = rig.observer->seen();
  }
  ASSERT_EQ(renders.size(), 6u);
  const std::vector<cv::Mat> decoded = decodeRgb(file, {564, 360}, dir.path());
  ASSERT_EQ(decoded.size(), 5u);
  const auto psnrTo = [&](const cv::Mat& rgb, const cv::Mat& bgr) {
    cv::Mat expected;
    cv::cvtColor(bgr, expected, cv::COLOR_BGR2RGB);
    return tro_test::psnr(rgb.data, expected.data, expected.total() * 3);
  };
  // Frame 1 as first rendered (the second render, tinted, is not recorded), then frames 2 to 5;
  // each decoded frame is nearest to its own render.
  const std::vector<size_t> recorded = {0, 2, 3, 4, 5};
  for (size_t i = 0; i < decoded.size(); ++i) {
    EXPECT_GE(psnrTo(decoded[i], renders[recorded[i]].main), 32.0) << i;
    for (size_t r = 0; r < renders.size(); ++r) {
      if (r == recorded[i]) continue;
      EXPECT_LT(psnrTo(decoded[i], renders[r].main), 30.0) << i << " like render " << r;
    }
  }
}

}  // namespace
