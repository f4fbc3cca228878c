// The run ends of the symmetry vote's lines, a whole line at a time so that the divisions, floors
// and clamps run in vector slots, and the writes of a line's runs. The vector instances give the
// scalar instances' values: the same single-precision operations per element, only several
// elements at once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "nyrimgapi/dizimg.h"

namespace ruvo::detail {

// The lowest answer of FloorIn: one before the first slot, where every run that starts earlier
// is clipped.
inline constexpr int kBeforeFirstSlot = -1;

// floor(v) within [kBeforeFirstSlot, limit]: every run that reaches beyond is clipped the same
// way; NaN is kBeforeFirstSlot.
inline int FloorIn(float v, int limit) {
  if (!(v >= -1.0f)) return kBeforeFirstSlot;
  if (v >= static_cast<float>(limit)) return limit;
  return static_cast<int>(std::floor(v));
}

// ends[k] = FloorIn((float(first + k) - c) / s, limit) for k in [0, count): the last (s > 0) or
// first (s < 0) column of each row's run of a line Y = s X + c with |s| <= 1.
template <bool kVector>
void RowRunEnds(int* ends, int first, int count, float c, float s, int limit);

// ends[k] = FloorIn(s * float(first + direction * k) + c, limit) for k in [0, count): the last row
// of each column's run of a line with |s| > 1, walked rightwards (direction 1) or leftwards (-1).
template <bool kVector>
void ColumnRunEnds(int* ends, int first, int direction, int count, float c, float s, int limit);

// weight added to the rows first[m] .. last[m] of column x0 + m, m in [0, count), in the image of
// width x height floats whose rows start stride bytes apart at base; rows and columns outside it are left
// out. The vector instance clips and counts eight columns' runs at a time in vector slots and
// stores their pixels' offsets eight at a time, then adds weight pixel by pixel in the same order.
template <bool kVector>
void AddColumnRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int x0, int count, const int* first,
                   const int* last, float weight);

// weight added to the columns first[m] .. last[m] of row y0 + m, m in [0, count), in the same
// image; rows and columns outside it are left out. The vector instance writes a run of up to eight
// pixels through one register over it, +0 in the slots outside the run, and the bounds of eight
// rows at a time are clipped in vector slots.
template <bool kVector>
void AddRowRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int y0, int count, const int* first,
                const int* last, float weight);

// The lines of up to eight samples of one row, x = x0 + k step for k in [0, count), with their
// eigen data vx[k], vy[k] and anisotropy an[k]: weight min(an / threshold, 1) (1 for NaN), slope
// s = vy / vx, what the sample votes along (its whole column for vx = 0 or a slope that is not
// finite, its whole row for vy = 0, else its line), and for a line Y = s X + c through the pixel
// centre its ends A where it meets Y = 0 and B where it meets Y = height, moved along it onto
// X = 0 or X = width, as integer ends (their floors, one less where a whole number lies beyond
// the sample's own coordinate, clipped to [-1, width or height]). Every slot is filled with the
// same single-precision (and, for c, double) operations whatever the sample's kind.
struct SampleLineSlots {
  enum Kind : int32_t { kColumn, kRow, kLine };
  alignas(32) float weight[8];
  alignas(32) float s[8];
  alignas(32) float c[8];
  alignas(32) int32_t kind[8];
  alignas(32) int32_t iA[8];
  alignas(32) int32_t jA[8];
  alignas(32) int32_t iB[8];
  alignas(32) int32_t jB[8];
};
template <bool kVector>
void SampleLines(SampleLineSlots& lines, const float* vx, const float* vy, const float* an, int x0, int step, int y,
                 int count, float threshold, int width, int height);

// One run of the vote, clipped to the image: weight added to rows first .. last of column at
// (column) or to columns first .. last of row at, for the line-th sample that votes.
struct VoteRun {
  int line;
  bool column;
  int at;
  int first, last;
  float weight;
};
// The runs SymmCenterFromEigen adds to its image, in the order it adds them (the division by the
// number of samples and the smoothing come after): for measuring and checking what the vote must
// do at least. Statuses as SymmCenterFromEigen's for the eigen images.
int ListVoteRuns(std::vector<VoteRun>& runs, const DizImg** eigen, float threshold, int step);
// The number of pixels in those runs, found by the vote's own line geometry (each sample's line,
// its run ends, each run clipped to the image) with nothing added: for measuring that geometry
// alone. Statuses as ListVoteRuns'.
int CountVotePixels(int64_t& pixels, const DizImg** eigen, float threshold, int step);

}  // namespace ruvo::detail
