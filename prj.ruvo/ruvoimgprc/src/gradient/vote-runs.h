// The run ends of the symmetry vote's lines, a whole line at a time so that the divisions, floors
// and clamps run in vector lanes. The vector instance gives the scalar instance's values: the same
// single-precision operations per element, only several elements at once.
#pragma once

#include <cmath>

namespace ruvo::detail {

// floor(v) within [-1, limit]: every run that reaches beyond is clipped the same way; NaN is -1.
inline int FloorIn(float v, int limit) {
  if (!(v >= -1.0f)) return -1;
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

}  // namespace ruvo::detail
