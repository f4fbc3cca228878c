// File-name prefixes of file periods and the directory rule of output files.
#include "rerazud-output/output-names.h"

#include <cstddef>
#include <ctime>
#include <exception>

#include <boost/date_time/posix_time/posix_time.hpp>
#include <boost/filesystem/operations.hpp>
#include <boost/filesystem/path.hpp>
#include <boost/format.hpp>

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

namespace tro {

// Numbers up to 1 give the bare name and the numbering starts at 2, so the first period of a
// prefix has no number in its file names.
std::string PeriodName::file(const std::string& suffix) const {
  return number <= 1 ? prefix + suffix : utils::numberedName(prefix + suffix, number);
}

}  // namespace tro

namespace tro::output {
namespace {

constexpr const char* kNamesLogger = "OutputDirector";

// strftime answers 0 both for an empty result and for one that does not fit; either way the
// text is left empty rather than holding whatever the buffer had.
std::string formatTm(const std::tm& fields, const char* format, std::size_t bufferSize) {
  std::string buffer(bufferSize, '\0');
  // The time format is a setting by design; strftime only reads the calendar fields it is given.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
  const std::size_t length = std::strftime(buffer.data(), bufferSize, format, &fields);
#pragma GCC diagnostic pop
  buffer.resize(length);
  return buffer;
}

}  // namespace

// The time is rendered first; boost::format then takes coreId as argument 1 and the rendered time
// as argument 2. With "%1%_%2%", core "c7" and time "0930" the result is "c7_0930". A malformed
// format, or one that does not expect two arguments, throws a boost::io::format_error, which
// checkOutputNameFormats turns into an answer.
std::string formatOutputFileNamePrefix(const std::string& coreId, const std::string& dateTimeFormat,
                                       const std::string& prefixFormat,
                                       const boost::posix_time::ptime& time, std::string* date) {
  const std::tm fields = boost::posix_time::to_tm(time);
  // strftime counts the closing NUL in its buffer size, so the extra byte lets a text of exactly
  // kMaxFormattedTimeLength characters fit.
  const std::string formattedTime = formatTm(fields, dateTimeFormat.c_str(), kMaxFormattedTimeLength + 1);
  if (date != nullptr) *date = formatTm(fields, "%Y-%m-%d", 64);
  return (boost::format(prefixFormat) % coreId % formattedTime).str();
}

// Only the exact names "." and ".." are refused, so "..a" passes; any slash would put the file
// into another directory.
bool isSinglePathComponent(const std::string& name) {
  return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Answers the name of the first setting that fails, or an empty string when all pass. The time
// format is tried first because its text becomes part of the prefix. A slash that comes from
// coreId or from the time text is reported as "filename-prefix-format", since only the finished
// prefix is tested for it.
std::string checkOutputNameFormats(const std::string& coreId, const std::string& dateTimeFormat,
                                   const std::string& prefixFormat, const std::string& prefixOverride,
                                   const boost::posix_time::ptime& sampleTime) {
  const std::tm fields = boost::posix_time::to_tm(sampleTime);
  if (formatTm(fields, dateTimeFormat.c_str(), kMaxFormattedTimeLength + 1).empty()) return "date-time-format";
  std::string prefix;
  try {
    prefix = formatOutputFileNamePrefix(coreId, dateTimeFormat, prefixFormat, sampleTime, nullptr);
  } catch (const boost::io::format_error&) {
    return "filename-prefix-format";
  }
  if (!isSinglePathComponent(prefix)) return "filename-prefix-format";
  // An empty override counts as none and passes.
  if (!prefixOverride.empty() && !isSinglePathComponent(prefixOverride)) return "filename-prefix-override";
  return {};
}

std::string resolveBaseDir(const std::string& prefix, const std::string& suffix,
                           const std::string& startDirectory) {
  // The two parts are joined without a separator: "out" and "put" give "output". An absolute
  // result is kept as it is, a relative one is taken from startDirectory.
  std::string joined = prefix + suffix;
  if (joined.empty()) joined = ".";
  return boost::filesystem::absolute(joined, startDirectory).string();
}

std::string periodDirectoryOf(const std::string& baseDir, const std::string& dateName,
                              const std::string& prefix) {
  // "/out", "2024-03-05" and "c7" give "/out/2024-03-05/c7"; without a date name the middle level
  // is left out. No slash follows the prefix.
  std::string directory = baseDir + "/";
  if (!dateName.empty()) directory += dateName + "/";
  return directory + prefix;
}

bool createBaseDir(const std::string& baseDir) {
  boost::system::error_code error;
  if (boost::filesystem::is_directory(baseDir, error)) return true;
  // Makes the last level only, so a missing parent directory is a failure here, unlike in
  // ensureDirExists.
  if (!boost::filesystem::create_directory(baseDir, error) || error) {
    MXLOG(mxlog::FATAL, kNamesLogger, "Couldn't create output dir: %s", baseDir.c_str());
    return false;
  }
  return true;
}

// States 1 and 2 log to a file named after the prefix; any other state sets an empty name, which
// is also the answer. The warning goes out before the switch, while the old log file is still set,
// and is skipped if none was.
std::string switchPeriodLogFile(int outputCheckerState, const std::string& prefix) {
  std::string name;
  if (outputCheckerState == 1 || outputCheckerState == 2) {
    name = prefix + "_log.log";
  } else if (!mxlog::getLogFile().empty()) {
    MXLOG(mxlog::WARNING, kNamesLogger, "Insufficient storage space, stopping writing logs");
  }
  mxlog::setLogFile(name);
  return name;
}

bool ensureDirExists(const std::string& path) {
  // The path is that of a file, and only its directory is made: "a/b/c.log" creates "a/b". A bare
  // "c.log" has no parent and needs nothing.
  const boost::filesystem::path directory = boost::filesystem::path(path).parent_path();
  boost::system::error_code error;
  if (directory.empty() || boost::filesystem::exists(directory, error)) return true;
  boost::filesystem::create_directories(directory, error);
  if (error) {
    MXLOG(mxlog::WARNING, kNamesLogger, "Error in ensureDirExists: %s", error.message().c_str());
    return false;
  }
  return boost::filesystem::exists(directory, error);
}

}  // namespace tro::output
