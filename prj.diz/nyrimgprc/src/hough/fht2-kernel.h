// The dyadic kernel of the fast Hough transform: one template over (element type, operation),
// fht2core, and one driver template over the element type, fht2vo, for the ten computing types.
//
// fht2core(dst, src, input, firstRow, rowCount, leftward, level, shear) writes the lines of the
// block of rowCount rows from firstRow into the same rows of dst: it first computes the two halves
// (rowCount / 2 rows, then the rest) into src with the images' roles exchanged, then line i of
// the block is line J of the upper half (a) combined with line I of the lower half (b) taken
// i - I pixels further right (left with `leftward`), J and I being i (h - 1) / (n - 1) rounded
// half up for the halves' row counts h. A non-zero shear rotates every row r right by
// trunc(r * shear) mod W pixels where it enters the transform. The rows that enter are read
// from `input`, an image of dst's height, channels and element type that no level writes (the
// source itself where it can be read in place); a half of one row is not computed, its line is
// the input row. An input narrower than dst stands for its rows padded with zeros to dst's
// width; the zeros are never read. The top level writes line i to the destination row and turn that `placement`
// gives (none: row i as it is), so a caller that wants its lines flipped or rotated needs no pass
// of its own over them.
// Statuses: -3 (driver) for a CoOp outside 1, 2, 3, 7, -1 for a shear it cannot apply, an
// input of another height, channel count or element type, wider than dst, or narrower and at
// dst's own pixels, all before anything is touched; -4 for a row count below 1 and -1 for
// a target whose element type is not T's, at every level from 1 on.
#ifndef NYRIMGPRC_SRC_HOUGH_FHT2_KERNEL_H
#define NYRIMGPRC_SRC_HOUGH_FHT2_KERNEL_H

#include <array>
#include <cstddef>
#include <cstdint>

#include "nyrimgapi/dizimg.h"

namespace nyrfht {

enum Operation { OP_ADD = 0, OP_AVER = 1, OP_MAX = 2, OP_MIN = 3 };

// The kernel operation of a CoOp value; false for a value that has none.
bool OperationOfCoOp(int op, Operation* operation);

// A shear the kernels can apply to an image of `rows` rows: zero, or positive and finite with
// (rows - 1) * shear within int32, so every rotation is a non-negative int32 before its residue.
bool IsUsableShear(double shear, int rows);

// Where the top level writes its lines.
struct Fht2Placement {
  bool flipped = false;                   // line i to row rows - 1 - i
  const ptrdiff_t* rotations = nullptr;   // per destination row, pixels to the right, each in [0, width)
};

// kVector = false runs every combination element by element (the parity tests' reference).
template <class T, Operation kOp, bool kVector = true>
int fht2core(const DizImg* dst, const DizImg* src, const DizImg* input, int firstRow, int rowCount, bool leftward,
             int level, double shear, const Fht2Placement* placement);

template <class T, bool kVector = true>
int fht2vo(const DizImg* dst, const DizImg* work, const DizImg* input, bool leftward, int op, double shear,
           const Fht2Placement& placement);

using Fht2Driver = int (*)(const DizImg* dst, const DizImg* work, const DizImg* input, bool leftward, int op,
                           double shear, const Fht2Placement& placement);
// The drivers by element type code; TYP_UINT1 and TYP_REAL16 have none.
using Fht2DriverTable = std::array<Fht2Driver, TYP_COUNT>;

template <bool kVector>
const Fht2DriverTable& Fht2Drivers();

// Per-line memory of fht2max, each of the input's row count.
struct Fht2MaxScratch {
  float* line_max;     // largest element of each formed line of the halves
  float* quarter_max;  // largest element of each line of the quarters
  float* half_bound;   // bound of each line of the halves from its quarters' lines
  float* bounds;       // bound of each top line
  int32_t* order;      // top lines by falling bound
  uint8_t* formed;     // whether a line of the halves is formed
};

// The quarters' lines that `quarters` and Fht2MaxScratch::quarter_max still hold from an earlier
// fht2max of the same direction over the input as it was then: per input row, the columns
// [changed_first, changed_last] that changed since (first > last: none). Only the columns of a
// quarter's lines that read a changed element are computed again, from a copy of the input's
// columns they read; the sums are the same, node for node.
struct Fht2KeptQuarters {
  const int32_t* changed_first;
  const int32_t* changed_last;
};

// The first largest element in raster order (column, row, value) of the one-channel float
// lines fht2vo<float> would write for `input` with COOP_ADD, no shear and no placement, NaN never
// winning (0, 0 and the lowest float when nothing exceeds it). The quarters' lines are computed
// into `quarters` (in full, or where `kept` says the input changed); a line of the halves is
// formed into `halves` (both of input's shape) and a top line into `line` (input's width) only
// where the largest elements of the lines it adds could reach the best so far. -2 when the copy
// of changed columns cannot be had.
template <bool kVector = true>
int fht2max(const DizImg* input, const DizImg* halves, const DizImg* quarters, bool leftward, float* line,
            Fht2MaxScratch scratch, int* x, int* y, float* value, const Fht2KeptQuarters* kept = nullptr);

// ceil(log2 rows), 0 for a single row.
int LevelCount(int rows);

#define NYRFHT_FOR_EACH_TYPE(X) \
  X(unsigned char)              \
  X(unsigned short)             \
  X(unsigned int)               \
  X(unsigned long)              \
  X(signed char)                \
  X(short)                      \
  X(int)                        \
  X(long)                       \
  X(float)                      \
  X(double)

// Instantiated once, in fht2-kernel.cpp.
#define NYRFHT_CORE_INSTANCE(PREFIX, T, OP, V) \
  PREFIX template int fht2core<T, OP, V>(const DizImg*, const DizImg*, const DizImg*, int, int, bool, int, double, \
                                         const Fht2Placement*);
#define NYRFHT_INSTANCES(PREFIX, T, V)          \
  NYRFHT_CORE_INSTANCE(PREFIX, T, OP_ADD, V)    \
  NYRFHT_CORE_INSTANCE(PREFIX, T, OP_AVER, V)   \
  NYRFHT_CORE_INSTANCE(PREFIX, T, OP_MAX, V)    \
  NYRFHT_CORE_INSTANCE(PREFIX, T, OP_MIN, V)    \
  PREFIX template int fht2vo<T, V>(const DizImg*, const DizImg*, const DizImg*, bool, int, double, \
                                   const Fht2Placement&);
#define NYRFHT_EXTERN_KERNELS(T) NYRFHT_INSTANCES(extern, T, true) NYRFHT_INSTANCES(extern, T, false)
NYRFHT_FOR_EACH_TYPE(NYRFHT_EXTERN_KERNELS)
#undef NYRFHT_EXTERN_KERNELS

}  // namespace nyrfht

#endif  // NYRIMGPRC_SRC_HOUGH_FHT2_KERNEL_H
