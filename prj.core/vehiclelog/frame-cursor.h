// The step look-up that both recorded-log readers share: records in ascending frame order, each
// holding from its frame until the next record's; a cursor remembers where the previous query was
// answered, so queries in non-decreasing frame order cost constant time per frame on average and
// a query that goes back starts again at the first record.
#pragma once

#include <cstddef>
#include <vector>

namespace tro::detail {

class FrameCursor {
 public:
  // What find answers before the first record.
  static constexpr long kNone = -1;

  // The index of the last record at or before `frameNo` (among equal frames the last one), or
  // kNone when `frameNo` lies before the first record or there are none. `count` bounds the scan.
  template <class Record, class FrameOf>
  long find(const std::vector<Record>& records, std::size_t count, int frameNo, FrameOf frameOf) {
    if (frameNo < lastQueried_) cursor_ = 0;
    lastQueried_ = frameNo;
    if (count == 0) return kNone;
    if (cursor_ == 0 && frameNo < frameOf(records[0])) return kNone;
    while (cursor_ + 1 < count && frameOf(records[cursor_ + 1]) <= frameNo) ++cursor_;
    return static_cast<long>(cursor_);
  }

  void reset() {
    lastQueried_ = 0;
    cursor_ = 0;
  }

 private:
  int lastQueried_ = 0;
  std::size_t cursor_ = 0;
};

}  // namespace tro::detail
