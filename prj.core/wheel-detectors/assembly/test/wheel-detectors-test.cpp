/*
 * Drives the wheel assembly through whole frames of a synthetic lane image and checks what it
 * reports: return codes, the wheel pack, the region, the edge and scaled views and the log. Tests
 * build a Lane, override a few settings, call init and then pushFrame, and read the results
 * through the getters. Work done early, by prepare or detectAhead, is checked against a second
 * assembly that does everything at the frame's turn, with the wheels of both compared as text.
 * Stopwatch activations show whether a stage ran; the counts carry on from test to test, so a
 * count is usually compared with one read just before.
 */
#include "wheel-detectors/assembly/wheel-detectors.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <opencv2/imgproc.hpp>

#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/test/nn/wheel-network.h"
#include "wheel-detectors/test/wheel-models.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

// A lane frame with three wheels and a logo disc, 752 x 480.
cv::Mat laneFrame() {
  // The position limits in Families repeat the wheel centres drawn here, columns 160 and 560 on
  // row 380, so moving a wheel means changing them too. The logo disc on row 220 lies outside
  // those limits.
  cv::Mat m(480, 752, CV_8UC1, cv::Scalar::all(120));
  cv::rectangle(m, cv::Rect(60, 120, 640, 250), cv::Scalar::all(160), cv::FILLED);
  nn_wheel_test::drawWheel(m, 160, 380, 100);
  nn_wheel_test::drawWheel(m, 560, 380, 100);
  nn_wheel_test::drawLogo(m, 360, 220, 90);
  return m;
}

// The lane's settings: ROI rows 0 to 480 scaled 0.5, the generated cascade and network models;
// the detector families as a case asks.
struct Lane {
  // The settings name model files inside dir, so a Lane has to stay alive while its settings are
  // in use.
  Lane() { laneSettings(settings, dir); }
  tro_test::TempDir dir;
  wd_test::Settings settings;

  // A separate void function because ASSERT_TRUE returns from where it stands, which gtest does
  // not allow in a constructor.
  static void laneSettings(wd_test::Settings& s, tro_test::TempDir& dir);
};

void Lane::laneSettings(wd_test::Settings& s, tro_test::TempDir& dir) {
  // These are defaults for the cases: a test that sets a key again afterwards overrides the value
  // given here, so its own settings must come after the Lane is built and before init.
  s.set("core.corrected-frame-width", "752")
      .set("core.wheel-roi-y-top", "0")
      .set("core.wheel-roi-y-bottom", "480")
      .set("core.wheels-frame-scaler.scale", "0.5")
      .set("core.vesko-wheel-detector.classifiers.wheel.path", dir.file("wheel.json"))
      .set("core.nn-wheel-detector.nn-path", dir.write("wheel.pb", nn_wheel_test::wheelModel().Bytes()))
      .set("core.nn-wheel-detector.max-nn-evals-per-frame", "8")
      .set("core.edge-wheel-detector.min-wheel-size", "30");
  // Written even when the cascade stays off. A failure ends only this function; the test that
  // built the Lane is marked failed but runs on.
  ASSERT_TRUE(wd_test::writeModel(dir.file("wheel.json"), wd_test::wheelModelJson()));
}

// The image moved dx columns to the right, its left column repeated.
cv::Mat shiftedRight(const cv::Mat& image, int dx) {
  // warpAffine takes this as the map from source to target, x' = x + dx, so with dx = 37 the wheel
  // at column 160 lands at 197. Nearest-neighbour sampling keeps the grey values unmixed.
  const cv::Mat shift = (cv::Mat_<double>(2, 3) << 1, 0, dx, 0, 1, 0);
  cv::Mat moved;
  cv::warpAffine(image, moved, shift, image.size(), cv::INTER_NEAREST, cv::BORDER_REPLICATE);
  return moved;
}

std::set<int> typesOf(const tro::PWheelPack& pack) {
  std::set<int> types;
  for (const tro::Wheel& w : pack->wheels) types.insert(w.type);
  return types;
}

// Each case turns detector families on or off and checks three things: which detectors exist after
// init, whether edges exist after a frame, and which wheel types reach the pack. With the network
// on, the cascade's windows no longer appear as type 6 but only as confirmed type 7 wheels.
TEST(WheelDetectors, Families) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> switches;
    // Expected outcome, not input: whether the cascade detector, the edges frame and the network
    // detector are there. The second case expects no cascade although its switch is on, because
    // the vj switch is off.
    bool cascade, edges, network;
    // No other type may appear, while requiredTypes must appear. Type 1, the edge wheels, is
    // allowed but not required, so a case with edges also passes without an edge wheel.
    std::set<int> allowedTypes;
    std::set<int> requiredTypes;
  };
  const std::vector<Case> cases = {
      {"defaults", {}, false, true, false, {1}, {}},
      {"vesko without vj", {{"core.vesko-wheels-enabled", "true"}, {"core.vj-wheels-enabled", "false"}}, false, true, false, {1}, {}},
      {"cascade alone", {{"core.vesko-wheels-enabled", "true"}, {"core.edge-wheels-enabled", "false"}}, true, false, false, {6}, {6}},
      {"cascade and network", {{"core.vesko-wheels-enabled", "true"}, {"core.nn-wheels-enabled", "true"}}, true, true, true, {1, 7}, {7}},
      {"network alone", {{"core.nn-wheels-enabled", "true"}, {"core.edge-wheels-enabled", "false"}}, false, false, true, {}, {}},
  };
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane lane;
    wd_test::Settings& s = lane.settings;
    for (const auto& [key, value] : c.switches) s.set(key, value);
    tro::WheelDetectors detectors;
    ASSERT_EQ(detectors.init(s.services("")), 0);
    EXPECT_EQ(detectors.getVeskoWheelDetector() != nullptr, c.cascade);
    // Edges come with a frame, so before the first pushFrame there are none even where the edge
    // family is on.
    EXPECT_EQ(detectors.getEdgesFrame() == nullptr, true);
    EXPECT_EQ(detectors.getNNWheelDetector() != nullptr, c.network);
    // Read before the push, since earlier cases may already have bound images; only an unchanged
    // count proves that this frame bound none.
    const long long bound = wd_test::stopwatchRow("gsw_NNWheelDetector_BindImage").activations;
    ASSERT_EQ(detectors.pushFrame(&frame, 5), 0);
    const tro::PWheelPack pack = detectors.getWheelPack();
    ASSERT_NE(pack, nullptr);
    ASSERT_TRUE(pack->detectionInfo.has_value());
    EXPECT_EQ(pack->detectionInfo->rect, (ruvo::TRect<int>{0, 0, 752, 480}));
    const std::set<int> types = typesOf(pack);
    for (int t : types) EXPECT_TRUE(c.allowedTypes.count(t)) << "type " << t;
    for (int t : c.requiredTypes) EXPECT_TRUE(types.count(t)) << "type " << t;
    EXPECT_EQ(detectors.getEdgesFrame() != nullptr, c.edges);
    if (c.network && !c.cascade) {
      // An empty candidate list: nothing converted or bound.
      EXPECT_TRUE(pack->wheels.empty());
      EXPECT_EQ(wd_test::stopwatchRow("gsw_NNWheelDetector_BindImage").activations, bound);
    }
    if (c.network && c.cascade) {
      // Only network wheels near the drawn wheels; the logo is rejected.
      for (const tro::Wheel& w : pack->wheels) {
        // Edge wheels are not held to the drawn positions. That at least one type 7 wheel exists
        // was already asked through requiredTypes, so this loop cannot pass for want of network
        // wheels.
        if (w.type != 7) continue;
        EXPECT_TRUE(std::abs(w.y - 380) <= 15 && (std::abs(w.x - 160) <= 15 || std::abs(w.x - 560) <= 15))
            << w.x << " " << w.y << " " << w.size;
      }
    }
  }
}

// The wheel module holds the assembly through its interface: the same pack and band, and a cascade
// reset that puts the group priorities back where init left them (nothing without the cascade).
TEST(WheelDetectors, ServesTheWheelModuleThroughItsInterface) {
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  for (const bool cascade : {false, true}) {
    SCOPED_TRACE(cascade ? "cascade" : "edges only");
    Lane lane;
    lane.settings.set("core.vesko-wheels-enabled", cascade ? "true" : "false");
    tro::WheelDetectors concrete;
    tro::IWheelDetectors& detectors = concrete;
    ASSERT_EQ(detectors.init(lane.settings.services("")), 0);
    // The conditional yields a value, so this is a copy taken before any frame, and later changes
    // inside the detector cannot alter it.
    const auto initial = cascade ? concrete.getVeskoWheelDetector()->getGroupPriorities()
                                 : std::vector<std::pair<double, std::int32_t>>{};
    ASSERT_EQ(detectors.pushFrame(&frame, 1), 0);
    // Compares the pointers, not the contents: both ways must hand out the same pack object.
    EXPECT_EQ(detectors.getWheelPack(), concrete.getWheelPack());
    EXPECT_EQ(detectors.getWheelRoi(), (ruvo::TRect<int>{0, 0, 752, 480}));
    // Called in both runs on purpose. Without a cascade it must do nothing, and the push after it
    // must still succeed.
    detectors.resetCascadeDetector();
    if (cascade) {
      EXPECT_EQ(concrete.getVeskoWheelDetector()->getGroupPriorities(), initial);
    }
    ASSERT_EQ(detectors.pushFrame(&frame, 2), 0);
    ASSERT_NE(detectors.getWheelPack(), nullptr);
  }
}

TEST(WheelDetectors, Geometry) {
  tro::WheelVector out;
  tro::Wheel w;
  w.x = 101;
  w.y = 51;
  w.size = 80;
  w.score = 0.5;
  tro::appendWheelsInFrame(out, {w}, 0.5, ruvo::TRect<int>{0, 300, 752, 200}, 6);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].x, 202);
  EXPECT_EQ(out[0].y, 402);
  EXPECT_EQ(out[0].size, 160);
  EXPECT_EQ(out[0].type, 6);
  EXPECT_EQ(out[0].score, 0.5);
  // Truncation toward zero: 33 / 0.7 = 47.14, 10 / 0.7 + 0 = 14.29.
  out.clear();
  // The vector was cleared first because the function appends, and the checks read element 0. The
  // size gives 7 / 0.7 = 10.
  w.x = 33;
  w.y = 10;
  w.size = 7;
  tro::appendWheelsInFrame(out, {w}, 0.7, ruvo::TRect<int>{0, 0, 752, 200}, 1);
  EXPECT_EQ(out[0].x, 47);
  EXPECT_EQ(out[0].y, 14);
  EXPECT_EQ(out[0].size, 10);

  // "core.min-wheel-bottom-y" 0 with ROI y 300 and factor 1: trunc(-299.5).
  Lane lane;
  wd_test::Settings& s = lane.settings;
  // Only the top moves; the bottom stays at the Lane's 480, which gives the region height of 180
  // checked below.
  s.set("core.wheels-frame-scaler.scale", "1")
      .set("core.wheel-roi-y-top", "300")
      .set("core.vesko-wheels-enabled", "true")
      .set("core.edge-wheels-enabled", "false");
  tro::WheelDetectors detectors;
  ASSERT_EQ(detectors.init(s.services("")), 0);
  EXPECT_EQ(detectors.getMinWheelBottomY(), 0);
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  ASSERT_EQ(detectors.pushFrame(&frame, 1), 0);
  // The limit is given in frame rows and kept in region rows: row 0 lies 300 rows above the
  // region's top, and -300 + 0.5 cut toward zero is -299.
  EXPECT_EQ(detectors.getVeskoWheelDetector()->minWheelBottomY, -299);
  EXPECT_EQ(detectors.getVeskoWheelDetector()->maxWheelBottomY, 0);
  // Held here so that the refused frames below can be shown to leave this very pack object in
  // place.
  const tro::PWheelPack first = detectors.getWheelPack();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->detectionInfo->rect, (ruvo::TRect<int>{0, 300, 752, 180}));
  EXPECT_EQ(first->detectionInfo->minWheelBottomY, 0);

  // A narrower frame: -31, FATAL, the last pack kept.
  tro_test::ScopedLogCapture log("WheelDetectors");
  // The region is 752 columns wide, so a frame of 700 columns cannot contain it, although its
  // height fits.
  const cv::Mat narrow(480, 700, CV_8UC1, cv::Scalar::all(90));
  const DizImg narrowFrame = wd_test::headerOf(narrow);
  EXPECT_EQ(detectors.pushFrame(&narrowFrame, 2), -31);
  EXPECT_TRUE(log.contains(mxlog::FATAL, "Wheel roi (x=0 y=300 w=752 h=180) incompatible with frame (w=700 h=480)"));
  EXPECT_EQ(detectors.getWheelPack(), first);
  EXPECT_EQ(detectors.pushFrame(nullptr, 3), -1);
  EXPECT_EQ(detectors.getWheelPack(), first);
}

// Shows how the region follows from the three settings and the size of the first frame. The height
// is bottom minus top, taken before a negative top is raised to 0: top -20 and bottom 400 give 420
// rows from row 0. A height of zero or less means down to the frame's bottom, 480 - 100 = 380.
TEST(WheelDetectors, InitFramesRules) {
  struct Case {
    const char* name;
    const char* width;
    const char* top;
    const char* bottom;
    ruvo::TRect<int> roi;
  };
  const std::vector<Case> cases = {
      {"as set", "752", "100", "400", {0, 100, 752, 300}},
      {"width 0 is the frame's", "0", "100", "400", {0, 100, 752, 300}},
      {"negative top is 0", "752", "-20", "400", {0, 0, 752, 420}},
      {"height 0 reaches the bottom", "752", "100", "100", {0, 100, 752, 380}},
      {"negative height reaches the bottom", "752", "100", "50", {0, 100, 752, 380}},
  };
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane lane;
    wd_test::Settings& s = lane.settings;
    s.set("core.corrected-frame-width", c.width).set("core.wheel-roi-y-top", c.top).set("core.wheel-roi-y-bottom", c.bottom);
    tro::WheelDetectors detectors;
    ASSERT_EQ(detectors.init(s.services("")), 0);
    ASSERT_EQ(detectors.pushFrame(&frame, 0), 0);
    EXPECT_EQ(detectors.getWheelRoi(), c.roi);
    // The first pushFrame has already set up the region, and that happens once per assembly: a
    // second set-up is refused and the region in the pack stays.
    EXPECT_EQ(detectors.initFrames(&frame), -4);
    EXPECT_EQ(detectors.getWheelPack()->detectionInfo->rect, c.roi);
  }
  tro::WheelDetectors fresh;
  EXPECT_EQ(fresh.initFrames(nullptr), -1);
}

// The wheels as comparable text: every field of every wheel, in order.
std::string wheelsText(const tro::PWheelPack& pack) {
  // The pack must not be null. Floating values are printed with six decimals, so a smaller
  // difference in score goes unnoticed; a pack without wheels gives an empty string.
  std::string text;
  for (const tro::Wheel& w : pack->wheels)
    text += std::to_string(w.type) + " " + std::to_string(w.x) + " " + std::to_string(w.y) + " " + std::to_string(w.size) +
            " " + std::to_string(w.score) + " " + std::to_string(w.cascadeId) + " " + std::to_string(w.cascadeScaleId) +
            " " + std::to_string(w.groupId) + (w.rejected ? " r" : "") + "\n";
  return text;
}

// Returns an empty image when there are no edges. The Mat built on the part only points at its
// pixels, and the part may be released when this function returns, hence the clone. The stride is
// passed because rows can be longer than the width.
cv::Mat edgesOf(const tro::WheelDetectors& d) {
  const tbf::PFramePart edges = d.getEdgesFrame();
  if (!edges) return {};
  const DizImg* e = *edges;
  return cv::Mat(e->height, e->width, CV_8UC1, e->data, static_cast<size_t>(e->stride)).clone();
}

// Assemblies prepared ahead (on a blank frame of the size: its pixels are not read) and ones that
// set up at their first frame: the same region, wheels and edges frame after frame, for each
// family and region rule.
TEST(WheelDetectors, PreparedAheadGivesWhatTheFirstFrameGives) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
  };
  const std::vector<Case> cases = {
      {"edges", {}},
      {"edges at scale 0.7 in a band", {{"core.wheels-frame-scaler.scale", "0.7"}, {"core.wheel-roi-y-top", "200"}}},
      {"width 0 and negative height", {{"core.corrected-frame-width", "0"}, {"core.wheel-roi-y-top", "100"},
                                       {"core.wheel-roi-y-bottom", "50"}}},
      {"cascade and edges", {{"core.vesko-wheels-enabled", "true"}}},
      {"cascade and network", {{"core.vesko-wheels-enabled", "true"}, {"core.nn-wheels-enabled", "true"}}},
  };
  const cv::Mat lane = laneFrame();
  // The same wheels 37 columns to the right.
  const cv::Mat shifted = shiftedRight(lane, 37);
  const cv::Mat blank(lane.size(), CV_8UC1, cv::Scalar::all(0));
  const DizImg blankFrame = wd_test::headerOf(blank);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane setup;
    for (const auto& [key, value] : c.settings) setup.settings.set(key, value);
    // Both assemblies get the same settings and the same frames in the same order, so any
    // difference between them can only come from prepare.
    tro::WheelDetectors ahead, atFirst;
    ASSERT_EQ(ahead.init(setup.settings.services("")), 0);
    ASSERT_EQ(atFirst.init(setup.settings.services("")), 0);
    ASSERT_EQ(ahead.prepare(&blankFrame), 0);
    // Nothing found before a frame.
    EXPECT_EQ(ahead.getWheelPack(), nullptr);
    // The cascade's sessions run from the preparation on, not from the first frame.
    if (ahead.getVeskoWheelDetector()) {
      // The comparison assembly must still be idle here; its workers show that a set-up at the
      // first frame is really what the other side is compared with.
      EXPECT_TRUE(ahead.getVeskoWheelDetector()->workersStarted());
      EXPECT_TRUE(ahead.getVeskoWheelDetector()->wheels.empty());
      EXPECT_FALSE(atFirst.getVeskoWheelDetector()->workersStarted());
    }
    int frameNo = 0;
    // Returning to the first image after the shifted one also compares what the detectors carry
    // over from earlier frames.
    for (const cv::Mat* image : {&lane, &shifted, &lane}) {
      const DizImg frame = wd_test::headerOf(*image);
      ++frameNo;
      ASSERT_EQ(ahead.pushFrame(&frame, frameNo), atFirst.pushFrame(&frame, frameNo));
      EXPECT_EQ(ahead.getWheelRoi(), atFirst.getWheelRoi());
      EXPECT_EQ(wheelsText(ahead.getWheelPack()), wheelsText(atFirst.getWheelPack())) << frameNo;
      const cv::Mat a = edgesOf(ahead), b = edgesOf(atFirst);
      // The sizes must agree before cv::norm may compare the two images. Without edges both are
      // empty and there is nothing to compare; otherwise a maximum difference of 0 means every
      // pixel is equal.
      ASSERT_EQ(a.size(), b.size());
      if (!a.empty()) {
        EXPECT_EQ(cv::norm(a, b, cv::NORM_INF), 0.0) << frameNo;
      }
    }
  }
}

// Frames detected ahead and pushed later give, frame by frame, the packs of an assembly that
// detects everything at the frame's turn, while a frame pushed between them is detected at its own
// turn (the ahead results are taken by the frame's identity, not by order). A frame detected ahead
// computes no edges at its turn; the cascade and the network, which remember earlier frames, still
// run then.
TEST(WheelDetectors, DetectedAheadGivesThePacksOfDetectingAtTheTurn) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    // Whether the edge family is on, and so whether detectAhead has anything to keep.
    bool edges;
  };
  const std::vector<Case> cases = {
      {"edges", {}, true},
      {"edges at scale 0.7 in a band", {{"core.wheels-frame-scaler.scale", "0.7"}, {"core.wheel-roi-y-top", "200"}}, true},
      {"cascade and edges", {{"core.vesko-wheels-enabled", "true"}}, true},
      {"cascade and network", {{"core.vesko-wheels-enabled", "true"}, {"core.nn-wheels-enabled", "true"}}, true},
      {"cascade alone", {{"core.vesko-wheels-enabled", "true"}, {"core.edge-wheels-enabled", "false"}}, false},
  };
  const cv::Mat lane = laneFrame();
  std::vector<cv::Mat> images;
  // The first three images become the frames kept ahead, numbered 10 to 12; the fourth, shifted by
  // 80, is the live one.
  for (const int dx : {0, 23, 51, 80}) images.push_back(shiftedRight(lane, dx));
  std::vector<tbf::PFramePart> kept;
  for (int i = 0; i < 3; ++i) {
    const DizImg header = wd_test::headerOf(images[static_cast<std::size_t>(i)]);
    // The parts own copies of the pixels and are shared by all cases, since each case starts with
    // new assemblies.
    kept.push_back(tbf::FramePart::createByCopy(&header, 10 + i, ruvo::TRect<int>{0, 0, 752, 480}));
    ASSERT_NE(kept.back(), nullptr);
  }
  const DizImg live = wd_test::headerOf(images[3]);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane setup;
    for (const auto& [key, value] : c.settings) setup.settings.set(key, value);
    tro::WheelDetectors ahead, atTurn;
    ASSERT_EQ(ahead.init(setup.settings.services("")), 0);
    ASSERT_EQ(atTurn.init(setup.settings.services("")), 0);
    ASSERT_EQ(ahead.prepare(&live), 0);
    for (const tbf::PFramePart& frame : kept) ASSERT_EQ(ahead.detectAhead(frame), 0);
    // Twice the same frame is kept once.
    ASSERT_EQ(ahead.detectAhead(kept.front()), 0);
    // Only edge results are kept. With the cascade alone detectAhead still returns 0, but the
    // count stays at 0.
    EXPECT_EQ(ahead.aheadCount(), c.edges ? kept.size() : 0u);

    // The live frame first, then the kept ones, as the pipeline replays them at a pass's exit.
    ASSERT_EQ(ahead.pushFrame(&live, 20), 0);
    ASSERT_EQ(atTurn.pushFrame(&live, 20), 0);
    EXPECT_EQ(wheelsText(ahead.getWheelPack()), wheelsText(atTurn.getWheelPack()));
    for (std::size_t i = 0; i < kept.size(); ++i) {
      const DizImg* frame = *kept[i];
      const int frameNo = kept[i]->getFrameNo();
      // Read right before the push to ahead and checked before the push to atTurn, which computes
      // edges itself and would raise the shared count.
      const long long edges = wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations;
      ASSERT_EQ(ahead.pushFrame(frame, frameNo), 0);
      EXPECT_EQ(wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations, edges) << frameNo;
      ASSERT_EQ(atTurn.pushFrame(frame, frameNo), 0);
      EXPECT_EQ(wheelsText(ahead.getWheelPack()), wheelsText(atTurn.getWheelPack())) << frameNo;
      // Keeps the comparison above from passing on two empty packs.
      EXPECT_FALSE(wheelsText(atTurn.getWheelPack()).empty()) << frameNo;
      // A result is given up once its frame has had its turn: with three kept, two are left after
      // i = 0 and none after i = 2.
      EXPECT_EQ(ahead.aheadCount(), c.edges ? kept.size() - i - 1 : 0u);
    }
  }
}

// What is kept ahead: only the frame itself (a copy of its pixels, or the same frame under another
// number, is detected at its turn), at most 64 frames, until its turn or dropAhead; and the
// refusals, which keep nothing.
TEST(WheelDetectors, DetectAheadKeepsTheFrameItselfUntilItsTurnOrADrop) {
  Lane setup;
  const cv::Mat image = laneFrame();
  const DizImg header = wd_test::headerOf(image);
  const ruvo::TRect<int> whole{0, 0, 752, 480};
  tro::WheelDetectors detectors;
  // Before init any frame is refused with -7; after it a null frame gives -1, and one too low for
  // the 480 rows of the region gives -31, the code pushFrame also uses for a misfit.
  EXPECT_EQ(detectors.detectAhead(tbf::FramePart::createByCopy(&header, 1, whole)), -7);
  ASSERT_EQ(detectors.init(setup.settings.services("")), 0);
  EXPECT_EQ(detectors.detectAhead(nullptr), -1);
  const cv::Mat small(100, 752, CV_8UC1, cv::Scalar::all(0));
  const DizImg smallHeader = wd_test::headerOf(small);
  EXPECT_EQ(detectors.detectAhead(tbf::FramePart::createByCopy(&smallHeader, 1, whole)), -31);
  EXPECT_EQ(detectors.aheadCount(), 0u);

  const tbf::PFramePart frame = tbf::FramePart::createByCopy(&header, 7, whole);
  ASSERT_EQ(detectors.detectAhead(frame), 0);
  const tbf::PFramePart copy = tbf::FramePart::createByCopy(&header, 7, whole);
  long long edges = wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations;
  // Neither push may use the kept result: the copy has the right number but other memory, and the
  // frame itself comes under number 8 instead of 7. Hence two more edge runs, with the entry still
  // kept.
  ASSERT_EQ(detectors.pushFrame(*copy, 7), 0);
  ASSERT_EQ(detectors.pushFrame(*frame, 8), 0);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations, edges + 2);
  EXPECT_EQ(detectors.aheadCount(), 1u);
  detectors.dropAhead();
  EXPECT_EQ(detectors.aheadCount(), 0u);
  edges = wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations;
  // Now frame and number both match, yet the edges are computed again, because dropAhead removed
  // the result.
  ASSERT_EQ(detectors.pushFrame(*frame, 7), 0);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations, edges + 1);

  // Holds all 70 parts, so that each keeps its own address and can still be pushed after its
  // result was dropped.
  std::vector<tbf::PFramePart> many;
  for (int n = 0; n < 70; ++n) {
    many.push_back(tbf::FramePart::createByCopy(&header, 100 + n, whole));
    ASSERT_EQ(detectors.detectAhead(many.back()), 0);
  }
  EXPECT_EQ(detectors.aheadCount(), 64u);
  // The oldest went: the first six frames are detected at their turn, the seventh is not.
  edges = wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations;
  // With 70 frames and room for 64, numbers 100 to 105 were dropped. Frame 105 therefore costs one
  // edge run and takes no entry, while 106 costs none and takes one, which leaves 63.
  ASSERT_EQ(detectors.pushFrame(*many[5], 105), 0);
  ASSERT_EQ(detectors.pushFrame(*many[6], 106), 0);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_CannyEdgeDetector").activations, edges + 1);
  EXPECT_EQ(detectors.aheadCount(), 63u);
}

// prepare's refusals: before init, without a frame, after a frame or a first call, and a frame
// the region does not fit, which leaves the set-up to the first frame.
TEST(WheelDetectors, PrepareRefusals) {
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  tro::WheelDetectors fresh;
  EXPECT_EQ(fresh.prepare(&frame), -7);
  Lane setup;
  tro::WheelDetectors twice;
  ASSERT_EQ(twice.init(setup.settings.services("")), 0);
  EXPECT_EQ(twice.prepare(nullptr), -1);
  ASSERT_EQ(twice.prepare(&frame), 0);
  // Preparation works once; a repeated call is refused just like one that comes after a frame.
  EXPECT_EQ(twice.prepare(&frame), -4);
  tro::WheelDetectors afterFrame;
  ASSERT_EQ(afterFrame.init(setup.settings.services("")), 0);
  ASSERT_EQ(afterFrame.pushFrame(&frame, 1), 0);
  EXPECT_EQ(afterFrame.prepare(&frame), -4);

  const cv::Mat narrow(480, 700, CV_8UC1, cv::Scalar::all(90));
  const DizImg narrowFrame = wd_test::headerOf(narrow);
  tro::WheelDetectors misfit;
  ASSERT_EQ(misfit.init(setup.settings.services("")), 0);
  // Here the misfit is reported as -1, not as the -31 that pushFrame returns.
  EXPECT_EQ(misfit.prepare(&narrowFrame), -1);
  // The region is still the one from the settings, so the refused frame left no trace, and the
  // fitting frame below gives the same wheels as the assembly that was never prepared.
  EXPECT_EQ(misfit.getWheelRoi(), (ruvo::TRect<int>{0, 0, 752, 480}));
  ASSERT_EQ(misfit.pushFrame(&frame, 1), 0);
  EXPECT_EQ(wheelsText(misfit.getWheelPack()), wheelsText(afterFrame.getWheelPack()));
}

// Init answers a failing part with -4 and a CRITICAL message that names the failing call, but a
// missing region setting throws. The text of each case must match the logged call character by
// character, sub-id included.
TEST(WheelDetectors, InitFailures) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> settings;
    const char* text;
  };
  const std::vector<Case> cases = {
      {"frame scaler", {{"core.wheels-frame-scaler.scale", "0"}},
       "frameScaler->init(services().getForSubId(\"wheels-frame-scaler\", \"wheels-frame-scaler\"))"},
      {"cascade", {{"core.vesko-wheels-enabled", "true"}, {"core.vesko-wheel-detector.scale-step", "1.0"}},
       "veskoWheelDetector->init(services().getForSubId(\"vesko-wheel-detector\", \"vesko-wheel-detector\"))"},
      {"edge wheel detector", {{"core.edge-wheel-detector.curvat-wing", "0"}},
       "edgeWheelDetector->init(services().getForSubId(\"edge-wheel-detector\", \"edge-wheel-detector\"))"},
      {"network", {{"core.nn-wheels-enabled", "true"}, {"core.nn-wheel-detector.nn-path", "/nonexistent/wheel.pb"}},
       "nnWheelDetector->init(services().getForSubId(\"nn-wheel-detector\", \"nn-wheel-detector\"))"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Lane lane;
    wd_test::Settings& s = lane.settings;
    // Each case spoils one setting of an otherwise valid Lane. For the cascade and the network it
    // also turns the family on, because a family that is off creates no detector that could fail.
    for (const auto& [key, value] : c.settings) s.set(key, value);
    tro_test::ScopedLogCapture log("WheelDetectors");
    tro::WheelDetectors detectors;
    EXPECT_EQ(detectors.init(s.services("")), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, std::string("QEL_LOGGED_GUARDED_CALL(") + c.text + ") =>"));
  }
  {
    Lane lane;
    wd_test::Settings& s = lane.settings;
    tro_test::ScopedLogCapture log("WheelDetectors");
    tro::WheelDetectors detectors;
    ASSERT_EQ(detectors.init(s.services("")), 0);
    // A second init is refused by the base class, and the message carries the code it returned.
    EXPECT_EQ(detectors.init(s.services("")), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  }
  for (const char* key : {"core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom"}) {
    SCOPED_TRACE(key);
    // Bare settings instead of a Lane, which would define all three keys. The two other keys are
    // set, so the error can only be about the one left out.
    wd_test::Settings s;
    // The keys are compared as strings below, since comparing the char pointers would compare
    // addresses.
    for (const char* other : {"core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom"})
      if (std::string(other) != key) s.set(other, "100");
    tro::WheelDetectors detectors;
    try {
      detectors.init(s.services(""));
      ADD_FAILURE() << "no error";
    } catch (const mxprops::PropsError& e) {
      const std::string what = e.what();
      EXPECT_NE(what.find("Undefined property: "), std::string::npos) << what;
      EXPECT_TRUE(wd_test::endsWith(what, key)) << what;
    }
  }
  {
    Lane lane;
    wd_test::Settings& s = lane.settings;
    // A value that is not a whole number does not stop init; the limit reads as 0, the same as
    // when the key is not set.
    s.set("core.vesko-wheels-enabled", "true").set("core.min-wheel-bottom-y", "12.5");
    tro_test::ScopedLogCapture log("WheelDetectors");
    tro::WheelDetectors detectors;
    ASSERT_EQ(detectors.init(s.services("")), 0);
    EXPECT_EQ(detectors.getMinWheelBottomY(), 0);
    EXPECT_TRUE(log.contains(mxlog::TRACE, "Vesko wheels enabled"));
    EXPECT_TRUE(log.contains(mxlog::TRACE, "OMP threads: 2"));
  }
}

TEST(WheelDetectors, DiagnosticViewsAndStopwatches) {
  Lane lane;
  wd_test::Settings& s = lane.settings;
  // With the bottom at 480 the region is 280 rows high, and scale 0.5 makes both views 376 x 140.
  s.set("core.wheel-roi-y-top", "200");
  tro::WheelDetectors detectors;
  EXPECT_EQ(detectors.getScaledFrame(), nullptr);
  EXPECT_EQ(detectors.getEdgesFrame(), nullptr);
  ASSERT_EQ(detectors.init(s.services("")), 0);
  const cv::Mat image = laneFrame();
  const DizImg frame = wd_test::headerOf(image);
  const long long before = wd_test::stopwatchRow("gsw_FindWheelsDetectors").activations;
  ASSERT_EQ(detectors.pushFrame(&frame, 9), 0);
  EXPECT_EQ(wd_test::stopwatchRow("gsw_FindWheelsDetectors").activations, before + 1);
  // The clock is read on both sides of the two getters, so the checks below show that a view's
  // capture time is set when it is asked for, not when the frame was pushed. Its frame number is
  // 0, not the pushed 9.
  const auto start = boost::posix_time::microsec_clock::local_time();
  const tbf::PFramePart scaled = detectors.getScaledFrame();
  const tbf::PFramePart edges = detectors.getEdgesFrame();
  const auto end = boost::posix_time::microsec_clock::local_time();
  for (const tbf::PFramePart& part : {scaled, edges}) {
    ASSERT_NE(part, nullptr);
    EXPECT_EQ(part->getFrameNo(), 0);
    EXPECT_EQ(part->getSourceRect(), (ruvo::TRect<int>{0, 200, 752, 280}));
    EXPECT_TRUE(part->getMetadata().isObject());
    EXPECT_TRUE(part->getMetadata().empty());
    EXPECT_FALSE(part->getPassSensors().has_value());
    EXPECT_GE(part->getCaptureTime(), start);
    EXPECT_LE(part->getCaptureTime(), end);
    EXPECT_EQ(static_cast<const DizImg*>(*part)->width, 376);
    EXPECT_EQ(static_cast<const DizImg*>(*part)->height, 140);
  }
  // The scaled view is the band's pixel-area reduction.
  cv::Mat expected;
  // The same reduction done directly on the source image. One grey level of difference is allowed
  // for rounding.
  cv::resize(image(cv::Rect(0, 200, 752, 280)), expected, cv::Size(376, 140), 0, 0, cv::INTER_AREA);
  cv::Mat got = wd_test::matOf(static_cast<const DizImg*>(*scaled));
  cv::Mat diff;
  cv::absdiff(got, expected, diff);
  double worst = 0;
  cv::minMaxLoc(diff, nullptr, &worst);
  EXPECT_LE(worst, 1.0);

  const struct {
    const char* name;
    const char* comment;
  } rows[] = {{"gsw_FindWheelsDetectors", "WheelDetectors"},
              {"gsw_FindWheelsVJ", "VJ wheel detector"},
              {"gsw_FindWheelsFromEdges", "Edge wheel detector"},
              {"gsw_FindWheelsDiagonalEdgeVJ", "Diagonal edge VJ wheel detector"},
              {"gsw_FindWheelsNN", "NN wheel detector"}};
  // This Lane runs only the edge family, so the rows of the other families must be there whether
  // or not their detectors are in use.
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    const wd_test::StopwatchRow r = wd_test::stopwatchRow(row.name);
    EXPECT_GE(r.activations, 0);
    EXPECT_EQ(r.comment, row.comment);
    EXPECT_TRUE(wd_test::endsWith(r.file, "src/wheel-detectors.cpp"));
  }
  // The count covers the whole test run, so no test before this one may have started that
  // stopwatch either.
  EXPECT_EQ(wd_test::stopwatchRow("gsw_FindWheelsDiagonalEdgeVJ").activations, 0);
}

}  // namespace
