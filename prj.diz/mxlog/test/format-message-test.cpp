/*
 * Checks formatMessage by comparing its whole output with lines spelled out here, so a change in
 * spacing, padding or punctuation fails as well as a wrong value. The tests start from one fixed
 * record and alter the fields under test: priority, time, message or function. No logger state is
 * touched, as the function is called directly on the record.
 */
#include "mxlog/mxlog.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using boost::posix_time::hours;
using boost::posix_time::microseconds;
using boost::posix_time::minutes;
using boost::posix_time::ptime;
using boost::posix_time::seconds;

// The expected lines below are built on these values, so a change here must be carried into them.
// The 45678 microseconds show as .045, and the space inside the function name must come through
// unaltered.
mxlog::LogRecord sampleRecord(int priority) {
  mxlog::LogRecord record;
  record.time = ptime(boost::gregorian::date(2024, 3, 7), hours(9) + minutes(5) + seconds(3) + microseconds(45678));
  record.threadId = "7f3a2b1c0700";
  record.priority = static_cast<mxlog::Priority>(priority);
  record.message = "link up";
  record.logger = "net";
  record.function = "int tro::Foo::bar(int)";
  record.file = "src/foo.cpp";
  record.line = 42;
  return record;
}

// The priority is a plain int so that the table can also hold values outside the named range.
struct PriorityCase {
  int priority;
  const char* line;
};

class FormatMessageByPriority : public testing::TestWithParam<PriorityCase> {};

TEST_P(FormatMessageByPriority, WritesTheLineOfThePriority) {
  EXPECT_EQ(mxlog::formatMessage(sampleRecord(GetParam().priority)), GetParam().line);
}

// Names are padded to eight columns plus a space, so the logger starts at the same column in each
// line: CRITICAL fills the width, INFO gets four extra spaces. The call site ends with priority 2.
// The values -1 and 7 lie just outside the range on either side and give an empty string, without
// even a newline.
INSTANTIATE_TEST_SUITE_P(
    AllPriorities, FormatMessageByPriority,
    testing::Values(
        PriorityCase{0, "2024-03-07 09:05:03.045 [7f3a2b1c0700] FATAL    net: link up (@int tro::Foo::bar(int) src/foo.cpp:42)\n"},
        PriorityCase{1, "2024-03-07 09:05:03.045 [7f3a2b1c0700] CRITICAL net: link up (@int tro::Foo::bar(int) src/foo.cpp:42)\n"},
        PriorityCase{2, "2024-03-07 09:05:03.045 [7f3a2b1c0700] ERROR    net: link up (@int tro::Foo::bar(int) src/foo.cpp:42)\n"},
        PriorityCase{3, "2024-03-07 09:05:03.045 [7f3a2b1c0700] WARNING  net: link up\n"},
        PriorityCase{4, "2024-03-07 09:05:03.045 [7f3a2b1c0700] INFO     net: link up\n"},
        PriorityCase{5, "2024-03-07 09:05:03.045 [7f3a2b1c0700] DEBUG    net: link up\n"},
        PriorityCase{6, "2024-03-07 09:05:03.045 [7f3a2b1c0700] TRACE    net: link up\n"},
        PriorityCase{-1, ""}, PriorityCase{7, ""}, PriorityCase{1000, ""}),
    [](const testing::TestParamInfo<PriorityCase>& param) {
      const int p = param.param.priority;
      // Test names may not contain a minus sign, so -1 becomes minus1 and 3 becomes p3.
      return p < 0 ? "minus" + std::to_string(-p) : "p" + std::to_string(p);
    });

// Rounding 999999 microseconds up would carry into the next second, and here into the next year.
// The pair 999 and 1000 marks the step from .000 to .001.
TEST(FormatMessage, MillisecondsAreTruncatedAndFieldsZeroPadded) {
  struct {
    ptime time;
    const char* stamp;
  } const cases[] = {
      {ptime(boost::gregorian::date(2023, 12, 31), hours(23) + minutes(59) + seconds(59) + microseconds(999999)),
       "2023-12-31 23:59:59.999"},
      {ptime(boost::gregorian::date(2024, 1, 2), microseconds(999)), "2024-01-02 00:00:00.000"},
      {ptime(boost::gregorian::date(2024, 1, 2), microseconds(1000)), "2024-01-02 00:00:00.001"},
  };
  for (const auto& c : cases) {
    mxlog::LogRecord record = sampleRecord(mxlog::INFO);
    record.time = c.time;
    EXPECT_EQ(mxlog::formatMessage(record), std::string(c.stamp) + " [7f3a2b1c0700] INFO     net: link up\n");
  }
}

TEST(FormatMessage, PercentSignsInTheMessagePassUnchanged) {
  // ERROR is chosen because the function name is written only up to that priority, so the percent
  // sign in it is tested along with those in the message.
  mxlog::LogRecord record = sampleRecord(mxlog::ERROR);
  record.message = "100% done %s %d %%";
  record.function = "void f(const char*) [with T = 50%]";
  EXPECT_EQ(mxlog::formatMessage(record),
            "2024-03-07 09:05:03.045 [7f3a2b1c0700] ERROR    net: 100% done %s %d %% "
            "(@void f(const char*) [with T = 50%] src/foo.cpp:42)\n");
}

// A record is one line whatever its length, always with its newline: a long one is never cut here
// and glued onto the next.
TEST(FormatMessage, LongLinesAreWholeWithTheirNewline) {
  const std::string shortPrefix = "2024-03-07 09:05:03.045 [7f3a2b1c0700] WARNING  net: ";
  const std::string longPrefix = "2024-03-07 09:05:03.045 [7f3a2b1c0700] CRITICAL net: link up (@";
  struct {
    int priority;
    std::size_t fullLength;
  } const cases[] = {{mxlog::WARNING, 1022}, {mxlog::WARNING, 1023}, {mxlog::WARNING, 1024}, {mxlog::WARNING, 1500},
                     {mxlog::WARNING, 17000}, {mxlog::CRITICAL, 1023}, {mxlog::CRITICAL, 1024}, {mxlog::CRITICAL, 4000}};
  // The filler sits in the message for WARNING and in the function name for CRITICAL, so both
  // variable parts are tried at length. The full length includes the newline: with a prefix of 53
  // characters, 1022 leaves 968 for the message.
  for (const auto& c : cases) {
    SCOPED_TRACE("priority " + std::to_string(c.priority) + ", full length " + std::to_string(c.fullLength));
    mxlog::LogRecord record = sampleRecord(c.priority);
    std::string full;
    if (c.priority == mxlog::WARNING) {
      record.message = std::string(c.fullLength - shortPrefix.size() - 1, 'm');
      full = shortPrefix + record.message + "\n";
    } else {
      const std::string tail = " src/foo.cpp:42)\n";
      record.function = std::string(c.fullLength - longPrefix.size() - tail.size(), 'f');
      full = longPrefix + record.function + tail;
    }
    // Guards the arithmetic above: if a prefix or tail changes, the test stops here instead of
    // trying a length other than the one named.
    ASSERT_EQ(full.size(), c.fullLength);
    EXPECT_EQ(mxlog::formatMessage(record), full);
  }
}

// A logged value cannot end the line and start a forged record, nor colour the console: control
// bytes but tab are written as \xNN; the message's own trailing line ends are dropped.
TEST(FormatMessage, ControlBytesOfTheMessageAreEscaped) {
  const std::string prefix = "2024-03-07 09:05:03.045 [7f3a2b1c0700] INFO     net: ";
  struct {
    const char* message;
    const char* written;
  } const cases[] = {
      {"op=x\n2024-03-07 09:05:03.045 [1] CRITICAL lanehub: forged",
       "op=x\\x0a2024-03-07 09:05:03.045 [1] CRITICAL lanehub: forged"},
      {"a\rb", "a\\x0db"},
      {"\x1b[1;31mred", "\\x1b[1;31mred"},
      {"del\x7f", "del\\x7f"},
      {"tab\tkept", "tab\tkept"},
      {"failed to load x\n", "failed to load x"},
      {"two ends\r\n\n", "two ends"},
      {"\n\nlead", "\\x0a\\x0alead"},
      {"caf\xc3\xa9 \\x0a", "caf\xc3\xa9 \\x0a"},
  };
  // Only line ends at the very end are dropped; leading ones are escaped. Bytes from 0x80 up pass
  // unchanged, which keeps UTF-8 text readable. A backslash is not escaped either, so a message
  // that literally contains \x0a reads the same as an escaped newline.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    mxlog::LogRecord record = sampleRecord(mxlog::INFO);
    record.message = c.message;
    EXPECT_EQ(mxlog::formatMessage(record), prefix + c.written + "\n");
  }
}

}  // namespace
