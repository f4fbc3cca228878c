/*
 * Exercises the way from the configured method to the schedules in force. The factory picks a
 * strategy by name and wraps it in a closure, which finds the method's own settings and refuses
 * unsorted output; the Scheduler caches the closure's schedules for one date and replaces the
 * strategy on reload. Much of the checking concerns failure: a refused strategy, date or reload
 * has to leave strategy, cache and cache date as they were. Fixtures run on a TestClock in UTC, so
 * a change of date happens when a test moves the clock.
 */
#include "core_scheduler/scheduler.h"

#include "core_scheduler/astronomical-switching-strategy.h"
#include "core_scheduler/manual-switching-strategy.h"
#include "core-scheduler-test-support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tro::core_scheduler::test {
namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using boost::gregorian::date;
using boost::gregorian::days;
constexpr Schedule::CoreSide kLeft = Schedule::LEFT;
constexpr Schedule::CoreSide kRight = Schedule::RIGHT;

// The runtime_error text of `call`, or "" when it throws nothing.
template <class Call>
std::string error_of(Call call) {
  try {
    call();
  } catch (const std::exception& e) {
    // Any standard exception ends up here, so the texts of PropsError and out_of_range are
    // returned as well.
    return e.what();
  }
  return "";
}

// The factory only creates the strategy. No parameters are set here, and still nothing is reported
// missing, because loading is left to a later reload_params.
TEST(SwitchingStrategyFactory, CreatesTheNamedStrategyInItsClosure) {
  struct Row {
    const char* method;
    bool manual;
  };
  for (const Row& row : {Row{"manual", true}, Row{"astronomical", false}}) {
    Settings settings({{"method", row.method}});
    LogCapture log;
    const PSwitchingStrategy strategy = choose_switching_strategy(settings.scheduler());
    const auto* closure = dynamic_cast<const SwitchingStrategyPropsClosure*>(strategy.get());
    // Fatal, because the pointer is dereferenced below.
    ASSERT_NE(closure, nullptr);
    EXPECT_EQ(closure->method, row.method);
    EXPECT_EQ(dynamic_cast<const ManualSwitchingStrategy*>(closure->strategy.get()) != nullptr, row.manual);
    EXPECT_EQ(dynamic_cast<const AstronomicalSwitchingStrategy*>(closure->strategy.get()) != nullptr, !row.manual);
    EXPECT_THAT(log.lines(), ElementsAre(std::string("DEBUG core_switcher_factory: Core switching method: ") + row.method));
  }
}

// The name is matched exactly: case, a trailing space and empty text all count. An unknown name
// gives a null pointer and no exception, so callers have to test the result.
TEST(SwitchingStrategyFactory, RefusesAnyOtherMethodText) {
  for (const char* method : {"Manual", "", "astronomical ", "ASTRONOMICAL"}) {
    Settings settings({{"method", method}});
    LogCapture log;
    EXPECT_EQ(choose_switching_strategy(settings.scheduler()), nullptr) << method;
    EXPECT_THAT(log.lines(), ElementsAre(std::string("DEBUG core_switcher_factory: Core switching method: ") + method,
                                         std::string("ERROR core_switcher_factory: Unsupported switching method: ") + method,
                                         "ERROR core_switcher_factory: Failed to create switching strategy"));
  }
}

// Unlike an unknown name, a missing one is thrown, so a caller has two kinds of failure to handle.
TEST(SwitchingStrategyFactory, AMissingMethodIsThePropertyTreesError) {
  Settings settings;
  EXPECT_EQ(error_of([&] { choose_switching_strategy(settings.scheduler()); }),
            "Undefined property: dispatcher.core_scheduler.method");
  EXPECT_THROW(choose_switching_strategy(settings.scheduler()), mxprops::PropsError);
}

TEST(SwitchingStrategyClosure, ReadsTheMethodsSubtree) {
  // Without a strategy there is nothing to wrap, and the null is passed on. The factory's failure
  // therefore does not end up hidden inside a closure.
  EXPECT_EQ(close_switching_strategy_over_props(nullptr, "manual"), nullptr);
  struct Row {
    const char* prefix;
    const char* method;
    const char* read;
  };
  // The prefix and the method are joined with a dot only when both have text; an empty part must
  // not leave a stray dot in the path.
  for (const Row& row : {Row{"dispatcher.core_scheduler", "manual", "dispatcher.core_scheduler.manual"},
                         Row{"", "astronomical", "astronomical"}, Row{"dispatcher.core_scheduler", "", "dispatcher.core_scheduler"}}) {
    auto inner = std::make_shared<ProgrammedStrategy>();
    const PSwitchingStrategy closure = close_switching_strategy_over_props(inner, row.method);
    mxprops::PTree tree;
    inner->reload_result = true;
    // The tree is empty, which is enough here: ProgrammedStrategy records the prefix and reads no
    // values.
    EXPECT_TRUE(closure->reload_params(mxprops::PTree::ConstRef(tree, row.prefix, "test")));
    EXPECT_EQ(inner->reloaded_prefix, row.read);
    // The inner strategy's verdict has to come through the closure unchanged, both ways.
    inner->reload_result = false;
    EXPECT_FALSE(closure->reload_params(mxprops::PTree::ConstRef(tree, row.prefix, "test")));
  }
}

TEST(SwitchingStrategyClosure, DescribesTheMethodThenTheStrategy) {
  Settings settings({{"method", "manual"}, {"manual.pre.left-on", "07:12"}, {"manual.pre.right-on", "18:40"},
                     {"manual.post.right-on", "00:00"}});
  const PSwitchingStrategy strategy = choose_switching_strategy(settings.scheduler());
  // The closure is given the scheduler's subtree, not the manual one, and goes down to "manual" by
  // itself.
  ASSERT_TRUE(strategy->reload_params(settings.scheduler()));
  pugi::xml_document document;
  pugi::xml_node method = document.append_child("method");
  strategy->get_xml_description(method);
  // The closure sets the name attribute and the inner strategy fills in the children. Post has
  // just a right time, 00:00, so it is right all day and has no child element.
  EXPECT_EQ(xml_text(method),
            "<method name=\"manual\"><pre initial_core=\"right\"><left on=\"07:12:00\"/><right on=\"18:40:00\"/></pre>"
            "<post initial_core=\"right\"/></method>");
}

// A pair of schedules the inner strategy returns, and what the closure makes of them.
struct OrderCase {
  const char* name;
  Schedule pre;
  Schedule post;
  const char* error;  // "" when accepted
};

class ClosureOrderCheck : public ::testing::TestWithParam<OrderCase> {};

// The closure checks the order after the inner strategy has answered, so the date is asked for
// exactly once even when the answer is refused.
TEST_P(ClosureOrderCheck, AcceptsOnlyPlainNonDecreasingTimes) {
  const OrderCase& c = GetParam();
  auto inner = std::make_shared<ProgrammedStrategy>();
  inner->pre_schedule = c.pre;
  inner->post_schedule = c.post;
  const PSwitchingStrategy closure = close_switching_strategy_over_props(inner, "manual");
  Schedule pre;
  Schedule post;
  EXPECT_EQ(error_of([&] { closure->get_schedule(pre, post, date(2024, 3, 1)); }), c.error);
  EXPECT_EQ(inner->dates_asked(), std::vector<date>{date(2024, 3, 1)});
}

// Puts the given time behind a valid point at 01:00, so that a special value is also compared with
// an ordinary one.
Schedule with_time(boost::posix_time::time_duration time) {
  Schedule schedule = make_schedule(kLeft, {{"01:00", kRight}});
  schedule.switch_points.push_back({time, kLeft});
  return schedule;
}

// Equal times pass, a step back of one second does not, and when both axes are wrong pre is the
// one reported. Special values are refused for what they are, not just for their place: plus
// infinity after 01:00 and minus infinity as the sole point would both be in order.
INSTANTIATE_TEST_SUITE_P(
    Cases, ClosureOrderCheck,
    ::testing::Values(
        OrderCase{"Empty", Schedule{}, Schedule{}, ""},
        OrderCase{"EqualTimesPass", make_schedule(kLeft, {{"12:00", kRight}, {"12:00", kLeft}}), make_schedule(kRight, {{"06:00", kLeft}, {"06:00", kRight}}), ""},
        OrderCase{"PreOutOfOrder", make_schedule(kLeft, {{"12:00", kRight}, {"11:59:59", kLeft}}), Schedule{}, "Pre schedule not sorted"},
        OrderCase{"PostOutOfOrder", Schedule{}, make_schedule(kRight, {{"00:00:01", kLeft}, {"00:00", kRight}}), "Post schedule not sorted"},
        OrderCase{"PreCheckedFirst", make_schedule(kLeft, {{"02:00", kRight}, {"01:00", kLeft}}), make_schedule(kRight, {{"02:00", kLeft}, {"01:00", kRight}}),
                  "Pre schedule not sorted"},
        OrderCase{"NotADateTime", with_time(boost::posix_time::time_duration(boost::posix_time::not_a_date_time)), Schedule{},
                  "Pre schedule not sorted"},
        OrderCase{"PlusInfinity", Schedule{}, with_time(boost::posix_time::time_duration(boost::posix_time::pos_infin)),
                  "Post schedule not sorted"},
        OrderCase{"MinusInfinityFirst", Schedule{kLeft, {{boost::posix_time::time_duration(boost::posix_time::neg_infin), kRight}}}, Schedule{},
                  "Pre schedule not sorted"}),
    [](const ::testing::TestParamInfo<OrderCase>& param) { return std::string(param.param.name); });

// A scheduler on a programmed strategy, on the test clock, in UTC.
class SchedulerTest : public ::testing::Test {
 protected:
  // The strategy is put in directly, without reload_params, so each test starts with an empty
  // cache and no dates asked for.
  SchedulerTest() : scheduler(settings.scheduler()) {
    inner->pre_schedule = make_schedule(kRight, {{"07:12", kLeft}, {"18:40", kRight}});
    inner->post_schedule = make_schedule(kLeft, {{"06:00", kRight}});
    scheduler.strategy = close_switching_strategy_over_props(inner, "programmed");
    clock.set_local("2024-03-01 10:00:00");
  }

  // The order of these members matters. The zone comes first because set_local converts in the
  // current zone, and settings and inner come before the scheduler and outlive it.
  ScopedTimeZone zone{"UTC0"};
  TestClock clock;
  Settings settings;
  std::shared_ptr<ProgrammedStrategy> inner = std::make_shared<ProgrammedStrategy>();
  Scheduler scheduler;
};

TEST_F(SchedulerTest, UpdateAsksTheStrategyOncePerDate) {
  // Not-a-date stands for "nothing cached yet" and differs from any real date, so the first update
  // has to compute.
  EXPECT_TRUE(scheduler.schedule_date.is_not_a_date());
  LogCapture log;
  scheduler.update();
  scheduler.update();
  // The last second of the same date still uses the cache.
  clock.set_local("2024-03-01 23:59:59");
  scheduler.update();
  EXPECT_EQ(inner->dates_asked(), std::vector<date>{date(2024, 3, 1)});
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, inner->pre_schedule);
  EXPECT_EQ(scheduler.post_schedule, inner->post_schedule);
  // Three updates, one record: an update answered from the cache logs nothing.
  EXPECT_THAT(log.lines(), ElementsAre("DEBUG Scheduler: Cached schedule updated"));

  // The first call after midnight recomputes.
  inner->pre_schedule = make_schedule(kLeft);
  // One second after 23:59:59 is midnight, and the date alone triggers the new computation.
  clock.advance(std::chrono::seconds(1));
  scheduler.update();
  scheduler.update();
  EXPECT_EQ(inner->dates_asked(), (std::vector<date>{date(2024, 3, 1), date(2024, 3, 2)}));
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 2));
  EXPECT_EQ(scheduler.pre_schedule, make_schedule(kLeft));
}

// update lets the strategy's exception through to its caller and stores neither schedules nor
// date.
TEST_F(SchedulerTest, AFailingStrategyLeavesTheCacheAsItWas) {
  scheduler.update();
  inner->failing_dates.insert(date(2024, 3, 2));
  clock.set_local("2024-03-02 00:00:00");
  EXPECT_EQ(error_of([&] { scheduler.update(); }), "no schedule for this date");
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, inner->pre_schedule);

  // Unsorted output is refused by the closure, with the same effect.
  inner->failing_dates.clear();
  // A copy is needed, because the strategy's own schedule is about to change.
  const Schedule before = scheduler.pre_schedule;
  inner->pre_schedule = make_schedule(kLeft, {{"12:00", kRight}, {"11:00", kLeft}});
  EXPECT_EQ(error_of([&] { scheduler.update(); }), "Pre schedule not sorted");
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, before);

  // The next cycle tries again.
  inner->pre_schedule = make_schedule(kRight);
  // No reset is needed for the retry: the cached date is still 1 March while the clock says 2
  // March, so update asks again.
  scheduler.update();
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 2));
  EXPECT_EQ(scheduler.pre_schedule, make_schedule(kRight));
}

TEST_F(SchedulerTest, ADateTheLibraryCannotHoldIsItsException) {
  scheduler.update();
  clock.set_local("9999-12-31 23:59:59");
  // The clock is stepped over the end of the year because a ptime cannot hold year 10000, so
  // set_local could not name this moment.
  clock.advance(std::chrono::seconds(1));
  // The programmed strategy is not told to fail here, so the exception comes from forming the date
  // itself.
  EXPECT_THROW(scheduler.update(), std::out_of_range);
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
}

TEST_F(SchedulerTest, YearCheckCoversTodayThrough365DaysLater) {
  LogCapture log;
  EXPECT_TRUE(scheduler.check_year_schedule());
  const std::vector<date> asked = inner->dates_asked();
  // Both ends are included: today plus 365 more days makes 366 dates, from 1 March 2024 to 1 March
  // 2025.
  ASSERT_EQ(asked.size(), 366u);
  EXPECT_EQ(asked.front(), date(2024, 3, 1));
  EXPECT_EQ(asked.back(), date(2025, 3, 1));
  for (std::size_t i = 1; i < asked.size(); ++i) EXPECT_EQ(asked[i], asked[i - 1] + days(1));
  EXPECT_THAT(log.lines(), ElementsAre("TRACE Scheduler: Year schedule checked"));
  // The check computes into scratch schedules: the cache is untouched.
  EXPECT_TRUE(scheduler.schedule_date.is_not_a_date());
  EXPECT_EQ(scheduler.pre_schedule, Schedule());
}

// Two dates are set to fail, but the check ends at the first, so one error is logged and the later
// date is not asked for. The strategy's exception becomes a false result.
TEST_F(SchedulerTest, YearCheckStopsAtTheFirstFailingDate) {
  inner->failing_dates.insert(date(2024, 8, 15));
  inner->failing_dates.insert(date(2024, 9, 1));
  LogCapture log;
  EXPECT_FALSE(scheduler.check_year_schedule());
  EXPECT_EQ(inner->dates_asked().back(), date(2024, 8, 15));
  EXPECT_THAT(log.lines(), ElementsAre("ERROR Scheduler: Failed to get schedule for date 20240815"));
}

// The 365 days from June 9999 run past the last year. Adding days to a date is not range-checked,
// so such a date can exist and be passed to a strategy.
TEST_F(SchedulerTest, YearCheckNamesADatePastTheLibrarysLastYear) {
  clock.set_local("9999-06-01 12:00:00");
  // Stands in for a real strategy that throws once its date calculation leaves the calendar.
  inner->failing_from = date(9999, 12, 31) + days(1);
  LogCapture log;
  EXPECT_FALSE(scheduler.check_year_schedule());
  // The number is year 10000, month 01, day 01 run together, hence nine digits instead of eight.
  EXPECT_THAT(log.lines(), ElementsAre("ERROR Scheduler: Failed to get schedule for date 100000101"));
}

TEST_F(SchedulerTest, DescribesMethodAndBothSchedules) {
  // The two schedules are written from the cache, so it has to be filled first; the method element
  // comes from the strategy.
  scheduler.update();
  pugi::xml_document document;
  EXPECT_EQ(xml_text(scheduler.get_xml_description(document)),
            "<scheduler><method name=\"programmed\"><programmed/></method>"
            "<pre initial_core=\"right\"><left on=\"07:12:00\"/><right on=\"18:40:00\"/></pre>"
            "<post initial_core=\"left\"><right on=\"06:00:00\"/></post></scheduler>");
}

// Reloads work on real settings: the scheduler starts as the lane model starts it.
class SchedulerReloadTest : public ::testing::Test {
 protected:
  // The start takes three steps: create the strategy from the settings, load its parameters,
  // compute today's schedules.
  SchedulerReloadTest() {
    settings.set({{"method", "manual"}, {"manual.pre.left-on", "06:00"}, {"manual.pre.right-on", "18:00"},
                  {"manual.post.left-on", "08:00"}});
    clock.set_local("2024-03-01 10:00:00");
    scheduler.strategy = choose_switching_strategy(scheduler.props);
    // Thrown because gtest's fatal assertions cannot be used in a constructor.
    if (!scheduler.reload_params()) throw std::runtime_error("first load failed");
    scheduler.update();
    // Taken after the load, since a successful reload_params puts a new strategy object in place.
    // An earlier copy would make the comparisons with the strategy in force fail.
    first_strategy = scheduler.strategy;
  }

  const Schedule first_pre = make_schedule(kRight, {{"06:00", kLeft}, {"18:00", kRight}});
  ScopedTimeZone zone{"UTC0"};
  TestClock clock;
  Settings settings;
  Scheduler scheduler{settings.scheduler()};
  PSwitchingStrategy first_strategy;
};

TEST_F(SchedulerReloadTest, StartsWithTodaysSchedules) {
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, first_pre);
  EXPECT_EQ(scheduler.post_schedule, make_schedule(kLeft));
}

// update alone would keep the cache on an unchanged date, so a reload has to recompute by itself
// for new settings to count before midnight.
TEST_F(SchedulerReloadTest, ASuccessfulReloadRecomputesAtOnceOnTheSameDate) {
  // Just one key changes; right-on stays at 18:00 from the fixture, as the expected schedule
  // shows.
  settings.set({{"manual.pre.left-on", "09:00"}});
  LogCapture log;
  EXPECT_TRUE(scheduler.reload_params());
  EXPECT_NE(scheduler.strategy, first_strategy);
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, make_schedule(kRight, {{"09:00", kLeft}, {"18:00", kRight}}));
  EXPECT_THAT(log.lines(mxlog::DEBUG), Contains("DEBUG Scheduler: Cached schedule updated"));
  EXPECT_THAT(log.lines(), Contains("TRACE Scheduler: Replaced switching strategy"));
  EXPECT_THAT(log.lines(), Contains("TRACE Scheduler: Year schedule checked"));
}

// The changes are laid over the fixture's good settings, so each case spoils a configuration that
// has worked.
struct FailedReloadCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> changes;
  std::vector<std::string> errors;
};

// The fixture already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SchedulerFailedReload : public SchedulerReloadTest, public ::testing::WithParamInterface<FailedReloadCase> {};

// A failed reload changes nothing: strategy, cache and the date they are for.
TEST_P(SchedulerFailedReload, KeepsTheOldStrategyAndCache) {
  const FailedReloadCase& c = GetParam();
  for (const auto& [key, value] : c.changes) settings.scheduler_ref().set(key, value);
  LogCapture log;
  EXPECT_FALSE(scheduler.reload_params());
  // Pointer equality: the very same object must remain, not an equal new one.
  EXPECT_EQ(scheduler.strategy, first_strategy);
  EXPECT_EQ(scheduler.schedule_date, date(2024, 3, 1));
  EXPECT_EQ(scheduler.pre_schedule, first_pre);
  EXPECT_THAT(log.lines(mxlog::ERROR), ElementsAreArray(c.errors));

  // The next date is still planned by the old strategy.
  clock.set_local("2024-03-02 00:00:01");
  // The new date forces a computation while the settings tree still holds the bad values. Getting
  // the old times shows that the strategy works from what it loaded, not from the tree.
  scheduler.update();
  EXPECT_EQ(scheduler.pre_schedule, first_pre);
}

// The errors are listed from the inside out: the factory or the strategy gives the cause, then the
// scheduler adds its own line. In the last case a latitude of 22.5 is refused, while the tests
// that load the astronomical strategy use 52.
INSTANTIATE_TEST_SUITE_P(
    Cases, SchedulerFailedReload,
    ::testing::Values(
        FailedReloadCase{"UnknownMethod",
                         {{"method", "Manual"}},
                         {"ERROR core_switcher_factory: Unsupported switching method: Manual",
                          "ERROR core_switcher_factory: Failed to create switching strategy",
                          "ERROR Scheduler: Unable to re-create or init switching_strategy"}},
        FailedReloadCase{"BadTime",
                         {{"manual.pre.left-on", "abc"}},
                         {"ERROR ManualSwitchingStrategy: Cannot parse pre left core scheduled on time: 'abc'",
                          "ERROR ManualSwitchingStrategy: Error loading new params: Cannot parse pre left core scheduled on time: 'abc'",
                          "ERROR Scheduler: Unable to re-create or init switching_strategy"}},
        FailedReloadCase{"AstronomicalRefused",
                         {{"method", "astronomical"}, {"astronomical.schedule_mode", "by_azimuth"},
                          {"astronomical.lane_geodetic_azimuth", "90"}, {"astronomical.latitude", "22.5"},
                          {"astronomical.longitude", "15"}},
                         {"ERROR AstronomicalSwitchingStrategy: invalid latitude=22.500000",
                          "ERROR AstronomicalSwitchingStrategy: Failed to reload params, keeping old values",
                          "ERROR Scheduler: Unable to re-create or init switching_strategy"}}),
    [](const ::testing::TestParamInfo<FailedReloadCase>& param) { return std::string(param.param.name); });

// The astronomical strategy cannot compute dates past the library's last year; the manual one
// can. A reload to the astronomical one then fails its year check and must not stay in force.
TEST_F(SchedulerReloadTest, AFailedYearCheckPutsTheOldStrategyBack) {
  clock.set_local("9999-06-01 12:00:00");
  // Fills the cache for 1 June 9999, so the checks after the failed reload compare with this date
  // and not with the fixture's.
  scheduler.update();
  const Schedule cached_pre = scheduler.pre_schedule;
  settings.set({{"method", "astronomical"}, {"astronomical.schedule_mode", "by_azimuth"},
                {"astronomical.lane_geodetic_azimuth", "90"}, {"astronomical.latitude", "52"},
                {"astronomical.longitude", "15"}, {"astronomical.greenwich_time_diff", "1"}});
  LogCapture log;
  EXPECT_FALSE(scheduler.reload_params());
  EXPECT_EQ(scheduler.strategy, first_strategy);
  EXPECT_EQ(scheduler.schedule_date, date(9999, 6, 1));
  EXPECT_EQ(scheduler.pre_schedule, cached_pre);
  // The sole error is the year check's. The astronomical parameters were accepted, so the failure
  // comes after loading, unlike in the cases above.
  EXPECT_THAT(log.lines(mxlog::ERROR), ElementsAre("ERROR Scheduler: Failed to get schedule for date 100000101"));

  clock.set_local("9999-06-02 00:00:00");
  // A new date makes the scheduler ask its strategy again, which shows that the manual one is back
  // at work and not just its cached result.
  scheduler.update();
  EXPECT_EQ(scheduler.pre_schedule, first_pre);
}

// A missing method is thrown out of reload_params and not turned into false, so a caller has to
// expect both. A second scheduler is used because the fixture's settings already have a method.
TEST_F(SchedulerReloadTest, AMissingMethodGoesToTheCallerAndChangesNothing) {
  Settings empty;
  Scheduler other(empty.scheduler());
  other.strategy = first_strategy;
  EXPECT_THROW(other.reload_params(), mxprops::PropsError);
  EXPECT_EQ(other.strategy, first_strategy);
}

TEST_F(SchedulerReloadTest, ASwitchToTheAstronomicalStrategyDescribesIt) {
  settings.set({{"method", "astronomical"}, {"astronomical.schedule_mode", "by_azimuth"},
                {"astronomical.lane_geodetic_azimuth", "90"}, {"astronomical.latitude", "52"},
                {"astronomical.longitude", "15"}, {"astronomical.greenwich_time_diff", "1"}});
  ASSERT_TRUE(scheduler.reload_params());
  pugi::xml_document document;
  const std::string text = xml_text(scheduler.get_xml_description(document));
  // The text is compared up to the first schedule, because the times that follow depend on the
  // sun's position on that date. The output name greenwich_diff differs from the settings key
  // greenwich_time_diff.
  EXPECT_EQ(text.substr(0, text.find("<pre ")),
            "<scheduler><method name=\"astronomical\"><schedule_mode v=\"by_azimuth\"/><lane_geodetic_azimuth v=\"90\"/>"
            "<latitude v=\"52\"/><longitude v=\"15\"/><greenwich_diff v=\"1\"/></method>");
  // The astronomical strategy gives both axes the same schedule, so the properties checked for pre
  // hold for post too.
  EXPECT_EQ(scheduler.post_schedule, scheduler.pre_schedule);
  EXPECT_EQ(scheduler.pre_schedule.switch_points.size(), 2u);
}

}  // namespace
}  // namespace tro::core_scheduler::test
