// The append side that every per-period log writer shares: one record appended to the period's
// file per call (opened, written whole, closed), never an exception. A failure is reported once per
// period at ERROR ("Unable to open file for writing: " and the name, with the reason) and counted;
// the count of records that could not be written is reported when the period ends. The writer
// stays usable and writes again as soon as the file takes records.
#pragma once

#include <string>
#include <string_view>

namespace tro::detail {

class PeriodAppender {
 public:
  explicit PeriodAppender(const char* logger) : logger_(logger) {}

  // Starts a period on `fileName` (the failure report and count start anew).
  void open(std::string fileName);
  // Ends the period: reports the records lost in it, clears the file name.
  void close();

  bool active() const { return active_; }
  const std::string& fileName() const { return fileName_; }

  // Appends one whole record; false when it was not written (reported as above).
  bool append(std::string_view record);
  // Counts a record that was not written; `what` opens the once-per-period ERROR, which goes on
  // with the file name and the reason.
  void lose(const char* what, const std::string& reason);

 private:
  const char* logger_;
  bool active_ = false;
  std::string fileName_;
  bool reported_ = false;
  long lost_ = 0;
};

}  // namespace tro::detail
