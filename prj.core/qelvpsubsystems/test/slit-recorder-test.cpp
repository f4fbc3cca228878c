// The slit recorder's geometry and segment changes, read back from the completed segments: which
// row holds which frame, what stays 0, and the failures with their messages.
#include "qelvpsubsystems/slit-recorder.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "slit-recorder-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/python-oracle.h"

namespace {

using slit_test::slitFrame;
using slit_test::SlitSettings;

// Every element of row r equals `value`.
bool rowIs(const DizImg* image, int r, uint8_t value) {
  // Goes by width times channels, not by stride, so padding bytes at the end of a row are not
  // compared. It reads single bytes and so suits 8-bit segments only.
  for (int x = 0; x < image->width * image->channels; ++x)
    if (image->data[r * image->stride + x] != value) return false;
  return true;
}

// A recorder with its settings and one reusable frame, made afresh for each case. Settings and
// frame size have to be chosen before init and the first push. As settings is declared before
// recorder, it is destroyed after it.
struct SlitRun {
  SlitSettings settings;
  SlitRecorder recorder;
  Scoped_DizImg frame;
  int width = 64;
  int height = 40;

  int init() { return recorder.init(settings.services()); }
  // Frame n, its slit column holding n mod 251.
  int push(int n, int position = 32) {
    // The frame is allocated at the first push only, so a later change of width or height would
    // not resize it. No case that uses this sets slit-position except the one outside the frame:
    // column 32 of 64, or 640 of 1280, is where the recorder looks by default, the middle.
    slitFrame(frame, width, height, position, uint8_t(n % 251));
    return recorder.pushFrame(frame.get(), n);
  }
  // Valid only after a push or a forced change has returned 1; until then there is no completed
  // segment to dereference.
  const DizImg* last() const { return *recorder.getLastSegment(); }
};

struct SlitCase {
  const char* name;
  // Returns void because the ASSERT macros need it; a failed one leaves only the check it stands
  // in.
  std::function<void(SlitRun&)> check;
};

const SlitCase kCases[] = {
    {"DefaultsOn1280x1024",
     [](SlitRun& r) {
       r.width = 1280;
       r.height = 1024;
       ASSERT_EQ(r.init(), 0);
       // Frames 0 to 2399 fill the default segment of 2400 rows. Frame 2400 no longer fits, so its
       // push returns 1, and it becomes the first row of the next segment.
       for (int n = 0; n < 2400; ++n) ASSERT_EQ(r.push(n, 640), 0) << n;
       EXPECT_FALSE(r.recorder.getLastSegment());
       ASSERT_EQ(r.push(2400, 640), 1);
       ASSERT_TRUE(r.recorder.getLastSegment());
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 0);
       // 1024 x 0.2 + 0.5 = 205.3, cut to 205.
       EXPECT_EQ(r.last()->width, 205);
       EXPECT_EQ(r.last()->height, 2400);
       for (int row = 0; row < 2400; ++row) ASSERT_TRUE(rowIs(r.last(), row, uint8_t(row % 251))) << row;
     }},
    {"GapsStayZero",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       // A frame's row is its number less that of the segment's first frame: 15 goes to row 5, and
       // the missing 12 to 14 leave rows 2 to 4 at 0. The height is 15 - 10 + 1 = 6.
       for (int n : {10, 11, 15}) ASSERT_EQ(r.push(n), 0);
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 10);
       ASSERT_EQ(r.last()->height, 6);
       EXPECT_EQ(r.last()->width, 8);  // 40 x 0.2 + 0.5
       const uint8_t expected[] = {10, 11, 0, 0, 0, 15};
       for (int row = 0; row < 6; ++row) EXPECT_TRUE(rowIs(r.last(), row, expected[row])) << row;
     }},
    {"BackwardsCompletesTheSegment",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       ASSERT_EQ(r.push(100), 0);
       // A number below the segment's start has no row in it, so the segment is closed. Frame 50
       // isn't lost: it opens the next one, which therefore starts at 50 and has two rows after
       // frame 51.
       ASSERT_EQ(r.push(50), 1);
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 100);
       // A completed segment is cut to the rows in use, here one, not the full segment size.
       ASSERT_EQ(r.last()->height, 1);
       EXPECT_TRUE(rowIs(r.last(), 0, 100));
       ASSERT_EQ(r.push(51), 0);
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 50);
       ASSERT_EQ(r.last()->height, 2);
       EXPECT_TRUE(rowIs(r.last(), 1, 51));
     }},
    {"ForcedChangeRestartsAtZero",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.forceSegmentChange(), 0);  // nothing to complete yet
       EXPECT_FALSE(r.recorder.getLastSegment());
       for (int n = 0; n < 100; ++n) ASSERT_EQ(r.push(n), 0);
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 0);
       ASSERT_EQ(r.last()->height, 100);
       EXPECT_TRUE(rowIs(r.last(), 99, 99));
       // the next stream counts from 0 again and fills the new segment from row 0
       for (int n = 0; n < 3; ++n) ASSERT_EQ(r.push(n), 0);
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       EXPECT_EQ(r.last()->height, 3);
     }},
    {"SmallSegmentsRollOver",
     [](SlitRun& r) {
       r.settings.set("segment-size", "4");
       ASSERT_EQ(r.init(), 0);
       std::vector<int> results;
       // Pushes 4 and 8 return 1, each being the first frame beyond a full segment of four. The
       // last completed segment then holds frames 4 to 7, with frame 7 in row 3.
       for (int n = 0; n < 9; ++n) results.push_back(r.push(n));
       EXPECT_EQ(results, (std::vector<int>{0, 0, 0, 0, 1, 0, 0, 0, 1}));
       EXPECT_EQ(r.recorder.getLastSegmentStartFrameNo(), 4);
       EXPECT_TRUE(rowIs(r.last(), 3, 7));
     }},
    {"HorizontalSlitOutsideTheFrame",
     [](SlitRun& r) {
       r.settings.set("vertical", "false").set("slit-position", "2000");
       r.width = 1280;
       r.height = 1024;
       // Row 2000 is beyond the 1024 rows, but init can't tell, as it has seen no frame yet; the
       // failure comes with each push.
       ASSERT_EQ(r.init(), 0);
       const tro_test::ScopedLogCapture log("SlitRecorder");
       for (int n = 0; n < 3; ++n) EXPECT_EQ(r.push(n), -4);
       const auto critical = log.messages(mxlog::CRITICAL);
       // One message for each failed push: the failure is neither remembered nor silenced after
       // the first.
       ASSERT_EQ(critical.size(), 3u);
       for (const auto& m : critical) EXPECT_NE(m.find("QEL_LOGGED_GUARDED_CALL(cutSourceRoi(&imgRoi, img))"), std::string::npos) << m;
     }},
    {"HorizontalSlitRow",
     [](SlitRun& r) {
       r.settings.set("vertical", "0").set("spatial-scale", "0.5");
       ASSERT_EQ(r.init(), 0);
       for (int n = 0; n < 3; ++n) {
         // The slit is now row 20 of 40, again the middle by default. Values start at 1 so that a
         // row never written, which holds 0, can't pass for frame 0.
         slitFrame(r.frame, r.width, r.height, 20, uint8_t(n + 1), false);
         ASSERT_EQ(r.recorder.pushFrame(r.frame.get(), n), 0);
       }
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       // The row now comes from the frame's width: 64 x 0.5 + 0.5 = 32.5, cut to 32.
       EXPECT_EQ(r.last()->width, 32);
       for (int row = 0; row < 3; ++row) EXPECT_TRUE(rowIs(r.last(), row, uint8_t(row + 1))) << row;
     }},
    {"AnotherFormatFails",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       // The first accepted frame fixes the format that the segment's later frames have to match.
       ASSERT_EQ(r.push(0), 0);
       const tro_test::ScopedLogCapture log("SlitRecorder");
       for (const auto& [channels, type, width, height] :
            std::vector<std::tuple<int, int, int, int>>{{1, TYP_UINT16, 64, 40}, {3, TYP_UINT8, 64, 40}, {1, TYP_UINT8, 64, 41}}) {
         Scoped_DizImg other;
         NewDizImagePrototype(other.get(), width, height, channels, type);
         // The pixels are there and filled, so the refusal can only come from the format.
         ZeroFillDizImage(other.get());
         EXPECT_EQ(r.recorder.pushFrame(other.get(), 1), -4) << channels << " " << type;
       }
       const auto critical = log.messages(mxlog::CRITICAL);
       ASSERT_EQ(critical.size(), 3u);
       for (const auto& m : critical)
         EXPECT_NE(m.find("QEL_LOGGED_GUARDED_CALL(transferLine(currentSegmentRoi, imgRoi))"), std::string::npos) << m;
       // the format of the first frame still works
       EXPECT_EQ(r.push(2), 0);
     }},
    {"InvalidFrame",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, 0), -1);
       DizImg header{};
       // AO_EMPTY gives a header with a size and type but no pixel data.
       NewDizImagePrototype(&header, 8, 8, 1, TYP_UINT8, 0, AO_EMPTY);
       EXPECT_LT(r.recorder.pushFrame(&header, 0), 0);
       // amid a segment, frames without pixels leave it as it was
       ASSERT_EQ(r.push(5), 0);
       // Size and type match the running segment, so only the missing pixels can be the reason for
       // the refusal.
       DizImg sameFormat{};
       NewDizImagePrototype(&sameFormat, r.width, r.height, 1, TYP_UINT8, 0, AO_EMPTY);
       EXPECT_LT(r.recorder.pushFrame(&sameFormat, 6), 0);
       EXPECT_EQ(r.recorder.pushFrame(nullptr, 7), -1);
       ASSERT_EQ(r.push(8), 0);
       ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
       // Frames 5 to 8 span four rows. The refused 6 and 7 leave theirs at 0, just like frames
       // that never came.
       ASSERT_EQ(r.last()->height, 4);
       const uint8_t expected[] = {5, 0, 0, 8};
       for (int row = 0; row < 4; ++row) EXPECT_TRUE(rowIs(r.last(), row, expected[row])) << row;
     }},
    {"SecondInit",
     [](SlitRun& r) {
       ASSERT_EQ(r.init(), 0);
       // Capturing starts after the first init, so the single expected message belongs to the
       // second.
       const tro_test::ScopedLogCapture log("SlitRecorder");
       EXPECT_EQ(r.init(), -4);
       EXPECT_EQ(log.messages(mxlog::CRITICAL),
                 std::vector<std::string>{"QEL_LOGGED_GUARDED_CALL(AbstractSubsystem::init(ss)) => -4"});
     }},
    {"BadSettingsRefused",
     [](SlitRun& r) {
       for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
                {"spatial-scale", "0"}, {"spatial-scale", "-1"}, {"segment-size", "0"}}) {
         // A new recorder for each pair, so that no outcome depends on an earlier init.
         SlitSettings settings;
         settings.set(key, value);
         SlitRecorder recorder;
         const tro_test::ScopedLogCapture log("SlitRecorder");
         EXPECT_EQ(recorder.init(settings.services()), -4) << key << "=" << value;
         EXPECT_TRUE(log.contains(mxlog::ERROR, "\"" + key + "\"")) << key << "=" << value;
       }
       // text that is no number gives the default
       {
         SlitSettings settings;
         settings.set("spatial-scale", "nan");
         SlitRecorder recorder;
         EXPECT_EQ(recorder.init(settings.services()), 0);
       }
       // a row narrower than a pixel is refused at the first frame
       r.settings.set("spatial-scale", "0.001");
       // A scale of 0.001 is positive and passes init; only the frame's 40 rows show that 40 x
       // 0.001 + 0.5 = 0.54 is less than one pixel.
       ASSERT_EQ(r.init(), 0);
       const tro_test::ScopedLogCapture log("SlitRecorder");
       EXPECT_EQ(r.push(0), -4);
       EXPECT_TRUE(log.contains(mxlog::ERROR, "width 0.54"));
     }},
};

class SlitRecorderTest : public testing::TestWithParam<SlitCase> {};

TEST_P(SlitRecorderTest, Case) {
  SlitRun r;
  GetParam().check(r);
}

// The names become part of the test names, so they have to be unique and made of letters and
// digits.
std::string slitCaseName(const testing::TestParamInfo<SlitCase>& info) { return info.param.name; }

INSTANTIATE_TEST_SUITE_P(Cases, SlitRecorderTest, testing::ValuesIn(kCases), slitCaseName);

// On textured frames every segment row is the frame's slit column shrunk as the image library
// documents it, re-derived by numpy: 40 rows into 8 and, at scale 0.3, into 12 (uneven boxes).
TEST(SlitRecorderContent, TexturedRowsFollowTheShrinkingRule) {
  for (const char* scale : {"0.2", "0.3"}) {
    SCOPED_TRACE(scale);
    // A new run for each scale, since a recorder refuses a second init.
    SlitRun r;
    r.settings.set("spatial-scale", scale);
    ASSERT_EQ(r.init(), 0);
    // The fixed seed gives the same texture in every run, so a mismatch can be repeated.
    std::mt19937 random(17);
    NewDizImagePrototype(r.frame.get(), r.width, r.height, 1, TYP_UINT8);
    std::ostringstream request;
    for (int n = 0; n < 6; ++n) {
      DizImg* f = r.frame.get();
      for (int y = 0; y < r.height; ++y)
        for (int x = 0; x < r.width; ++x) f->data[y * f->stride + x] = uint8_t(random());
      // One request line per frame: the number of output pixels, then the 40 values of column 32.
      // 40 x 0.2 + 0.5 gives 8 and 40 x 0.3 + 0.5 gives 12, which makes boxes of 40 / 12 = 3.33
      // rows.
      request << (std::string(scale) == "0.2" ? 8 : 12);
      for (int y = 0; y < r.height; ++y) request << ' ' << int(f->data[y * f->stride + 32]);
      request << '\n';
      ASSERT_EQ(r.recorder.pushFrame(f, n), 0);
    }
    ASSERT_EQ(r.recorder.forceSegmentChange(), 1);
    const auto expected = tro_test::RunPythonOracle("slit-shrink-oracle.py", request.str());
    // No output means that the reference could not be computed. The skip leaves the whole test, so
    // the second scale isn't tried either.
    if (expected.empty()) GTEST_SKIP() << "python3 with numpy is not there";
    ASSERT_EQ(expected.size(), 6u);
    for (int row = 0; row < 6; ++row) {
      std::ostringstream got;
      // Rows are compared as text, so the separators must match the script's output: single spaces
      // and none at the end.
      for (int x = 0; x < r.last()->width; ++x) got << (x ? " " : "") << int(r.last()->data[row * r.last()->stride + x]);
      EXPECT_EQ(got.str(), expected[row]) << row;
    }
  }
}

}  // namespace
