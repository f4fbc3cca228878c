// The raw slit recorder between the video source and the output service: what it saves, when,
// under which key and note, and the failures it reports.
#include "rerazud/video-slitrecorder.h"

#include <gtest/gtest.h>

#include <opencv2/imgcodecs.hpp>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "qelvpsubsystems/test/slit-recorder-test-support.h"
#include "rerazud-output/test/output-director-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"

namespace {

using slit_test::slitFrame;

// The slit runs down the frame's height, so kHeight sets the width of a saved segment (4 at scale
// 0.2), while kWidth bounds the slit position.
constexpr int kWidth = 32;
constexpr int kHeight = 20;

// A recorder with its settings and a recording output, made afresh for each case. Members are
// destroyed in reverse order, so settings, declared first, outlives the recorder initialised from
// its services.
struct RawRun {
  slit_test::SlitSettings settings;
  tro::VideoSlitRecorder recorder;
  std::shared_ptr<tro_test::RecordingOutput> output = std::make_shared<tro_test::RecordingOutput>();
  Scoped_DizImg image;

  // Four frames fill a segment here, so a handful of pushes crosses a segment boundary.
  RawRun() { settings.set("segment-size", "4"); }
  // With withOutput false the output service stays unpublished. The publish check is an EXPECT
  // because gtest's ASSERT macros return void and don't compile in a function returning int.
  int init(bool withOutput = true) {
    if (withOutput) {
      EXPECT_TRUE(settings.publish("output-director", output));
    }
    return recorder.init(settings.services());
  }
  // Frame n is filled in with n + 1, so frame 0 differs from the zero row that a skipped frame
  // leaves. The part takes a copy because the next push reuses image.
  int push(int n, int position = 16) {
    slitFrame(image, kWidth, kHeight, position, uint8_t(n + 1));
    return recorder.pushFrame(nullptr, tbf::FramePart::createByCopy(image.get(), n, ruvo::TRect<int>{0, 0, kWidth, kHeight}));
  }
};

// One row of the parameterised test. The name becomes part of the gtest name, so it must be unique
// and made of letters and digits.
struct RawCase {
  const char* name;
  std::function<void(RawRun&)> check;
};

const RawCase kCases[] = {
    {"SavesEveryCompletedSegmentAndTheLastAtStop",
     [](RawRun& r) {
       ASSERT_EQ(r.init(), 0);
       for (int n = 0; n < 10; ++n) ASSERT_EQ(r.push(n), 0) << n;
       r.recorder.streamStopped();
       // A full segment is saved when the first frame past it arrives, and the note carries that
       // frame's number: frame 4 saves 0 to 3, frame 8 saves 4 to 7. The stop saves the rest, 8
       // and 9, under the last frame pushed.
       EXPECT_EQ(r.output->saved,
                 (std::vector<std::string>{"raw-slit|frameNo=4", "raw-slit|frameNo=8", "raw-slit|frameNo=9"}));
       ASSERT_EQ(r.output->images.size(), 3u);
       const std::vector<int> heights = {4, 4, 2};
       for (std::size_t k = 0; k < 3; ++k) {
         const DizImg* segment = *r.output->images[k];
         ASSERT_EQ(segment->height, heights[k]) << k;
         EXPECT_EQ(segment->width, 4);  // 20 x 0.2 + 0.5
         // row 0 of segment k is frame 4k, whose slit holds 4k + 1
         EXPECT_EQ(segment->data[0], uint8_t(4 * k + 1)) << k;
       }
       // a second stop has nothing new to save
       r.recorder.streamStopped();
       EXPECT_EQ(r.output->saved.size(), 4u);
     }},
    {"NothingSavedWithoutAnOutputService",
     [](RawRun& r) {
       ASSERT_EQ(r.init(false), 0);
       // Six frames go past the boundary at frame 4, so a save falls due both there and at the
       // stop, and the pushes must still return 0.
       for (int n = 0; n < 6; ++n) ASSERT_EQ(r.push(n), 0) << n;
       r.recorder.streamStopped();
       EXPECT_TRUE(r.output->saved.empty());
     }},
    {"EmptyFramePart",
     [](RawRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, nullptr), 0);
       EXPECT_TRUE(r.output->saved.empty());
     }},
    {"FramesWithoutPixels",
     [](RawRun& r) {
       ASSERT_EQ(r.init(), 0);
       ASSERT_EQ(r.push(0), 0);
       ASSERT_EQ(r.push(1), 0);
       // no frame part holds a header without pixels: the source hands the recorder an empty part
       DizImg header{};
       NewDizImagePrototype(&header, kWidth, kHeight, 1, TYP_UINT8, 0, AO_EMPTY);
       const tbf::PFramePart copied = tbf::FramePart::createByCopy(&header, 2, ruvo::TRect<int>{0, 0, kWidth, kHeight});
       const tbf::PFramePart owned = tbf::FramePart::createByOwning(header, 2, ruvo::TRect<int>{0, 0, kWidth, kHeight});
       EXPECT_FALSE(copied);
       EXPECT_FALSE(owned);
       const tro_test::ScopedLogCapture log("VideoSlitRecorder");
       EXPECT_EQ(r.recorder.pushFrame(nullptr, copied), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, owned), 0);
       EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
       for (int n = 3; n < 5; ++n) ASSERT_EQ(r.push(n), 0);  // 4 completes frames 0 to 3
       r.recorder.streamStopped();
       // Both notes say 4: frame 4 first closes the segment of frames 0 to 3, then the stop saves
       // the segment that holds frame 4 alone.
       EXPECT_EQ(r.output->saved, (std::vector<std::string>{"raw-slit|frameNo=4", "raw-slit|frameNo=4"}));
       ASSERT_EQ(r.output->images.size(), 2u);
       const DizImg* segment = *r.output->images[0];
       ASSERT_EQ(segment->height, 4);
       // A row's place follows the frame number, not the count of pushes: frame 2 never came, so
       // row 2 stays 0 and frame 3 still lands in row 3 with value 4.
       const uint8_t expected[] = {1, 2, 0, 4};
       for (int row = 0; row < 4; ++row) EXPECT_EQ(segment->data[row * segment->stride], expected[row]) << row;
     }},
    {"SlitOutsideTheFrameFailsEveryFrame",
     [](RawRun& r) {
       // Column 100 lies beyond the 32 columns of the frame. The width comes only with a frame, so
       // init succeeds and each push fails and logs for itself.
       r.settings.set("slit-position", "100");
       ASSERT_EQ(r.init(), 0);
       const tro_test::ScopedLogCapture log("VideoSlitRecorder");
       EXPECT_EQ(r.push(0), -4);
       EXPECT_EQ(r.push(1), -4);
       EXPECT_EQ(log.messages(mxlog::CRITICAL), (std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(ret) => -4",
                                                                          "QEL_LOGGED_GUARDED_CALL(ret) => -4"}));
     }},
    {"InitTwiceAndRefusedSettings",
     [](RawRun& r) {
       ASSERT_EQ(r.init(), 0);
       {
         // The inner block ends this capture before the next one opens on the same logger name.
         const tro_test::ScopedLogCapture log("VideoSlitRecorder");
         EXPECT_EQ(r.recorder.init(r.settings.services()), -4);
         EXPECT_EQ(log.messages(mxlog::CRITICAL),
                   std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(AbstractSubsystem::init(ss)) => -4"});
       }
       // A fresh recorder gets past the base class's init, so the logged call is the inner
       // recorder's, which refuses a segment of 0 frames.
       slit_test::SlitSettings bad;
       bad.set("segment-size", "0");
       tro::VideoSlitRecorder recorder;
       const tro_test::ScopedLogCapture log("VideoSlitRecorder");
       EXPECT_EQ(recorder.init(bad.services()), -4);
       EXPECT_EQ(log.messages(mxlog::CRITICAL),
                 std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(recorder.init(ss)) => -4"});
     }},
};

class VideoSlitRecorderTest : public testing::TestWithParam<RawCase> {};

TEST_P(VideoSlitRecorderTest, Case) {
  RawRun r;
  GetParam().check(r);
}

std::string rawCaseName(const testing::TestParamInfo<RawCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, VideoSlitRecorderTest, testing::ValuesIn(kCases), rawCaseName);

}  // namespace

namespace {

// Through the real output director: each saved file, read by OpenCV, is its segment transposed,
// so column c holds frame (segment start + c) and the slit of every frame is found in its column.
TEST(VideoSlitRecorderFiles, SavedSegmentsAreTransposed) {
  output_director_test::DirectorRun run;
  ASSERT_EQ(run.init(), 0);
  // published as the core publishes it
  ASSERT_TRUE(run.services()->registerObject(tro::kOutputServiceObjectName, run.shared()));
  // Set before init, which is handed the services these settings belong to.
  run.config().set("core.raw-slit-recorder.segment-size", 5);
  tro::VideoSlitRecorder recorder;
  ASSERT_EQ(recorder.init(run.servicesFor("raw-slit-recorder", "raw-slit-recorder")), 0);
  Scoped_DizImg image;
  for (int n = 0; n < 12; ++n) {
    // Values run from 5 to 115 in steps of 10, so the tolerance of 2 below can't take one frame's
    // slit for its neighbour's.
    slitFrame(image, kWidth, kHeight, 16, uint8_t(10 * n + 5));
    ASSERT_EQ(recorder.pushFrame(nullptr, tbf::FramePart::createByCopy(image.get(), n, ruvo::TRect<int>{0, 0, kWidth, kHeight})), 0);
  }
  recorder.streamStopped();
  // The path is fetched first because destroy ends the director that gives it.
  const std::string dir = run.director().getCurrentOutputDir();
  run.destroy();  // the saves are done when the director is gone
  std::vector<std::string> files;
  for (const auto& e : std::filesystem::directory_iterator(dir))
    if (e.path().filename().string().find("raw-slit") != std::string::npos) files.push_back(e.path().string());
  // Directory iteration has no set order; the checks below need files[k] to be segment k.
  std::sort(files.begin(), files.end());
  ASSERT_EQ(files.size(), 3u);
  const std::vector<int> columns = {5, 5, 2};
  for (std::size_t k = 0; k < files.size(); ++k) {
    SCOPED_TRACE(files[k]);
    // Unchanged reading keeps the single grey channel that at<uint8_t> relies on. In file 1,
    // column 2 is frame 5 + 2 = 7, so its pixels should be near 75.
    const cv::Mat read = cv::imread(files[k], cv::IMREAD_UNCHANGED);
    ASSERT_EQ(read.cols, columns[k]);
    ASSERT_EQ(read.rows, 4);  // the slit of 20 rows at scale 0.2
    // grey 8-bit images are saved as JPEG at full quality: within 2 of the source
    for (int c = 0; c < read.cols; ++c)
      for (int y = 0; y < read.rows; ++y) EXPECT_NEAR(read.at<uint8_t>(y, c), 10 * (5 * int(k) + c) + 5, 2) << c;
  }
}

}  // namespace
