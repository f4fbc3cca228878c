// The in-place reordering that the composite classifiers use to route candidate windows: the
// two-ended partition of singles and records, column counts of records, and the extraction of
// record columns into singles.
//
// Every four-window pass decides all of its counts, partitions and extractions with one
// predicate "low" and its exact negation, so a window is on exactly one side whatever its score
// (NaN included): a cascade calls a window low when its score is 0 or below (NaN passes on), a
// parallel classifier and a tree when its score is not above 0 (NaN passes on, or goes left).
// With two different tests a NaN column would be on neither side, be kept by no group and
// overrun the room the caller left for singles.
//
// Nothing here allocates or checks room: writes go through the caller's iterators.
#ifndef OBJECT_DETECTION_CANDIDATE_RANGES_H
#define OBJECT_DETECTION_CANDIDATE_RANGES_H

#include <algorithm>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <memory>
#include <utility>

#include "nyrimgprc/simd.h"
#include "object-detection/classifier.h"

namespace vesko {

// Low: score 0 or below; NaN is not low. columns: the test of four scores, column k as bit k.
struct ScoreAtMost0 {
  bool operator()(float score) const { return score <= 0.0f; }
  static unsigned columns(nyrimgprc::simd::Vec<float, 4> scores) { return nyrimgprc::simd::MaskBits(scores <= 0.0f); }
};

// Low: score not above 0; NaN is low. The four tests are the complement of "above 0".
struct ScoreNotAbove0 {
  bool operator()(float score) const { return !(score > 0.0f); }
  static unsigned columns(nyrimgprc::simd::Vec<float, 4> scores) {
    return nyrimgprc::simd::MaskBits(scores > 0.0f) ^ 0xFu;
  }
};

// Two-ended exchange: advance from the front past elements of the front group, step back from
// the end past elements of the back group, swap the two found (whole elements) and go on until
// the cursors meet. Not stable. Returns the start of the back group.
//
// The exchanges depend on the groups alone: with F elements in the front group, the k-th element
// of the back group before first + F (counted from the front) swaps with the k-th element of the
// front group from first + F on (counted from the end). They are found that way, block by block
// and without a branch on the elements: the groups follow the scores, and a branch per element
// would be mispredicted about every other time.
template <class Iterator, class InFront>
Iterator TwoEndedPartition(Iterator first, Iterator last, InFront inFront) {
  using Distance = typename std::iterator_traits<Iterator>::difference_type;
  Distance front = 0;
  for (Iterator it = first; it != last; ++it) front += inFront(*it) ? 1 : 0;
  const Iterator boundary = first + front;
  constexpr int kBlock = 64;
  uint8_t leftAt[kBlock];   // back-group elements of the block at leftBase
  uint8_t rightAt[kBlock];  // front-group elements of the block ending at rightEnd, from its end
  int leftCount = 0;
  int leftNext = 0;
  int rightCount = 0;
  int rightNext = 0;
  Iterator left = first;  // the blocks before boundary are taken from the front
  Iterator right = last;  // those after it from the end
  Iterator leftBase = first;
  Iterator rightEnd = last;
  for (;;) {
    if (leftNext == leftCount) {
      // Both sides hold as many misplaced elements, so the front side runs out last.
      if (left == boundary) return boundary;
      const int n = static_cast<int>(std::min<Distance>(kBlock, boundary - left));
      leftCount = 0;
      leftNext = 0;
      leftBase = left;
      for (int i = 0; i < n; ++i) {
        leftAt[leftCount] = static_cast<uint8_t>(i);
        leftCount += inFront(left[i]) ? 0 : 1;
      }
      left += n;
    } else if (rightNext == rightCount) {
      const int n = static_cast<int>(std::min<Distance>(kBlock, right - boundary));
      rightCount = 0;
      rightNext = 0;
      rightEnd = right;
      for (int i = 0; i < n; ++i) {
        rightAt[rightCount] = static_cast<uint8_t>(i);
        rightCount += inFront(right[-1 - i]) ? 1 : 0;
      }
      right -= n;
    } else {
      const int pairs = std::min(leftCount - leftNext, rightCount - rightNext);
      for (int j = 0; j < pairs; ++j) {
        std::iter_swap(leftBase + leftAt[leftNext + j], rightEnd - 1 - rightAt[rightNext + j]);
      }
      leftNext += pairs;
      rightNext += pairs;
    }
  }
}

namespace detail {

// Columns 0 to 3 as bits 0 to 3: the active ones (any nonzero flag), and those (active or not)
// that are low; one compare for the four columns rather than a branch per column.
inline unsigned ActiveColumnBits(const ObjectCandidate4& record) {
  namespace simd = nyrimgprc::simd;
  const auto flags = simd::Load<simd::Vec<uint8_t, 4>>(record.active);
  return simd::MaskBits(__builtin_convertvector(flags, simd::Vec<uint32_t, 4>) == 0u) ^ 0xFu;
}

template <class Low>
unsigned LowColumnBits(const ObjectCandidate4& record, Low) {
  return Low::columns(nyrimgprc::simd::Load<nyrimgprc::simd::Vec<float, 4>>(record.score));
}

}  // namespace detail

// Active columns of a record that are low, and those that are not.
template <class Low>
int CountLowColumns(const ObjectCandidate4& record, Low low) {
  return std::popcount(detail::ActiveColumnBits(record) & detail::LowColumnBits(record, low));
}

template <class Low>
int CountHighColumns(const ObjectCandidate4& record, Low low) {
  return std::popcount(detail::ActiveColumnBits(record) & ~detail::LowColumnBits(record, low));
}

namespace detail {

static_assert(std::endian::native == std::endian::little && offsetof(ObjectCandidate, x) == 0 &&
                  offsetof(ObjectCandidate, y) == 2 && offsetof(ObjectCandidate, score) == 4,
              "a taken column is written as the first eight bytes of a single");

// The column as the first eight bytes of a single: x + column, y, score.
inline uint64_t ColumnHead(const ObjectCandidate4& record, int column) {
  uint32_t scoreBits;
  std::memcpy(&scoreBits, &record.score[column], sizeof scoreBits);
  return uint64_t{static_cast<uint16_t>(record.x + column)} | uint64_t{static_cast<uint16_t>(record.y)} << 16 |
         uint64_t{scoreBits} << 32;
}

// Writes the columns in bits, in column order, as singles at out, which advances; the singles' stage
// and active fields keep what the storage held, the columns' flags are cleared. In the passes a
// record of range 1 or 2 gives at most one column, and whether it gives one follows the scores:
// the first column is written without a branch (to sink when there is none), any others one by one.
inline void TakeColumns(ObjectCandidate4& record, unsigned bits, CandidateIterator& out, ObjectCandidate& sink) {
  const unsigned any = bits != 0 ? 1u : 0u;
  const int first = std::countr_zero(bits | 0x10u) & 3;
  const uintptr_t take = uintptr_t{0} - any;
  const uintptr_t target =
      (reinterpret_cast<uintptr_t>(std::to_address(out)) & take) | (reinterpret_cast<uintptr_t>(&sink) & ~take);
  const uint64_t firstHead = ColumnHead(record, first);
  std::memcpy(reinterpret_cast<void*>(target), &firstHead, sizeof firstHead);
  out += static_cast<int>(any);
  record.active[first] = static_cast<uint8_t>(record.active[first] & (any - 1u));
  for (bits &= bits - 1; bits != 0; bits &= bits - 1) {
    const int column = std::countr_zero(bits);
    const uint64_t head = ColumnHead(record, column);
    std::memcpy(static_cast<void*>(std::to_address(out)), &head, sizeof head);
    ++out;
    record.active[column] = 0;
  }
}

// Writes every active column, in column order, at lowOut when low and at highOut otherwise, and
// clears every flag (each active column is taken). Mixed records carry columns of both sides, so the
// target is picked by masks rather than by branches on the scores, each column's place counted
// from the columns before it; an inactive column is written to sink.
inline void SplitColumns(ObjectCandidate4& record, unsigned active, unsigned lowBits, CandidateIterator& lowOut,
                       CandidateIterator& highOut, ObjectCandidate& sink) {
  const unsigned toLow = active & lowBits;
  const unsigned toHigh = active & ~lowBits & 0xFu;
  ObjectCandidate* const low = std::to_address(lowOut);
  ObjectCandidate* const high = std::to_address(highOut);
#pragma GCC unroll 4
  for (int column = 0; column < 4; ++column) {
    const unsigned before = (1u << column) - 1u;
    const uintptr_t isLow = uintptr_t{0} - ((toLow >> column) & 1u);
    const uintptr_t isHigh = uintptr_t{0} - ((toHigh >> column) & 1u);
    const uintptr_t target = (reinterpret_cast<uintptr_t>(low + std::popcount(toLow & before)) & isLow) |
                             (reinterpret_cast<uintptr_t>(high + std::popcount(toHigh & before)) & isHigh) |
                             (reinterpret_cast<uintptr_t>(&sink) & ~(isLow | isHigh));
    const uint64_t head = ColumnHead(record, column);
    std::memcpy(reinterpret_cast<void*>(target), &head, sizeof head);
  }
  lowOut += std::popcount(toLow);
  highOut += std::popcount(toHigh);
  std::memset(record.active, 0, sizeof record.active);
}

}  // namespace detail

// Walks range 1, range 2, range 3, each record in order and columns 0 to 3, taking out active
// columns: from range 1 those that are not low (to highOut), from range 2 those that are low (to
// lowOut), from range 3 every one by its side. A column taken out becomes the single (x + column, y,
// score) at its cursor, which advances; the single's stage and active fields keep what the
// storage held, and the column's active flag is cleared.
template <class Low>
void ExtractColumns(Candidate4Iterator first1, Candidate4Iterator last1, Candidate4Iterator first2,
                  Candidate4Iterator last2, Candidate4Iterator first3, Candidate4Iterator last3,
                  CandidateIterator& lowOut, CandidateIterator& highOut, Low low) {
  ObjectCandidate sink;
  for (; first1 != last1; ++first1) {
    detail::TakeColumns(*first1, detail::ActiveColumnBits(*first1) & ~detail::LowColumnBits(*first1, low), highOut, sink);
  }
  for (; first2 != last2; ++first2) {
    detail::TakeColumns(*first2, detail::ActiveColumnBits(*first2) & detail::LowColumnBits(*first2, low), lowOut, sink);
  }
  for (; first3 != last3; ++first3) {
    detail::SplitColumns(*first3, detail::ActiveColumnBits(*first3), detail::LowColumnBits(*first3, low), lowOut, highOut,
                       sink);
  }
}

// The extraction with scores of 0 or below low: range 1 gives its columns above 0 (and NaN) to
// positiveOut, range 2 its columns of 0 or below to nonPositiveOut, range 3 every active column by
// that test.
inline void ExtractObjectCandidatesFromObjectCandidates4(Candidate4Iterator first1, Candidate4Iterator last1,
                                                         Candidate4Iterator first2, Candidate4Iterator last2,
                                                         Candidate4Iterator first3, Candidate4Iterator last3,
                                                         CandidateIterator& nonPositiveOut,
                                                         CandidateIterator& positiveOut) {
  ExtractColumns(first1, last1, first2, last2, first3, last3, nonPositiveOut, positiveOut, ScoreAtMost0{});
}

}  // namespace vesko

#endif  // OBJECT_DETECTION_CANDIDATE_RANGES_H
