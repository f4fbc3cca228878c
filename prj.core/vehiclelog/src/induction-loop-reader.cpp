/*
 * Loads the recorded changes into memory and answers queries from them: the loop state through the
 * shared cursor, the two neighbour searches by a scan from the first record, which leaves the
 * cursor alone.
 */
#include "vehiclelog/induction-loop-reader.h"

#include <fstream>

namespace tro {

int InductionLoopReader::load(const std::string& path) {
  std::ifstream in(path);
  if (!in) return kCannotOpen;
  // Cleared only once the file is open, so a failed load keeps the earlier records.
  records_.clear();
  int frame = 0;
  int state = 0;
  // A failed extraction (text, a torn pair, a number outside int) ends the reading silently.
  while (in >> frame >> state) records_.push_back(Record{frame, state != 0});
  // The old position could lie beyond the end of the new records.
  cursor_.reset();
  return 0;
}

bool InductionLoopReader::getInductionLoopValue(int frameNo) {
  const long at = cursor_.find(records_, records_.size(), frameNo, [](const Record& r) { return r.frame; });
  if (at >= 0) return records_[static_cast<std::size_t>(at)].on;
  // With a first record "10 1", frame 5 answers false; with "10 0" it answers true.
  return !records_.empty() && !records_.front().on;
}

int InductionLoopReader::getPrevLoopOnTime(int frameNo) const {
  int found = kNoFrame;
  for (const Record& r : records_) {
    // Stopping here relies on ascending frames.
    if (r.frame >= frameNo) break;
    if (r.on) found = r.frame;
  }
  return found;
}

int InductionLoopReader::getNextLoopOnTime(int frameNo) const {
  for (const Record& r : records_)
    if (r.frame > frameNo && r.on) return r.frame;
  return kNoFrame;
}

}  // namespace tro
