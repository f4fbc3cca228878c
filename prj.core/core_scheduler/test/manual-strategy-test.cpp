/*
 * Checks how turn-on times for the left and right core become the pre and post schedules of
 * ManualSwitchingStrategy. Accepted settings are loaded, and the resulting schedules are compared
 * as XML together with the log. Refused settings are loaded over a good configuration, so a reload
 * that was applied in part would show up as a changed schedule. A LogCapture has to be alive
 * before the reload whose records are compared, because it collects nothing from before its
 * construction.
 */
#include "core_scheduler/manual-switching-strategy.h"

#include "core-scheduler-test-support.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace tro::core_scheduler::test {
namespace {

using ::testing::ElementsAreArray;

// One accepted configuration and its expected results. A time left out of keys and a time given as
// empty text both mean "not set".
struct ManualCase {
  // Becomes part of the generated test name, so it must be unique and hold just letters, digits
  // and underscores.
  const char* name;
  std::vector<std::pair<const char*, const char*>> keys;  // below dispatcher.core_scheduler.manual
  const char* pre_xml;
  const char* post_xml;
  // Compared whole and in order, so an added or reordered INFO record breaks the case.
  std::vector<std::string> log;  // INFO and more severe
};

class ManualStrategyLoads : public ::testing::TestWithParam<ManualCase> {};

TEST_P(ManualStrategyLoads, BuildsBothSchedules) {
  const ManualCase& c = GetParam();
  Settings settings;
  // The keys contain dots themselves: "pre.left-on" ends up at manual.pre.left-on below the
  // scheduler's subtree.
  for (const auto& [key, value] : c.keys)
    settings.scheduler_ref().set(mxprops::PTree::joinPaths("manual", key), value);
  LogCapture log;
  ManualSwitchingStrategy strategy;
  // Fatal on failure, since the schedules read below mean something only after a successful load.
  ASSERT_TRUE(strategy.reload_params(settings.sub("manual")));
  EXPECT_THAT(log.lines(mxlog::INFO), ElementsAreArray(c.log));
  // The filter lets in DEBUG and anything more severe, so being first here means that "Reloading"
  // is logged ahead of the INFO lines compared above.
  EXPECT_EQ(log.lines(mxlog::DEBUG).front(), "DEBUG ManualSwitchingStrategy: Reloading");

  Schedule pre;
  Schedule post;
  strategy.get_schedule(pre, post, boost::gregorian::date(2024, 3, 1));
  EXPECT_EQ(schedule_xml(pre, "pre"), c.pre_xml);
  EXPECT_EQ(schedule_xml(post, "post"), c.post_xml);

  pugi::xml_document document;
  pugi::xml_node method = document.append_child("method");
  strategy.get_xml_description(method);
  // The strategy adds the two axis elements straight under the node it is given, pre before post,
  // with no wrapper of its own.
  EXPECT_EQ(xml_text(method), std::string("<method>") + c.pre_xml + c.post_xml + "</method>");
}

// The prefix LogCapture puts before a message: level, logger name, colon.
const char* const kLogger = "INFO ManualSwitchingStrategy: ";

std::string info_line(const std::string& text) { return kLogger + text; }

// Points come out sorted by time, and the day starts on the side of its last point, as if carried
// over from the evening before: left 20:00 and right 08:00 give initial left, right at 08:00, left
// at 20:00. With equal times right is placed before left, so left wins at 12:00 and is also the
// initial side. An axis with one time gets that side all day and no points; the time itself, such
// as 07:30, shows up in the log alone. The log repeats the configured text, while the XML has the
// normalised time.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualStrategyLoads,
    ::testing::Values(
        ManualCase{"LeftMorningRightEvening",
                   {{"pre.left-on", "06:00"}, {"pre.right-on", "18:00"}, {"post.left-on", "20:00"}, {"post.right-on", "08:00"}},
                   "<pre initial_core=\"right\"><left on=\"06:00:00\"/><right on=\"18:00:00\"/></pre>",
                   "<post initial_core=\"left\"><right on=\"08:00:00\"/><left on=\"20:00:00\"/></post>",
                   {info_line("pre left core turn-on time: 06:00"), info_line("pre right core turn-on time: 18:00"),
                    info_line("post left core turn-on time: 20:00"), info_line("post right core turn-on time: 08:00")}},
        ManualCase{"EqualTimesKeepLeftAllDay_PostRightOnly",
                   {{"pre.left-on", "12:00"}, {"pre.right-on", "12:00"}, {"post.right-on", "07:30"}},
                   "<pre initial_core=\"left\"><right on=\"12:00:00\"/><left on=\"12:00:00\"/></pre>",
                   "<post initial_core=\"right\"/>",
                   {info_line("pre left core turn-on time: 12:00"), info_line("pre right core turn-on time: 12:00"),
                    info_line("post left core turn-on time: not set"), info_line("post right core turn-on time: 07:30"),
                    info_line("Single-camera schedule will be used for post")}},
        ManualCase{"SecondsAndFractionsEmptyTextIsNotSet",
                   {{"pre.left-on", "18:05:30"}, {"pre.right-on", "06:30:15.5"}, {"post.left-on", "05:00"}, {"post.right-on", ""}},
                   "<pre initial_core=\"left\"><right on=\"06:30:15.500000\"/><left on=\"18:05:30\"/></pre>",
                   "<post initial_core=\"left\"/>",
                   {info_line("pre left core turn-on time: 18:05:30"), info_line("pre right core turn-on time: 06:30:15.5"),
                    info_line("post left core turn-on time: 05:00"), info_line("post right core turn-on time: not set"),
                    info_line("Single-camera schedule will be used for post")}},
        ManualCase{"OnlyPreLeft",
                   {{"pre.left-on", "00:00"}, {"post.left-on", "23:59:59"}, {"post.right-on", "00:00:01"}},
                   "<pre initial_core=\"left\"/>",
                   "<post initial_core=\"left\"><right on=\"00:00:01\"/><left on=\"23:59:59\"/></post>",
                   {info_line("pre left core turn-on time: 00:00"), info_line("pre right core turn-on time: not set"),
                    info_line("Single-camera schedule will be used for pre"), info_line("post left core turn-on time: 23:59:59"),
                    info_line("post right core turn-on time: 00:00:01")}}),
    [](const ::testing::TestParamInfo<ManualCase>& param) { return std::string(param.param.name); });

// A configuration that must be refused, with all records of ERROR or worse that the refusal logs,
// in order.
struct BadManualCase {
  const char* name;
  std::vector<std::pair<const char*, const char*>> keys;
  std::vector<std::string> errors;
};

class ManualStrategyRefuses : public ::testing::TestWithParam<BadManualCase> {};

// Every refused reload keeps the schedules of the last good one, for both axes.
TEST_P(ManualStrategyRefuses, KeepsThePreviousSchedules) {
  const BadManualCase& c = GetParam();
  // Pre has two times and post one, so both a schedule with points and one without have to
  // survive. None of these times occurs in the refused cases.
  Settings good({{"manual.pre.left-on", "06:00"}, {"manual.pre.right-on", "18:00"}, {"manual.post.right-on", "09:00"}});
  ManualSwitchingStrategy strategy;
  ASSERT_TRUE(strategy.reload_params(good.sub("manual")));

  // A tree of its own, so that a key missing from the case is really unset and not filled in from
  // the good settings.
  Settings bad;
  for (const auto& [key, value] : c.keys)
    bad.scheduler_ref().set(mxprops::PTree::joinPaths("manual", key), value);
  LogCapture log;
  EXPECT_FALSE(strategy.reload_params(bad.sub("manual")));
  EXPECT_THAT(log.lines(mxlog::ERROR), ElementsAreArray(c.errors));

  Schedule pre;
  Schedule post;
  strategy.get_schedule(pre, post, boost::gregorian::date(2030, 1, 1));
  // These are the good settings again: post had just right-on, which means right all day, without
  // points.
  EXPECT_EQ(pre, make_schedule(Schedule::RIGHT, {{"06:00", Schedule::LEFT}, {"18:00", Schedule::RIGHT}}));
  EXPECT_EQ(post, make_schedule(Schedule::RIGHT));
}

// A refusal is logged twice, first as the bare message and then again behind "Error loading new
// params: ".
std::vector<std::string> errors(const std::string& message) {
  return {"ERROR ManualSwitchingStrategy: " + message, "ERROR ManualSwitchingStrategy: Error loading new params: " + message};
}

// Pre is examined before post, so an empty configuration complains about pre alone.
// PostFailsAfterPreLoaded is the case that catches partial loading: its pre time 03:00 is valid,
// yet it must not replace the old pre schedule when the post time fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ManualStrategyRefuses,
    ::testing::Values(
        BadManualCase{"EmptyLeftUnsetRight", {{"pre.left-on", ""}, {"post.left-on", "01:00"}},
                      errors("Schedule is not set for pre axis. This is not supported.")},
        BadManualCase{"NothingAtAll", {}, errors("Schedule is not set for pre axis. This is not supported.")},
        BadManualCase{"NotADuration", {{"pre.left-on", "abc"}, {"post.left-on", "01:00"}},
                      errors("Cannot parse pre left core scheduled on time: 'abc'")},
        BadManualCase{"PostFailsAfterPreLoaded",
                      {{"pre.left-on", "03:00"}, {"post.left-on", "01:00"}, {"post.right-on", "x6:00"}},
                      errors("Cannot parse post right core scheduled on time: 'x6:00'")},
        BadManualCase{"PostWithoutAnyTime", {{"pre.right-on", "03:00"}},
                      errors("Schedule is not set for post axis. This is not supported.")}),
    [](const ::testing::TestParamInfo<BadManualCase>& param) { return std::string(param.param.name); });

// The fixed text up to the opening quote takes 47 characters, so a limit of 255 leaves room for
// 208 of the 300 sevens and drops the closing quote.
TEST(ManualStrategy, CutsAnOverlongMessageToItsBuffer) {
  const std::string text(300, '7');
  Settings settings;
  settings.scheduler_ref().set("manual.pre.left-on", text);
  LogCapture log;
  ManualSwitchingStrategy strategy;
  EXPECT_FALSE(strategy.reload_params(settings.sub("manual")));
  const std::string message = ("Cannot parse pre left core scheduled on time: '" + text + "'").substr(0, 255);
  // The limit holds for the message, not for the record: the second line puts its prefix before
  // the text that is already cut.
  EXPECT_THAT(log.lines(mxlog::ERROR), ElementsAreArray(errors(message)));
}

TEST(ManualStrategy, StartsWithLeftAllDayAndIgnoresTheDate) {
  ManualSwitchingStrategy strategy;
  // Both outputs start with a different side and a point, so the comparison also proves that
  // get_schedule overwrites its arguments and does not append to them.
  Schedule pre = make_schedule(Schedule::RIGHT, {{"01:00", Schedule::LEFT}});
  Schedule post = pre;
  strategy.get_schedule(pre, post, boost::gregorian::date(2024, 1, 1));
  EXPECT_EQ(pre, Schedule());
  EXPECT_EQ(post, Schedule());

  Settings settings({{"manual.pre.left-on", "20:00"}, {"manual.pre.right-on", "08:00"}, {"manual.post.left-on", "10:00"}});
  ASSERT_TRUE(strategy.reload_params(settings.sub("manual")));
  Schedule first_pre;
  Schedule first_post;
  strategy.get_schedule(first_pre, first_post, boost::gregorian::date(2024, 2, 29));
  // The first and last of these are the limits of Boost's gregorian calendar. The outputs are
  // reused from one round to the next, so leftovers would be noticed.
  for (const auto& date : {boost::gregorian::date(1400, 1, 1), boost::gregorian::date(2024, 6, 21),
                           boost::gregorian::date(9999, 12, 31)}) {
    strategy.get_schedule(pre, post, date);
    EXPECT_EQ(pre, first_pre);
    EXPECT_EQ(post, first_post);
  }
  EXPECT_EQ(first_pre, make_schedule(Schedule::LEFT, {{"08:00", Schedule::RIGHT}, {"20:00", Schedule::LEFT}}));
  EXPECT_EQ(first_post, make_schedule(Schedule::LEFT));
}

// reload_params reports an axis without times before it gets this far, so the check is reached
// here by a direct call.
TEST(ManualStrategy, MakeScheduleRefusesAnAxisWithoutTimes) {
  EXPECT_THROW(
      {
        try {
          // The inner try looks at the message, which EXPECT_THROW cannot do.
          ManualSwitchingStrategy::make_schedule({});
        } catch (const std::runtime_error& e) {
          EXPECT_STREQ(e.what(), "Internal error: empty schedule should have been rejected earlier");
          // Rethrown so that EXPECT_THROW still sees the exception and can check its type.
          throw;
        }
      },
      std::runtime_error);
}

}  // namespace
}  // namespace tro::core_scheduler::test
