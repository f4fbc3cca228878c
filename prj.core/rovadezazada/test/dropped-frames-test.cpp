// Dropped frames: the gap accounting and its reports, the intervals kept during a pass and the
// frames recovered from the frame buffer at the exit.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "rovadezazada/test/pass-stage-doubles.h"
#include "test-support/log-capture.h"

namespace {

using pass_stage_test::Modules;
using pass_stage_test::PassStageHarness;
using Report = pass_stage_test::RecordingMonitoring::Dropped;

// One scenario of a pass detector script against a list of received frame numbers. In `script` an
// answer of 1 opens a pass and 2 closes it. A jump in `frames` is the gap under test: 11 followed
// by 15 leaves out 12, 13 and 14, so the report names frame 15 and a count of 3.
struct DroppedCase {
  const char* name;
  std::vector<int> frames;
  std::map<int, int> script;  // pass detector answers
  // Zero recovers nothing, a positive number limits recovery to that many intervals from the
  // front, and a negative one takes every interval.
  int maxRecover;
  bool frameBuffer;
  std::vector<int> buffered;  // frames the buffer holds besides the admitted ones
  std::vector<Report> reports;
  std::vector<int> recovered;
  // A pair holds the first missing frame and the next received one: the gap between 11 and 15 is
  // {12, 15}, and its middle, 13, is the frame to recover.
  std::vector<std::pair<int, int>> intervalsLeft;
  // Gaps inside the pass count too, because only an enter restarts the sum. The first row has no
  // enter, so its 12 is the reported gap of 3 plus the 9 frames before frame 10, which are not
  // among the expected reports.
  int outsideDropped;  // the gaps since the last enter
};

// GoogleTest finds this overload by argument-dependent lookup and prints the row's name in
// failures instead of the raw bytes of the struct.
void PrintTo(const DroppedCase& c, std::ostream* os) { *os << c.name; }

const DroppedCase kDroppedCases[] = {
    {"gap_outside_a_pass_reported_not_kept", {10, 11, 15}, {}, 1, true, {13}, {{15, 3, false, false}}, {}, {}, 12},
    {"gap_in_a_pass_recovers_its_middle", {10, 11, 15, 16}, {{10, 1}, {16, 2}}, 1, true, {13},
     {{15, 3, true, false}}, {13}, {}, 3},
    {"default_recovers_nothing_and_empties", {10, 11, 15, 16}, {{10, 1}, {16, 2}}, 0, true, {13},
     {{15, 3, true, false}}, {}, {}, 3},
    {"negative_recovers_one_per_interval", {10, 11, 15, 16, 20, 21}, {{10, 1}, {21, 2}}, -1, true, {13, 18},
     {{15, 3, true, false}, {20, 3, true, false}}, {13, 18}, {}, 6},
    {"limit_takes_the_first_intervals", {10, 11, 15, 16, 20, 21}, {{10, 1}, {21, 2}}, 1, true, {13, 18},
     {{15, 3, true, false}, {20, 3, true, false}}, {13}, {}, 6},
    {"gap_right_after_an_exit", {10, 11, 12, 15}, {{10, 1}, {12, 2}}, 1, true, {}, {{15, 2, false, true}}, {}, {}, 2},
    {"frame_no_longer_buffered_is_skipped", {10, 11, 15, 16}, {{10, 1}, {16, 2}}, 1, true, {}, {{15, 3, true, false}},
     {}, {}, 3},
    {"without_frame_buffer_intervals_stay", {10, 11, 15, 16}, {{10, 1}, {16, 2}}, 1, false, {},
     {{15, 3, true, false}}, {}, {{12, 15}}, 3},
};

class DroppedFramesTable : public testing::TestWithParam<DroppedCase> {};

TEST_P(DroppedFramesTable, CountsReportsKeepsAndRecovers) {
  const DroppedCase& c = GetParam();
  Modules modules;
  modules.passDetector->script = c.script;
  PassStageHarness pipeline(modules);
  pipeline.maxDroppedFramesToRecover = c.maxRecover;
  const auto monitoring = pipeline.registerMonitoring();
  // The buffer is optional because one row checks the exit without it: the intervals then stay in
  // the list instead of being emptied.
  if (c.frameBuffer) {
    const auto buffer = pipeline.registerFrameBuffer();
    for (const int n : c.buffered) buffer->hold(pass_stage_test::MakeFrame(n));
  }
  ASSERT_EQ(pipeline.run(c.frames.front(), c.frames.front()), 0);
  for (std::size_t i = 1; i < c.frames.size(); ++i) ASSERT_EQ(pipeline.step(c.frames[i]), 0) << c.frames[i];

  EXPECT_EQ(monitoring->dropped, c.reports);
  std::vector<int> recovered;
  // Live frames are serialized into the same list, so the "recovered" member is what tells the two
  // kinds of record apart.
  for (const auto& record : pipeline.wheelsJson) {
    if (record.isMember("recovered")) recovered.push_back(record["frameNo"].asInt());
  }
  EXPECT_EQ(recovered, c.recovered);
  std::vector<int> integrated;
  // The integrator also receives live frames. Keeping just the expected recovered numbers shows
  // that those frames reached it, in the order of their intervals.
  for (const auto& [n, count] : modules.integrator->pushed) {
    if (std::find(c.recovered.begin(), c.recovered.end(), n) != c.recovered.end()) integrated.push_back(n);
  }
  EXPECT_EQ(integrated, c.recovered);
  EXPECT_EQ(pipeline.droppedIntervals, (tro::Rovadezazada::DroppedIntervals(c.intervalsLeft.begin(), c.intervalsLeft.end())));
  EXPECT_EQ(pipeline.outsidePassDroppedFrames, c.outsideDropped);
  EXPECT_EQ(pipeline.lastFrameNo, c.frames.back());
}

// The row name becomes part of the test name, so it must be unique and hold only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, DroppedFramesTable, testing::ValuesIn(kDroppedCases),
                         [](const testing::TestParamInfo<DroppedCase>& param) { return std::string(param.param.name); });

TEST(DroppedFramesTest, RecoveredFrameReachesOnlyWheelWorkAndIsMarked) {
  Modules modules;
  modules.passDetector->script = {{10, 1}, {16, 2}};
  // Every pack is derived from its frame number, so a serialized record shows which frame it was
  // made from: frame 13 gives a wheel at x 13 and a bottom of 40 + 13 = 53.
  modules.wheelModule->packFor = [](int n) {
    auto pack = std::make_shared<tro::WheelPack>();
    pack->detectionInfo = tro::WheelDetectionInfo{{1, 2, 3, 4}, 40 + n};
    tro::Wheel wheel;
    wheel.x = n;
    wheel.y = 30;
    wheel.size = 12;
    pack->wheels.push_back(wheel);
    return tro::PWheelPack(pack);
  };
  PassStageHarness pipeline(modules);
  pipeline.maxDroppedFramesToRecover = 1;
  pipeline.registerFrameBuffer()->hold(pass_stage_test::MakeFrame(13));
  for (const int n : {10, 11, 15, 16}) ASSERT_EQ(pipeline.step(n), 0);

  const Json::Value* record = nullptr;
  // Frame 13 is never pushed live, so a record with this number can come only from the recovery at
  // the exit on frame 16.
  for (const auto& r : pipeline.wheelsJson)
    if (r["frameNo"].asInt() == 13) record = &r;
  ASSERT_NE(record, nullptr);
  EXPECT_TRUE((*record)["recovered"].asBool());
  EXPECT_EQ((*record)["detectionInfo"]["minWheelBottomY"].asInt(), 53);
  EXPECT_EQ((*record)["detectionInfo"]["rect"]["w"].asInt(), 3);
  ASSERT_EQ((*record)["wheels"].size(), 1u);
  EXPECT_EQ((*record)["wheels"][0]["x"].asInt(), 13);
  // The live records carry no "recovered" member.
  EXPECT_FALSE(pipeline.wheelsJson[0].isMember("recovered"));

  // The wheel module saw frame 13's pixels without a foreground indicator; the frame number and
  // the pass detector stay with the live frames.
  bool seen = false;
  for (const auto& push : modules.wheelModule->pushes) {
    if (push.frameNo != 13) continue;
    seen = true;
    EXPECT_EQ(push.frameMark, 13);
    EXPECT_FALSE(push.hasForeground);
  }
  // Without this check the loop above would also pass when frame 13 never reached the wheel
  // module.
  EXPECT_TRUE(seen);
  EXPECT_EQ(pipeline.frameNo, 16);
  EXPECT_EQ(pipeline.lastFrameNo, 16);
  EXPECT_TRUE(modules.dirAnalyzer->calls.back().frameMark == 16);
}

TEST(DroppedFramesTest, FailingRecoveryStillEmptiesAndCountsTheFrame) {
  Modules modules;
  // The script has no exit, so the pass stays open, both intervals are still listed after frame
  // 20, and the test itself starts the recovery.
  modules.passDetector->script = {{10, 1}};
  modules.wheelModule->failAt = {{13, -7}};
  PassStageHarness pipeline(modules);
  pipeline.maxDroppedFramesToRecover = -1;
  const auto buffer = pipeline.registerFrameBuffer();
  buffer->hold(pass_stage_test::MakeFrame(13));
  buffer->hold(pass_stage_test::MakeFrame(18));
  tro_test::ScopedLogCapture log("rovadezazada");
  // The count of recovered frames is logged at DEBUG, so the priority is lowered to let that line
  // reach the capture.
  mxlog::setLogPriority(mxlog::TRACE);
  for (const int n : {10, 11, 15, 16, 20}) ASSERT_EQ(pipeline.step(n), 0);
  ASSERT_EQ(pipeline.droppedIntervals.size(), 2u);

  // The caller gets the recovery's own code, -4; the wheel module's -7 appears only in the log
  // line.
  EXPECT_EQ(pipeline.recoverDroppedFrames(), -4);
  EXPECT_TRUE(pipeline.droppedIntervals.empty());
  EXPECT_TRUE(log.contains(mxlog::CRITICAL,
                           "QEL_LOGGED_GUARDED_CALL(wheelModule.pushFrame(*normalizedFrame, "
                           "normalizedFrame->getFrameNo(), tbf::PFramePart())) => -7"));
  // The count includes frame 13, although its push failed.
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "recovered 1 dropped frames"));
  // The loop ended at the failure: frame 18 was never fetched into the wheel module.
  for (const auto& push : modules.wheelModule->pushes) EXPECT_NE(push.frameNo, 18);
}

TEST(DroppedFramesTest, ChooseIntervalsTakesTheFirstOnes) {
  const tro::Rovadezazada::DroppedIntervals intervals{{1, 3}, {5, 7}, {9, 11}};
  struct Row {
    int maxCount;
    std::vector<int> indices;
  };
  for (const Row& row : {Row{0, {}}, Row{2, {0, 1}}, Row{5, {0, 1, 2}}, Row{-1, {0, 1, 2}}}) {
    // The vector starts with a foreign element to show that the chosen indices are appended and
    // earlier content is kept. A limit of 5 with three intervals simply yields all three.
    std::vector<int> indices{42};
    tro::Rovadezazada::chooseIntervalsToRecover(indices, intervals, row.maxCount);
    std::vector<int> expected{42};
    expected.insert(expected.end(), row.indices.begin(), row.indices.end());
    EXPECT_EQ(indices, expected) << row.maxCount;
  }
}

TEST(DroppedFramesTest, GapsBeyondTheCapAreCountedWithOneWarningPerPass) {
  Modules modules;
  modules.passDetector->script = {{2, 1}};
  PassStageHarness pipeline(modules);
  pipeline.wheelsSerializationEnabled = false;
  // The buffer holds no extra frames but has to be registered: without one, recovery would leave
  // the intervals in the list.
  pipeline.registerFrameBuffer();
  tro_test::ScopedLogCapture log("rovadezazada");
  const int gaps = static_cast<int>(tro::Rovadezazada::kMaxDroppedIntervals) + 5;
  ASSERT_EQ(pipeline.step(2), 0);
  // Frames advance by two, so each step loses exactly one frame: 4 after 2 loses 3, 6 after 4
  // loses 5. The number of gaps therefore equals the number of dropped frames, and the last five
  // gaps find the list full.
  for (int i = 1; i <= gaps; ++i) ASSERT_EQ(pipeline.step(2 + 2 * i), 0);
  EXPECT_EQ(pipeline.droppedIntervals.size(), tro::Rovadezazada::kMaxDroppedIntervals);
  EXPECT_EQ(pipeline.droppedIntervalsOverflow, 5);
  EXPECT_EQ(pipeline.passDroppedFrames, gaps);
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  // The exit empties the list and starts the next pass's count afresh.
  EXPECT_EQ(pipeline.recoverDroppedFrames(), 0);
  EXPECT_TRUE(pipeline.droppedIntervals.empty());
  EXPECT_EQ(pipeline.droppedIntervalsOverflow, 0);
}

}  // namespace
