// Names of the recognition program's output: the file-name prefix of a file period, the names of
// the period's files, the dated directory beside it, and the rule that the directory of a file
// exists before the file is opened.
//
// A prefix is the positional format (Boost.Format, %1% the core identifier, %2% the time) applied to
// the core identifier and the period's local time formatted with strftime (at most 127 characters).
// The formats are checked once at start-up by `checkOutputNameFormats`, so a format that cannot
// make a name, or a prefix that is not one path component, is refused before any frame thread asks
// for a name.
#pragma once

#include <cstddef>
#include <string>
#include <utility>

#include <boost/date_time/posix_time/posix_time_types.hpp>

namespace tro {

// The names of one recording period's files: the prefix followed by each file's suffix (a letter
// and ".avi" for the video, "_sensors.ldj", "_vehicles.xml", ...). A period that starts under the
// prefix of an earlier one (two periods in one second) takes a number from 2 on, which every file
// of the period carries before its extension as a whole file that finds its name taken does
// ("P_u-2.avi", "P_sensors-2.ldj"), so that no period writes into another's files. A plain prefix
// names a period's files without a number.
struct PeriodName {
  PeriodName() = default;
  PeriodName(std::string periodPrefix, int periodNumber = 1)  // a prefix converts: its first period
      : prefix(std::move(periodPrefix)), number(periodNumber) {}

  // The file of the period with `suffix`.
  std::string file(const std::string& suffix) const;

  std::string prefix;
  int number = 1;
};

}  // namespace tro

namespace tro::output {

// Longest formatted time that fits the 128-byte buffer of the prefix.
inline constexpr std::size_t kMaxFormattedTimeLength = 127;

// The prefix for `time`; when `date` is not null it receives the "%Y-%m-%d" name of the time.
// A special time raises std::out_of_range ("tm unable to handle not-a-date-time value", "... +infinity
// date value", "... -infinity date value"); a format that does not fit its two arguments raises
// Boost.Format's error. A formatted time that is empty or too long for the buffer stays empty.
std::string formatOutputFileNamePrefix(const std::string& coreId, const std::string& dateTimeFormat,
                                       const std::string& prefixFormat,
                                       const boost::posix_time::ptime& time, std::string* date);

// Whether `name` can stand alone as one directory or file name: not empty, no "/", not "." or "..".
bool isSinglePathComponent(const std::string& name);

// Tries the formats on `sampleTime`: the empty string when they make a usable prefix (and the
// override, when not empty, is one path component), else the settings key at fault
// ("date-time-format", "filename-prefix-format" or "filename-prefix-override").
std::string checkOutputNameFormats(const std::string& coreId, const std::string& dateTimeFormat,
                                   const std::string& prefixFormat, const std::string& prefixOverride,
                                   const boost::posix_time::ptime& sampleTime);

// The base output directory: `prefix` followed by `suffix` ("." when both are empty) made absolute
// against `startDirectory` without normalising, so "../output_dir/" from /opt/lane/bin gives
// "/opt/lane/bin/../output_dir/".
std::string resolveBaseDir(const std::string& prefix, const std::string& suffix,
                           const std::string& startDirectory);

// The directory of a file period: `baseDir`, "/", the date directory name and "/" when there is
// one, then the period's prefix. The doubled separator after a base ending in "/" is kept: it is
// the text that is logged and handed on, and file systems read it as one.
std::string periodDirectoryOf(const std::string& baseDir, const std::string& dateName,
                              const std::string& prefix);

// Creates the base output directory when it is not an existing directory, one level only (its
// parent must exist); false after "Couldn't create output dir: %s" at FATAL when that fails.
bool createBaseDir(const std::string& baseDir);

// Points the log at the period's file, `prefix` + "_log.log" relative to the working directory, when
// the output checker's state allows writing (1 or 2); otherwise file logging stops, with the WARNING
// "Insufficient storage space, stopping writing logs" only when a log file was active. Answers the
// name now in use ("" when stopped).
std::string switchPeriodLogFile(int outputCheckerState, const std::string& prefix);

// Makes sure that the directory part of the file path `path` exists (any kind of entry counts),
// creating missing parents; false after a WARNING "Error in ensureDirExists: %s" when it cannot.
bool ensureDirExists(const std::string& path);

}  // namespace tro::output
