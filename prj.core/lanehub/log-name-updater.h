// One log file per local day for the dispatcher: "dispatcher_%Y-%m-%d.log" in the working directory,
// and beside it a dump of the live settings, "dispatcher_%Y-%m-%d_settings.xml", written each time a
// new day's file is opened. With TRO_DISABLE_OUTPUT "true" (read once, at construction) no file is
// written and every update switches file logging off again. Messages go to the logger "lanehub".
// Used by the main thread only.
#pragma once

#include "property-tree/mxprops.h"

#include <ctime>
#include <string>

class LogNameUpdater {
 public:
  explicit LogNameUpdater(std::string instanceId);

  // Opens the day's files when the local day of the month differs from that of the open file.
  void update(const mxprops::PTree::ConstRef& rootSettings);
  // The same at the given wall-clock time.
  void update(const mxprops::PTree::ConstRef& rootSettings, std::time_t now);

  bool output_enabled() const { return outputEnabled; }
  // Day of the month of the open log file; kNoDay before the first update.
  int current_day() const { return currentDay; }

  static constexpr int kNoDay = -123;

 private:
  int currentDay = kNoDay;
  bool outputEnabled;
  std::string instanceId;
};
