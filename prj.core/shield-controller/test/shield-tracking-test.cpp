// The per-frame tracking and the offset search on drawn boards: a 4 x 8 checkerboard of 300 x 200 mm
// configured one pixel per millimetre at (100, 50), drawn into a 500 x 330 frame at a known shift.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "rerazud-services/alerts.h"
#include "rerazud-services/core-monitoring.h"
#include "shield-controller/shield-controller.h"
#include "shield-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/recording-core-monitor.h"
#include "test-support/temp-dir.h"

namespace {

using tro::shieldcontroller::ShieldController;

constexpr int kColumns = 4, kRows = 8;
constexpr int kBackground = 100;
const char* const kChecker = "WBWB BWBW WBWB BWBW WBWB BWBW WBWB BWBW";

// Cells either flat (white 200, black 30) or peaked: brightest (white) or darkest (black) at their
// centre, so that the relative contrast is greatest exactly at the drawn place.
enum class Cells { kFlat, kPeaked };

cv::Mat drawBoard(int dx, int dy, Cells kind = Cells::kFlat) {
  cv::Mat frame(330, 500, CV_8UC1, cv::Scalar(kBackground));
  for (int r = 0; r < kRows; ++r) {
    for (int c = 0; c < kColumns; ++c) {
      const int x0 = 100 + dx + 300 * c / kColumns, x1 = 100 + dx + 300 * (c + 1) / kColumns;
      const int y0 = 50 + dy + 200 * r / kRows, y1 = 50 + dy + 200 * (r + 1) / kRows;
      const bool white = (r + c) % 2 == 0;
      const int cx = 100 + dx + static_cast<int>((c + 0.5) * 300 / kColumns), cy = (y0 + y1) / 2;
      for (int y = std::max(0, y0); y < std::min(frame.rows, y1); ++y)
        for (int x = std::max(0, x0); x < std::min(frame.cols, x1); ++x) {
          const int d = kind == Cells::kPeaked ? std::abs(x - cx) + std::abs(y - cy) : 0;
          frame.at<std::uint8_t>(y, x) = static_cast<std::uint8_t>(white ? 200 - std::min(d, 60) : 30 + std::min(d, 60));
        }
    }
  }
  return frame;
}

// Rows from `top` down painted `value` across the whole frame: a body covering the board's lower part.
void coverFrom(cv::Mat& frame, int top, int value) {
  frame.rowRange(std::clamp(top, 0, frame.rows), frame.rows).setTo(cv::Scalar(value));
}

// The board's place: one pixel per millimetre at (100, 50).
void setVertices(shield_test::Tree& tree) {
  static const char* const kVertices[4][2] = {
      {"top-left", "100 50"}, {"top-right", "400 50"}, {"bottom-right", "400 250"}, {"bottom-left", "100 250"}};
  for (const auto& [name, point] : kVertices)
    tree.config().set(std::string("core.shield-controller.shield-") + name + "-vertex", point);
}

struct MonitorReport {
  bool found;
  int dx, dy, ny;
  bool operator==(const MonitorReport&) const = default;
};

class ShiftMonitor : public tro_test::RecordingCoreMonitor {
 public:
  void setShieldShift(bool found, int dx, int dy, int ny) override { reports.push_back({found, dx, dy, ny}); }
  std::vector<MonitorReport> reports;
};

struct AlertSink : tbf::Object, tro::IAlertDeliveryService {
  void pushAlert(const std::string& name, const std::string& text) override { alerts.emplace_back(name, text); }
  double getMinAlertPeriod() const override { return 3600.0; }
  std::vector<std::pair<std::string, std::string>> alerts;
};

class Tracking : public testing::Test {
 protected:
  Tracking() {
    setVertices(tree);
    set("real-shield-height-mm", "200");
    set("topology", kChecker);
    set("search-dx", "5");
    set("search-dy", "5");
    set("search-additional-cells-n", "0");
    tree.registry()->registerObject(tro::kCoreMonitoringObjectName, monitor);
  }
  void set(const std::string& key, const std::string& value) { tree.config().set("core.shield-controller." + key, value); }
  void init() { ASSERT_EQ(controller.init(tree.shieldController()), 0); }
  // The recogniser trusted (a generated model): the search runs on the task thread.
  void initTrusted(const std::string& searchPeriod) {
    set("trust-nn-recognizer", "true");
    set("search-period", searchPeriod);
    set("search-additional-cells-n", "1");
    tree.setChild("nn-recognizer", "nn-path", modelDir.write("shield.pb", shield_test::meanModel(0.3f).Bytes()));
    init();
  }
  int push(const cv::Mat& m, int t, bool pass = false) {
    DizImg frame = shield_test::headerOf(m);
    return controller.pushFrame(&frame, t, pass);
  }
  mxprops::PTree::Ref data() { return tree.data().getSubtree("shield-controller"); }

  tro_test::TempDir modelDir;
  shield_test::Tree tree;
  std::shared_ptr<ShiftMonitor> monitor = std::make_shared<ShiftMonitor>();
  ShieldController controller;
};

TEST_F(Tracking, BadFramesAndMissingTopology) {
  init();
  cv::Mat rgb(330, 500, CV_8UC3, cv::Scalar(0));
  DizImg colour = shield_test::headerOf(rgb);
  EXPECT_EQ(controller.pushFrame(&colour, 0, false), -1);
  EXPECT_LT(controller.pushFrame(nullptr, 0, false), 0);

  shield_test::Tree bare;
  setVertices(bare);
  ShieldController untopologised;
  ASSERT_EQ(untopologised.init(bare.shieldController()), 0);
  DizImg frame = shield_test::headerOf(drawBoard(0, 0));
  EXPECT_EQ(untopologised.pushFrame(&frame, 0, false), 0);
  EXPECT_FALSE(bare.data().getOptional<bool>("shield-controller.is-definitely-visible"));
  EXPECT_TRUE(untopologised.getHeightSignal().points.empty());
}

TEST_F(Tracking, PeakedCellsAreFoundAtTheirExactShift) {
  set("log-offset", "2");
  init();
  tro_test::ScopedLogCapture log("ShieldController");
  ASSERT_EQ(push(drawBoard(3, -2, Cells::kPeaked), 0), 0);
  EXPECT_EQ(controller.getDxOpt(), 3);
  EXPECT_EQ(controller.getDyOpt(), -2);
  EXPECT_EQ(monitor->reports, (std::vector<MonitorReport>{{true, 3, -2, 0}}));
  EXPECT_TRUE(log.contains(mxlog::TRACE, "Shield shifted (3, -2) relative to previous position"));
  EXPECT_EQ(data().get<std::string>("current-shield-rect"), "103 48 300 200");
  EXPECT_EQ(data().get<std::string>("current-shield-bottom-left-vertex"), "103 248");
  EXPECT_EQ(controller.getShieldCenterX(), 253);
  EXPECT_EQ(controller.getHeightSignal().zoneCenterX, 253);
  EXPECT_TRUE(controller.isDefinitelyVisible());
  for (const auto& f : controller.getFeatures()) EXPECT_GT(f.value, 0) << f.whitePoint.x << "," << f.whitePoint.y;
}

TEST_F(Tracking, FlatCellsTakeTheFirstOffsetOfThePlateau) {
  // Every candidate samples inside its own cells when |dy - shift| <= 12: the plateau starts at dy -14.
  set("search-dx", "15");
  set("search-dy", "15");
  init();
  ASSERT_EQ(push(drawBoard(3, -2), 0), 0);
  EXPECT_EQ(controller.getDxOpt(), -15);
  EXPECT_EQ(controller.getDyOpt(), -14);
}

TEST_F(Tracking, ShiftAlertsAreRateLimitedAndWholeCellPairsReportNy) {
  set("alert-offset", "3");
  set("search-period", "1");
  set("search-additional-cells-n", "1");
  // Two cells lower, the configured place still reads 42 of the 52 features as visible.
  set("successful-search-visible-fraction-threshold", "0.9");
  init();
  const auto sink = std::make_shared<AlertSink>();
  ASSERT_TRUE(tree.registry()->registerObject("encp-adapter", sink));
  ASSERT_EQ(push(drawBoard(4, 0, Cells::kPeaked), 0), 0);
  ASSERT_EQ(push(drawBoard(0, 0, Cells::kPeaked), 1), 0);
  ASSERT_EQ(sink->alerts.size(), 1u);
  EXPECT_EQ(sink->alerts[0].first, "BadImage");
  EXPECT_EQ(sink->alerts[0].second.rfind("Shield shifted by 4 (img-uuid=", 0), 0u) << sink->alerts[0].second;
  // Two cells (2 x 25 rows) lower: the configured place sees only 6 rows, the pattern one pair lower.
  monitor->reports.clear();
  ASSERT_EQ(push(drawBoard(0, 50, Cells::kPeaked), 2), 0);
  ASSERT_FALSE(monitor->reports.empty());
  EXPECT_EQ(monitor->reports[0], (MonitorReport{false, 0, 0, 1}));
}

TEST_F(Tracking, SearchScheduleAndThreshold) {
  set("search-period", "10");
  init();
  ASSERT_EQ(push(drawBoard(0, 0, Cells::kPeaked), 0), 0);
  // Due at 10 but in a pass: the first frame after it searches.
  for (int t = 1; t <= 14; ++t) ASSERT_EQ(push(drawBoard(2, 1, Cells::kPeaked), t, true), 0) << t;
  EXPECT_EQ(controller.getDxOpt(), 0);
  ASSERT_EQ(push(drawBoard(2, 1, Cells::kPeaked), 15), 0);
  EXPECT_EQ(controller.getDxOpt(), 2);
  EXPECT_EQ(controller.getDyOpt(), 1);
  // Going backwards searches at once.
  ASSERT_EQ(push(drawBoard(-1, 1, Cells::kPeaked), 3), 0);
  EXPECT_EQ(controller.getDxOpt(), -1);
}

TEST_F(Tracking, AFractionEqualToTheThresholdFails) {
  set("successful-search-visible-fraction-threshold", "1");
  init();
  ASSERT_EQ(controller.setVariable("dx_opt", "1"), 0);
  tro_test::ScopedLogCapture log("ShieldController");
  ASSERT_EQ(push(drawBoard(3, 0, Cells::kPeaked), 0), 0);
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"Shield search unsuccessful: fractionOpt=1.000 < threshold=1.000"});
  EXPECT_EQ(controller.getDxOpt(), 1);
  EXPECT_EQ(monitor->reports, (std::vector<MonitorReport>{{false, 1, 0, 0}}));
}

TEST_F(Tracking, PeriodZeroNeverSearchesAndAHiddenShieldKeepsTheOffset) {
  set("search-period", "0");
  init();
  ASSERT_EQ(controller.setVariable("dy_opt", "-2"), 0);
  for (int t = 0; t < 3; ++t) ASSERT_EQ(push(drawBoard(4, 4, Cells::kPeaked), t), 0);
  EXPECT_EQ(controller.getDyOpt(), -2);
  EXPECT_EQ(controller.getDxOpt(), 0);
  EXPECT_TRUE(monitor->reports.empty());

}

TEST_F(Tracking, AHiddenShieldKeepsTheOffset) {
  set("search-period", "5");
  init();
  ASSERT_EQ(controller.setVariable("dx_opt", "2"), 0);
  cv::Mat hidden(330, 500, CV_8UC1, cv::Scalar(kBackground));
  ASSERT_EQ(push(hidden, 0), 0);
  EXPECT_EQ(controller.getDxOpt(), 2);
  EXPECT_EQ(monitor->reports, (std::vector<MonitorReport>{{false, 2, 0, 0}}));
}

TEST_F(Tracking, AnOffsetOutsideTheFrameFailsEveryFrameUntilItChanges) {
  set("search-period", "0");
  init();
  ASSERT_EQ(controller.setVariable("dx_opt", "200"), 0);
  tro_test::ScopedLogCapture log("ShieldController");
  EXPECT_EQ(push(drawBoard(0, 0), 0), -4);
  EXPECT_EQ(push(drawBoard(0, 0), 1), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "shiftFeatures("));
  ASSERT_EQ(controller.setVariable("dx_opt", "0"), 0);
  EXPECT_EQ(push(drawBoard(0, 0), 2), 0);
}

TEST_F(Tracking, BackwardFramesRestartTheOverexposureFilter) {
  set("search-period", "0");
  set("overexposure-alpha", "0.5");
  set("overexposure-quantile", "0");
  init();
  cv::Mat normal = drawBoard(0, 0);
  cv::Mat bright = normal.clone();
  bright.setTo(cv::Scalar(200), bright < 100);  // every darker value becomes 200
  for (int t = 0; t < 4; ++t) ASSERT_EQ(push(normal, t), 0);
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), 30);
  ASSERT_EQ(push(bright, 4), 0);
  EXPECT_EQ(data().get<int>("overexposure-value"), 200);
  ASSERT_EQ(push(normal, 5), 0);
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), 115);  // 0.5 * 30 + 0.5 * 200
  tro_test::ScopedLogCapture log("ShieldController");
  // k = 0.5^(2 - 5) = 8: 8 * 115 - 7 * 30 = 710.
  ASSERT_EQ(push(normal, 2), 0);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"overexposureValueFiltered=710 out of bounds, resetting to overexposureValue=30"});
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), 30);
}

TEST_F(Tracking, OverexposureFilterRestsDuringAPass) {
  set("search-period", "0");
  set("overexposure-alpha", "0.5");
  set("overexposure-quantile", "0");
  init();
  cv::Mat normal = drawBoard(0, 0);
  ASSERT_EQ(push(normal, 0), 0);
  EXPECT_FALSE(data().getOptional<int>("overexposure-value-filtered"));  // the first frame only clears
  ASSERT_EQ(push(normal, 1), 0);
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), 30);
  data().set("overexposure-value-filtered", -7);
  for (int t = 2; t < 5; ++t) ASSERT_EQ(push(normal, t, true), 0);
  ASSERT_EQ(push(normal, 5), 0);
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), -7);
  ASSERT_EQ(push(normal, 6), 0);
  EXPECT_EQ(data().get<int>("overexposure-value-filtered"), 30);
}

TEST_F(Tracking, BodyTopVisibilityAndHeightSignal) {
  set("search-period", "0");
  set("max-height-signal-size", "3");
  init();
  EXPECT_TRUE(controller.isDefinitelyVisible());
  for (int t = 0; t < 3; ++t) ASSERT_EQ(push(drawBoard(0, 0), t), 0);
  EXPECT_TRUE(controller.isDefinitelyVisible());
  for (int t = 3; t < 6; ++t) {
    cv::Mat covered = drawBoard(0, 0);
    coverFrom(covered, 150, 255);
    ASSERT_EQ(push(covered, t, true), 0);
    EXPECT_FALSE(controller.isDefinitelyVisible());
    const auto& last = controller.getHeightSignal().getLast();
    EXPECT_EQ(last.frameNo, t);
    EXPECT_LE(std::abs(last.yTop - 150), 25) << last.yTop;
    EXPECT_FALSE(last.yTopUnder);
    // A saturated body over the hidden part.
    EXPECT_TRUE(data().get<bool>("is-covered-part-overexposed"));
  }
  // The signal keeps its three newest points.
  std::vector<int> frames;
  for (const auto& [frame, point] : controller.getHeightSignal().points) frames.push_back(frame);
  EXPECT_EQ(frames, (std::vector<int>{3, 4, 5}));
  for (int t = 6; t < 9; ++t) ASSERT_EQ(push(drawBoard(0, 0), t), 0);
  EXPECT_TRUE(controller.isDefinitelyVisible());
  EXPECT_FALSE(data().get<bool>("is-covered-part-overexposed"));
  EXPECT_TRUE(controller.getHeightSignal().getLast().yTopUnder);
  EXPECT_EQ(controller.reset(), 0);
  EXPECT_FALSE(controller.isDefinitelyVisible());
}

TEST_F(Tracking, CoveredPartOverexposureNeedsAPositiveThreshold) {
  set("search-period", "0");
  set("covered-features-overexposure-rate-threshold", "0");
  init();
  cv::Mat covered = drawBoard(0, 0);
  coverFrom(covered, 0, 255);
  ASSERT_EQ(push(covered, 0), 0);
  EXPECT_FALSE(controller.isDefinitelyVisible());
  EXPECT_FALSE(data().get<bool>("is-covered-part-overexposed"));
}

TEST_F(Tracking, LongVisibleRunsAreReported) {
  set("search-period", "0");
  set("monitoring-min-visible-duration-f", "2");
  init();
  for (int t = 0; t < 5; ++t) ASSERT_EQ(push(drawBoard(0, 0), t), 0);
  // Visible from frame 0: durations 3 and 4 exceed 2.
  EXPECT_EQ(monitor->reports, (std::vector<MonitorReport>{{true, 0, 0, 0}, {true, 0, 0, 0}}));
}

}  // namespace

namespace {

TEST(TrackingSettings, SearchRangesBeyondTheFrameAreRefused) {
  struct Case {
    const char* key;
    const char* value;
    int status;
  };
  for (const Case& c : {Case{"search-dx", "500", 0}, Case{"search-dx", "501", -31}, Case{"search-dy", "331", -31}}) {
    SCOPED_TRACE(std::string(c.key) + "=" + c.value);
    shield_test::Tree tree;
    tree.config().set("core.corrected-frame-width", "500");
    tree.config().set("core.corrected-frame-height", "330");
    setVertices(tree);
    tree.config().set(std::string("core.shield-controller.") + c.key, c.value);
    tro_test::ScopedLogCapture log("ShieldController");
    ShieldController controller;
    EXPECT_EQ(controller.init(tree.shieldController()), c.status);
    if (c.status < 0) {
      const std::string frameKey = std::string(c.key) == "search-dx" ? "width 500" : "height 330";
      EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{std::string("Bad setting ") + c.key + "=" + c.value +
                                                                    ": beyond the frame's core.corrected-frame-" + frameKey});
    }
  }
}

}  // namespace

namespace {

// The estimator under the shield learns its background only outside passes on frames whose
// bottom rows are clean.
TEST_F(Tracking, UnderShieldEstimatorLearnsOnlyOutsidePassesOnCleanBottomRows) {
  set("search-period", "0");
  set("bottom-shield-corr-correction-enabled", "true");
  init();
  const auto* estimator = controller.getUnderShieldZoneEstimator();
  ASSERT_NE(estimator, nullptr);
  // The background's sum; the zone lies below the board (rows 250 ..), flat 100 on a plain frame.
  const auto background = [&] {
    const DizImg* bg = estimator->getBackground();
    double sum = 0;
    if (bg->data == nullptr) return sum;
    for (int y = 0; y < bg->height; ++y)
      for (int x = 0; x < bg->width; ++x)
        sum += reinterpret_cast<const float*>(static_cast<const std::uint8_t*>(bg->data) + std::int64_t{y} * bg->stride)[x];
    return sum;
  };
  ASSERT_EQ(push(drawBoard(0, 0), 0), 0);
  const double learnt = background();
  ASSERT_GT(learnt, 0);
  cv::Mat changedZone = drawBoard(0, 0);
  coverFrom(changedZone, 255, 180);
  ASSERT_EQ(push(changedZone, 1, true), 0);
  EXPECT_EQ(background(), learnt);
  cv::Mat bottomCovered = drawBoard(0, 0);
  coverFrom(bottomCovered, 230, 180);
  ASSERT_EQ(push(bottomCovered, 2), 0);
  EXPECT_EQ(background(), learnt);
  ASSERT_EQ(push(changedZone, 3), 0);
  EXPECT_GT(background(), learnt);
}

}  // namespace

namespace {

// With the recogniser trusted the search runs on a task thread; the frames keep the offset until
// the result is taken on a frame outside a pass, and it is the synchronous search's result.
TEST_F(Tracking, TrustedSearchRunsBesideTheFramesAndEqualsTheSynchronousSearch) {
  initTrusted("1000");
  const cv::Mat drawn = drawBoard(3, -2, Cells::kPeaked);
  DizImg frame = shield_test::headerOf(drawn);
  int dx = 0, dy = 0, ny = 0;
  double fraction = 0;
  ASSERT_EQ(controller.findBestOffset(dx, dy, fraction, ny, controller.getFeatures(), &frame, 5, 5), 0);
  ASSERT_GT(fraction, 0.8);

  ASSERT_EQ(push(drawn, 0), 0);
  EXPECT_EQ(controller.getDxOpt(), 0);
  EXPECT_EQ(controller.getDyOpt(), 0);
  controller.waitForOffsetSearch();
  EXPECT_FALSE(controller.isOffsetSearchRunning());
  ASSERT_EQ(push(drawn, 1, true), 0);  // not during a pass
  EXPECT_EQ(controller.getDxOpt(), 0);
  EXPECT_TRUE(monitor->reports.empty());
  ASSERT_EQ(push(drawn, 2), 0);
  EXPECT_EQ(controller.getDxOpt(), dx);
  EXPECT_EQ(controller.getDyOpt(), dy);
  EXPECT_EQ(controller.getNyOpt(), ny);
  ASSERT_FALSE(monitor->reports.empty());
  EXPECT_EQ(monitor->reports[0], (MonitorReport{true, dx, dy, ny}));
  EXPECT_EQ(data().get<std::string>("current-shield-top-left-vertex"),
            std::to_string(100 + dx) + " " + std::to_string(50 + dy));
}

}  // namespace

namespace {

// With a search due on every frame, a new task search may start only on the frame that takes the
// previous one's result (one monitoring report each), never beside a running one; replacing a
// running task would also end the process, its thread still joinable.
TEST_F(Tracking, TrustedSearchDueWhileOneRunsIsNotStartedAgain) {
  initTrusted("1");
  const cv::Mat drawn = drawBoard(3, -2, Cells::kPeaked);
  int framesWhileRunning = 0;
  for (int t = 0; t < 12; ++t) {
    framesWhileRunning += controller.isOffsetSearchRunning() ? 1 : 0;
    ASSERT_EQ(push(drawn, t), 0);
    EXPECT_EQ(controller.offsetSearchesStarted(), static_cast<int>(monitor->reports.size()) + 1) << t;
  }
  // A search covers hundreds of candidates, each costing about what a whole frame step costs, so
  // the frame right after a start finds it running however the threads are scheduled.
  EXPECT_GT(framesWhileRunning, 0);
  controller.waitForOffsetSearch();
  ASSERT_EQ(push(drawn, 12), 0);
  EXPECT_EQ(controller.offsetSearchesStarted(), static_cast<int>(monitor->reports.size()) + 1);
  ASSERT_FALSE(monitor->reports.empty());
  for (const MonitorReport& r : monitor->reports) EXPECT_EQ(r, monitor->reports.front());
  EXPECT_TRUE(monitor->reports.front().found);
  EXPECT_EQ(controller.getDxOpt(), monitor->reports.front().dx);
}

}  // namespace

namespace {

// The nice values of the process's threads other than the calling one, from /proc.
std::vector<int> OtherThreadsNice() {
  std::vector<int> out;
  const std::string self = std::to_string(gettid());
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task", error)) {
    if (entry.path().filename() == self) continue;
    std::ifstream in(entry.path() / "stat");
    std::string line;
    if (!std::getline(in, line) || line.rfind(')') == std::string::npos) continue;
    // After the command's closing parenthesis: state, then fields 4 ... 19, the last the nice value.
    std::istringstream fields(line.substr(line.rfind(')') + 1));
    std::string field;
    for (int i = 3; i <= 19 && fields >> field; ++i)
      if (i == 19) out.push_back(std::stoi(field));
  }
  return out;
}

// The task search gives way to the frame thread: it runs at the lowest priority, the frame thread
// at its own.
TEST_F(Tracking, TrustedSearchRunsBelowTheFrameThread) {
  initTrusted("1000");
  const int framePriority = getpriority(PRIO_PROCESS, static_cast<id_t>(gettid()));
  const cv::Mat drawn = drawBoard(3, -2, Cells::kPeaked);
  ASSERT_EQ(push(drawn, 0), 0);
  bool seen = false;
  // The thread lowers itself first thing, and the search lasts hundreds of frame steps.
  while (!seen && controller.isOffsetSearchRunning()) {
    const std::vector<int> nice = OtherThreadsNice();
    seen = std::find(nice.begin(), nice.end(), 19) != nice.end();
  }
  controller.waitForOffsetSearch();
  EXPECT_TRUE(seen) << "no thread at nice 19 while the search ran";
  EXPECT_EQ(getpriority(PRIO_PROCESS, static_cast<id_t>(gettid())), framePriority);
}

}  // namespace

namespace {

// The search without a recogniser reads each offset's pixel pairs in place; it must choose what
// trying every offset on a shifted copy of the features (tryAnOffset) chooses, ties and offsets
// that leave the frame included. Noisy boards at several shifts, partly covered, with contrast
// bounds below, at and above zero, over a range wide enough to run off the frame's edges.
TEST_F(Tracking, SearchInPlaceChoosesWhatTryingEveryOffsetOnACopyChooses) {
  struct Case {
    int dx, dy;
    Cells kind;
    int coverTop;  // rows from here down covered (the frame's height: none)
    const char* minContrast;
    int noise;
  };
  const Case cases[] = {
      {3, -2, Cells::kPeaked, 330, "0", 0},    {0, 0, Cells::kFlat, 330, "0", 0},
      {-7, 9, Cells::kPeaked, 330, "0", 40},   {5, 4, Cells::kFlat, 180, "0", 25},
      {2, -3, Cells::kPeaked, 120, "0.3", 30}, {-4, 6, Cells::kFlat, 330, "0.7", 10},
      {1, 1, Cells::kPeaked, 200, "-0.2", 60}, {6, -8, Cells::kPeaked, 60, "0", 90},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(index++);
    shield_test::Tree caseTree;
    setVertices(caseTree);
    const auto caseSet = [&](const std::string& key, const std::string& value) {
      caseTree.config().set("core.shield-controller." + key, value);
    };
    caseSet("real-shield-height-mm", "200");
    caseSet("topology", kChecker);
    caseSet("min-feature-contrast", c.minContrast);
    caseSet("search-additional-cells-n", "1");
    ShieldController searched;
    ASSERT_EQ(searched.init(caseTree.shieldController()), 0);

    cv::Mat drawn = drawBoard(c.dx, c.dy, c.kind);
    coverFrom(drawn, c.coverTop, 140);
    if (c.noise > 0) {
      cv::Mat noise(drawn.size(), CV_16SC1);
      cv::theRNG().state = 0x5eed + static_cast<std::uint64_t>(index);
      cv::randu(noise, cv::Scalar(-c.noise), cv::Scalar(c.noise + 1));
      cv::Mat wide;
      drawn.convertTo(wide, CV_16SC1);
      wide += noise;
      wide.convertTo(drawn, CV_8UC1);  // saturating
    }
    DizImg frame = shield_test::headerOf(drawn);
    const tro::shieldcontroller::FeatureVector features = searched.getFeatures();
    const int cellHeight = caseTree.data().getSubtree("shield-controller").get<int>("cell-height", 0);
    constexpr int kSearchDx = 110, kSearchDy = 60;  // the board reaches every edge of the frame

    int dx = 0, dy = 0, ny = 0;
    double fraction = 0;
    ASSERT_EQ(searched.findBestOffset(dx, dy, fraction, ny, features, &frame, kSearchDx, kSearchDy), 0);

    int wantDx = 0, wantDy = 0, wantNy = 0, tried = 0, outside = 0;
    double wantFraction = 0, contrastAtZero = 0, fractionAll = 0, contrastAll = 0;
    for (int cellNy = -1; cellNy <= 1; ++cellNy)
      for (int x = -kSearchDx; x <= kSearchDx; ++x)
        for (int y = 2 * cellHeight * cellNy - kSearchDy; y <= 2 * cellHeight * cellNy + kSearchDy; ++y) {
          double contrast = 0, f = 0;
          const int r = searched.tryAnOffset(contrast, f, features, &frame, x, y);
          ASSERT_GE(r, 0);
          if (r == 0) {
            ++outside;
            continue;
          }
          ++tried;
          if (cellNy == 0 && (f > wantFraction || (f == wantFraction && contrast > contrastAtZero))) {
            wantDx = x;
            wantDy = y;
            wantFraction = f;
            contrastAtZero = contrast;
          }
          if (f > fractionAll || (f == fractionAll && contrast > contrastAll)) {
            fractionAll = f;
            contrastAll = contrast;
            wantNy = cellNy;
          }
        }
    ASSERT_GT(tried, 0);
    ASSERT_GT(outside, 0);
    EXPECT_EQ(dx, wantDx);
    EXPECT_EQ(dy, wantDy);
    EXPECT_EQ(ny, wantNy);
    EXPECT_EQ(fraction, wantFraction);
  }
}

}  // namespace
