/*
 * Checks the cascade wheel detector from settings and init through level building, window queueing
 * and scoring to the final wheel list. Many tests swap the classifier for a recording one, whose
 * scores come from a table of window position and level width, so the windows queued and the
 * wheels kept can be worked out by hand; others load generated model files and search drawn
 * scenes. Tables and the session count are set before init, since init creates the classifiers,
 * and the recorded calls are read after pushFrame has returned.
 */
#include "wheel-detectors/vesko-wheeldetector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <tuple>

#include <opencv2/imgproc.hpp>

#include "test-support/log-capture.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/test/wheel-models.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace {

// The score of the window centred on (x, y) of a level image ws wide.
using VeskoScoreTable = std::function<float(int x, int y, int ws)>;

// One evaluateFastVector call, that is one classifier on one level. A group stands for four
// windows side by side, at x to x + 3, of which only the first is noted here. The pool's address
// tells the sessions apart.
struct VeskoCall {
  int levelWidth = 0;
  int levelHeight = 0;
  std::vector<std::pair<int, int>> groups;   // (x, y) of slot 0
  std::vector<std::pair<int, int>> singles;  // (x, y)
  std::thread::id thread;
  const vesko::ImagePool* pool = nullptr;
};

// A classifier that records what it is asked and scores from a table; it reverses the singles
// and spills the first group's windows behind `last`, as the interface allows.
class RecordingClassifier : public wd_test::TestClassifier {
 public:
  RecordingClassifier(VeskoScoreTable table, std::vector<VeskoCall>* calls, std::mutex* mutex, bool fail)
      : table_(std::move(table)), calls_(calls), mutex_(mutex), fail_(fail) {}
  // Both ranges come back changed: the singles are scored and reversed, the first group is moved
  // over as four singles, and the other groups are scored in place. A caller that held on to the
  // old ends or the old order would lose or repeat windows.
  bool evaluateFastVector(vesko::Candidate4Iterator first4, vesko::Candidate4Iterator& last4,
                          vesko::CandidateIterator first, vesko::CandidateIterator& last,
                          vesko::UpdateScoreLogic) const override {
    // Recorded before anything is moved, so the tests see the order in which the detector queued
    // the windows.
    VeskoCall call;
    call.levelWidth = pool_->base()->width;
    call.levelHeight = pool_->base()->height;
    call.thread = std::this_thread::get_id();
    call.pool = pool_;
    for (auto g = first4; g != last4; ++g) call.groups.emplace_back(g->x, g->y);
    for (auto c = first; c != last; ++c) call.singles.emplace_back(c->x, c->y);
    {
      std::lock_guard<std::mutex> lock(*mutex_);
      calls_->push_back(call);
    }
    if (fail_) return false;
    for (auto c = first; c != last; ++c) c->score = table_(c->x, c->y, call.levelWidth);
    std::reverse(first, last);
    // With no group queued there is nothing to spill. Otherwise the writes go past the old `last`,
    // so the caller's buffer must have room for four more singles: a group at 12 becomes the
    // singles 12, 13, 14 and 15, appended after the reversed ones.
    if (first4 != last4) {
      const vesko::ObjectCandidate4 spilled = *first4;
      for (int slot = 0; slot < 4; ++slot) {
        vesko::ObjectCandidate single;
        single.x = static_cast<int16_t>(spilled.x + slot);
        single.y = spilled.y;
        single.score = table_(single.x, single.y, call.levelWidth);
        *last++ = single;
      }
      // Rotating before shortening keeps the remaining groups in order: 12, 16, 20, 24 becomes 16,
      // 20, 24, 12, and the shorter range then leaves out 12, whose windows would otherwise be
      // counted twice.
      std::rotate(first4, first4 + 1, last4);
      --last4;
    }
    for (auto g = first4; g != last4; ++g)
      for (int slot = 0; slot < 4; ++slot) g->score[slot] = table_(g->x + slot, g->y, call.levelWidth);
    return true;
  }
  std::string type() const override { return "recording"; }

 private:
  VeskoScoreTable table_;
  std::vector<VeskoCall>* calls_;
  std::mutex* mutex_;
  bool fail_;
};

// A detector whose "path" names a score table of the test ("fail" evaluates nothing).
class RecordingDetector : public tro::VeskoWheelDetector {
 public:
  std::map<std::string, VeskoScoreTable> tables;
  mutable std::vector<VeskoCall> calls;
  mutable std::mutex mutex;

 protected:
  // The path is looked up in `tables` at the time of the call and the function is copied, so a
  // table must be in place before init; a later change shows only through variables that the
  // function captured by reference. Paths that name no table go to the real loader. The method is
  // const, which is why the call list and the mutex are mutable.
  vesko::Classifier* createClassifier(const std::string& path) const override {
    if (path == "fail") return new RecordingClassifier(VeskoScoreTable(), &calls, &mutex, true);
    const auto found = tables.find(path);
    if (found == tables.end()) return tro::VeskoWheelDetector::createClassifier(path);
    return new RecordingClassifier(found->second, &calls, &mutex, false);
  }
};

const std::string kVeskoPath = "vesko-wheel-detector";

cv::Mat veskoFrame(int width, int height) {
  cv::Mat m(height, width, CV_8UC1);
  cv::randu(m, 0, 255);
  return m;
}

TEST(VeskoWheelDetector, GridLevelsAndRefusals) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> keys;
    int initStatus;
    std::vector<int> levelWidths;  // level width per call, in order of the levels
  };
  // Frame 300 wide: level k is trunc(300 / 1.2^k + 0.5) wide.
  std::vector<int> nine;
  // Gives 300, 250, 208, 174, 145, 121, 100, 84 and 70: for k = 4, 300 / 2.0736 + 0.5 = 145.2, cut
  // to 145.
  for (int k = 0; k < 9; ++k) nine.push_back(static_cast<int>(std::trunc(300 / std::pow(1.2, k) + 0.5)));
  // A maximum at or below the minimum gives no level, yet init succeeds. The range 2 to 3 of a
  // single classifier picks from the common grid and does not start one of its own: of the scales
  // 1.728, 2.074, 2.488, 2.986 and 3.583 the middle three, k = 4 to 6, lie inside.
  const std::vector<Case> cases = {
      {"max at min", {{"max-scale", "1.0"}}, 0, {}},
      {"max below min", {{"max-scale", "0.5"}}, 0, {}},
      {"defaults", {}, 0, nine},
      {"step 1", {{"scale-step", "1.0"}}, -31, {}},
      {"step 0.9", {{"scale-step", "0.9"}}, -31, {}},
      {"classifier 2..3", {{"classifiers.a.min-scale", "2"}, {"classifiers.a.max-scale", "3"}}, 0,
       {nine[4], nine[5], nine[6]}},
      {"min 0", {{"min-scale", "0"}}, -31, {}},
      {"min nan keeps the default", {{"min-scale", "nan"}}, 0, nine},
      {"min negative", {{"min-scale", "-1"}}, -31, {}},
      {"x-step 0", {{"x-step", "0"}}, -31, {}},
      {"y-step 0", {{"y-step", "0"}}, -31, {}},
      {"too many levels", {{"scale-step", "1.0001"}}, -31, {}},
  };
  const cv::Mat image = veskoFrame(300, 120);
  const DizImg frame = wd_test::headerOf(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "all");
    for (const auto& [key, value] : c.keys) settings.set("core." + kVeskoPath + "." + key, value);
    RecordingDetector detector;
    detector.tables["all"] = [](int, int, int) { return 1.0f; };
    tro_test::ScopedLogCapture log("VeskoWheelDetector");
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), c.initStatus);
    if (c.initStatus != 0) {
      // The step cases are checked for their text, in which the value has six decimals: "1.0" with
      // "00000" appended reads 1.000000. A step of 1.0001 is above 1 and is refused for its number
      // of levels, so it falls to the general check.
      if (c.keys.count("scale-step") != 0 && c.name != "too many levels") {
        EXPECT_TRUE(log.contains(mxlog::ERROR, "Invalid scaleStep=" + c.keys.at("scale-step") + "00000, must be > 1"));
      } else {
        EXPECT_FALSE(log.messages(mxlog::ERROR).empty());
      }
      continue;
    }
    ASSERT_EQ(detector.pushFrame(&frame), 0);
    std::vector<int> widths;
    std::set<int> levels;
    for (const VeskoCall& call : detector.calls) widths.push_back(call.levelWidth);
    // Sessions may finish levels in any order, so the widths are sorted downwards before they are
    // compared. Equality also shows that each level was evaluated once.
    std::sort(widths.begin(), widths.end(), std::greater<int>());
    EXPECT_EQ(widths, c.levelWidths);
    if (widths.empty()) {
      EXPECT_TRUE(detector.wheels.empty());
    }
  }
}

// Rows and columns queued at level 0 of a 100 x 60 frame, and what becomes of the accepted ones.
TEST(VeskoWheelDetector, QueuedWindowsAndConversion) {
  struct Case {
    std::string name;
    std::map<std::string, std::string> keys;
    // Limits on a window's lower edge, both inclusive; 0 sets none. At level 0 the lower edge is
    // the centre row + 12, so 40 to 44 admits the rows 28 to 32.
    int minBottom, maxBottom;
    std::vector<int> rows;
    bool groups;  // x step 1: groups, else singles with the step
  };
  std::vector<int> allRows;
  for (int t = 12; t < 60 - 12; ++t) allRows.push_back(t);
  const std::vector<Case> cases = {
      {"no limits", {}, 0, 0, allRows, true},
      {"closest -1 with horizon", {{"closest-wheel-max-size", "-1"}}, 0, 0, allRows, true},
      {"bottom limits", {}, 40, 44, {28, 29, 30, 31, 32}, true},
      {"y-step 5 x-step 2", {{"y-step", "5"}, {"x-step", "2"}}, 0, 0, {12, 17, 22, 27, 32, 37, 42, 47}, false},
      // frame height 100, horizon 20, ROI top 10, closest 80 and 40 (factor 1):
      // yLow = trunc((80 / 80 - 0.5) * 24 + 10) = 22, yHigh = trunc((80 / 40 - 0.5) * 24 + 10) = 46.
      {"band",
       {{"closest-wheel-max-size", "80"}, {"closest-wheel-min-size", "40"}},
       0,
       0,
       {22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 43, 44, 45, 46},
       true},
  };
  const cv::Mat image = veskoFrame(100, 60);
  const DizImg frame = wd_test::headerOf(image);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    wd_test::Settings settings;
    // With the default step of 1.2 a maximum scale of 1.1 leaves level 0 alone, which is why
    // exactly one call is expected below.
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "table").set("core." + kVeskoPath + ".max-scale", "1.1");
    settings.set("core.corrected-frame-height", "100").set("core.world-3d-geometry.height-calibration-y-horizon", "20");
    settings.set("core.wheel-roi-y-top", "10");
    for (const auto& [key, value] : c.keys) settings.set("core." + kVeskoPath + "." + key, value);
    RecordingDetector detector;
    // Accept the windows on the diagonal x = y + 20 and at (50, 30) a score of exactly 0.
    detector.tables["table"] = [](int x, int y, int) { return x == y + 20 ? static_cast<float>(x) : (x == 50 && y == 30 ? 0.0f : -1.0f); };
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    detector.minWheelBottomY = c.minBottom;
    detector.maxWheelBottomY = c.maxBottom;
    ASSERT_EQ(detector.pushFrame(&frame), 0);
    ASSERT_EQ(detector.calls.size(), 1u);
    std::vector<std::pair<int, int>> expectGroups, expectSingles;
    for (int t : c.rows) {
      int x = 12;
      // Groups are formed while four windows fit before the exclusive end at 88, and any rest goes
      // to the singles. The columns 12 to 87 are 76 windows, which make 19 groups and leave no
      // single. With an x step of 2 no groups are expected, but 38 singles from 12 to 86 in each
      // row.
      if (c.groups) {
        for (; x + 3 < 100 - 12; x += 4) expectGroups.emplace_back(x, t);
        for (; x < 100 - 12; ++x) expectSingles.emplace_back(x, t);
      } else {
        for (; x < 100 - 12; x += 2) expectSingles.emplace_back(x, t);
      }
    }
    EXPECT_EQ(detector.calls[0].groups, expectGroups);
    EXPECT_EQ(detector.calls[0].singles, expectSingles);
    // Accepted: the diagonal windows among the queued ones, size 24, centre + 0.5 rounded.
    std::multiset<std::pair<int, int>> expectWheels;
    // With the steps 5 and 2 the diagonal meets a queued column in four rows: 12, 22, 32 and 42,
    // at x = 32, 42, 52 and 62. Row 17 would need x = 37, which is not queued.
    for (const auto& w : expectSingles)
      if (w.first == w.second + 20) expectWheels.insert(w);
    for (const auto& g : expectGroups)
      for (int slot = 0; slot < 4; ++slot)
        if (g.first + slot == g.second + 20) expectWheels.insert({g.first + slot, g.second});
    // Taking 1 off undoes the centre offset and the rounding: the window at (32, 12) becomes the
    // wheel at (33, 13). A multiset ignores the order but still notices a duplicate.
    std::multiset<std::pair<int, int>> got;
    for (const tro::Wheel& w : detector.wheels) {
      EXPECT_EQ(w.size, 24);
      EXPECT_EQ(w.score, w.x - 1);  // score x, wheel x = trunc(x + 0.5 + 0.5)
      EXPECT_EQ(w.type, -1);
      EXPECT_EQ(w.cascadeId, 0);
      EXPECT_EQ(w.cascadeScaleId, 0);
      got.insert({w.x - 1, w.y - 1});
    }
    EXPECT_EQ(got, expectWheels);
  }
}

// The band of the worked example, from the formulas with real division: frame height 800,
// horizon 200, ROI top 400, closest 200 and 140, factor 0.5, window 24, level 1.44.
TEST(VeskoWheelDetector, PerspectiveBandWorkedExample) {
  const double factor = 0.5;
  const int height = static_cast<int>(800 * factor), horizon = static_cast<int>(200 * factor);
  const int top = static_cast<int>(400 * factor), largest = static_cast<int>(200 * factor), smallest = static_cast<int>(140 * factor);
  const double s = 1.44;
  const double c = (horizon - top) / s;
  const int yLow = static_cast<int>(std::trunc((static_cast<double>(height - horizon) / largest - 0.5) * 24 + c));
  // The smaller wheel size gives the end of the band. Real division matters: 300 / 70 = 4.286 ends
  // it at 21.4, while integer division would give 4 and end it at row 14.
  const int yHigh = static_cast<int>(std::trunc((static_cast<double>(height - horizon) / smallest - 0.5) * 24 + c));
  // yLow = trunc(2.5 * 24 - 69.44) = -9, yHigh = trunc((300 / 70 - 0.5) * 24 - 69.44) = 21.
  ASSERT_EQ(yLow, -9);
  ASSERT_EQ(yHigh, 21);
  wd_test::Settings settings;
  settings.set("core." + kVeskoPath + ".classifiers.a.path", "all").set("core.wheels-frame-scaler.scale", "0.5");
  settings.set("core.corrected-frame-height", "800").set("core.world-3d-geometry.height-calibration-y-horizon", "200");
  settings.set("core.wheel-roi-y-top", "400");
  settings.set("core." + kVeskoPath + ".closest-wheel-max-size", "200").set("core." + kVeskoPath + ".closest-wheel-min-size", "140");
  // The next level, 1.44 x 1.2 = 1.728, is past the maximum, so only the level under test is
  // scanned.
  settings.set("core." + kVeskoPath + ".min-scale", "1.44").set("core." + kVeskoPath + ".max-scale", "1.5");
  RecordingDetector detector;
  detector.tables["all"] = [](int, int, int) { return 1.0f; };
  ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
  const cv::Mat image = veskoFrame(376, 120);
  const DizImg frame = wd_test::headerOf(image);
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  ASSERT_EQ(detector.calls.size(), 1u);
  std::set<int> rows;
  for (const auto& g : detector.calls[0].groups) rows.insert(g.second);
  for (const auto& w : detector.calls[0].singles) rows.insert(w.second);
  ASSERT_FALSE(rows.empty());
  // The band starts above the picture, at -9, so the first row is the first one where a window
  // fits, 12. The level is trunc(120 / 1.44 + 0.5) = 83 rows high and could hold centre rows up to
  // 70, so the last row comes from the band alone.
  EXPECT_EQ(*rows.begin(), 12);
  EXPECT_EQ(*rows.rbegin(), yHigh);
}

// Two sessions: each classifier object is called only on one thread with its own pool; the list
// is ordered by level and equals the one-session answer.
TEST(VeskoWheelDetector, SessionsKeepToThemselvesAndOrderByLevel) {
  const auto run = [](int sessionsWanted, const std::vector<cv::Mat>& frames, std::vector<tro::WheelVector>& out,
                      RecordingDetector& detector) {
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "hash").set("core." + kVeskoPath + ".classifiers.b.path", "hash");
    settings.set("core." + kVeskoPath + ".classifiers.b.group", "3");
    // The score depends on the window and the level width alone, so both runs must accept the same
    // windows, whichever session scans a level. At width 120 the window (16, 12) gives 112 + 156 +
    // 120 = 388 = 4 x 97 and is accepted.
    detector.tables["hash"] = [](int x, int y, int ws) { return ((x * 7 + y * 13 + ws) % 97) == 0 ? 1.0f + static_cast<float>(ws) : -1.0f; };
    detector.setSessionCount(sessionsWanted);
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    for (const cv::Mat& m : frames) {
      const DizImg frame = wd_test::headerOf(m);
      ASSERT_EQ(detector.pushFrame(&frame), 0);
      out.push_back(detector.wheels);
    }
  };
  std::vector<cv::Mat> frames;
  for (int i = 0; i < 1000; ++i) frames.push_back(veskoFrame(120 + i % 7, 60));
  std::vector<tro::WheelVector> one, two;
  RecordingDetector single, pair;
  run(1, frames, one, single);
  run(2, frames, two, pair);
  ASSERT_EQ(one.size(), two.size());
  for (size_t f = 0; f < one.size(); ++f) {
    ASSERT_EQ(one[f].size(), two[f].size());
    // Compared position by position, as the order of the list is part of the answer and must not
    // depend on which session finished first.
    for (size_t i = 0; i < one[f].size(); ++i) {
      EXPECT_EQ(one[f][i].x, two[f][i].x);
      EXPECT_EQ(one[f][i].y, two[f][i].y);
      EXPECT_EQ(one[f][i].cascadeScaleId, two[f][i].cascadeScaleId);
      EXPECT_EQ(one[f][i].cascadeId, two[f][i].cascadeId);
      if (i > 0) {
        EXPECT_LE(two[f][i - 1].cascadeScaleId, two[f][i].cascadeScaleId);
      }
    }
  }
  // Read without the mutex, as the pushes have returned. A pool stands for a session; one thread
  // for each over 1000 frames shows that a session does not change threads between levels or
  // frames.
  std::map<const vesko::ImagePool*, std::set<std::thread::id>> threadsPerPool;
  for (const VeskoCall& call : pair.calls) threadsPerPool[call.pool].insert(call.thread);
  EXPECT_EQ(threadsPerPool.size(), 2u);
  for (const auto& [pool, threads] : threadsPerPool) EXPECT_EQ(threads.size(), 1u);
  EXPECT_EQ(pair.getSession(0).classifiers.size(), 2u);
  EXPECT_EQ(pair.getSession(1).classifiers.size(), 2u);
}

// prepare scans a blank frame once at every level: the workers run before the first frame, no
// wheel is kept and the adaptive priorities stay as
// init left them; frames then give what an unprepared detector gives. Refusals: before init, an
// invalid frame, one too large for 16-bit windows.
TEST(VeskoWheelDetector, PrepareScansABlankFrameOnEverySession) {
  const auto make = [](RecordingDetector& detector, wd_test::Settings& settings) {
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "hash").set("core." + kVeskoPath + ".classifiers.b.path", "hash");
    settings.set("core." + kVeskoPath + ".classifiers.b.group", "3");
    settings.set("core." + kVeskoPath + ".adaptive-evaluation.enabled", "true");
    detector.tables["hash"] = [](int x, int y, int ws) { return ((x * 7 + y * 13 + ws) % 97) == 0 ? 1.0f : -1.0f; };
    detector.setSessionCount(2);
    return detector.init(settings.services(kVeskoPath));
  };
  wd_test::Settings settingsAhead, settingsAtFirst;
  RecordingDetector ahead, atFirst;
  ASSERT_EQ(make(ahead, settingsAhead), 0);
  ASSERT_EQ(make(atFirst, settingsAtFirst), 0);
  // Adaptive evaluation chooses the group by these priorities, so an update left over from the
  // blank scan could make the first real frame evaluate another group.
  const auto priorities = ahead.getGroupPriorities();
  const cv::Mat blank(60, 120, CV_8UC1, cv::Scalar::all(0));
  const DizImg blankFrame = wd_test::headerOf(blank);
  // The table does not look at pixels, so it accepts windows on the blank frame too: the empty
  // list afterwards is the work of prepare, not of the picture.
  ASSERT_EQ(ahead.prepare(&blankFrame), 0);
  EXPECT_TRUE(ahead.workersStarted());
  EXPECT_FALSE(atFirst.workersStarted());
  EXPECT_TRUE(ahead.wheels.empty());
  EXPECT_EQ(ahead.getGroupPriorities(), priorities);
  // The blank frame was scanned at every level a frame is.
  std::set<int> widths;
  for (const VeskoCall& call : ahead.calls) widths.insert(call.levelWidth);
  EXPECT_GT(widths.size(), 1u);
  EXPECT_EQ(*widths.rbegin(), 120);
  const std::size_t preparedCalls = ahead.calls.size();
  for (int i = 0; i < 40; ++i) {
    SCOPED_TRACE(i);
    const cv::Mat m = veskoFrame(120, 60);
    const DizImg frame = wd_test::headerOf(m);
    ASSERT_EQ(ahead.pushFrame(&frame), 0);
    ASSERT_EQ(atFirst.pushFrame(&frame), 0);
    ASSERT_EQ(ahead.wheels.size(), atFirst.wheels.size());
    for (std::size_t k = 0; k < ahead.wheels.size(); ++k) {
      EXPECT_EQ(std::tie(ahead.wheels[k].x, ahead.wheels[k].y, ahead.wheels[k].cascadeScaleId, ahead.wheels[k].cascadeId),
                std::tie(atFirst.wheels[k].x, atFirst.wheels[k].y, atFirst.wheels[k].cascadeScaleId,
                         atFirst.wheels[k].cascadeId));
    }
    EXPECT_EQ(ahead.getGroupPriorities(), atFirst.getGroupPriorities());
  }
  EXPECT_EQ(ahead.calls.size() - preparedCalls, atFirst.calls.size());

  tro::VeskoWheelDetector fresh;
  EXPECT_EQ(fresh.prepare(&blankFrame), -7);
  EXPECT_EQ(ahead.prepare(nullptr), -1);
  // 40000 columns exceed the 32767 that a signed 16-bit coordinate can hold.
  const cv::Mat wide(2, 40000, CV_8UC1, cv::Scalar::all(0));
  const DizImg wideFrame = wd_test::headerOf(wide);
  EXPECT_EQ(ahead.prepare(&wideFrame), -1);
}

TEST(VeskoWheelDetector, AdaptiveEvaluation) {
  wd_test::Settings settings;
  settings.set("core." + kVeskoPath + ".adaptive-evaluation.enabled", "true");
  settings.set("core." + kVeskoPath + ".classifiers.g0.path", "group0").set("core." + kVeskoPath + ".classifiers.g5.path", "group5");
  settings.set("core." + kVeskoPath + ".classifiers.g5.group", "5").set("core." + kVeskoPath + ".max-scale", "1.1");
  RecordingDetector detector;
  detector.setSessionCount(1);
  // The tables capture these two by reference, so a change between pushes reaches classifiers that
  // init has already created. A value of 3 accepts x = 12, 13 and 14 in row 12; 0 accepts none, as
  // x starts at 12.
  int found0 = 0, found5 = 0;  // windows each group accepts on the next frame
  detector.tables["group0"] = [&](int x, int y, int) { return x - 12 < found0 && y == 12 ? 1.0f : -1.0f; };
  detector.tables["group5"] = [&](int x, int y, int) { return x - 12 < found5 && y == 12 ? 1.0f : -1.0f; };
  tro_test::ScopedLogCapture log("VeskoWheelDetector");
  ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Adaptive evaluation enabled (alpha=0.100000)"));
  const cv::Mat image = veskoFrame(60, 30);
  const DizImg frame = wd_test::headerOf(image);
  using Priorities = std::vector<std::pair<double, std::int32_t>>;
  // The last entry is the group evaluated next, so with equal priorities group 5 goes first.
  EXPECT_EQ(detector.getGroupPriorities(), (Priorities{{0.0, 0}, {0.0, 5}}));
  const double a = 0.1;
  // Frame 1: group 5 finds 0 -> rotation, group 5 to the front.
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  EXPECT_EQ(detector.getGroupPriorities(), (Priorities{{0.0, 5}, {0.0, 0}}));
  // Frame 2: group 0 finds 3 -> p = a ln 4, sorted.
  found0 = 3;
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  EXPECT_EQ(detector.wheels.size(), 3u);
  // This is 0.1 x ln(1 + 3) = 0.1386. The pairs are compared exactly, so the expected value is
  // kept in full double precision. The sort is ascending and leaves the better group last, where
  // it is picked again.
  const double p3 = (1 - a) * 0.0 + a * std::log(4.0);
  EXPECT_EQ(detector.getGroupPriorities(), (Priorities{{0.0, 5}, {p3, 0}}));
  // Frame 3: group 0 finds 0 -> decays and rotates behind group 5 without sorting.
  found0 = 0;
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  // The decayed value is 0.9 x 0.1386 = 0.1248. Group 0 now stands first despite its higher
  // priority, so group 5 gets its turn next; sorting here would put group 0 back at the end.
  EXPECT_EQ(detector.getGroupPriorities(), (Priorities{{(1 - a) * p3, 0}, {0.0, 5}}));
  // The order returns to that of init along with the priorities. As each frame has one level,
  // three pushes make three calls only if a single group is scanned each time.
  detector.reset();
  EXPECT_EQ(detector.getGroupPriorities(), (Priorities{{0.0, 0}, {0.0, 5}}));
  // Only the chosen group was evaluated on each frame.
  EXPECT_EQ(detector.calls.size(), 3u);

  // With adaptive evaluation on and no classifier, init succeeds but there is no group to choose,
  // so each push fails; without adaptive evaluation such a detector returns 0.
  wd_test::Settings none;
  none.set("core." + kVeskoPath + ".adaptive-evaluation.enabled", "true");
  RecordingDetector empty;
  ASSERT_EQ(empty.init(none.services(kVeskoPath)), 0);
  EXPECT_EQ(empty.pushFrame(&frame), -4);
  EXPECT_EQ(empty.pushFrame(&frame), -4);
}

TEST(VeskoWheelDetector, InitKeysFailuresAndEvaluationFailure) {
  tro_test::TempDir dir;
  const std::string ring = (std::filesystem::path(dir.path()) / "ring.json").string();
  ASSERT_TRUE(wd_test::writeModel(ring, wd_test::ringModelJson()));
  {
    wd_test::Settings settings;
    // Set as zeta, alpha, mid but loaded in alphabetical order. A classifier's index is its place
    // in that order, so mid is 1 in both sessions.
    settings.set("core." + kVeskoPath + ".classifiers.zeta.path", ring).set("core." + kVeskoPath + ".classifiers.alpha.path", ring);
    settings.set("core." + kVeskoPath + ".classifiers.mid.path", ring).set("core." + kVeskoPath + ".classifiers.mid.group", "2");
    tro::VeskoWheelDetector detector;
    tro_test::ScopedLogCapture log("VeskoWheelDetector");
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    EXPECT_EQ(detector.getClassifierKeys(), (std::vector<std::string>{"alpha", "mid", "zeta"}));
    for (int i = 0; i < 3; ++i) EXPECT_EQ(detector.getSession(1).classifiers[static_cast<size_t>(i)].index, i);
    EXPECT_EQ(detector.getSession(0).classifiers[1].group, 2);
    EXPECT_TRUE(log.contains(mxlog::TRACE, "Loaded 3 classifiers"));
    EXPECT_TRUE(log.contains(mxlog::TRACE, "Loading classifier " + ring));
    EXPECT_EQ(detector.init(settings.services(kVeskoPath)), -4);
  }
  {
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.group", "1");
    tro::VeskoWheelDetector detector;
    // A classifier without a path comes out of init as an exception, not as a status. It is caught
    // by hand because its text is checked too.
    try {
      detector.init(settings.services(kVeskoPath));
      ADD_FAILURE() << "no error";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("Undefined property: "), std::string::npos);
    }
  }
  const std::string corrupt = (std::filesystem::path(dir.path()) / "corrupt.json").string();
  ASSERT_TRUE(wd_test::writeModel(corrupt, "{\"type\": \"cascadeClassifier\", "));
  const std::string emptyFile = (std::filesystem::path(dir.path()) / "empty.json").string();
  ASSERT_TRUE(wd_test::writeModel(emptyFile, ""));
  const std::string unknown = (std::filesystem::path(dir.path()) / "unknown.json").string();
  ASSERT_TRUE(wd_test::writeModel(unknown, R"({"type": "roundClassifier", "width": 24, "height": 24})"));
  for (const std::string& path :
       {corrupt, emptyFile, unknown, (std::filesystem::path(dir.path()) / "missing.json").string()}) {
    wd_test::Settings settings;
    // The good classifier comes first in key order, so when b fails there is already something
    // loaded that init must drop.
    settings.set("core." + kVeskoPath + ".classifiers.a.path", ring).set("core." + kVeskoPath + ".classifiers.b.path", path);
    tro::VeskoWheelDetector detector;
    tro_test::ScopedLogCapture log("VeskoWheelDetector");
    tro_test::ScopedLogCapture guard(QEL_GUARDED_CALL_LOGGER);
    EXPECT_EQ(detector.init(settings.services(kVeskoPath)), -4);
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Cannot create classifier from file " + path));
    EXPECT_EQ(guard.messages(mxlog::CRITICAL).size(), 2u);
    // Nothing of the failed attempt is kept.
    EXPECT_TRUE(detector.getSession(0).classifiers.empty());
    EXPECT_TRUE(detector.getSession(1).classifiers.empty());
  }
  {
    // One classifier fails at every level: ERROR per failure, -4, the other's wheels kept.
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "all").set("core." + kVeskoPath + ".classifiers.b.path", "fail");
    // The levels 1.0 and 1.2 remain, as 1.44 is past the maximum. So there are two failures to log
    // and two wheels from the other classifier, one at window (20, 20) of each level.
    settings.set("core." + kVeskoPath + ".max-scale", "1.3");
    RecordingDetector detector;
    detector.tables["all"] = [](int x, int y, int) { return x == 20 && y == 20 ? 1.0f : -1.0f; };
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    const cv::Mat image = veskoFrame(80, 60);
    const DizImg frame = wd_test::headerOf(image);
    tro_test::ScopedLogCapture log("VeskoWheelDetector");
    EXPECT_EQ(detector.pushFrame(&frame), -4);
    EXPECT_EQ(log.messages(mxlog::ERROR).size(), 2u);
    EXPECT_TRUE(log.contains(mxlog::ERROR, "Failed to evaluate classifier at scale 1.200"));
    EXPECT_EQ(detector.wheels.size(), 2u);
    // An invalid frame keeps the list.
    EXPECT_LT(detector.pushFrame(nullptr), 0);
    EXPECT_EQ(detector.wheels.size(), 2u);
  }
}

// The ring model over a drawn wheel: accepted near its centre at the level nearest its size,
// not on flat texture.
TEST(VeskoWheelDetector, RingAndWheelModelsOnDrawnWheel) {
  tro_test::TempDir dir;
  const std::string ring = (std::filesystem::path(dir.path()) / "ring.json").string();
  const std::string wheel = (std::filesystem::path(dir.path()) / "wheel.json").string();
  ASSERT_TRUE(wd_test::writeModel(ring, wd_test::ringModelJson()));
  ASSERT_TRUE(wd_test::writeModel(wheel, wd_test::wheelModelJson()));
  cv::Mat image(120, 200, CV_8UC1, cv::Scalar(170));
  // Each disc covers the middle of the one before, so the order counts. The diameter of 52 is 2.17
  // windows of 24, between the levels 2.074 and 2.488 with windows of about 50 and 60 pixels, both
  // within the size tolerance below.
  cv::circle(image, {100, 60}, 26, cv::Scalar(40), cv::FILLED);   // tyre, radius 26
  cv::circle(image, {100, 60}, 14, cv::Scalar(200), cv::FILLED);  // rim
  cv::circle(image, {100, 60}, 4, cv::Scalar(50), cv::FILLED);    // hub
  const DizImg frame = wd_test::headerOf(image);
  for (const std::string& model : {ring, wheel}) {
    SCOPED_TRACE(model);
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", model);
    tro::VeskoWheelDetector detector;
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    ASSERT_EQ(detector.pushFrame(&frame), 0);
    ASSERT_FALSE(detector.wheels.empty());
    for (const tro::Wheel& w : detector.wheels) {
      EXPECT_LE(std::hypot(w.x - 100, w.y - 60), 0.15 * 52);
      EXPECT_NEAR(w.size, 52, 0.2 * 52 + 1);
    }
    // Blurred noise has contrast but no ring. It goes to the same detector, so an empty list also
    // shows that the wheels of the last push are gone.
    const cv::Mat flat = veskoFrame(200, 120);
    cv::Mat texture;
    cv::blur(flat, texture, {5, 5});
    const DizImg background = wd_test::headerOf(texture);
    ASSERT_EQ(detector.pushFrame(&background), 0);
    EXPECT_TRUE(detector.wheels.empty());
  }
}

}  // namespace

namespace {

// One row of a 42 x 25 frame: groups at 12, 16, 20, 24 and singles 28, 29. The recording
// classifier reverses the singles to (29, 28) and spills the group at 12 behind them, leaving the
// groups 16, 20, 24. Partition of (29, 28, 12, 13, 14, 15) with 28, 13, 15 accepted: 29 swaps with
// 15, 12 with 13, giving 15, 28, 13; then the group slots 17, 24, 26.
TEST(VeskoWheelDetector, PartitionOrderOfAcceptedWindows) {
  wd_test::Settings settings;
  settings.set("core." + kVeskoPath + ".classifiers.a.path", "picked").set("core." + kVeskoPath + ".max-scale", "1.1");
  RecordingDetector detector;
  const std::set<int> picked = {28, 13, 15, 17, 24, 26};
  detector.tables["picked"] = [&](int x, int, int) { return picked.count(x) != 0 ? static_cast<float>(x) : -1.0f; };
  ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
  const cv::Mat image = veskoFrame(42, 25);
  const DizImg frame = wd_test::headerOf(image);
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  std::vector<int> order;
  for (const tro::Wheel& w : detector.wheels) {
    order.push_back(w.x - 1);
    EXPECT_EQ(w.y, 13);
    EXPECT_EQ(w.score, w.x - 1);
  }
  // A filter that kept the order would start with 28, 13, 15, so this result depends on the
  // swapping partition. Wheels from singles come before those from groups.
  EXPECT_EQ(order, (std::vector<int>{15, 28, 13, 17, 24, 26}));
}

// Window coordinates are 16-bit: a largest level wider than 32767 pixels is refused.
TEST(VeskoWheelDetector, LevelBeyondSixteenBitsRefused) {
  struct Case {
    int width;
    std::string minScale;
    int status;
  };
  // The limit is on the largest level, not on the frame: 40000 at scale 2.0 is 20000 wide and
  // passes, while 32768 at scale 1.0 is one column too many.
  const std::vector<Case> cases = {{32767, "1.0", 0}, {32768, "1.0", -1}, {40000, "2.0", 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", "none").set("core." + kVeskoPath + ".min-scale", c.minScale);
    settings.set("core." + kVeskoPath + ".max-scale", "2.1");
    RecordingDetector detector;
    detector.tables["none"] = [](int, int, int) { return -1.0f; };
    ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
    const cv::Mat image(26, c.width, CV_8UC1, cv::Scalar(9));
    const DizImg frame = wd_test::headerOf(image);
    EXPECT_EQ(detector.pushFrame(&frame), c.status);
    // A refused frame must not reach the classifier. In the third case the level is 13 rows high
    // and holds no window, and still a call is expected.
    EXPECT_EQ(detector.calls.empty(), c.status != 0);
  }
}

}  // namespace

#include <cstdio>
#include <fstream>
#include <sstream>

#include "nyrimgprc/scale.h"

namespace {

struct DarkDisc {
  int x, y, radius, value;
};

// Dark discs on a softened noise of mid grey: wheels for the ring model at the discs' sizes.
cv::Mat ringScene(int width, int height, std::initializer_list<DarkDisc> discs) {
  cv::Mat image;
  cv::blur(veskoFrame(width, height), image, {3, 3});
  // Squeezes the noise into 100 to 227, so that discs of 30 or 40 are darker than any point around
  // them.
  image = image / 2 + 100;
  for (const DarkDisc& d : discs) cv::circle(image, {d.x, d.y}, d.radius, cv::Scalar(d.value), cv::FILLED);
  return image;
}

// The wheels of the ring model on a drawn scene, re-derived by numpy from the level images
// (made here as the detector makes them) and the model file: the same windows per level.
TEST(VeskoWheelDetector, NumpyRederivationOfRingModelWindows) {
  tro_test::TempDir dir;
  const std::string model = (dir.path() / "ring.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::ringModelJson()));
  const cv::Mat image = ringScene(180, 90, {{60, 45, 13, 40}, {130, 45, 17, 30}});
  const DizImg frame = wd_test::headerOf(image);
  wd_test::Settings settings;
  settings.set("core." + kVeskoPath + ".classifiers.a.path", model).set("core." + kVeskoPath + ".max-scale", "2.2");
  tro::VeskoWheelDetector detector;
  ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
  ASSERT_EQ(detector.pushFrame(&frame), 0);
  ASSERT_FALSE(detector.wheels.empty());
  std::ostringstream command;
  command << "/usr/bin/python3 " << WD_TEST_DIR << "/cascade-windows.py " << model << " " << dir.path().string();
  // A maximum of 2.2 gives five levels, up to 1.2^4 = 2.074; the next would be 2.488. The sizes
  // are rounded as in the detector: 180 / 2.074 + 0.5 = 87.3 gives 87.
  for (int k = 0; k < 5; ++k) {
    const double s = std::pow(1.2, k);
    DizImg level{};
    ASSERT_EQ(CloneResizedDizImagePrototype(&level, &frame, static_cast<int>(std::trunc(180 / s + 0.5)),
                                            static_cast<int>(std::trunc(90 / s + 0.5))), 0);
    ASSERT_EQ(ScaleImage(&level, &frame, QO_PIXEL), 0);
    std::ofstream pgm(dir.path() / ("level-" + std::to_string(k) + ".pgm"), std::ios::binary);
    pgm << "P5\n" << level.width << " " << level.height << "\n255\n";
    // Written row by row, since the stride may be longer than the width and a PGM has no padding.
    for (int y = 0; y < level.height; ++y)
      pgm.write(reinterpret_cast<const char*>(level.data) + static_cast<std::ptrdiff_t>(y) * level.stride, level.width);
    pgm.close();
    FreeDizImage(&level);
    char scale[32];
    // 17 significant digits bring back the same double, so the script works with the exact scale.
    std::snprintf(scale, sizeof scale, " %.17g", s);
    command << scale;
  }
  FILE* pipe = ::popen(command.str().c_str(), "r");
  ASSERT_NE(pipe, nullptr);
  std::string output;
  char buffer[256];
  while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) output += buffer;
  // The exit status is known only here; a script that failed halfway would otherwise pass for one
  // that found few windows.
  ASSERT_EQ(::pclose(pipe), 0);
  // Multisets compare without regard to order but keep duplicates. The scores must be equal as
  // floats, so the script's text has to carry enough digits to read back the same value.
  std::multiset<std::tuple<int, int, int, int, float>> expected, got;
  std::istringstream lines(output);
  int k, x, y, size;
  float score;
  while (lines >> k >> x >> y >> size >> score) expected.insert({k, x, y, size, score});
  for (const tro::Wheel& w : detector.wheels)
    got.insert({w.cascadeScaleId, w.x, w.y, w.size, static_cast<float>(w.score)});
  EXPECT_EQ(got, expected);
  std::printf("ring model windows: %zu\n", got.size());
}

// Levels come from reused memory, the frame itself stands for the level of its own size, and a
// level no classifier scans is skipped: none of it may change a wheel. The ring model over the
// whole grid is the reference; the same picture held bottom-up, a classifier that starts at the
// second level, and repeated pushes (reused levels) must give exactly its wheels; a search with
// no classifier to scan with leaves none.
TEST(VeskoWheelDetector, LevelsFromReusedMemoryKeepTheWheels) {
  tro_test::TempDir dir;
  const std::string model = (dir.path() / "ring.json").string();
  ASSERT_TRUE(wd_test::writeModel(model, wd_test::ringModelJson()));
  const cv::Mat image = ringScene(241, 93, {{30, 45, 10, 40}, {80, 45, 13, 40}, {140, 50, 17, 30}, {200, 46, 21, 30}});
  const DizImg topDown = wd_test::headerOf(image);
  cv::Mat flipped;
  // Flipped twice, once in the pixels and once through the header: bottomUp shows the same picture
  // as topDown, but its rows are stored last to first and its stride is negative.
  cv::flip(image, flipped, 0);
  const DizImg flippedHeader = wd_test::headerOf(flipped);
  DizImg bottomUp{};
  ASSERT_EQ(FlipDizImageVertically(&bottomUp, &flippedHeader), 0);
  ASSERT_LT(bottomUp.stride, 0);
  using Found = std::vector<std::tuple<int, int, int, int, float>>;
  const auto wheelsOf = [](const tro::VeskoWheelDetector& d, int firstLevel) {
    Found found;
    for (const tro::Wheel& w : d.wheels)
      if (w.cascadeScaleId >= firstLevel) found.emplace_back(w.cascadeScaleId, w.x, w.y, w.size, static_cast<float>(w.score));
    return found;
  };
  const auto detector = [&](const std::string& minScale) {
    wd_test::Settings settings;
    settings.set("core." + kVeskoPath + ".classifiers.a.path", model).set("core." + kVeskoPath + ".max-scale", "2.2");
    if (!minScale.empty()) settings.set("core." + kVeskoPath + ".classifiers.a.min-scale", minScale);
    auto d = std::make_unique<tro::VeskoWheelDetector>();
    EXPECT_EQ(d->init(settings.services(kVeskoPath)), 0);
    return d;
  };
  auto whole = detector("");
  ASSERT_EQ(whole->pushFrame(&topDown), 0);
  const Found reference = wheelsOf(*whole, 0);
  ASSERT_FALSE(reference.empty());
  // Without wheels on level 0 and on later ones, the comparisons below could hold even for a
  // detector that got the skipping or the reuse wrong.
  std::set<int> levels;
  for (const auto& w : reference) levels.insert(std::get<0>(w));
  ASSERT_GT(levels.size(), 2u) << "the scene must give wheels on several levels, the first among them";
  ASSERT_EQ(*levels.begin(), 0);
  const cv::Mat other = veskoFrame(241, 93);
  const DizImg otherHeader = wd_test::headerOf(other);
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(whole->pushFrame(&bottomUp), 0);
    EXPECT_EQ(wheelsOf(*whole, 0), reference);
    // Noise of the same size passes through the levels in between, so stale memory would show in
    // the next result.
    ASSERT_EQ(whole->pushFrame(&otherHeader), 0);
    ASSERT_EQ(whole->pushFrame(&topDown), 0);
    EXPECT_EQ(wheelsOf(*whole, 0), reference);
  }
  // 1.2 is the second level: the first is left out, the rest stays as it was.
  ASSERT_TRUE(levels.count(1));
  // The first level, 1.0, is below 1.1 and is not scanned, but the others keep their numbers, so
  // both lists start from level 1.
  auto late = detector("1.1");
  ASSERT_EQ(late->pushFrame(&topDown), 0);
  EXPECT_EQ(wheelsOf(*late, 0), wheelsOf(*whole, 1));
  EXPECT_FALSE(wheelsOf(*late, 0).empty());
  // A group without classifiers scans nothing: no wheel is left over from the last push.
  ASSERT_FALSE(whole->wheels.empty());
  // There is one counter for each classifier; group 9 has none, so it stays 0. The call succeeds
  // and clears the list, unlike a push with an invalid frame, which keeps it.
  std::vector<int> counts(1, 0);
  ASSERT_EQ(whole->findWheels(&topDown, {9}, counts), 0);
  EXPECT_TRUE(whole->wheels.empty());
  EXPECT_EQ(counts, std::vector<int>{0});
  wd_test::Settings empty;
  tro::VeskoWheelDetector none;
  ASSERT_EQ(none.init(empty.services(kVeskoPath)), 0);
  ASSERT_EQ(none.pushFrame(&topDown), 0);
  EXPECT_TRUE(none.wheels.empty());
}

}  // namespace

namespace {

// findWheels on chosen groups: counts per classifier, the selection and its scale range.
TEST(VeskoWheelDetector, DetectionsPerCascadeAndSelection) {
  wd_test::Settings settings;
  settings.set("core." + kVeskoPath + ".classifiers.a.path", "three").set("core." + kVeskoPath + ".classifiers.b.path", "three");
  settings.set("core." + kVeskoPath + ".classifiers.b.group", "4").set("core." + kVeskoPath + ".classifiers.b.max-scale", "7");
  settings.set("core." + kVeskoPath + ".max-scale", "1.1");
  RecordingDetector detector;
  // Accepts the windows x = 12, 13 and 14 of row 12, and only at full width, so each classifier
  // finds three however many levels its own scale range allows.
  detector.tables["three"] = [](int x, int y, int ws) { return ws == 60 && y == 12 && x < 15 ? 1.0f : -1.0f; };
  ASSERT_EQ(detector.init(settings.services(kVeskoPath)), 0);
  const cv::Mat image = veskoFrame(60, 30);
  const DizImg frame = wd_test::headerOf(image);
  std::vector<int> counts(2, 0);
  ASSERT_EQ(detector.findWheels(&frame, {0}, counts), 0);
  EXPECT_EQ(counts, (std::vector<int>{3, 0}));
  ASSERT_EQ(detector.findWheels(&frame, {0, 4}, counts), 0);
  // Counts are added to what the vector holds, not set: the first goes from 3 to 6. A caller that
  // wants the counts of one frame must clear them first.
  EXPECT_EQ(counts, (std::vector<int>{6, 3}));
  std::vector<int> wrong(3, 0);
  EXPECT_EQ(detector.findWheels(&frame, {0}, wrong), -4);
  std::set<int> selection;
  detector.getClassifiersByGroups(selection, {4});
  EXPECT_EQ(selection, (std::set<int>{1}));
  // The range is widened in place over the chosen classifiers, so b's maximum of 7 replaces 1.1.
  // Index 2 is past the two classifiers and throws.
  double low = 1.0, high = 1.1;
  detector.getScaleRange(low, high, {0, 1});
  EXPECT_EQ(high, 7.0);
  EXPECT_THROW(detector.getScaleRange(low, high, {2}), std::out_of_range);
}

}  // namespace
