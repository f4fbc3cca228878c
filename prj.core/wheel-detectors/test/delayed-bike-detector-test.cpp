// The delayed bike detector over frames whose grey level tells a counting classifier how many
// windows to accept, so that each case sets the wheels the cascade finds frame by frame.
#include "wheel-detectors/delayed-bike-detector.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "test-support/lane-kit.h"
#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/test/wheel-models.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

using wd_test::Settings;

// Accepts the first (grey level of the level image) / 10 single windows it is given.
class CountingClassifier : public wd_test::TestClassifier {
 public:
  // Only the single windows in [first, last) can be accepted. The groups of four all get score 0,
  // so the number of accepted windows depends on the grey level alone.
  bool evaluateFastVector(vesko::Candidate4Iterator first4, vesko::Candidate4Iterator& last4,
                          vesko::CandidateIterator first, vesko::CandidateIterator& last,
                          vesko::UpdateScoreLogic) const override {
    // One pixel is enough to read the level because bikeFrame fills the whole frame with a single
    // value. A level of 25 gives 25 / 10 = 2 wanted windows.
    const DizImg* level = pool_->base();
    const int wanted = static_cast<const std::uint8_t*>(level->data)[0] / 10;
    int accepted = 0;
    // The counter rises for every candidate, accepted or not, so exactly the first `wanted` ones
    // score 1. With wanted = 2 the scores run 1, 1, 0, 0 and so on. If there are fewer candidates
    // than wanted, all of them score 1.
    for (auto c = first; c != last; ++c) c->score = accepted++ < wanted ? 1.0f : 0.0f;
    for (auto g = first4; g != last4; ++g) std::fill(std::begin(g->score), std::end(g->score), 0.0f);
    return true;
  }
  std::string type() const override { return "counting"; }
};

// Swaps the model behind one path while the rest of the cascade stays the real one, so window
// stepping, scaling and the refusal of bad frames are still exercised.
class CountingDetector : public tro::VeskoWheelDetector {
 protected:
  // Only the exact path "counting" yields the stub. Any other path takes the normal loading route,
  // which the "cascade model" case of InitFailuresAndWarnings needs in order to fail on a file
  // that does not exist.
  vesko::Classifier* createClassifier(const std::string& path) const override {
    if (path == "counting") return new CountingClassifier();
    return tro::VeskoWheelDetector::createClassifier(path);
  }
};

// Lets a test put the buffer in a state the pipeline cannot reach.
class OpenBikeDetector : public tro::DelayedBikeDetector {
 public:
  // The using-declaration below makes the inherited buffer public. Tests append to it directly and
  // so bypass the scaling, the size check and the thinning that push_frame applies.
  OpenBikeDetector() : tro::DelayedBikeDetector(std::make_shared<CountingDetector>()) {}
  using tro::DelayedBikeDetector::buffer;
};

// At the test scale of 0.5 the searched copy is 48 x 32, which still has room for a 24-pixel
// window in both directions.
constexpr int kFrameWidth = 96;
constexpr int kFrameHeight = 64;

// The pipeline hands the detector its own subtree, here "core".
void bikeSettings(Settings& settings, const std::map<std::string, std::string>& extra = {}) {
  // The scale of 0.5 is why results must be doubled to get back to the pipeline's pixels. The path
  // "counting" is what CountingDetector::createClassifier recognises, so these settings belong
  // with that detector.
  settings.set("core.bike-frame-scaler.scale", "0.5")
      .set("core.bike-detector.x-step", "2")
      .set("core.bike-detector.y-step", "4")
      .set("core.bike-detector.max-scale", "1.1")
      .set("core.bike-detector.classifiers.count.path", "counting");
  // Extras are written last so that they replace a default of the same key. The "scaler" case
  // depends on this when it turns the scale 0.5 into 0.
  for (const auto& [key, value] : extra) settings.set(key, value);
}

// A uniform frame on which the counting classifier accepts `wheels` windows.
tbf::PFramePart bikeFrame(int frameNo, int wheels = 0) {
  // The added 5 puts the level in the middle of its group of ten: 2 wheels give 25, and anything
  // from 20 to 29 still reads as 2. Small rounding in the scaler therefore cannot change the
  // count. The largest usable count is 25, which gives level 255.
  const cv::Mat m(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar(10 * wheels + 5));
  const DizImg header = wd_test::headerOf(m);
  // The frame part has to own its pixels, because m and the header that points into it are gone
  // when this function returns.
  return tbf::FramePart::createByCopy(&header, frameNo, ruvo::TRect<int>(0, 0, kFrameWidth, kFrameHeight));
}

// Lists the numbers in buffer order, so comparing with an expected vector checks both which frames
// were kept and that their order held.
std::vector<int> frameNumbers(const tro::DelayedBikeDetector& d) {
  std::vector<int> out;
  for (const auto& f : d.getBuffer()) out.push_back(f->getFrameNo());
  return out;
}

// The score is the running sum of wheels over the buffered frames, and bikes count as found only
// when it is strictly greater than the threshold of 5. The search stops at the first frame where
// that happens.
TEST(DelayedBikeDetector, SearchStopsEarlyCountsAndRecordsPerFrame) {
  struct Case {
    std::string name;
    std::vector<int> wheelsPerFrame;
    int result;
    std::vector<int> recordedFrames;  // frames with an entry in the detections
    mxlog::Priority priority;
    std::string message;
  };
  // In the first two cases the sum runs 2, 4, 6 and passes 5 at the third frame, so frame 13 is
  // not searched. The log names that frame by its buffer index 2, not by its number 12. In the
  // third case 1 + 2 + 0 + 2 = 5 is not enough; all four frames are searched, and frame 12 has no
  // entry because it had no wheels. An empty buffer warns but still returns 0.
  const std::vector<Case> cases = {
      {"early stop", {2, 2, 2, 2}, 1, {10, 11, 12}, mxlog::TRACE, "Score threshold (5) reached early at frame 2"},
      {"early stop found", {2, 2, 2, 2}, 1, {10, 11, 12}, mxlog::DEBUG, "Found bikes (score = 6 > 5)"},
      {"five is not more", {1, 2, 0, 2}, 0, {10, 11, 13}, mxlog::DEBUG, "Bikes not found (score = 5 <= 5)"},
      {"empty buffer", {}, 0, {}, mxlog::WARNING, "Buffer is empty"},
      {"empty buffer result", {}, 0, {}, mxlog::DEBUG, "Bikes not found (score = 0 <= 5)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    bikeSettings(settings);
    tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
    ASSERT_EQ(detector.init(settings.services("")), 0);
    // Numbering from 10 keeps frame numbers apart from buffer indices, so mixing up the two would
    // show in the results.
    for (std::size_t i = 0; i < c.wheelsPerFrame.size(); ++i)
      ASSERT_EQ(detector.push_frame(bikeFrame(10 + static_cast<int>(i), c.wheelsPerFrame[i])), 0);
    // The capture starts after the pushes, so the messages checked below come from the search and
    // not from filling the buffer.
    tro_test::ScopedLogCapture log("DelayedBikeDetector");
    EXPECT_EQ(detector.detect_bikes(), c.result);
    EXPECT_TRUE(log.contains(c.priority, c.message));
    std::vector<int> recorded;
    for (const auto& [frameNo, wheels] : detector.getDetections()) {
      recorded.push_back(frameNo);
      // Undoes the offset of 10 used when pushing: frame 12 looks up wheelsPerFrame[2].
      const int expected = c.wheelsPerFrame[static_cast<std::size_t>(frameNo - 10)];
      EXPECT_EQ(static_cast<int>(wheels.size()), expected) << "frame " << frameNo;
      // Found on the half-size copy, recorded in the pipeline's pixels: a 24-window is 48 wide.
      for (const tro::Wheel& w : wheels) EXPECT_EQ(w.size, 48);
    }
    // Comparing whole vectors also proves what is absent: the frame after an early stop and the
    // frame without wheels.
    EXPECT_EQ(recorded, c.recordedFrames);
  }
}

// Calls push_wheels directly, without a search, so that the factor and the wheel's fields can be
// chosen freely.
TEST(DelayedBikeDetector, PushWheelsRescalesTruncatingAndSkipsEmptyLists) {
  Settings settings;
    bikeSettings(settings);
  tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
  ASSERT_EQ(detector.init(settings.services("")), 0);
  // An empty list leaves no entry for frame 7. This is why the detections hold only frames with at
  // least one wheel, and why the next call's entry sits at index 0.
  detector.push_wheels({}, 2.0, 7);
  EXPECT_TRUE(detector.getDetections().empty());
  tro::Wheel w;
  w.x = 10;
  w.y = -5;
  w.size = 7;
  w.score = 0.25;
  w.type = 3;
  w.cascadeId = 2;
  w.cascadeScaleId = 4;
  // The factor that undoes a scale of 0.3. It is not a whole number, so the products have
  // fractions and show how they are cut: 7 * 3.33 = 23.3 becomes 23, and -5 * 3.33 becomes -16
  // where rounding down would give -17.
  const double factor = 1.0 / 0.3;
  detector.push_wheels({w}, factor, 8);
  ASSERT_EQ(detector.getDetections().size(), 1u);
  const auto& [frameNo, wheels] = detector.getDetections()[0];
  EXPECT_EQ(frameNo, 8);
  ASSERT_EQ(wheels.size(), 1u);
  EXPECT_EQ(wheels[0].x, 33);   // 33.3
  EXPECT_EQ(wheels[0].y, -16);  // -16.7, toward zero
  EXPECT_EQ(wheels[0].size, 23);
  // Only position and size are rescaled. The score and the ids must come through unchanged, and
  // 0.25 is exact in binary, so a plain equality check is enough.
  EXPECT_EQ(wheels[0].score, 0.25);
  EXPECT_EQ(wheels[0].type, 3);
  EXPECT_EQ(wheels[0].cascadeId, 2);
  EXPECT_EQ(wheels[0].cascadeScaleId, 4);
}

// When a frame arrives at a full buffer, every second kept frame is dropped starting with the
// oldest, the step doubles, and the new frame is appended. After that a frame is taken only if its
// number is at least one step past the last kept one.
TEST(DelayedBikeDetector, BufferThinsByStepAndHalving) {
  {
    SCOPED_TRACE("step 2 after 98");
    Settings settings;
    bikeSettings(settings, {{"core.bike-detector.max-buffer-size", "5"}});
    tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
    ASSERT_EQ(detector.init(settings.services("")), 0);
    // Five frames fill the buffer. Frame 98 then triggers the halving: 88, 92 and 96 go, 90 and 94
    // stay, and 98 is added.
    for (int n : {88, 90, 92, 94, 96, 98}) ASSERT_EQ(detector.push_frame(bikeFrame(n)), 0);
    ASSERT_EQ(detector.getFrameStep(), 2);
    ASSERT_EQ(frameNumbers(detector), (std::vector<int>{90, 94, 98}));
    // With step 2 and 98 as the last kept frame, 99 is too close and 100 is taken; then 101 is too
    // close to 100 and 102 is taken. That brings the buffer back to its bound of 5, but the step
    // stays 2 because no frame has yet arrived at the full buffer. A skipped frame still returns
    // 0.
    for (int n : {99, 100, 101, 102}) ASSERT_EQ(detector.push_frame(bikeFrame(n)), 0);
    EXPECT_EQ(frameNumbers(detector), (std::vector<int>{90, 94, 98, 100, 102}));
    EXPECT_EQ(detector.getFrameStep(), 2);
  }
  {
    SCOPED_TRACE("21st frame with the default bound");
    Settings settings;
    bikeSettings(settings);
    tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
    ASSERT_EQ(detector.init(settings.services("")), 0);
    EXPECT_EQ(detector.getMaxBufferSize(), 20);
    EXPECT_EQ(detector.getScoreThreshold(), 5);
    // Exactly 20 frames fit without thinning, so the step must still be 1 here. The halving
    // belongs to the 21st frame.
    for (int n = 1; n <= 20; ++n) ASSERT_EQ(detector.push_frame(bikeFrame(n)), 0);
    EXPECT_EQ(detector.getFrameStep(), 1);
    tro_test::ScopedLogCapture log("DelayedBikeDetector");
    ASSERT_EQ(detector.push_frame(bikeFrame(21)), 0);
    // The odd numbers up to 19 are dropped, which leaves ten frames plus the new one. Frame 21 is
    // kept although it is only 1 past frame 20, closer than the new step of 2, because it is the
    // frame that caused the halving.
    EXPECT_EQ(frameNumbers(detector), (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 21}));
    EXPECT_EQ(detector.getFrameStep(), 2);
    EXPECT_EQ(log.messages(mxlog::TRACE), (std::vector<std::string>{"Halved buffer, cur_frame_step=2"}));
    // The kept copy is the scaled image with the source frame's number.
    const DizImg* kept = *detector.getBuffer().back();
    EXPECT_EQ(kept->width, kFrameWidth / 2);
    EXPECT_EQ(kept->height, kFrameHeight / 2);
  }
}

TEST(DelayedBikeDetector, BadFramesAndOversizedBuffer) {
  Settings settings;
    bikeSettings(settings, {{"core.bike-detector.max-buffer-size", "3"}});
  OpenBikeDetector detector;
  ASSERT_EQ(detector.init(settings.services("")), 0);
  // A null frame gets its own status -1, while failures of the parts inside are reported as -4.
  // Nothing is buffered.
  EXPECT_EQ(detector.push_frame(nullptr), -1);
  EXPECT_TRUE(detector.getBuffer().empty());
  // A frame of another size than the pass's first: the scaler refuses it, nothing is kept.
  ASSERT_EQ(detector.push_frame(bikeFrame(1, 1)), 0);
  // Two rows more than the 64 of the first frame, at the same width. The first accepted frame
  // fixed the size the scaler takes.
  const cv::Mat other(kFrameHeight + 2, kFrameWidth, CV_8UC1, cv::Scalar(0));
  const DizImg header = wd_test::headerOf(other);
  tro_test::ScopedLogCapture log("DelayedBikeDetector");
  // The scaler's own status is -1. The guarded call logs that value and push_frame returns -4, so
  // the inner cause is visible only in the log.
  EXPECT_EQ(detector.push_frame(tbf::FramePart::createByCopy(&header, 2, ruvo::TRect<int>(0, 0, 96, 66))), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(scaler->pushFrame(*frame)) => -1"));
  EXPECT_EQ(frameNumbers(detector), std::vector<int>{1});
  // Appending directly avoids the thinning and brings the buffer to 4 frames with a bound of 3.
  for (int n = 2; n <= 4; ++n) detector.buffer.push_back(bikeFrame(n, 1));
  // The bound is checked before any frame is searched: every buffered frame holds a wheel, yet the
  // detections stay empty.
  EXPECT_EQ(detector.detect_bikes(), -4);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "buffer.size() = 4 > max_buffer_size = 3"));
  EXPECT_TRUE(detector.getDetections().empty());
}

TEST(DelayedBikeDetector, FailedSearchKeepsWhatWasRecorded) {
  Settings settings;
    bikeSettings(settings);
  OpenBikeDetector detector;
  ASSERT_EQ(detector.init(settings.services("")), 0);
  // Two wheels stay below the threshold of 5, so the search has to go on to the second frame,
  // where it fails.
  ASSERT_EQ(detector.push_frame(bikeFrame(1, 2)), 0);
  // A level of 16-bit coordinates cannot hold this frame: the cascade refuses it.
  const cv::Mat wide(30, 40000, CV_8UC1, cv::Scalar(25));
  const DizImg header = wd_test::headerOf(wide);
  // Placed in the buffer directly, because push_frame would refuse a frame whose size differs from
  // the first one.
  detector.buffer.push_back(tbf::FramePart::createByCopy(&header, 2, ruvo::TRect<int>(0, 0, 40000, 30)));
  tro_test::ScopedLogCapture log("DelayedBikeDetector");
  EXPECT_EQ(detector.detect_bikes(), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(detector->pushFrame(*frame)) => -1"));
  // A failed search does not roll back. The entry of frame 1 stays, so a caller that gets -4 can
  // still find partial detections here.
  ASSERT_EQ(detector.getDetections().size(), 1u);
  EXPECT_EQ(detector.getDetections()[0].first, 1);
}

TEST(DelayedBikeDetector, ResetEmptiesBufferAndDetectionsAndStep) {
  Settings settings;
    // With a bound of 2 the third push already halves the buffer: frame 1 goes, 2 and 3 stay, and
    // the step becomes 2. Their 3 + 3 = 6 wheels pass the threshold of 5.
    bikeSettings(settings, {{"core.bike-detector.max-buffer-size", "2"}});
  tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
  ASSERT_EQ(detector.init(settings.services("")), 0);
  for (int n = 1; n <= 3; ++n) ASSERT_EQ(detector.push_frame(bikeFrame(n, 3)), 0);
  ASSERT_EQ(detector.getFrameStep(), 2);
  ASSERT_EQ(detector.detect_bikes(), 1);
  // A pass that ends with a search leaves everything for the next pass.
  EXPECT_EQ(detector.getBuffer().size(), 2u);
  EXPECT_FALSE(detector.getDetections().empty());
  // Until this call the buffer, the detections and the step all carry over, so it must come
  // between passes.
  detector.reset();
  EXPECT_TRUE(detector.getBuffer().empty());
  EXPECT_TRUE(detector.getDetections().empty());
  EXPECT_EQ(detector.getFrameStep(), 1);
  ASSERT_EQ(detector.push_frame(bikeFrame(4)), 0);
  ASSERT_EQ(detector.push_frame(bikeFrame(5)), 0);
  // Neighbouring frames are both kept only at step 1. Had the step of 2 survived the reset, frame
  // 5 would have been skipped.
  EXPECT_EQ(frameNumbers(detector), (std::vector<int>{4, 5}));
}

// The kept copies' pixels come back for later frames once the detector drops them, but never
// while someone else still holds the copy; a copy carries every attribute of its source frame.
TEST(DelayedBikeDetector, KeptCopiesReuseDroppedPixelsOnly) {
  Settings settings;
  bikeSettings(settings);
  tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
  ASSERT_EQ(detector.init(settings.services("")), 0);
  const cv::Mat m(kFrameHeight, kFrameWidth, CV_8UC1, cv::Scalar(35));
  const DizImg header = wd_test::headerOf(m);
  Json::Value metadata(Json::objectValue);
  metadata["camera"] = "side";
  const auto captured = boost::posix_time::ptime(boost::gregorian::date(2026, 12, 16)) + boost::posix_time::seconds(7);
  // The rectangle's offset (2, 3), the loop flag, the metadata and the capture time are all set to
  // distinct values, so an attribute lost while the scaled copy is made shows up below.
  const tbf::PFramePart source = tbf::FramePart::createByCopy(&header, 7, ruvo::TRect<int>(2, 3, kFrameWidth, kFrameHeight),
                                                              true, std::nullopt, std::nullopt, std::nullopt,
                                                              std::nullopt, metadata, captured);
  ASSERT_EQ(detector.push_frame(source), 0);
  ASSERT_EQ(detector.push_frame(bikeFrame(8, 1)), 0);
  // This second owner of frame 7's copy outlives the reset, so its pixels must not be handed to a
  // later frame. Frame 8's copy has no owner besides the detector.
  const tbf::PFramePart held = detector.getBuffer().front();
  EXPECT_EQ(held->getFrameNo(), 7);
  // The copy's pixels are half size, but its source rectangle stays that of the original frame.
  EXPECT_EQ(held->getSourceRect(), source->getSourceRect());
  EXPECT_EQ(held->getCaptureTime(), captured);
  EXPECT_EQ(held->getInductionLoop(), std::optional<bool>(true));
  EXPECT_EQ(held->getMetadata(), metadata);
  const std::uint8_t* heldPixels = static_cast<const DizImg*>(*held)->data;
  // Kept only as an address to compare with. After the reset the memory may belong to another
  // frame, so it is not read through this pointer.
  const std::uint8_t* droppedPixels = static_cast<const DizImg*>(*detector.getBuffer().back())->data;
  detector.reset();
  // Two frames are pushed although only one buffer was released. One of them takes the released
  // pixels, and the other must get new memory, not the copy still held.
  for (int n = 9; n <= 10; ++n) ASSERT_EQ(detector.push_frame(bikeFrame(n, 2)), 0);
  std::vector<const std::uint8_t*> pixels;
  for (const auto& kept : detector.getBuffer()) {
    const DizImg* image = *kept;
    pixels.push_back(image->data);
    // Every pixel must be the new level 25, which shows that a reused buffer is completely
    // overwritten and keeps nothing of frame 8's level 15.
    EXPECT_EQ(cv::norm(wd_test::matOf(image), cv::Mat(kFrameHeight / 2, kFrameWidth / 2, CV_8UC1, cv::Scalar(25)),
                       cv::NORM_INF), 0);
  }
  EXPECT_NE(std::find(pixels.begin(), pixels.end(), droppedPixels), pixels.end());
  EXPECT_EQ(std::find(pixels.begin(), pixels.end(), heldPixels), pixels.end());
  // The held copy still shows frame 7's level 35 after two more frames were stored.
  EXPECT_EQ(cv::norm(wd_test::matOf(*held), cv::Mat(kFrameHeight / 2, kFrameWidth / 2, CV_8UC1, cv::Scalar(35)),
                     cv::NORM_INF), 0);
}

// Whatever part fails, init returns -4; the part's own status, such as -31 for a scale step of
// 1.0, appears only in the log line.
TEST(DelayedBikeDetector, InitFailuresAndWarnings) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> keys;
    int result;
    mxlog::Priority priority;
    std::string message;
  };
  // The "closest sizes" case only warns, and init still succeeds. The "threshold" key sits
  // directly under "core", not under "bike-detector". The "cascade model" case matches just the
  // start of the call, so its status is left open.
  const std::vector<Case> cases = {
      {"bound 0", {{"core.bike-detector.max-buffer-size", "0"}}, -4, mxlog::ERROR,
       "Setting \"bike-detector.max-buffer-size\" is invalid: 0"},
      {"scaler", {{"core.bike-frame-scaler.scale", "0"}}, -4, mxlog::CRITICAL,
       "QEL_LOGGED_GUARDED_CALL(scaler->init(services().getForSubId(\"bike-frame-scaler\", \"bike-frame-scaler\"))) => -4"},
      {"cascade -31", {{"core.bike-detector.scale-step", "1.0"}}, -4, mxlog::CRITICAL,
       "QEL_LOGGED_GUARDED_CALL(detector->init(services().getForSubId(\"bike-detector\", \"bike-detector\"))) => -31"},
      {"cascade model", {{"core.bike-detector.classifiers.count.path", "/nonexistent/bike.json"}}, -4,
       mxlog::CRITICAL, "detector->init("},
      {"closest sizes", {{"core.bike-detector.closest-wheel-max-size", "200"}, {"core.bike-detector.closest-wheel-min-size", "140"}},
       0, mxlog::WARNING, "perspective band assumes the wheel ROI"},
      {"threshold", {{"core.score-threshold", "2"}}, 0, mxlog::DEBUG, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings settings;
    bikeSettings(settings, c.keys);
    tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
    tro_test::ScopedLogCapture log("DelayedBikeDetector");
    EXPECT_EQ(detector.init(settings.services("")), c.result);
    // An empty message means that the case expects no particular log line.
    if (!c.message.empty()) {
      EXPECT_TRUE(log.contains(c.priority, c.message));
    }
    if (c.result == 0) {
      // A detector can be initialised only once; a second call is refused even with the same
      // settings.
      EXPECT_EQ(detector.init(settings.services("")), -4);
      EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
    }
    // Three wheels are more than the configured 2 but fewer than the default 5, so finding bikes
    // here proves that the setting is used.
    if (c.name == "threshold") {
      ASSERT_EQ(detector.push_frame(bikeFrame(1, 3)), 0);
      EXPECT_EQ(detector.detect_bikes(), 1);
    }
  }
}

TEST(DelayedBikeDetector, LongPassStaysWithinBound) {
  Settings settings;
    bikeSettings(settings);
  tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
  ASSERT_EQ(detector.init(settings.services("")), 0);
  std::size_t largest = 0;
  int step = 1;
  int halvings = 0;
  for (int n = 0; n < 10000; ++n) {
    // Taken before the push, because afterwards a halving has already shrunk the buffer and its
    // earlier fill could not be checked.
    const std::size_t before = detector.getBuffer().size();
    ASSERT_EQ(detector.push_frame(bikeFrame(n)), 0);
    largest = std::max(largest, detector.getBuffer().size());
    if (detector.getFrameStep() != step) {
      // The step only ever doubles, and only when a full buffer took a frame.
      EXPECT_EQ(detector.getFrameStep(), 2 * step) << "frame " << n;
      EXPECT_EQ(before, 20u);
      // Ten of the 20 frames survive the halving, and the frame that caused it is added.
      EXPECT_EQ(detector.getBuffer().size(), 11u);
      step = detector.getFrameStep();
      ++halvings;
    }
  }
  EXPECT_EQ(largest, 20u);
  // Each halving covers twice the frames of the one before: 20, 20, 40, ... up to 10,000.
  EXPECT_EQ(halvings, 9);
  const std::vector<int> kept = frameNumbers(detector);
  // Arrival order is kept; frames taken since the last halving lie a whole step apart.
  ASSERT_EQ(kept.size(), 20u);
  EXPECT_TRUE(std::is_sorted(kept.begin(), kept.end()));
  EXPECT_GE(kept[19] - kept[18], step);
}

// Whole kit frames, as the pipeline hands them over, searched with the tests' wheel model.
TEST(DelayedBikeDetector, KitMotorbikePassAgainstEmptyLane) {
  tro_test::TempDir dir;
  const std::string model = (std::filesystem::path(dir.path()) / "bike.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::wheelModelJson(wd_test::kitWheelShape())));
  for (const bool withBike : {true, false}) {
    SCOPED_TRACE(withBike ? "motorbike" : "empty lane");
    lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(33, 40);
    // The wall's disc is drawn as a wheel and would pass for one on every frame.
    scene.wheelLook.wallDiscDiameterPx = 0;
    if (withBike) scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, "motorbike", 0, {{1, 14}}));
    tro_test::LaneKit kit(scene);
    Settings settings;
    kit.writeWheelSettings(settings.configRoot());
    settings.set("core.bike-frame-scaler.scale", "0.5").set("core.bike-detector.classifiers.bike.path", model);
    // Built without an argument, so the model file written above is searched by the detector's own
    // cascade and not by the counting stub.
    tro::DelayedBikeDetector detector;
    ASSERT_EQ(detector.init(settings.services("")), 0);
    int wheelFrames = 0;
    for (int k = 0; k < scene.frames; ++k) {
      const cv::Mat frame = kit.frame(k);
      ASSERT_FALSE(frame.empty());
      const DizImg header = wd_test::headerOf(frame);
      ASSERT_EQ(detector.push_frame(tbf::FramePart::createByCopy(&header, k, ruvo::TRect<int>(0, 0, frame.cols, frame.rows))), 0);
      wheelFrames += kit.wheels(k).empty() ? 0 : 1;
    }
    // Checks the scene itself first: the result below means something only if the bike's wheels
    // are really visible in some frames, and none are in the empty lane.
    EXPECT_EQ(wheelFrames > 0, withBike);
    EXPECT_LE(detector.getBuffer().size(), 20u);
    EXPECT_EQ(detector.detect_bikes(), withBike ? 1 : 0);
    // What was found lies on the bike's wheels, in the frame's own pixels.
    for (const auto& [frameNo, wheels] : detector.getDetections()) {
      // Frames were pushed with k as their number, so the recorded number leads straight to the
      // kit's true wheels. In the empty lane this list is empty, so even a single stray detection
      // that stays below the threshold fails the check.
      const auto truth = kit.wheels(frameNo);
      for (const tro::Wheel& w : wheels) {
        const bool onWheel = std::any_of(truth.begin(), truth.end(), [&](const lane_scene::WheelTruth& t) {
          // A detection is on a wheel when its centre is no further from the true centre than the
          // wheel's radius.
          return std::hypot(w.x - t.x, w.y - t.y) <= 0.5 * t.diameterPx;
        });
        EXPECT_TRUE(onWheel) << "frame " << frameNo << " x " << w.x << " y " << w.y;
      }
    }
  }
}

TEST(DelayedBikeDetector, StopwatchesTimeFramesAndSearches) {
  // The counters also include work done by other tests in the same process, so the rows are read
  // first and only the increase is compared.
  const wd_test::StopwatchRow pushBefore = wd_test::stopwatchRow("gsw_DelayedBikeDetector_push_frame");
  const wd_test::StopwatchRow searchBefore = wd_test::stopwatchRow("gsw_DelayedBikeDetector_detect_bikes");
  EXPECT_TRUE(wd_test::endsWith(pushBefore.file, "prj.core/wheel-detectors/src/delayed-bike-detector.cpp"));
  EXPECT_EQ(pushBefore.comment, "Delayed bike detector / push_frame");
  EXPECT_EQ(searchBefore.comment, "Delayed bike detector");
  Settings settings;
  bikeSettings(settings);
  tro::DelayedBikeDetector detector(std::make_shared<CountingDetector>());
  ASSERT_EQ(detector.init(settings.services("")), 0);
  for (int n : {1, 2, 3}) ASSERT_EQ(detector.push_frame(bikeFrame(n)), 0);
  ASSERT_EQ(detector.detect_bikes(), 0);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_DelayedBikeDetector_push_frame").activations, pushBefore.activations + 3);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_DelayedBikeDetector_detect_bikes").activations, searchBefore.activations + 1);
}

}  // namespace
