// The tracker base through a scripted kind: the kind moves each wheel by a per-id offset (or loses
// it, or fails), records the rectangles it was given, and counts the entries the base erased.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <utility>
#include <vector>

#include "qelvpsubsystems/wheel-tracker.h"
#include "test-support/log-capture.h"
#include "wheel-tracker-test-support.h"

namespace {

using namespace wheel_tracker_test;

// Checks the base class's bookkeeping around a frame step, without any image matching. A test
// fills the script by wheel id, adds wheels and pushes a frame; the base then walks its table,
// calls trackWheel with a search rectangle, and drops wheels through eraseWheel. Results are read
// in two ways that can differ: getWheels gives the list reported by the last walk, wheelById looks
// in the table itself. The search rectangle and the overlap rule of addWheel have their own tables
// of cases, which need no frame at all.
struct ScriptStep {
  int dx = 0, dy = 0;
  int newSize = -1;  // -1: keep the size
  int status = 0;    // a negative status fails the step
};

class ScriptedTracker : public tro::WheelTracker {
 public:
  std::map<int, ScriptStep> script;
  // Both records grow over the tracker's whole life and are not cleared between frames, so a test
  // that expects exact contents must count the visits of every step it made.
  std::vector<std::pair<int, ruvo::TRect<int>>> visits;
  std::vector<int> erased;
  using tro::WheelTracker::frameImage;
  using tro::WheelTracker::framesInitialised;

 protected:
  int trackWheel(tro::Wheel& wheel, const ruvo::TRect<int>& searchRect) override {
    visits.emplace_back(wheel.id, searchRect);
    // An id without a script entry gets a default step from operator[]: no move, size kept, status
    // 0. Wheels a test doesn't mention therefore stay in place and survive.
    const ScriptStep step = script[wheel.id];
    // Returns before the wheel is touched, so a failed wheel keeps its old place and size.
    if (step.status < 0) return step.status;
    wheel.x += step.dx;
    wheel.y += step.dy;
    // Zero passes this check on purpose: a size of 0 is how a step reports the wheel as lost,
    // while -1 leaves the size alone.
    if (step.newSize >= 0) wheel.size = step.newSize;
    return 0;
  }
  WheelTable::iterator eraseWheel(WheelTable::iterator it) override {
    // The id is read before the base gets the iterator, because the entry can't be read once it is
    // erased. The base's return value is passed on so that the walk can continue from it.
    erased.push_back(it->second.id);
    return tro::WheelTracker::eraseWheel(it);
  }
};

// Keeps the order of the list, so comparing the result also checks the order in which wheels are
// reported.
std::vector<int> IdsOf(const std::vector<tro::Wheel>& wheels) {
  std::vector<int> ids;
  for (const tro::Wheel& w : wheels) ids.push_back(w.id);
  return ids;
}

// Test names from the cases' own names.
template <class Case>
std::string TrackerCaseName(const ::testing::TestParamInfo<Case>& caseInfo) {
  // GoogleTest accepts only letters, digits and underscores here, and each name must be unique
  // within its table.
  return caseInfo.param.name;
}

class WheelTrackerBase : public ::testing::Test {
 protected:
  // A fatal failure in SetUp keeps the test body from running, so no test works on an
  // uninitialised tracker.
  void SetUp() override { ASSERT_EQ(tracker.init(settings.services()), 0); }
  // A frame step on a 200x120 frame.
  int step() { return tracker.pushFrame(frame->get(), 0); }

  // Declared before the tracker and therefore destroyed after it, so the settings outlive the
  // tracker initialised from them.
  qelvp_test::ModuleSettings settings = TrackerSettings("symm-wheel-tracker");
  ScriptedTracker tracker;
  std::unique_ptr<Scoped_DizImg> frame = FlatFrame(200, 120, 17);
};

TEST(WheelTrackerInit, ReadsSettingsWithDefaultsAndRefusesSecondInit) {
  auto settings = TrackerSettings("corr-wheel-tracker");
  settings.set("max-delta-x", "0.5").set("min-cluster-size", "7").set("delta-y", "wide");
  ScriptedTracker tracker;
  // Before init the getter already answers the default of 3; the setting of 7 shows only after
  // init.
  EXPECT_EQ(tracker.getMinClusterSize(), 3);
  ASSERT_EQ(tracker.init(settings.services()), 0);
  EXPECT_EQ(tracker.getMinClusterSize(), 7);
  {
    tro_test::ScopedLogCapture log("WheelTracker");
    EXPECT_EQ(tracker.init(settings.services()), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  }

  // max-delta-x 0.5: a move of 6 px on a wheel of 10 drops it, 5 px keeps it; the unparsable
  // delta-y fell back to 1.5 (15 rows above and below the box).
  auto frame = FlatFrame(200, 120);
  // Wheels are added before any frame here: the first pushFrame both sets up the images and walks
  // the table.
  tracker.addWheel(MakeWheel(1, 100, 60, 10));
  tracker.addWheel(MakeWheel(2, 50, 60, 10));
  tracker.script[1] = {5, 0};
  tracker.script[2] = {6, 0};
  ASSERT_EQ(tracker.pushFrame(frame->get(), 0), 0);
  EXPECT_EQ(IdsOf(tracker.getWheels()), std::vector<int>{1});
  ASSERT_FALSE(tracker.visits.empty());
  // The rectangle belongs to the place before the move: box (95, 55, 10) widened by trunc(10 *
  // 1.5) = 15 on each side starts at (80, 40) and is 10 + 30 = 40 wide and high.
  EXPECT_EQ(tracker.visits[0].second, (ruvo::TRect<int>{80, 40, 40, 40}));
}

TEST_F(WheelTrackerBase, FirstFrameNotOneChannel8BitIsRefusedWithoutAllocation) {
  auto wide = MakeFrame(200, 120, [](int, int) { return 0; }, TYP_REAL32);
  EXPECT_EQ(tracker.pushFrame(wide->get(), 0), -1);
  EXPECT_FALSE(tracker.framesInitialised());
  EXPECT_EQ(tracker.frameImage(7)->data, nullptr);
  EXPECT_LT(tracker.pushFrame(nullptr, 0), 0);
  EXPECT_FALSE(tracker.framesInitialised());
  // A valid frame is still accepted after two refusals, so a refused first frame must not leave
  // the tracker half set up.
  ASSERT_EQ(step(), 0);
  for (int i = 0; i < tro::WheelTracker::kFrameImageCount; ++i) {
    EXPECT_EQ(AssureDizImageFits(tracker.frameImage(i), TYP_REAL32, 1, 200, 120), 0) << i;
  }
  // The step above already set up the images, and a second set-up is refused even for a frame of
  // the same size.
  EXPECT_EQ(tracker.initFrames(frame->get()), -4);
}

TEST_F(WheelTrackerBase, CurrentFrameImageHoldsTheFrameScaledToUnit) {
  auto ramp = MakeFrame(200, 120, [](int x, int y) { return (x * 7 + y * 3) % 256; });
  ASSERT_EQ(tracker.pushFrame(ramp->get(), 0), 0);
  for (int y = 0; y < 120; y += 13) {
    for (int x = 0; x < 200; x += 7) {
      // The product is formed in double and narrowed once. At (7, 13) the pixel is 49 + 39 = 88,
      // which gives about 0.345.
      const float expected = static_cast<float>(static_cast<double>((x * 7 + y * 3) % 256) * 0.00392156862745098);
      EXPECT_FLOAT_EQ(FloatAt(tracker.frameImage(7), x, y), expected) << x << "," << y;
    }
  }
  // Black must be exactly zero, whereas EXPECT_FLOAT_EQ above allows a few units of rounding.
  EXPECT_EQ(FloatAt(tracker.frameImage(7), 0, 0), 0.0f);
}

TEST_F(WheelTrackerBase, FramesOfAnotherSizeAreRefusedEvenAfterReset) {
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(1, 100, 60, 20));
  ASSERT_EQ(step(), 0);
  ASSERT_EQ(tracker.getWheels().size(), 1u);
  // Empties both the reported list and the table, but the frame size and type fixed by the first
  // frame stay in force, as the pushes below show.
  tracker.reset();
  EXPECT_TRUE(tracker.getWheels().empty());
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(1, out), -1);
  auto other = FlatFrame(201, 120);
  EXPECT_EQ(tracker.pushFrame(other->get(), 0), -1);
  auto grey = MakeFrame(200, 120, [](int, int) { return 0; }, TYP_REAL32);
  EXPECT_EQ(tracker.pushFrame(grey->get(), 0), -1);
  EXPECT_EQ(step(), 0);
}

struct SearchRectCase {
  const char* name;
  int x, y, size;
  double deltaX, deltaY;
  // Given as left, top, width, height.
  ruvo::TRect<int> expected;  // on a 200x120 image
};

// Needs no tracker object, as searchRect is called on the class with all its inputs as arguments.
class WheelTrackerSearchRect : public ::testing::TestWithParam<SearchRectCase> {};

TEST_P(WheelTrackerSearchRect, IsTheWidenedBoxClippedToTheImage) {
  const SearchRectCase& c = GetParam();
  // The left edge is x - size / 2 - trunc(size * deltaX), and the right edge lies size plus two
  // margins further on. For clipped_at_size that is 195 - 10 - 30 = 155 up to 235, cut at 200,
  // which leaves a width of 45.
  EXPECT_EQ(tro::WheelTracker::searchRect(MakeWheel(1, c.x, c.y, c.size), c.deltaX, c.deltaY, 200, 120), c.expected);
}

// A box wholly outside gives an empty side at the nearest border while the other axis keeps its
// extent, as in outside_right with width 0 and height 80. The huge cases guard the arithmetic:
// 2000000000 * 1.5 exceeds a 32-bit int and 1e300 any integer type, yet the answer must be the
// whole image.
INSTANTIATE_TEST_SUITE_P(
    Table, WheelTrackerSearchRect,
    ::testing::Values(
        // box (90, 50, 20): widened by 30 on each side
        SearchRectCase{"inside", 100, 60, 20, 1.5, 1.5, {60, 20, 80, 80}},
        // odd size: h = 10, dx = trunc(21 * 1.5) = 31, dy = trunc(21 * 0.5) = 10
        SearchRectCase{"odd_size", 100, 60, 21, 1.5, 0.5, {59, 40, 83, 41}},
        SearchRectCase{"clipped_at_zero", 5, 8, 20, 1.5, 1.5, {0, 0, 45, 48}},
        SearchRectCase{"clipped_at_size", 195, 115, 20, 1.5, 1.5, {155, 75, 45, 45}},
        SearchRectCase{"zero_margin", 100, 60, 20, 0.0, 0.0, {90, 50, 20, 20}},
        SearchRectCase{"outside_right", 400, 60, 20, 1.5, 1.5, {200, 20, 0, 80}},
        SearchRectCase{"outside_left", -100, 60, 20, 1.5, 1.5, {0, 20, 0, 80}},
        SearchRectCase{"outside_below", 100, 500, 20, 1.5, 1.5, {60, 120, 80, 0}},
        SearchRectCase{"outside_above", 100, -100, 20, 1.5, 1.5, {60, 0, 80, 0}},
        SearchRectCase{"far_wheel", 2000000000, -2000000000, 1000, 1.5, 1.5, {200, 0, 0, 0}},
        SearchRectCase{"huge_wheel", 100, 60, 2000000000, 1.5, 1.5, {0, 0, 200, 120}},
        SearchRectCase{"huge_margin", 100, 60, 20, 1e300, 1e300, {0, 0, 200, 120}}),
    TrackerCaseName<SearchRectCase>);

TEST_F(WheelTrackerBase, KindGetsTheSearchRectangleOfTheTrackedBox) {
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(4, 195, 115, 20));
  ASSERT_EQ(step(), 0);
  // The first step ran on an empty table, so only the second one makes a visit.
  ASSERT_EQ(tracker.visits.size(), 1u);
  EXPECT_EQ(tracker.visits[0].second, (ruvo::TRect<int>{155, 75, 45, 45}));
}

struct MoveCase {
  const char* name;
  int dx, dy;
  bool kept;
};

// WithParamInterface only adds the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from the fixture.
class WheelTrackerMove : public WheelTrackerBase, public ::testing::WithParamInterface<MoveCase> {};

// Size 20 with the default max delta 1.0: 20 px is the largest accepted move on each axis.
TEST_P(WheelTrackerMove, MoveOfExactlyMaxDeltaIsKeptOnePixelMoreDropped) {
  const MoveCase& c = GetParam();
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(9, 100, 60, 20));
  // The two omitted members keep their defaults, so the size stays 20 and the step succeeds.
  tracker.script[9] = {c.dx, c.dy};
  ASSERT_EQ(step(), 0);
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(9, out) == 0, c.kept);
  EXPECT_EQ(tracker.getWheels().size(), c.kept ? 1u : 0u);
  if (c.kept) {
    EXPECT_EQ(out.x, 100 + c.dx);
    EXPECT_EQ(out.y, 60 + c.dy);
  } else {
    EXPECT_EQ(tracker.erased, std::vector<int>{9});
  }
}

INSTANTIATE_TEST_SUITE_P(Table, WheelTrackerMove,
                         ::testing::Values(MoveCase{"x_exact", 20, 0, true}, MoveCase{"x_one_more", 21, 0, false},
                                           MoveCase{"x_back_exact", -20, 0, true},
                                           MoveCase{"x_back_one_more", -21, 0, false},
                                           MoveCase{"y_exact", 0, 20, true}, MoveCase{"y_one_more", 0, -21, false},
                                           MoveCase{"both_exact", 20, -20, true}),
                         TrackerCaseName<MoveCase>);

// Against the old size of 20 both moves would pass, so wheel 2 proves that the limit uses the size
// trackWheel has just written.
TEST_F(WheelTrackerBase, MoveIsCheckedAgainstTheNewSize) {
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(1, 100, 60, 20));
  tracker.addWheel(MakeWheel(2, 50, 60, 20));
  tracker.script[1] = {12, 0, 12};  // 12 px on the new size 12: kept
  tracker.script[2] = {13, 0, 12};  // 13 px on the new size 12: dropped
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(IdsOf(tracker.getWheels()), std::vector<int>{1});
  EXPECT_EQ(tracker.getWheels()[0].size, 12);
}

TEST_F(WheelTrackerBase, LostAndJumpingWheelsAreErasedDuringTheWalkInIdOrder) {
  ASSERT_EQ(step(), 0);
  // Added out of order, so the ascending ids expected below come from the table and not from the
  // order of adding.
  for (int id : {30, 10, 50, 20, 40}) tracker.addWheel(MakeWheel(id, 100, 60, 20));
  tracker.script[20] = {0, 0, 0};   // lost
  tracker.script[40] = {0, 30};     // jumps
  tracker.script[50] = {3, -2};
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(IdsOf(tracker.getWheels()), (std::vector<int>{10, 30, 50}));
  EXPECT_EQ(tracker.erased, (std::vector<int>{20, 40}));
  std::vector<int> visited;
  for (const auto& v : tracker.visits) visited.push_back(v.first);
  // Wheels 30 and 50 each follow an erased one; seeing them visited shows that erasing during the
  // walk skips nobody.
  EXPECT_EQ(visited, (std::vector<int>{10, 20, 30, 40, 50}));
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(20, out), -1);
  EXPECT_EQ(tracker.wheelById(40, out), -1);
  ASSERT_EQ(tracker.wheelById(50, out), 0);
  EXPECT_EQ(std::make_pair(out.x, out.y), std::make_pair(103, 58));
}

// The base erases such wheels itself, before it would call trackWheel, which is why no visit is
// recorded.
TEST_F(WheelTrackerBase, WheelWithoutSizeIsLostWithoutSearching) {
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(1, 100, 60, 0));
  tracker.addWheel(MakeWheel(2, 100, 60, -8));
  ASSERT_EQ(step(), 0);
  EXPECT_TRUE(tracker.visits.empty());
  EXPECT_EQ(tracker.erased, (std::vector<int>{1, 2}));
}

TEST_F(WheelTrackerBase, FailingTrackWheelEndsTheWalkKeepingUnvisitedWheels) {
  ASSERT_EQ(step(), 0);
  for (int id : {1, 2, 3}) tracker.addWheel(MakeWheel(id, 60 * id, 60, 20));
  ASSERT_EQ(step(), 0);
  tracker.script[1] = {4, 0};
  // The -1 keeps the size and -7 is the status, which pushFrame must hand back unchanged.
  tracker.script[2] = {0, 0, -1, -7};
  tracker.script[3] = {4, 0};
  EXPECT_EQ(step(), -7);
  // Wheel 1 was visited and moved; 2 failed; 3 was never visited and keeps its old place.
  EXPECT_EQ(IdsOf(tracker.getWheels()), std::vector<int>{1});
  // The table still holds all three wheels, although the reported list ended at the failure.
  tro::Wheel out;
  ASSERT_EQ(tracker.wheelById(1, out), 0);
  EXPECT_EQ(out.x, 64);
  ASSERT_EQ(tracker.wheelById(2, out), 0);
  EXPECT_EQ(out.x, 120);
  ASSERT_EQ(tracker.wheelById(3, out), 0);
  EXPECT_EQ(out.x, 180);
  EXPECT_TRUE(tracker.erased.empty());
}

TEST_F(WheelTrackerBase, WheelAddedAtFrameNIsReportedFromFrameNPlusOne) {
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(tracker.addWheel(MakeWheel(5, 100, 60, 20)), 0);
  // addWheel writes to the table at once, but the reported list changes only with the next frame
  // step.
  EXPECT_TRUE(tracker.getWheels().empty());
  tro::Wheel out;
  EXPECT_EQ(tracker.wheelById(5, out), 0);
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(IdsOf(tracker.getWheels()), std::vector<int>{5});
}

struct OverlapCase {
  const char* name;
  // Offset of the added wheel's centre from the tracked one.
  int shiftX, shiftY, addedSize;
  bool moves;
  int size;  // after the update
};

class WheelTrackerOverlap : public WheelTrackerBase, public ::testing::WithParamInterface<OverlapCase> {};

// Tracked: size 100 at (100, 60); overlap in percent of its 100x100 box.
TEST_P(WheelTrackerOverlap, AddedWheelMovesTrackedWheelOnlyBelowMinIntersect) {
  const OverlapCase& c = GetParam();
  tro::Wheel tracked = MakeWheel(3, 100, 60, 100);
  tracked.score = 0.75;
  tracked.type = 4;
  tracker.addWheel(tracked);
  tro::Wheel added = MakeWheel(3, 100 + c.shiftX, 60 + c.shiftY, c.addedSize);
  added.score = 0.1;
  added.type = 0;
  // Returns 0 whether the tracked wheel moves or stays, so a caller can't tell the two apart by
  // the status.
  EXPECT_EQ(tracker.addWheel(added), 0);
  tro::Wheel out;
  ASSERT_EQ(tracker.wheelById(3, out), 0);
  EXPECT_EQ(out.x, c.moves ? 100 + c.shiftX : 100);
  EXPECT_EQ(out.y, c.moves ? 60 + c.shiftY : 60);
  // The larger of the two sizes is kept, even when the position stays.
  EXPECT_EQ(out.size, c.size);
  // Score and type remain those of the first wheel; the added wheel's values are dropped.
  EXPECT_EQ(out.score, 0.75);
  EXPECT_EQ(out.type, 4);
}

// The limit is 80 percent and exactly 80 still counts as the same place: a shift of 20 leaves 80 x
// 100 of 10000 and stays, 21 leaves 79 percent and moves. In larger_inside the tracked box is
// fully covered, so only the size grows.
INSTANTIATE_TEST_SUITE_P(
    Table, WheelTrackerOverlap,
    ::testing::Values(OverlapCase{"identical", 0, 0, 100, false, 100},
                      OverlapCase{"overlap_80", 20, 0, 100, false, 100},   // 80 x 100
                      OverlapCase{"overlap_79", 21, 0, 100, true, 100},    // 79 x 100
                      OverlapCase{"overlap_79_up", 0, -21, 100, true, 100},
                      OverlapCase{"disjoint", 300, 0, 100, true, 100},
                      OverlapCase{"larger_inside", 0, 0, 140, false, 140},
                      // a 60-box inside covers 36 %: moves, keeps the larger size
                      OverlapCase{"smaller_inside", 5, 0, 60, true, 100}),
    TrackerCaseName<OverlapCase>);

TEST_F(WheelTrackerBase, MinIntersectPercentIsASetting) {
  auto custom = TrackerSettings("symm-wheel-tracker");
  custom.set("min-intersect-percent", "50");
  // A separate tracker is needed because the fixture's own is already initialised and would refuse
  // a second init.
  ScriptedTracker other;
  ASSERT_EQ(other.init(custom.services()), 0);
  other.addWheel(MakeWheel(1, 100, 60, 100));
  other.addWheel(MakeWheel(1, 149, 60, 100));  // 51 %: stays
  tro::Wheel out;
  ASSERT_EQ(other.wheelById(1, out), 0);
  EXPECT_EQ(out.x, 100);
  // Measured from 100 again, as the previous add left the wheel there.
  other.addWheel(MakeWheel(1, 151, 60, 100));  // 49 %: moves
  ASSERT_EQ(other.wheelById(1, out), 0);
  EXPECT_EQ(out.x, 151);
}

TEST_F(WheelTrackerBase, RemoveWheelAndFindWheelsInClosedRect) {
  ASSERT_EQ(step(), 0);
  tracker.addWheel(MakeWheel(1, 40, 30, 10));
  tracker.addWheel(MakeWheel(2, 60, 50, 10));
  tracker.addWheel(MakeWheel(3, 61, 50, 10));
  ASSERT_EQ(step(), 0);
  // Starts with a stale entry to show that the result is replaced, not appended to.
  std::vector<tro::Wheel> found{MakeWheel(99, 0, 0, 1)};
  // Spans x 40 to 60 and y 30 to 50 with both ends included, so wheel 2 on the far corner counts
  // and wheel 3 at x 61 doesn't.
  EXPECT_EQ(tracker.findWheelsInRect({40, 30, 20, 20}, found), 0);
  EXPECT_EQ(IdsOf(found), (std::vector<int>{1, 2}));
  // Now x 41 to 60 and y 30 to 49: wheel 1 falls out on the left, wheel 2 at the bottom by one
  // pixel, wheel 3 on the right.
  EXPECT_EQ(tracker.findWheelsInRect({41, 30, 19, 19}, found), 0);
  EXPECT_TRUE(found.empty());
  EXPECT_EQ(tracker.removeWheel(2), 0);
  EXPECT_EQ(tracker.removeWheel(2), -1);
  ASSERT_EQ(step(), 0);
  EXPECT_EQ(IdsOf(tracker.getWheels()), (std::vector<int>{1, 3}));
}

}  // namespace
