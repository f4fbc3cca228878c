// The dyadic kernel and its drivers for the ten computing element types.
//
// One template over (element type, operation); the element types differ only by the combination
// rules of the traits record FhtRules. The combination of one output row runs over contiguous
// runs split where an input index wraps around the row end (two runs without shear, at most
// three with it), vector steps first and the scalar tail through the same functor, so no modulo
// is taken per element and both paths give the same bytes.
#include "nyrimgprc/src/hough/fht2-kernel.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <utility>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"

namespace nyrfht {
namespace {

using nyrimgprc::ElemTraits;
namespace simd = nyrimgprc::simd;

// How two elements of T combine: 8- and 16-bit integer sums saturate, wider integer sums wrap,
// integer averages round up, real results are rounded once in T.
template <class T>
struct FhtRules {
  static constexpr bool kReal = ElemTraits<T>::kIsFloat;
  static constexpr bool kSaturating = !kReal && sizeof(T) <= 2;
};

// a is the upper half's line, b the lower half's. Minimum and maximum keep a unless b is
// strictly smaller (greater): one rule for NaN and signed zeros on every path.
template <class T, Operation kOp>
struct Combine {
  using Rules = FhtRules<T>;

  template <class V>
  V operator()(V a, V b) const {
    if constexpr (kOp == OP_MAX) {
      return simd::Max(a, b);
    } else if constexpr (kOp == OP_MIN) {
      return simd::Min(a, b);
    } else if constexpr (Rules::kReal) {
      // The average halves the sum already rounded to T; halving is exact.
      if constexpr (kOp == OP_ADD) return a + b;
      else return (a + b) * simd::Broadcast<V>(0.5);
    } else if constexpr (Rules::kSaturating) {
      if constexpr (simd::kIsVector<V>) {
        if constexpr (kOp == OP_ADD) return simd::Saturating<T>::Add(a, b);
        else return simd::Saturating<T>::Average(a, b);
      } else if constexpr (kOp == OP_ADD) {
        const int sum = int{a} + int{b};
        return static_cast<T>(std::clamp(sum, int{ElemTraits<T>::kMin}, int{ElemTraits<T>::kMax}));
      } else {
        return static_cast<T>((a >> 1) + (b >> 1) + ((a | b) & 1));
      }
    } else if constexpr (kOp == OP_ADD) {
      // Wrapping sums in the unsigned type of the width: no signed overflow.
      return simd::BitCast<V>(simd::AsBits(a) + simd::AsBits(b));
    } else {
      // Arithmetic shifts for signed T round toward minus infinity; the sum stays in range.
      return static_cast<V>((a >> 1) + (b >> 1) + ((a | b) & 1));
    }
  }
};

template <class T>
T* RowOf(const DizImg* image, int64_t row) {
  return reinterpret_cast<T*>(image->data + static_cast<ptrdiff_t>(row) * image->stride);
}

template <class T, Operation kOp, bool kVector>
void CombineRun(T* out, const T* p, const T* q, ptrdiff_t count) {
  const Combine<T, kOp> op;
  nyrimgprc::RunSteps<kVector, T>(count, [&]<class V>(ptrdiff_t i) {
    simd::StoreAt(out, i, op(simd::LoadAt<V>(p, i), simd::LoadAt<V>(q, i)));
  });
}

// CombineRun with a zero for one operand (the upper one unless kLineIsUpper) or, without a
// line, for both: the zero is a value, not a load.
template <class T, Operation kOp, bool kVector, bool kLineIsUpper>
void CombineRunWithZero(T* out, const T* line, ptrdiff_t count) {
  const Combine<T, kOp> op;
  nyrimgprc::RunSteps<kVector, T>(count, [&]<class V>(ptrdiff_t i) {
    const V zero = simd::Broadcast<V>(T{});
    const V x = line != nullptr ? simd::LoadAt<V>(line, i) : zero;
    simd::StoreAt(out, i, kLineIsUpper ? op(x, zero) : op(zero, x));
  });
}

// out[e] = op(p[(e + p_start) mod n], q[(e + q_start) mod n]) for e in [0, n), in runs between
// the wrap points of the two indices. A row may hold only its first p_stored (q_stored)
// elements, the rest of its n being zeros: those runs combine with a zero that is not read, so
// a zero-padded input needs neither its margin's memory nor a pass that fills it.
template <class T, Operation kOp, bool kVector>
void CombineRow(T* out, const T* p, const T* q, ptrdiff_t n, ptrdiff_t p_start, ptrdiff_t q_start,
                ptrdiff_t p_stored, ptrdiff_t q_stored) {
  ptrdiff_t e = 0;
  while (e < n) {
    const bool p_zero = p_start >= p_stored, q_zero = q_start >= q_stored;
    const ptrdiff_t run = std::min({n - e, (p_zero ? n : p_stored) - p_start, (q_zero ? n : q_stored) - q_start});
    if (!p_zero && !q_zero) {
      CombineRun<T, kOp, kVector>(out + e, p + p_start, q + q_start, run);
    } else if (!p_zero) {
      CombineRunWithZero<T, kOp, kVector, true>(out + e, p + p_start, run);
    } else {
      CombineRunWithZero<T, kOp, kVector, false>(out + e, q_zero ? nullptr : q + q_start, run);
    }
    e += run;
    p_start += run;
    q_start += run;
    if (p_start == n) p_start = 0;
    if (q_start == n) q_start = 0;
  }
}

// trunc(row * shear) mod width; false when the product leaves int32 (the driver refuses such
// shears, so only a direct call with one gets here).
bool RotationOf(int64_t row, double shear, ptrdiff_t width, ptrdiff_t* rotation) {
  const double turns = std::trunc(static_cast<double>(row) * shear);
  if (!(turns >= 0.0 && turns <= static_cast<double>(std::numeric_limits<int32_t>::max()))) return false;
  *rotation = static_cast<ptrdiff_t>(turns) % width;
  return true;
}

// Line i of a block of n >= 2 rows reads line J of its upper half (of n / 2 rows) and line I of
// its lower half taken i - I pixels further right (left with `leftward`), J and I being
// i (h - 1) / (n - 1) rounded half up for the halves' row counts h.
struct HalfLines {
  int64_t upper_line, lower_line;  // J and I, within their halves
  int64_t shift;                   // the lower half's line is read from column `shift` on
};

inline HalfLines HalfLinesOf(int64_t n, int64_t i, bool leftward) {
  const int64_t upper = n / 2, lower = n - upper;
  // 64-bit index arithmetic: 2 * i * (h - 1) passes int32 from about 46341 rows on.
  const int64_t denominator = 2 * (n - 1);
  const int64_t j_upper = (2 * i * (upper - 1) + n - 1) / denominator;
  const int64_t j_lower = (2 * i * (lower - 1) + n - 1) / denominator;
  return {j_upper, j_lower, leftward ? j_lower - i : i - j_lower};
}

// HalfLinesOf for i = 0, 1, ... n - 1 in turn without a division per line: each index is a
// quotient whose numerator grows by 2 (h - 1) per line, less than the denominator 2 (n - 1), so
// it carries at most once a line.
class HalfLineWalk {
 public:
  HalfLineWalk(int64_t n, bool leftward)
      : denominator_(2 * (n - 1)),
        upper_step_(2 * (n / 2 - 1)),
        lower_step_(2 * (n - n / 2 - 1)),
        upper_rest_(n - 1),
        lower_rest_(n - 1),
        leftward_(leftward) {}
  HalfLines Lines() const { return {upper_, lower_, leftward_ ? lower_ - i_ : i_ - lower_}; }
  void Next() {
    ++i_;
    upper_rest_ += upper_step_;
    lower_rest_ += lower_step_;
    if (upper_rest_ >= denominator_) upper_rest_ -= denominator_, ++upper_;
    if (lower_rest_ >= denominator_) lower_rest_ -= denominator_, ++lower_;
  }

 private:
  int64_t denominator_, upper_step_, lower_step_, upper_rest_, lower_rest_;
  int64_t i_ = 0, upper_ = 0, lower_ = 0;
  bool leftward_;
};

// v mod width in [0, width), the division only for a v more than one row width away.
inline int64_t ColumnOf(int64_t v, int64_t width) {
  if (v >= 0 && v < width) return v;
  if (v < 0 && v >= -width) return v + width;
  return (v % width + width) % width;
}

// The largest element of a line, NaN left out; the lowest float when there is none.
template <bool kVector>
float LineMax(const float* line, ptrdiff_t n) {
  float best = std::numeric_limits<float>::lowest();
  ptrdiff_t i = 0;
  if constexpr (kVector) {
    using V = simd::Vec<float>;
    constexpr ptrdiff_t kSlots = simd::kSlots<float>;
    V running = simd::Broadcast<V>(best);
    for (; i + kSlots <= n; i += kSlots) running = simd::Max(running, simd::LoadAt<V>(line, i));
    float slots[kSlots];
    simd::Store(slots, running);
    for (const float slot : slots) best = simd::Max(best, slot);
  }
  for (; i < n; ++i) best = simd::Max(best, line[i]);
  return best;
}

// out = the first `stored` elements of in followed by zeros up to `count`, rotated right by
// `moved` elements (0 <= moved <= count); the rows are the same (then stored is count) or do not
// overlap.
template <class T>
void RotateRowInto(T* out, const T* in, ptrdiff_t count, ptrdiff_t stored, ptrdiff_t moved) {
  if (out == in) {
    std::rotate(out, out + (count - moved), out + count);
    return;
  }
  // Elements [from, from + length) of the zero-extended row to out + to.
  const auto place = [&](ptrdiff_t from, ptrdiff_t to, ptrdiff_t length) {
    const ptrdiff_t copied = std::clamp<ptrdiff_t>(stored - from, 0, length);
    if (copied > 0) std::memcpy(out + to, in + from, static_cast<size_t>(copied) * sizeof(T));
    std::fill(out + to + copied, out + to + length, T{});
  };
  place(count - moved, 0, moved);
  place(0, moved, count - moved);
}

}  // namespace

bool OperationOfCoOp(int op, Operation* operation) {
  switch (op) {
    case 1: *operation = OP_MIN; return true;
    case 2: *operation = OP_MAX; return true;
    case 3: *operation = OP_ADD; return true;
    case 7: *operation = OP_AVER; return true;
    default: return false;
  }
}

bool IsUsableShear(double shear, int rows) {
  if (shear == 0.0) return true;  // -0 too
  if (!(shear > 0.0) || !std::isfinite(shear)) return false;
  if (rows <= 1) return true;
  return static_cast<double>(rows - 1) * shear <= static_cast<double>(std::numeric_limits<int32_t>::max());
}

int LevelCount(int rows) {
  int levels = 0;
  for (int64_t reach = 1; reach < rows; reach *= 2) ++levels;
  return levels;
}

template <class T, Operation kOp, bool kVector>
int fht2core(const DizImg* dst, const DizImg* src, const DizImg* input, int firstRow, int rowCount, bool leftward,
             int level, double shear, const Fht2Placement* placement) {
  if (level <= 0) return NO_ERRORS;
  if (rowCount < 1) return INTERNAL_ERROR;
  const int type = dst->element_type;
  if (type < 0 || type >= TYP_COUNT) return BAD_ARGS;
  const int element_bytes = GetDizTypeBytes(type);
  if (element_bytes < 0) return element_bytes;
  // A target of another element type would be walked with T's size past its rows.
  if (type != ElemTraits<T>::kType) return BAD_ARGS;

  const ptrdiff_t width = dst->width;
  const ptrdiff_t channels = dst->channels;
  const ptrdiff_t row_elements = width * channels;
  const ptrdiff_t input_elements = ptrdiff_t{input->width} * channels;
  const bool sheared = shear != 0.0;

  // The line of a single row is the input row, turned by the shear where it enters.
  if (rowCount == 1) {
    ptrdiff_t rotation = 0;
    if (sheared && !RotationOf(firstRow, shear, width, &rotation)) return BAD_ARGS;
    RotateRowInto(RowOf<T>(dst, firstRow), RowOf<T>(input, firstRow), row_elements, input_elements,
                  rotation * channels);
    return NO_ERRORS;
  }

  // A half of one row is not computed: the combination reads its row from the input itself.
  const int upper = rowCount / 2;
  const int lower = rowCount - upper;
  const DizImg* const upper_lines = upper == 1 ? input : src;
  const DizImg* const lower_lines = lower == 1 ? input : src;
  if (upper > 1) {
    if (const int status =
            fht2core<T, kOp, kVector>(src, dst, input, firstRow, upper, leftward, level - 1, shear, nullptr))
      return status;
  }
  if (lower > 1) {
    if (const int status =
            fht2core<T, kOp, kVector>(src, dst, input, firstRow + upper, lower, leftward, level - 1, shear, nullptr))
      return status;
  }
  const bool flipped = placement != nullptr && placement->flipped;
  const ptrdiff_t* rotations = placement != nullptr ? placement->rotations : nullptr;

  const int64_t n = rowCount;
  HalfLineWalk walk(n, leftward);
  for (int64_t i = 0; i < n; ++i, walk.Next()) {
    const HalfLines halves = walk.Lines();
    const int64_t lower_start = ColumnOf(halves.shift, width);
    const int64_t p_row = firstRow + halves.upper_line;
    const int64_t q_row = firstRow + upper + halves.lower_line;
    ptrdiff_t p_start = 0, q_start = static_cast<ptrdiff_t>(lower_start);
    if (sheared && upper == 1) {
      ptrdiff_t p_rotation = 0;
      if (!RotationOf(p_row, shear, width, &p_rotation)) return BAD_ARGS;
      p_start = (width - p_rotation) % width;
    }
    if (sheared && lower == 1) {
      ptrdiff_t q_rotation = 0;
      if (!RotationOf(q_row, shear, width, &q_rotation)) return BAD_ARGS;
      q_start = (q_start - q_rotation + width) % width;
    }
    // A line written turned right by t reads both halves t pixels earlier.
    const int64_t out_row = flipped ? firstRow + n - 1 - i : firstRow + i;
    if (rotations != nullptr) {
      const ptrdiff_t turn = rotations[out_row];
      p_start = ColumnOf(p_start - turn, width);
      q_start = ColumnOf(q_start - turn, width);
    }
    CombineRow<T, kOp, kVector>(RowOf<T>(dst, out_row), RowOf<T>(upper_lines, p_row), RowOf<T>(lower_lines, q_row),
                                row_elements, p_start * channels, q_start * channels,
                                upper == 1 ? input_elements : row_elements, lower == 1 ? input_elements : row_elements);
  }
  return NO_ERRORS;
}

template <class T, bool kVector>
int fht2vo(const DizImg* dst, const DizImg* work, const DizImg* input, bool leftward, int op, double shear,
           const Fht2Placement& placement) {
  Operation operation;
  if (!OperationOfCoOp(op, &operation)) return NOT_IMPLEMENTED;
  if (!IsUsableShear(shear, dst->height)) return BAD_ARGS;
  if (input->width < 1 || input->width > dst->width || input->height != dst->height ||
      input->channels != dst->channels || input->element_type != dst->element_type)
    return BAD_ARGS;
  // A narrower input read in place would have its missing columns taken for zeros and written.
  if (input->width != dst->width && input->data == dst->data) return BAD_ARGS;
  const int levels = LevelCount(dst->height);
  const int rows = dst->height;
  if (levels == 0) {
    // A single row is its own line; the shear turns row 0 by nothing.
    const ptrdiff_t turn = placement.rotations != nullptr ? placement.rotations[0] : 0;
    if (input->data != dst->data || turn != 0)
      RotateRowInto(RowOf<T>(dst, 0), RowOf<T>(input, 0), ptrdiff_t{dst->width} * dst->channels,
                    ptrdiff_t{input->width} * dst->channels, turn * dst->channels);
    return NO_ERRORS;
  }
  switch (operation) {
    case OP_ADD: return fht2core<T, OP_ADD, kVector>(dst, work, input, 0, rows, leftward, levels, shear, &placement);
    case OP_AVER: return fht2core<T, OP_AVER, kVector>(dst, work, input, 0, rows, leftward, levels, shear, &placement);
    case OP_MAX: return fht2core<T, OP_MAX, kVector>(dst, work, input, 0, rows, leftward, levels, shear, &placement);
    case OP_MIN: return fht2core<T, OP_MIN, kVector>(dst, work, input, 0, rows, leftward, levels, shear, &placement);
  }
  return NOT_IMPLEMENTED;
}

// A bound of a line from the bounds of the two lines it adds. Rounding is monotone, so no element
// of the line exceeds it. A NaN sum comes only from +inf and a line of -inf or NaN, whose
// elements never exceed the lowest float; it counts as -inf.
inline float SumBound(float a, float b) {
  const float bound = a + b;
  return std::isnan(bound) ? -std::numeric_limits<float>::infinity() : bound;
}

// The lines of the quarter block of `rows` rows from `first` into the same rows of `quarters`,
// given that they were computed before and only the columns `kept` lists changed since: a line's
// element at column c reads its rows at c .. c + rows - 1 (c - rows + 1 .. c leftward), so only
// the columns within that reach of a change are formed again, by the same kernel over a copy of
// the input's columns they read (cyclic), and the same sums come out. A block whose changes span
// nearly the whole width is computed in full. *changed tells whether anything was formed.
template <bool kVector>
int QuarterAgain(const DizImg* input, const DizImg* halves, const DizImg* quarters, int64_t first, int64_t rows,
                 bool leftward, int level, const Fht2KeptQuarters& kept, bool* changed) {
  const int64_t width = input->width;
  int64_t low = width, high = -1;
  for (int64_t r = first; r < first + rows; ++r) {
    if (kept.changed_first[r] > kept.changed_last[r]) continue;
    low = std::min<int64_t>(low, kept.changed_first[r]);
    high = std::max<int64_t>(high, kept.changed_last[r]);
  }
  *changed = low <= high;
  if (!*changed) return NO_ERRORS;
  const int64_t reach = rows - 1;
  const int64_t window = high - low + 1 + 2 * reach;
  if (window >= width)
    return fht2core<float, OP_ADD, kVector>(quarters, halves, input, static_cast<int>(first), static_cast<int>(rows),
                                            leftward, level, 0.0, nullptr);
  // The halves' image is free until the quarters are done: it holds the levels' other image, the
  // lines and the copy side by side where it has the rows (a quarter is at most about a fourth of
  // them), so that the search maps no memory of its own for them.
  const int window_width = static_cast<int>(window), block_rows = static_cast<int>(rows);
  diz::ScratchBuffer blocks[2];
  DizImg work{}, lines{}, copy{};
  if (GetDizImageRegion(&work, halves, 0, 0, window_width, block_rows) != NO_ERRORS) return INTERNAL_ERROR;
  if (3 * rows <= halves->height) {
    if (GetDizImageRegion(&lines, halves, 0, block_rows, window_width, block_rows) != NO_ERRORS ||
        GetDizImageRegion(&copy, halves, 0, 2 * block_rows, window_width, block_rows) != NO_ERRORS)
      return INTERNAL_ERROR;
  } else {
    const size_t elements = static_cast<size_t>(rows) * static_cast<size_t>(window);
    for (auto [block, image] : {std::pair{&blocks[0], &lines}, std::pair{&blocks[1], &copy}}) {
      if (const int status = block->template AcquireElements<float>(elements)) return status;
      if (WrapSolidBufferWithDizImage(image, block->data(), window_width, block_rows, 1, TYP_REAL32) != NO_ERRORS)
        return INTERNAL_ERROR;
    }
  }
  const int64_t start = ColumnOf(low - reach, width);
  // Column k of the window is column start + k of the input and of the quarters, cyclic.
  const auto cyclic = [&](float* out, const float* in, int64_t from, int64_t count, bool into_window) {
    int64_t done = 0;
    while (done < count) {
      const int64_t column = (start + from + done) % width;
      const int64_t run = std::min(count - done, width - column);
      if (into_window) std::memcpy(out + from + done, in + column, static_cast<size_t>(run) * sizeof(float));
      else std::memcpy(out + column, in + from + done, static_cast<size_t>(run) * sizeof(float));
      done += run;
    }
  };
  for (int64_t r = 0; r < rows; ++r)
    cyclic(RowOf<float>(&copy, r), RowOf<const float>(input, first + r), 0, window, true);
  if (const int status = fht2core<float, OP_ADD, kVector>(&lines, &work, &copy, 0,
                                                          static_cast<int>(rows), leftward, level, 0.0, nullptr))
    return status;
  // The columns whose reads stay inside the window: the changes and their reach before them
  // (after them leftward).
  const int64_t from = leftward ? reach : 0;
  const int64_t count = high - low + 1 + reach;
  for (int64_t r = 0; r < rows; ++r)
    cyclic(RowOf<float>(quarters, first + r), RowOf<const float>(&lines, r), from, count, false);
  return NO_ERRORS;
}

template <bool kVector>
int fht2max(const DizImg* input, const DizImg* halves, const DizImg* quarters, bool leftward, float* line,
            Fht2MaxScratch scratch, int* x, int* y, float* value, const Fht2KeptQuarters* kept) {
  const ptrdiff_t width = input->width;
  const int64_t rows = input->height;
  constexpr float kLowest = std::numeric_limits<float>::lowest();
  float best = kLowest;
  int64_t best_x = 0, best_y = 0;
  // The first largest element of line r (NaN never wins), kept when it beats the best so far or
  // equals it on an earlier line: the raster order's first largest element whatever the order
  // the lines come in.
  const auto consider = [&](const float* values, int64_t r) {
    const float largest = LineMax<kVector>(values, width);
    if (!(largest > kLowest)) return;
    if (!(largest > best || (largest == best && r < best_y))) return;
    ptrdiff_t c = 0;
    while (!(values[c] == largest)) ++c;
    best = values[c];
    best_x = c;
    best_y = r;
  };
  // Line j of the block of n rows from `first`, combined from its halves' lines into `out`.
  const auto form = [&](float* out, const DizImg* lines, int64_t first, int64_t n, int64_t j) {
    const HalfLines sources = HalfLinesOf(n, j, leftward);
    const int64_t upper = n / 2;
    CombineRow<float, OP_ADD, kVector>(out, RowOf<const float>(upper == 1 ? input : lines, first + sources.upper_line),
                                       RowOf<const float>(n - upper == 1 ? input : lines, first + upper + sources.lower_line),
                                       width, 0, static_cast<ptrdiff_t>(ColumnOf(sources.shift, width)), width,
                                       width);
  };
  if (rows == 1) {
    consider(RowOf<const float>(input, 0), 0);
  } else {
    // The quarters' lines are computed in full (the halves' image serving their levels as the
    // other image); a line of the halves is formed only when a line of the top level that adds
    // it could reach the best so far by the bounds from the quarters, and a top line only when
    // it could by its halves' largest elements.
    const int upper = static_cast<int>(rows / 2);
    const int levels = LevelCount(static_cast<int>(rows));
    const std::pair<int64_t, int64_t> sides[] = {{0, upper}, {upper, rows - upper}};
    for (const auto& [first, n] : sides) {
      if (n == 1) {
        scratch.line_max[first] = LineMax<kVector>(RowOf<const float>(input, first), width);
        scratch.half_bound[first] = scratch.line_max[first];
        scratch.formed[first] = 1;
        continue;
      }
      const int64_t quarter = n / 2;
      for (const auto& [quarter_first, quarter_rows] :
           {std::pair{first, quarter}, std::pair{first + quarter, n - quarter}}) {
        bool changed = true;
        if (quarter_rows > 1 && kept != nullptr) {
          if (const int status = QuarterAgain<kVector>(input, halves, quarters, quarter_first, quarter_rows, leftward,
                                                       levels - 2, *kept, &changed))
            return status;
        } else if (quarter_rows > 1) {
          if (const int status = fht2core<float, OP_ADD, kVector>(quarters, halves, input, static_cast<int>(quarter_first),
                                                                  static_cast<int>(quarter_rows), leftward, levels - 2,
                                                                  0.0, nullptr))
            return status;
        } else if (kept != nullptr) {
          changed = kept->changed_first[quarter_first] <= kept->changed_last[quarter_first];
        }
        if (!changed) continue;
        for (int64_t r = quarter_first; r < quarter_first + quarter_rows; ++r)
          scratch.quarter_max[r] = LineMax<kVector>(RowOf<const float>(quarter_rows == 1 ? input : quarters, r), width);
      }
      HalfLineWalk walk(n, leftward);
      for (int64_t j = 0; j < n; ++j, walk.Next()) {
        const HalfLines sources = walk.Lines();
        scratch.half_bound[first + j] = SumBound(scratch.quarter_max[first + sources.upper_line],
                                                 scratch.quarter_max[first + quarter + sources.lower_line]);
        scratch.formed[first + j] = 0;
      }
    }
    const auto ensure_formed = [&](int64_t r) {
      if (scratch.formed[r] != 0) return;
      const auto& [first, n] = r < upper ? sides[0] : sides[1];
      float* const out = RowOf<float>(halves, r);
      form(out, quarters, first, n, r - first);
      scratch.line_max[r] = LineMax<kVector>(out, width);
      scratch.formed[r] = 1;
    };
    HalfLineWalk walk(rows, leftward);
    for (int64_t i = 0; i < rows; ++i, walk.Next()) {
      const HalfLines sources = walk.Lines();
      scratch.bounds[i] = SumBound(scratch.half_bound[sources.upper_line], scratch.half_bound[upper + sources.lower_line]);
      scratch.order[i] = static_cast<int32_t>(i);
    }
    std::stable_sort(scratch.order, scratch.order + rows,
                     [&](int32_t a, int32_t b) { return scratch.bounds[a] > scratch.bounds[b]; });
    for (int64_t k = 0; k < rows; ++k) {
      const int64_t i = scratch.order[k];
      if (scratch.bounds[i] < best) break;
      const HalfLines sources = HalfLinesOf(rows, i, leftward);
      const int64_t upper_row = sources.upper_line, lower_row = upper + sources.lower_line;
      ensure_formed(upper_row);
      ensure_formed(lower_row);
      if (SumBound(scratch.line_max[upper_row], scratch.line_max[lower_row]) < best) continue;
      form(line, halves, 0, rows, i);
      consider(line, i);
    }
  }
  *x = static_cast<int>(best_x);
  *y = static_cast<int>(best_y);
  *value = best;
  return NO_ERRORS;
}

template int fht2max<true>(const DizImg*, const DizImg*, const DizImg*, bool, float*, Fht2MaxScratch, int*, int*,
                           float*, const Fht2KeptQuarters*);
template int fht2max<false>(const DizImg*, const DizImg*, const DizImg*, bool, float*, Fht2MaxScratch, int*, int*,
                            float*, const Fht2KeptQuarters*);

template <bool kVector>
const Fht2DriverTable& Fht2Drivers() {
  static constexpr Fht2DriverTable kTable = nyrimgprc::MakeTypeTable<Fht2Driver>(
      [](auto tag) -> Fht2Driver { return &fht2vo<typename decltype(tag)::type, kVector>; });
  return kTable;
}

template const Fht2DriverTable& Fht2Drivers<true>();
template const Fht2DriverTable& Fht2Drivers<false>();

#define NYRFHT_DEFINE_KERNELS(T) NYRFHT_INSTANCES(, T, true) NYRFHT_INSTANCES(, T, false)
NYRFHT_FOR_EACH_TYPE(NYRFHT_DEFINE_KERNELS)
#undef NYRFHT_DEFINE_KERNELS

}  // namespace nyrfht
