// What the Hough entries share: the quadrant geometry of Hough images, the deskew shifts, and
// the entries over a chosen kernel table (the parity tests run them with the scalar table).
#ifndef NYRIMGPRC_SRC_HOUGH_HOUGH_INTERNAL_H
#define NYRIMGPRC_SRC_HOUGH_HOUGH_INTERNAL_H

#include <cmath>
#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/src/hough/fht2-kernel.h"

namespace nyrfht {

inline constexpr int kRangeCount = 9;

// Quadrants 0 and 1 hold the lines from the top row to the bottom row (H rows each), quadrants
// 2 and 3 those from the left column to the right column (W rows each).
inline int64_t QuadrantRows(int quadrant, int64_t width, int64_t height) { return quadrant < 2 ? height : width; }

// The first quadrant of a range (codes 0 .. 8) and how many it stacks.
inline int FirstQuadrant(int range) {
  constexpr int kFirst[kRangeCount] = {1, 2, 3, 0, 0, 2, 0, 3, 0};
  return kFirst[range];
}
inline int QuadrantCount(int range) {
  constexpr int kCount[kRangeCount] = {1, 1, 1, 1, 2, 2, 4, 1, 1};
  return kCount[range];
}

// Rows of the Hough image of a range: its quadrants, each after the first without its first row.
inline int64_t RangeRows(int range, int64_t width, int64_t height) {
  const int first = FirstQuadrant(range);
  int64_t rows = QuadrantRows(first, width, height);
  for (int k = 1; k < QuadrantCount(range); ++k) rows += QuadrantRows(first + k, width, height) - 1;
  return rows;
}

// The cyclic right shift of row `row` (of `rows` rows) of quadrant `quadrant` in a deskewed
// Hough image of a W x H source: afterwards the column of a line is its position at the middle
// of the source plus a constant. Computed in double and truncated; never negative.
inline int64_t DeskewShift(int range, int quadrant, int64_t row, int64_t rows, int64_t width, int64_t height) {
  double shift;
  if (range == ARO_CTR_VER || range == ARO_CTR_HOR) {
    const int64_t half = rows / 2;
    const bool upper = row < half;
    if (range == ARO_CTR_VER) {
      shift = upper ? static_cast<double>(half - 1 - row) * 0.5 + static_cast<double>(rows) * 0.5
                    : static_cast<double>(rows) * 0.5 - static_cast<double>(row - half) * 0.5;
    } else {
      shift = upper ? static_cast<double>(rows) * 0.5 - static_cast<double>(half - 1 - row) * 0.5
                    : static_cast<double>(row - half) * 0.5 + static_cast<double>(rows) * 0.5;
    }
  } else if (quadrant == 0) {
    shift = static_cast<double>(height) - static_cast<double>(row + 1) * 0.5;
  } else if (quadrant == 1) {
    shift = static_cast<double>(height - row) * 0.5;
  } else if (quadrant == 2) {
    shift = static_cast<double>(row) * 0.5;
  } else {
    shift = static_cast<double>(row + width - 1) * 0.5;
  }
  return static_cast<int64_t>(std::trunc(shift));
}

// True when no byte of b's rows lies among a's (and the other way round).
inline bool SharesNoByte(const DizImg* a, const DizImg* b) {
  int relation = 0;
  if (CheckDizImagesTangle(&relation, a, b) != NO_ERRORS) return false;
  return relation == (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART);
}

int Fht2With(const Fht2DriverTable& drivers, DizImg* dst, const DizImg* src, int op, bool topToBottom,
             bool ascending, double shear);
template <bool kVector>
int Fht2FindMaxWith(const DizImg* src, bool ascending, int* x, int* y, float* value);
int FastHoughTransformWith(const Fht2DriverTable& drivers, DizImg* dst, const DizImg* src, int range, int op,
                           int deskew);

}  // namespace nyrfht

#endif  // NYRIMGPRC_SRC_HOUGH_HOUGH_INTERNAL_H
