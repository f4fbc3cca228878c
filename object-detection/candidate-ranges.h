// The in-place reordering that the composite classifiers use to route candidate windows: the
// two-ended partition of singles and records, lane counts of records, and the extraction of
// record lanes into singles.
//
// Every four-window pass decides all of its counts, partitions and extractions with one
// predicate "low" and its exact negation, so a window is on exactly one side whatever its score
// (NaN included): a cascade calls a window low when its score is 0 or below (NaN passes on), a
// parallel classifier and a tree when its score is not above 0 (NaN passes on, or goes left).
// With two different tests a NaN lane would be on neither side, be kept by no group and
// overrun the room the caller left for singles.
//
// Nothing here allocates or checks room: writes go through the caller's iterators.
#ifndef OBJECT_DETECTION_CANDIDATE_RANGES_H
#define OBJECT_DETECTION_CANDIDATE_RANGES_H

#include <utility>

#include "object-detection/classifier.h"

namespace vesko {

// Low: score 0 or below; NaN is not low.
struct ScoreAtMost0 {
  bool operator()(float score) const { return score <= 0.0f; }
};

// Low: score not above 0; NaN is low.
struct ScoreNotAbove0 {
  bool operator()(float score) const { return !(score > 0.0f); }
};

// Two-ended exchange: advance from the front past elements of the front group, step back from
// the end past elements of the back group, swap the two found (whole elements) and go on until
// the cursors meet. Not stable. Returns the start of the back group.
template <class Iterator, class InFront>
Iterator TwoEndedPartition(Iterator first, Iterator last, InFront inFront) {
  for (;;) {
    while (first != last && inFront(*first)) ++first;
    if (first == last) return first;
    --last;
    while (first != last && !inFront(*last)) --last;
    if (first == last) return first;
    std::iter_swap(first, last);
    ++first;
  }
}

// Active lanes of a record that are low, and those that are not.
template <class Low>
int CountLowLanes(const ObjectCandidate4& record, Low low) {
  int count = 0;
  for (int lane = 0; lane < 4; ++lane) count += (record.active[lane] != 0 && low(record.score[lane])) ? 1 : 0;
  return count;
}

template <class Low>
int CountHighLanes(const ObjectCandidate4& record, Low low) {
  int count = 0;
  for (int lane = 0; lane < 4; ++lane) count += (record.active[lane] != 0 && !low(record.score[lane])) ? 1 : 0;
  return count;
}

namespace detail {

inline void WriteLane(ObjectCandidate4& record, int lane, CandidateIterator& out) {
  out->x = static_cast<int16_t>(record.x + lane);
  out->y = record.y;
  out->score = record.score[lane];
  ++out;
  record.active[lane] = 0;
}

}  // namespace detail

// Walks range 1, range 2, range 3, each record in order and lanes 0 to 3, taking out active
// lanes: from range 1 those that are not low (to highOut), from range 2 those that are low (to
// lowOut), from range 3 every one by its side. A lane taken out becomes the single (x + lane, y,
// score) at its cursor, which advances; the single's stage and active fields keep what the
// storage held, and the lane's active flag is cleared.
template <class Low>
void ExtractLanes(Candidate4Iterator first1, Candidate4Iterator last1, Candidate4Iterator first2,
                  Candidate4Iterator last2, Candidate4Iterator first3, Candidate4Iterator last3,
                  CandidateIterator& lowOut, CandidateIterator& highOut, Low low) {
  for (; first1 != last1; ++first1) {
    for (int lane = 0; lane < 4; ++lane) {
      if (first1->active[lane] != 0 && !low(first1->score[lane])) detail::WriteLane(*first1, lane, highOut);
    }
  }
  for (; first2 != last2; ++first2) {
    for (int lane = 0; lane < 4; ++lane) {
      if (first2->active[lane] != 0 && low(first2->score[lane])) detail::WriteLane(*first2, lane, lowOut);
    }
  }
  for (; first3 != last3; ++first3) {
    for (int lane = 0; lane < 4; ++lane) {
      if (first3->active[lane] == 0) continue;
      detail::WriteLane(*first3, lane, low(first3->score[lane]) ? lowOut : highOut);
    }
  }
}

// The extraction with scores of 0 or below low: range 1 gives its lanes above 0 (and NaN) to
// positiveOut, range 2 its lanes of 0 or below to nonPositiveOut, range 3 every active lane by
// that test.
inline void ExtractObjectCandidatesFromObjectCandidates4(Candidate4Iterator first1, Candidate4Iterator last1,
                                                         Candidate4Iterator first2, Candidate4Iterator last2,
                                                         Candidate4Iterator first3, Candidate4Iterator last3,
                                                         CandidateIterator& nonPositiveOut,
                                                         CandidateIterator& positiveOut) {
  ExtractLanes(first1, last1, first2, last2, first3, last3, nonPositiveOut, positiveOut, ScoreAtMost0{});
}

}  // namespace vesko

#endif  // OBJECT_DETECTION_CANDIDATE_RANGES_H
