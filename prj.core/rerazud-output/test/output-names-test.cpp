// File-name prefixes against a Python re-derivation, the start-up check of the name settings, the
// texts of special times and the directory rule of output files.
#include <gtest/gtest.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "rerazud-output/output-names.h"
#include "test-support/log-capture.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"
#include "test-support/time-zone.h"

namespace {

namespace bpt = boost::posix_time;

// time.strftime (C locale, the zone of TZ) on the same calendar fields, then %1% and %2%
// substituted as Boost.Format does for these plain positional formats.
std::string pythonPrefix(const std::string& coreId, const std::string& dateTimeFormat,
                         const std::string& prefixFormat, const bpt::ptime& time) {
  // Python puts "-c" in sys.argv[0], so the four values arrive as f[1] to f[4]. strptime also
  // works out the weekday and the day of the year, which %a and %j need. The replacements run one
  // after the other, so a core id that itself held %2% would be substituted again.
  const std::string script =
      "import sys,time\n"
      "f=sys.argv\n"
      "t=time.strptime(f[4],'%Y%m%d%H%M%S')\n"
      "s=time.strftime(f[2],t)\n"
      "sys.stdout.write(f[3].replace('%1%',f[1]).replace('%2%',s))\n";
  const std::string compact = bpt::to_iso_string(time);  // YYYYMMDDThhmmss
  // Cuts the T out of the ISO text: 20260329T015958 becomes 20260329015958, the layout strptime
  // expects. Taking six characters after the T also drops a fraction of a second.
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"/usr/bin/python3", "-c", script, coreId, dateTimeFormat, prefixFormat,
       compact.substr(0, 8) + compact.substr(9, 6)});
  // A failed interpreter run yields a text that no expected prefix equals, so the comparison fails
  // instead of passing on empty output.
  return run.exitStatus == 0 ? run.out : "<python failed>";
}

struct PrefixCase {
  const char* name;
  const char* dateTimeFormat;
  const char* prefixFormat;
  const char* time;
};

class OutputPrefixTest : public testing::TestWithParam<PrefixCase> {};

TEST_P(OutputPrefixTest, EqualsPythonStrftime) {
  const PrefixCase& c = GetParam();
  const tro_test::ScopedTimeZone zone("Europe/Prague");
  const bpt::ptime time = bpt::time_from_string(c.time);
  std::string date;
  const std::string prefix = tro::output::formatOutputFileNamePrefix("l7_pre_left", c.dateTimeFormat,
                                                                      c.prefixFormat, time, &date);
  EXPECT_EQ(prefix, pythonPrefix("l7_pre_left", c.dateTimeFormat, c.prefixFormat, time));
  // The date handed back has the fixed layout %Y-%m-%d whatever the time format of the case. With
  // an empty core id and the format "%2%" the helper returns the bare strftime text.
  EXPECT_EQ(date, pythonPrefix("", "%Y-%m-%d", "%2%", time));
}

// 2026-03-29 01:59:58 lies two seconds before Prague's clocks jump from 02:00 to 03:00, and
// 2026-10-25 02:30:00 occurs twice there. DayOfYearAndNames falls in a leap year and gives
// 366-Tue-Dec-2359 for the time; TimeFirst gives 12AM for midnight; RepeatedArguments gives
// l7_pre_left29_l7_pre_left.
INSTANTIATE_TEST_SUITE_P(
    Formats, OutputPrefixTest,
    testing::Values(PrefixCase{"Defaults", "%Y%m%d%H%M%S", "%1%_%2%", "2026-03-29 01:59:58"},
                    PrefixCase{"DayOfYearAndNames", "%j-%a-%b-%H%M", "%1%_%2%", "2024-12-31 23:59:59"},
                    PrefixCase{"TimeFirst", "%y%m%d_%I%p", "%2%-%1%", "2026-01-05 00:00:00"},
                    PrefixCase{"TimeOnly", "%H.%M.%S", "run_%2%", "2026-10-25 02:30:00"},
                    PrefixCase{"RepeatedArguments", "%d", "%1%%2%_%1%", "2000-02-29 12:00:00"}),
    [](const testing::TestParamInfo<PrefixCase>& caseInfo) { return std::string(caseInfo.param.name); });

TEST(OutputPrefixSpecialTimes, RaiseOutOfRangeWithTheirTexts) {
  const std::vector<std::pair<bpt::ptime, std::string>> cases = {
      {bpt::ptime(boost::date_time::not_a_date_time), "tm unable to handle not-a-date-time value"},
      {bpt::ptime(boost::date_time::pos_infin), "tm unable to handle +infinity date value"},
      {bpt::ptime(boost::date_time::neg_infin), "tm unable to handle -infinity date value"},
  };
  for (const auto& [time, text] : cases) {
    // A marker that must survive the throw: the date may not be written before the time is known
    // to be convertible.
    std::string date = "untouched";
    try {
      tro::output::formatOutputFileNamePrefix("K", "%Y", "%1%_%2%", time, &date);
      ADD_FAILURE() << text;
    } catch (const std::out_of_range& e) {
      EXPECT_EQ(std::string(e.what()), text);
    }
    EXPECT_EQ(date, "untouched");
  }
}

// One set of name settings and the verdict expected for it: faultyKey is the setting to blame, or
// empty when the set is accepted.
struct FormatCheckCase {
  const char* name;
  const char* dateTimeFormat;
  const char* prefixFormat;
  const char* prefixOverride;
  const char* faultyKey;
};

class OutputNameFormatCheckTest : public testing::TestWithParam<FormatCheckCase> {};

TEST_P(OutputNameFormatCheckTest, NamesTheFaultyKey) {
  const FormatCheckCase& c = GetParam();
  const bpt::ptime sample = bpt::time_from_string("2026-12-15 04:33:09");
  EXPECT_EQ(tro::output::checkOutputNameFormats("K", c.dateTimeFormat, c.prefixFormat, c.prefixOverride, sample),
            c.faultyKey);
}

const std::string kLongTimeFormat(64, 'x');  // 64 literal characters, twice: 128 > 127

// The key names where the fault shows, not always where it began. SlashInTime builds K_2026/12
// from the sample time, yet the prefix format is blamed, as it is for a time format of ".." that
// "%2%" passes on as the whole prefix. Argument counts must match exactly: an extra %3% and a
// missing %2% are both refused.
INSTANTIATE_TEST_SUITE_P(
    Settings, OutputNameFormatCheckTest,
    testing::Values(FormatCheckCase{"Defaults", "%Y%m%d%H%M%S", "%1%_%2%", "", ""},
                    FormatCheckCase{"Override", "%Y%m%d%H%M%S", "%1%_%2%", "lane7", ""},
                    FormatCheckCase{"EmptyTime", "", "%1%_%2%", "", "date-time-format"},
                    FormatCheckCase{"YearOnly", "%Y", "%1%_%2%", "", ""},
                    FormatCheckCase{"TooFewArguments", "%Y", "%1%_%2%_%3%", "", "filename-prefix-format"},
                    FormatCheckCase{"TooManyArguments", "%Y", "%1%", "", "filename-prefix-format"},
                    FormatCheckCase{"BrokenDirective", "%Y", "%1%_%2", "", "filename-prefix-format"},
                    FormatCheckCase{"SlashInTime", "%Y/%m", "%1%_%2%", "", "filename-prefix-format"},
                    FormatCheckCase{"SlashInFormat", "%Y", "%1%/%2%", "", "filename-prefix-format"},
                    FormatCheckCase{"DotDotPrefix", "..", "%2%", "", "filename-prefix-format"},
                    FormatCheckCase{"DotPrefix", ".", "%2%", "", "filename-prefix-format"},
                    FormatCheckCase{"SlashInOverride", "%Y", "%1%_%2%", "a/b", "filename-prefix-override"},
                    FormatCheckCase{"DotDotOverride", "%Y", "%1%_%2%", "..", "filename-prefix-override"}),
    [](const testing::TestParamInfo<FormatCheckCase>& caseInfo) { return std::string(caseInfo.param.name); });

// Pins both sides of the limit: 127 characters pass, 128 do not. The formatter itself does not
// throw on the longer text but leaves the time empty, so "%1%_%2%" gives "K_"; it also takes a
// null pointer for the date.
TEST(OutputNameFormatLength, TimeLongerThan127IsRefused) {
  const bpt::ptime sample = bpt::time_from_string("2026-12-15 04:33:09");
  const std::string at127 = std::string(127, 'x');
  const std::string at128 = kLongTimeFormat + kLongTimeFormat;
  EXPECT_EQ(tro::output::checkOutputNameFormats("K", at127, "%1%_%2%", "", sample), "");
  EXPECT_EQ(tro::output::checkOutputNameFormats("K", at128, "%1%_%2%", "", sample), "date-time-format");
  EXPECT_EQ(tro::output::formatOutputFileNamePrefix("K", at128, "%1%_%2%", sample, nullptr), "K_");
}

struct EnsureDirCase {
  const char* name;
  const char* existing;  // "" nothing, "file" a regular file "blocker", "dir" a directory "blocker"
  const char* path;
  bool result;
  const char* createdDirectory;  // checked to exist afterwards when not empty
  bool warns;
};

class EnsureDirExistsTest : public testing::TestWithParam<EnsureDirCase> {};

TEST_P(EnsureDirExistsTest, CreatesOnlyTheMissingDirectoryPart) {
  const EnsureDirCase& c = GetParam();
  const tro_test::TempDir scratch;
  const std::string existing = c.existing;
  if (existing == "file") scratch.write("blocker", "x");
  if (existing == "dir") std::filesystem::create_directory(scratch.file("blocker"));
  const tro_test::ScopedLogCapture log("OutputDirector");
  EXPECT_EQ(tro::output::ensureDirExists(scratch.file(c.path)), c.result);
  if (*c.createdDirectory != '\0') {
    EXPECT_TRUE(std::filesystem::is_directory(scratch.file(c.createdDirectory)));
  }
  EXPECT_EQ(log.contains(mxlog::WARNING, "Error in ensureDirExists: "), c.warns);
  // For the case below a regular file, std::filesystem::exists returns false instead of throwing,
  // since a non-directory in the path counts as not found.
  EXPECT_FALSE(std::filesystem::exists(scratch.file(c.path)));  // the file itself is never made
}

// ParentIsRegularFile expects success without a warning: it is enough that something named blocker
// exists, whatever its type. UnderRegularFile needs blocker/sub, which cannot be made below a
// file, so the call returns false and warns. In DoubledSeparator the "//" adds no level: K_1 is
// taken as the file and heavy/2026-12-15 is made.
INSTANTIATE_TEST_SUITE_P(
    Paths, EnsureDirExistsTest,
    testing::Values(EnsureDirCase{"ParentExists", "dir", "blocker/video.avi", true, "blocker", false},
                    EnsureDirCase{"MissingParents", "", "2026-12-15/K_1/video.avi", true, "2026-12-15/K_1", false},
                    EnsureDirCase{"DoubledSeparator", "", "heavy//2026-12-15/K_1", true, "heavy/2026-12-15", false},
                    EnsureDirCase{"ParentIsRegularFile", "file", "blocker/video.avi", true, "", false},
                    EnsureDirCase{"UnderRegularFile", "file", "blocker/sub/video.avi", false, "", true}),
    [](const testing::TestParamInfo<EnsureDirCase>& caseInfo) { return std::string(caseInfo.param.name); });

// A name without a separator has no directory part, so there is nothing to create and the answer
// is true.
TEST(EnsureDirExistsRelative, BareFileNameNeedsNoDirectory) {
  EXPECT_TRUE(tro::output::ensureDirExists("video.avi"));
}

struct BaseDirCase {
  const char* name;
  const char* prefix;
  const char* suffix;
  const char* baseDir;
};

class ResolveBaseDirTest : public testing::TestWithParam<BaseDirCase> {};

TEST_P(ResolveBaseDirTest, JoinsWithoutNormalising) {
  const BaseDirCase& c = GetParam();
  EXPECT_EQ(tro::output::resolveBaseDir(c.prefix, c.suffix, "/opt/lane/bin"), c.baseDir);
}

// Prefix and suffix are joined as plain text with no separator: ../out and _lane7/ give
// ../out_lane7/. With both empty the result ends in "/.", and ".." stays in the path as written.
// An absolute prefix leaves no trace of /opt/lane/bin.
INSTANTIATE_TEST_SUITE_P(
    Settings, ResolveBaseDirTest,
    testing::Values(BaseDirCase{"Defaults", "../output_dir/", "", "/opt/lane/bin/../output_dir/"},
                    BaseDirCase{"BothEmpty", "", "", "/opt/lane/bin/."},
                    BaseDirCase{"Suffix", "../out", "_lane7/", "/opt/lane/bin/../out_lane7/"},
                    BaseDirCase{"SuffixOnly", "", "out", "/opt/lane/bin/out"},
                    BaseDirCase{"Absolute", "/var/tro/", "out", "/var/tro/out"}),
    [](const testing::TestParamInfo<BaseDirCase>& caseInfo) { return std::string(caseInfo.param.name); });

// An empty date drops the date level, so the period's name follows the base directly. The doubled
// slash is expected: the base already ends in one and the join adds another, and the comparison is
// on text, not on resolved paths.
TEST(PeriodDirectory, DatedAndOverridden) {
  EXPECT_EQ(tro::output::periodDirectoryOf("/opt/lane/bin/../output_dir/", "2026-12-15", "K_20261215043309"),
            "/opt/lane/bin/../output_dir//2026-12-15/K_20261215043309");
  EXPECT_EQ(tro::output::periodDirectoryOf("/opt/lane/bin/../output_dir/", "", "O"),
            "/opt/lane/bin/../output_dir//O");
}

TEST(CreateBaseDir, OneLevelOnly) {
  const tro_test::TempDir start;
  start.write("plain", "x");
  struct Row {
    std::string baseDir;
    bool created;
  };
  // The order matters: the second row finds the directory the first one made.
  const std::vector<Row> rows = {
      {start.file("output_dir/"), true},         // made, one level
      {start.file("output_dir/"), true},         // already there
      {start.file("missing/output_dir/"), false},  // parent missing: never made with parents
      {start.file("plain"), false},              // a regular file is not a directory
  };
  for (const Row& row : rows) {
    // A capture per row keeps the fatal message of one row from being counted against the next.
    const tro_test::ScopedLogCapture log("OutputDirector");
    EXPECT_EQ(tro::output::createBaseDir(row.baseDir), row.created) << row.baseDir;
    const std::vector<std::string> fatal = log.messages(mxlog::FATAL);
    if (row.created) {
      EXPECT_TRUE(std::filesystem::is_directory(row.baseDir));
      EXPECT_TRUE(fatal.empty());
    } else {
      EXPECT_EQ(fatal, std::vector<std::string>{"Couldn't create output dir: " + row.baseDir});
    }
  }
  EXPECT_FALSE(std::filesystem::exists(start.file("missing")));
}

// Works in `directory` and restores the starting directory and the log file that was active.
class ScopedLogFileAndDirectory {
 public:
  // The initialisers read the old state before the body changes the directory; the other way
  // round, the place to return to would be lost.
  explicit ScopedLogFileAndDirectory(const std::filesystem::path& directory)
      : previousFile_(mxlog::getLogFile()), previousDirectory_(std::filesystem::current_path()) {
    std::filesystem::current_path(directory);
  }
  ~ScopedLogFileAndDirectory() {
    mxlog::setLogFile(previousFile_);
    std::filesystem::current_path(previousDirectory_);
  }
  ScopedLogFileAndDirectory(const ScopedLogFileAndDirectory&) = delete;
  ScopedLogFileAndDirectory& operator=(const ScopedLogFileAndDirectory&) = delete;

 private:
  std::string previousFile_;
  std::filesystem::path previousDirectory_;
};

TEST(PeriodLogFile, FollowsTheCheckerState) {
  const tro_test::TempDir scratch;
  // Declared after scratch and so destroyed before it: the process has left the directory and its
  // log file by the time the scratch directory goes.
  const ScopedLogFileAndDirectory restore(scratch.path());
  const std::string active = scratch.file("before.log");
  struct Row {
    int state;
    bool logActiveBefore;
    std::string expectedFile;
    std::size_t warnings;
  };
  // States 1 and 2 give the period a log named after it; states 3 and 0 switch the log off. The
  // warning comes only when a log was active before: {3, true} expects one, {3, false} none.
  const std::vector<Row> rows = {
      {1, true, "K_20261215043309_log.log", 0}, {2, false, "K_20261215043309_log.log", 0},
      {3, true, "", 1},  {3, false, "", 0},     {0, true, "", 1},
  };
  for (const Row& row : rows) {
    mxlog::setLogFile(row.logActiveBefore ? active : "");
    const tro_test::ScopedLogCapture log("OutputDirector");
    EXPECT_EQ(tro::output::switchPeriodLogFile(row.state, "K_20261215043309"), row.expectedFile);
    EXPECT_EQ(mxlog::getLogFile(), row.expectedFile);
    const std::vector<std::string> warnings = log.messages(mxlog::WARNING);
    EXPECT_EQ(warnings.size(), row.warnings) << row.state;
    for (const std::string& warning : warnings)
      EXPECT_EQ(warning, "Insufficient storage space, stopping writing logs");
    // The name is relative: the file opens in the working directory of the moment.
    if (!row.expectedFile.empty()) {
      EXPECT_TRUE(std::filesystem::exists(scratch.file(row.expectedFile)));
    }
  }
}

}  // namespace
