// TimeOrderedFilter: a time-weighted frame filter (the exponential background, the running mean)
// that starts again from a frame whose time lies before the last one. Both filters weigh a frame
// by the time since the last: a negative gap gave the exponential blend a weight above 1 and the
// mean a negative one, so a frame number that goes back (a restarted source) begins a new series.
#pragma once

#include "nyrimgapi/dizimg.h"

namespace tro::heightmeter {

template <class Filter>
class TimeOrderedFilter {
 public:
  int pushFrame(const DizImg* frame, int time) {
    if (started_ && time < lastTime_) reset();
    const int status = filter_.pushFrame(frame, time);
    if (status < 0) return status;
    started_ = true;
    lastTime_ = time;
    return 0;
  }
  const DizImg* getValue() const { return filter_.getValue(); }
  void reset() {
    filter_.reset();
    started_ = false;
  }
  Filter& filter() { return filter_; }

 private:
  Filter filter_;
  bool started_ = false;
  int lastTime_ = 0;
};

}  // namespace tro::heightmeter
