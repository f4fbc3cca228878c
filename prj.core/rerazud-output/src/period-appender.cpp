/*
 * Appends records to the file of the current period and counts the lost ones, so that a failing
 * file gives one detailed error at the first loss and a total at close, not an error per record.
 */
#include "rerazud-output/period-appender.h"

#include <utility>

#include "mxlog/mxlog.h"
#include "utils/file-writing.h"

namespace tro::detail {

void PeriodAppender::open(std::string fileName) {
  // Closing first reports the losses of the previous file under its own name, before the name and
  // counter are overwritten.
  if (active_) close();
  fileName_ = std::move(fileName);
  active_ = true;
  reported_ = false;
  lost_ = 0;
}

void PeriodAppender::close() {
  if (active_ && lost_ > 0)
    MXLOG(mxlog::ERROR, logger_, "%ld records could not be written to %s", lost_, fileName_.c_str());
  active_ = false;
  fileName_.clear();
  reported_ = false;
  lost_ = 0;
}

bool PeriodAppender::append(std::string_view record) {
  const utils::WriteResult result = utils::appendRecord(fileName_, record);
  if (result.ok) return true;
  lose("Unable to open file for writing: ", result.error);
  return false;
}

void PeriodAppender::lose(const char* what, const std::string& reason) {
  ++lost_;
  if (reported_) return;
  reported_ = true;
  MXLOG(mxlog::ERROR, logger_, "%s%s (%s)", what, fileName_.c_str(), reason.c_str());
}

}  // namespace tro::detail
