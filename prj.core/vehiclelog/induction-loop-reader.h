// tro::InductionLoopReader: replays a recorded induction-loop log ("_induction.log": lines
// "<frame> <0|1>", one per change of the loop, in ascending frame order) as the pipeline's loop.
//
// `load` reads whitespace-separated decimal pairs until the end of the file or the first pair
// that does not read completely (a damaged or torn line, a number outside the int range): the
// records before it stay and the load succeeds; only a file that cannot be opened fails (-5,
// nothing logged). The answer for a frame is the state of the last record at or before it; before
// the first record it is the opposite of the first record's state (the first line is a change);
// false without records. Queries in ascending frame order cost constant time on average.
//
// Loaded once before the frames; then queried by one thread, since a query moves the cursor.
#pragma once

#include <string>
#include <vector>

#include "rerazud-services/induction-loop-provider.h"
#include "vehiclelog/frame-cursor.h"

namespace tro {

class InductionLoopReader : public IInductionLoopProvider {
 public:
  static constexpr int kCannotOpen = -5;

  struct Record {
    int frame = 0;
    bool on = false;
  };

  // 0, or kCannotOpen.
  int load(const std::string& path);

  bool getInductionLoopValue(int frameNo) override;
  // What the two searches below answer when no record matches.
  static constexpr int kNoFrame = -1;

  // The frame of the last record with the loop occupied before `frameNo`, or kNoFrame.
  int getPrevLoopOnTime(int frameNo) const;
  // The frame of the first record (in file order) after `frameNo` with the loop occupied, or
  // kNoFrame.
  int getNextLoopOnTime(int frameNo) const;

  const std::vector<Record>& records() const { return records_; }

 private:
  std::vector<Record> records_;
  detail::FrameCursor cursor_;
};

}  // namespace tro
