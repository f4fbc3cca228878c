// The Gauss filter family: its two kernels, the passes that run them and the per-type driver.
//
// A kernel object carries the taps of one sigma and the element rule of one output value:
// - FloatGaussKernel<T>: weights in the working type (float, double for 64-bit types), products
//   summed in tap order as fused multiply-adds, divided by the weight sum of the present taps
//   (complete windows of REAL32 and of the direct row pass keep the plain sum), stored by the
//   conversion rule of ConvertImage (half away from zero, unsigned half up, saturating).
// - FixedGaussKernel<T> for TYP_UINT8 and TYP_UINT16: integer taps adding up to 2^8 or 2^16,
//   an accumulator of twice the element width, (acc + floor(W / 2)) div W with W the weight sum
//   of the present taps (W = the total: a shift).
// Both run whole lines at a time: Lines(d, lines, n) sums tap j over lines[j]. The column pass
// gives it a table of source row addresses. The horizontal pass gives it one row, copied with
// its border pixels resolved, as 2r + 1 lines shifted by one pixel each: every pixel is then
// computed as the column pass over a transposed copy would compute it, without the two
// transpositions and their image-sized temporaries. Each Lines has a vector path and the
// scalar rule for its tail; Lines<false> takes the scalar rule alone, and both give the same
// bytes. Taps and tables live in the thread's scratch memory: a kernel whose status() is not 0
// could not have them.
#ifndef NYRIMGPRC_SRC_FILTER_GAUSS_H
#define NYRIMGPRC_SRC_FILTER_GAUSS_H

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <cstdint>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "nyrimgprc/src/filters/filter-internal.h"
#include "nyrimgprc/simd.h"

namespace nyrimgprc::filter {

inline constexpr int kNoSharedByte = TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART;

inline bool IsUsableSigma(double sigma) { return sigma >= 0 && std::isfinite(sigma); }

template <Element T>
using GaussWork = std::conditional_t<sizeof(T) == 8, double, float>;

// ---- Floating-point kernel ---------------------------------------------------------------

template <Element T>
class FloatGaussKernel {
 public:
  using W = GaussWork<T>;
  struct Sum {
    W acc = 0;
    W weight = 0;
    bool complete = true;
  };

  FloatGaussKernel(int radius, double sigma) : radius_(radius) {
    status_ = block_.AcquireElements<W>(2 * static_cast<size_t>(radius) + 1);
    taps_ = block_.as<W>();
    if (status_ == NO_ERRORS) MakeGaussFilterKernel(taps_, radius, sigma);
  }

  int status() const { return status_; }
  int radius() const { return radius_; }

  void Add(Sum& sum, int j, T value) const {
    sum.acc = std::fma(taps_[j], static_cast<W>(value), sum.acc);
    sum.weight += taps_[j];
  }
  void Skip(Sum& sum) const { sum.complete = false; }
  T Result(const Sum& sum, CompleteWindow rule) const {
    if (!Divides(sum.complete, rule)) return Store(sum.acc);
    return Store(sum.weight == 0 ? W(0) : sum.acc / sum.weight);
  }

  // d[i] = the window sum over rows[j][i], j = 0 .. 2r; rows[j] is the line of tap j, null when
  // absent. The column pass gives it source rows, the row pass the pixels of one row shifted
  // by j pixels.
  template <bool kVector>
  void Lines(T* d, const T* const* rows, ptrdiff_t n, CompleteWindow rule) const {
    const int taps = 2 * radius_ + 1;
    W weight = 0;
    bool complete = true;
    for (int j = 0; j < taps; ++j) {
      if (rows[j] != nullptr) weight += taps_[j];
      else complete = false;
    }
    const bool divide = Divides(complete, rule);
    ptrdiff_t x = 0;
    if constexpr (kVector) {
      // Eight independent sums hide the latency of the chained multiply-adds.
      x = VectorSteps<8>(d, rows, n, x, divide, weight);
      x = VectorSteps<1>(d, rows, n, x, divide, weight);
      // The last elements as one more step that overlaps the previous one: the destination
      // line never shares memory with a source line, so recomputed elements come out the same.
      if (x < n && n >= L) x = VectorSteps<1>(d, rows, n, n - L, divide, weight);
    }
    for (; x < n; ++x) {
      W acc = 0;
      for (int j = 0; j < taps; ++j)
        if (rows[j] != nullptr) acc = std::fma(taps_[j], static_cast<W>(simd::Get(rows[j], x)), acc);
      if (divide) acc /= weight;
      simd::Put(d, x, Store(acc));
    }
  }

 private:
  static bool Divides(bool complete, CompleteWindow rule) {
    return !complete || (rule == CompleteWindow::kColumnRule && !std::is_same_v<T, float>);
  }

  static constexpr int L = simd::kSlots<W>;
  using V = simd::Vec<W, L>;

  // Steps of U vectors, each slot the scalar rule's chain of multiply-adds in tap order.
  template <int U>
  ptrdiff_t VectorSteps(T* d, const T* const* rows, ptrdiff_t n, ptrdiff_t x, bool divide, W weight) const {
    const int taps = 2 * radius_ + 1;
    for (; x + U * L <= n; x += U * L) {
      V acc[U] = {};
      for (int j = 0; j < taps; ++j) {
        if (rows[j] == nullptr) continue;
        const V tap = simd::Splat<W, L>(taps_[j]);
#pragma GCC unroll 8
        for (int u = 0; u < U; ++u) acc[u] = simd::Fma(tap, simd::LoadAs<W, L>(rows[j] + x + u * L), acc[u]);
      }
#pragma GCC unroll 8
      for (int u = 0; u < U; ++u) {
        const V value = divide ? acc[u] / simd::Splat<W, L>(weight) : acc[u];
        if constexpr (std::is_same_v<T, W>) {
          simd::Store(d + x + u * L, value);
        } else {
          for (int i = 0; i < L; ++i) simd::Put(d, x + u * L + i, Store(value[i]));
        }
      }
    }
    return x;
  }

  static T Store(W value) { return convert::ConvertElement<T, W>(value); }

  int radius_;
  diz::ScratchBuffer block_;
  W* taps_ = nullptr;
  int status_ = NO_ERRORS;
};

// ---- Fixed-point kernel ------------------------------------------------------------------

template <class T>
concept FixedGaussElement = std::is_same_v<T, uint8_t> || std::is_same_v<T, uint16_t>;

template <FixedGaussElement T>
class FixedGaussKernel {
 public:
  using Acc = typename ElemTraits<T>::Wide;
  // The weight sum wraps like a register of the tap width: a complete window sums to 0.
  using Weight = T;
  static constexpr unsigned kTotal = 1u << (8 * sizeof(T));
  static constexpr int kShift = 8 * static_cast<int>(sizeof(T));
  struct Sum {
    Acc acc = 0;
    Weight weight = 0;
  };

  // One block: the wide taps (32-byte aligned), the float weights, the integer taps.
  FixedGaussKernel(int radius, double sigma) : radius_(radius) {
    const size_t taps = 2 * static_cast<size_t>(radius) + 1;
    status_ = block_.Acquire(taps * (sizeof(WideTap) + sizeof(float) + sizeof(T)));
    if (status_ != NO_ERRORS) return;
    wide_taps_ = block_.as<WideTap>();
    float* weights = reinterpret_cast<float*>(wide_taps_ + taps);
    taps_ = reinterpret_cast<T*>(weights + taps);
    MakeGaussFilterKernel(weights, radius, sigma);
    ConvertGaussFilterKernelFloatToIntTpl(taps_, weights, radius, kTotal);
    for (size_t j = 0; j < taps; ++j) wide_taps_[j] = simd::Splat<Acc, simd::kSlots<Acc>>(taps_[j]);
  }

  int status() const { return status_; }
  int radius() const { return radius_; }
  // The centre tap could not be represented (0, or the whole total): no fixed-point kernel.
  bool Degenerate() const { return taps_[static_cast<size_t>(radius_)] == 0; }

  void Add(Sum& sum, int j, T value) const {
    sum.acc = static_cast<Acc>(sum.acc + static_cast<Acc>(taps_[j]) * value);
    sum.weight = static_cast<Weight>(sum.weight + taps_[j]);
  }
  void Skip(Sum&) const {}
  T Result(const Sum& sum, CompleteWindow) const { return Normalize(sum.acc, sum.weight); }

  // (acc + floor(W / 2)) div W; W = 0 stands for the total.
  static T Normalize(Acc acc, Weight weight) {
    if (weight == 0) return static_cast<T>((uint64_t{acc} + kTotal / 2) >> kShift);
    return static_cast<T>((uint64_t{acc} + weight / 2) / weight);
  }

  template <bool kVector>
  void Lines(T* d, const T* const* rows, ptrdiff_t n, CompleteWindow) const {
    const int taps = 2 * radius_ + 1;
    Weight weight = 0;
    bool complete = true;
    for (int j = 0; j < taps; ++j) {
      if (rows[j] != nullptr) weight = static_cast<Weight>(weight + taps_[j]);
      else complete = false;
    }
    ptrdiff_t x = kVector ? VectorLines(d, rows, n, complete, weight) : 0;
    for (; x < n; ++x) {
      Acc acc = 0;
      for (int j = 0; j < taps; ++j)
        if (rows[j] != nullptr) acc = static_cast<Acc>(acc + static_cast<Acc>(taps_[j]) * simd::Get(rows[j], x));
      simd::Put(d, x, Normalize(acc, weight));
    }
  }

 private:
  // Whole vector steps of a row; returns the first element left to the scalar rule. Each
  // accumulator slot holds two neighbouring elements' sums apart, the even element's from the
  // low half of the loaded slot and the odd one's from the high half, so no slot is ever
  // shuffled. Products and sums never exceed (2^bits - 1) * total: no slot can wrap.
  ptrdiff_t VectorLines(T* d, const T* const* rows, ptrdiff_t n, bool complete, Weight weight) const {
    constexpr int L = simd::kSlots<Acc>;
    using AccV = simd::Vec<Acc, L>;
    constexpr Acc kLow = static_cast<Acc>(kTotal - 1);
    const auto split = [&](int j, ptrdiff_t x, AccV& even, AccV& odd) {
      const auto pair = simd::Load<AccV>(rows[j] + x);
      even = pair & kLow;
      odd = pair >> kShift;
    };
    const int r = radius_;
    // Whole steps, then (the destination line never shares memory with a source line) one more
    // that overlaps the previous one and recomputes some elements to the same values.
    const auto steps = [n](auto&& step) -> ptrdiff_t {
      ptrdiff_t x = 0;
      for (; x + 2 * L <= n; x += 2 * L) step(x);
      if (x < n && n >= 2 * L) {
        step(n - 2 * L);
        x = n;
      }
      return x;
    };
    if (complete) {
      // The taps are symmetric: each pair of rows is added before its one multiplication.
      return steps([&](ptrdiff_t x) {
        AccV even, odd, even2, odd2;
        split(r, x, even, odd);
        even *= wide_taps_[r];
        odd *= wide_taps_[r];
        for (int j = 0; j < r; ++j) {
          split(j, x, even2, odd2);
          AccV even3, odd3;
          split(2 * r - j, x, even3, odd3);
          even += (even2 + even3) * wide_taps_[j];
          odd += (odd2 + odd3) * wide_taps_[j];
        }
        constexpr Acc kHalf = kTotal / 2;
        simd::Store(d + x, ((even + kHalf) >> kShift) | ((odd + kHalf) & static_cast<Acc>(~kLow)));
      });
    }
    if constexpr (sizeof(T) == 1) {
      // Lines with absent taps (BO_VOID at the edges) divide by their weight sum by multiply-high.
      const RoundingDivider16 divider(static_cast<uint16_t>(weight == 0 ? kTotal : weight));
      return steps([&](ptrdiff_t x) {
        AccV even{}, odd{};
        for (int j = 0; j <= 2 * r; ++j) {
          if (rows[j] == nullptr) continue;
          AccV even2, odd2;
          split(j, x, even2, odd2);
          even += even2 * wide_taps_[j];
          odd += odd2 * wide_taps_[j];
        }
        // Weighted sums of bytes are at most 255 times their weight sum.
        const auto quotient = [&](AccV v) { return divider.Divide<RoundingDivider16::Dividends::kSumFits16>(v); };
        simd::Store(d + x, quotient(even) | (quotient(odd) << kShift));
      });
    }
    return 0;
  }

  using WideTap = simd::Vec<Acc, simd::kSlots<Acc>>;
  int radius_;
  diz::ScratchBuffer block_;
  T* taps_ = nullptr;
  // Each tap in every slot of an accumulator vector.
  WideTap* wide_taps_ = nullptr;
  int status_ = NO_ERRORS;
};

// ---- Passes ------------------------------------------------------------------------------

// The checks of both passes; nothing is written when one fails.
template <Element T>
int CheckGaussPass(const DizImg* dst, const DizImg* src, int border, const void* border_value, double sigma,
                   bool one_channel) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  if (src->element_type != ElemTraits<T>::kType || CompareDizImagePrototypes(dst, src) != 0) return BAD_ARGS;
  if (AssureDizImageIsValid(src) != 0 || AssureDizImageIsValid(dst) != 0) return BAD_ARGS;
  if (!(sigma > 0) || !std::isfinite(sigma)) return BAD_ARGS;
  if (src->width < 1 || src->height < 1 || src->channels < 1 || (one_channel && src->channels != 1)) return BAD_ARGS;
  if (src->data == nullptr || dst->data == nullptr) return BAD_ARGS;
  if (border == BO_CONSTANT && border_value == nullptr) return BAD_ARGS;
  if (!IsBorderOption(border)) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

// Runs `run` with the kernel of sigma: the fixed-point one where the element type has it and
// it can be formed, otherwise the floating-point one; the status of a kernel without scratch.
template <Element T, class Run>
int WithGaussKernel(double sigma, Run&& run) {
  const int radius = GaussRadius(sigma);
  if constexpr (FixedGaussElement<T>) {
    const FixedGaussKernel<T> fixed(radius, sigma);
    if (const int status = fixed.status()) return status;
    if (!fixed.Degenerate()) return run(fixed);
  }
  const FloatGaussKernel<T> kernel(radius, sigma);
  if (const int status = kernel.status()) return status;
  return run(kernel);
}

// The source rows of a column pass: rows -r .. height + r - 1 resolved by the border option (a
// line of the constant value under BO_CONSTANT, null where BO_VOID has none), so that output row
// y reads entries y .. y + 2r.
template <Element T>
class GaussColumnRows {
 public:
  int Acquire(const DizImg& src, int64_t r, int border, const void* border_value, int period) {
    const int64_t height = src.height, width = src.width;
    if (border == BO_CONSTANT)
      if (const int status = constant_block_.AcquireElements<T>(static_cast<size_t>(width))) return status;
    if (const int status = row_block_.AcquireElements<const T*>(static_cast<size_t>(height + 2 * r))) return status;
    T* constant_line = constant_block_.as<T>();
    if (border == BO_CONSTANT)
      for (int64_t i = 0; i < width; ++i) constant_line[i] = simd::Get(static_cast<const T*>(border_value), i % period);
    const T** rows = row_block_.as<const T*>();
    for (int64_t i = 0; i < height + 2 * r; ++i)
      rows[i] = reinterpret_cast<const T*>(BorderRow(src, i - r, border, constant_line));
    return NO_ERRORS;
  }
  const T* const* Window(int64_t y) const { return row_block_.as<const T*>() + y; }

 private:
  diz::ScratchBuffer constant_block_, row_block_;
};

template <Element T, bool kVector, class Kernel>
int RunGaussColumnPass(const Kernel& kernel, DizImg* dst, const DizImg* src, int border, const void* border_value,
                       int period) {
  int answer = 0;
  if (const int status = CheckDizImagesTangle(&answer, dst, src); status < 0) return status;
  diz::ScratchImage temporary;
  if (answer != kNoSharedByte)
    if (const int status = temporary.AllocateLike(src)) return status;
  GaussColumnRows<T> rows;
  if (const int status = rows.Acquire(*src, kernel.radius(), border, border_value, period)) return status;
  DizImg* out = answer != kNoSharedByte ? temporary.get() : dst;
  for (int64_t y = 0; y < src->height; ++y)
    kernel.template Lines<kVector>(reinterpret_cast<T*>(out->data + y * static_cast<ptrdiff_t>(out->stride)),
                                   rows.Window(y), src->width, CompleteWindow::kColumnRule);
  return out == dst ? NO_ERRORS : CopyDizImage(dst, out);
}

// Pixels first .. end - 1 of one row, every channel, each tap resolved by the border option.
template <Element T, class Kernel>
void GaussRowEdges(T* d, const T* s, const Kernel& kernel, int64_t width, int radius, int channels, int64_t first,
                   int64_t end, int border, const T* border_value, CompleteWindow rule) {
  for (int64_t x = first; x < end; ++x) {
    for (int c = 0; c < channels; ++c) {
      typename Kernel::Sum sum;
      for (int j = 0; j <= 2 * radius; ++j) {
        const int64_t p = x - radius + j;
        const bool outside = p < 0 || p >= width;
        if (outside && border == BO_VOID) kernel.Skip(sum);
        else if (outside && border == BO_CONSTANT) kernel.Add(sum, j, simd::Get(border_value, c));
        else kernel.Add(sum, j, simd::Get(s, FoldPosition(p, width, border) * channels + c));
      }
      simd::Put(d, x * channels + c, kernel.Result(sum, rule));
    }
  }
}

// The scratch of a horizontal pass: the padded line and its table of shifted starts, and (for
// a destination that overlaps other source rows than its own) a copy of the source. Acquired
// before anything is written, by the driver before its vertical pass.
template <Element T>
struct GaussRowScratch {
  diz::ScratchBuffer line, taps;
  diz::ScratchImage copy;
  DizImg from{};  // the rows the pass reads

  int Acquire(const DizImg* dst, const DizImg* src, int radius, int border) {
    int answer = 0;
    if (const int status = CheckDizImagesTangle(&answer, dst, src); status < 0) return status;
    const ptrdiff_t side = ptrdiff_t{radius} * src->channels;
    if (const int status = line.AcquireElements<T>(static_cast<size_t>(RowElements(*src) + 2 * side))) return status;
    if (const int status = taps.AcquireElements<const T*>(2 * static_cast<size_t>(radius) + 1)) return status;
    from = *src;
    // Only a destination row that overlaps other source rows than its own needs a copy of the source.
    if (answer == kNoSharedByte || answer == (TO_TOP_DOWN | TO_BOTTOM_UP)) return NO_ERRORS;
    // Under BO_IGNORE the r pixels beyond both ends of every row come along into the copy.
    const int64_t margin = border == BO_IGNORE ? radius : 0;
    DizImg wide{};
    if (const int status = WidenedRegion(&wide, *src, margin)) return status;
    if (const int status = copy.AllocateLike(&wide)) return status;
    if (const int status = CopyDizImage(copy.get(), &wide)) return status;
    from = DizImg{};
    return GetDizImageRegion(&from, copy.get(), static_cast<int>(margin), 0, src->width, src->height);
  }
};

// One row of the horizontal pass from its padded line: line + r * channels holds the row's
// width * channels elements, and taps[j] = line + j * channels. The r pixels on either side are
// resolved by the border option (under BO_IGNORE they are already there), the kernel runs with
// tap j reading the line shifted by j pixels, and under BO_VOID the pixels within r of either
// end are then computed again without their absent taps. So a row comes out as a column pass
// over the transposed image would give it (rule kColumnRule) or as the direct row pass gives it
// (kRowRule); d never shares memory with the line.
template <Element T, bool kVector, class Kernel>
void GaussRowFromLine(const Kernel& kernel, T* line, const T* const* taps, T* d, int64_t width, int channels,
                      int border, const T* value, CompleteWindow rule) {
  const int r = kernel.radius();
  const T* row = line + ptrdiff_t{r} * channels;
  if (border != BO_IGNORE) {
    for (int64_t p = -r; p < width + r; ++p) {
      if (p == 0) p = width;  // the row itself is in place
      for (int c = 0; c < channels; ++c) {
        // Under BO_VOID the padding stays zero: the outputs within r of either end, the only ones
        // that read it, are computed again below without their absent taps.
        T outside{};
        if (border == BO_CONSTANT) outside = simd::Get(value, c);
        else if (border != BO_VOID) outside = simd::Get(row, FoldPosition(p, width, border) * channels + c);
        line[(p + r) * channels + c] = outside;
      }
    }
  }
  kernel.template Lines<kVector>(d, taps, width * channels, rule);
  if (border == BO_VOID) {
    const int64_t e = width < r ? width : r;
    GaussRowEdges(d, row, kernel, width, r, channels, 0, e, border, value, rule);
    GaussRowEdges(d, row, kernel, width, r, channels, width - r > e ? width - r : e, width, border, value, rule);
  }
}

// The horizontal pass along the rows: each row is copied into the padded line (under BO_IGNORE
// with the r pixels on either side from the caller's memory), so a destination row may be its
// own source row.
template <Element T, bool kVector, class Kernel>
int RunGaussRowPass(const Kernel& kernel, GaussRowScratch<T>& scratch, DizImg* dst, int border,
                    const void* border_value, CompleteWindow rule) {
  const DizImg& from = scratch.from;
  const int r = kernel.radius();
  const int64_t width = from.width, height = from.height;
  const int channels = from.channels;
  const auto* value = static_cast<const T*>(border_value);
  const ptrdiff_t row_elements = width * channels, side = int64_t{r} * channels;
  T* line = scratch.line.template as<T>();
  const T** taps = scratch.taps.template as<const T*>();
  for (int j = 0; j <= 2 * r; ++j) taps[j] = line + static_cast<ptrdiff_t>(j) * channels;
  for (int64_t y = 0; y < height; ++y) {
    const auto* s = reinterpret_cast<const T*>(from.data + y * static_cast<ptrdiff_t>(from.stride));
    auto* d = reinterpret_cast<T*>(dst->data + y * static_cast<ptrdiff_t>(dst->stride));
    if (border == BO_IGNORE) std::memcpy(line, s - side, static_cast<size_t>(row_elements + 2 * side) * sizeof(T));
    else std::memcpy(line + side, s, static_cast<size_t>(row_elements) * sizeof(T));
    GaussRowFromLine<T, kVector>(kernel, line, taps, d, width, channels, border, value, rule);
  }
  return NO_ERRORS;
}

// Both passes over a destination that shares no byte with the source: each row is filtered
// down the columns straight into the padded line of the horizontal pass and then along it, so
// neither pass has an image-sized temporary or a second trip through memory. Every element is
// the one the two passes one after the other give. src is the unfolded source (one channel of
// width * channels elements), dst the destination with its channels.
template <Element T, bool kVector, class ColumnKernel, class RowKernel>
int RunGaussBothPasses(const ColumnKernel& column_kernel, const RowKernel& row_kernel, GaussRowScratch<T>& scratch,
                       DizImg* dst, const DizImg* src, int border, const void* border_value, CompleteWindow rule) {
  const int channels = dst->channels;
  GaussColumnRows<T> rows;
  if (const int status = rows.Acquire(*src, column_kernel.radius(), border, border_value, channels)) return status;
  const int r = row_kernel.radius();
  const int64_t width = dst->width;
  const ptrdiff_t side = int64_t{r} * channels;
  T* line = scratch.line.template as<T>();
  const T** taps = scratch.taps.template as<const T*>();
  for (int j = 0; j <= 2 * r; ++j) taps[j] = line + static_cast<ptrdiff_t>(j) * channels;
  for (int64_t y = 0; y < dst->height; ++y) {
    column_kernel.template Lines<kVector>(line + side, rows.Window(y), src->width, CompleteWindow::kColumnRule);
    GaussRowFromLine<T, kVector>(row_kernel, line, taps,
                                 reinterpret_cast<T*>(dst->data + y * static_cast<ptrdiff_t>(dst->stride)), width,
                                 channels, border, static_cast<const T*>(border_value), rule);
  }
  return NO_ERRORS;
}

// Both passes of the float filter, one sigma both ways, BO_REPEAT, into the one-channel float
// image dst from source rows made on demand: fill(y, row) writes source row y as floats into
// row and returns a status. Each source row is made once, into a ring of 2r + 1 rows that the
// column pass reads, so the source never exists as a whole float image; every element is the
// one GaussFilterImage gives over the whole source. sigma > 0 and finite, dst valid.
template <bool kVector, class Fill>
int GaussFloatFromRows(DizImg* dst, double sigma, Fill&& fill) {
  const FloatGaussKernel<float> kernel(GaussRadius(sigma), sigma);
  if (const int status = kernel.status()) return status;
  const int r = kernel.radius();
  const int64_t width = dst->width, height = dst->height, taps = 2 * int64_t{r} + 1;
  diz::ScratchBuffer ring, window, line, shifted;
  if (const int status = ring.AcquireElements<float>(static_cast<size_t>(taps * width))) return status;
  if (const int status = window.AcquireElements<const float*>(static_cast<size_t>(taps))) return status;
  if (const int status = line.AcquireElements<float>(static_cast<size_t>(width + 2 * r))) return status;
  if (const int status = shifted.AcquireElements<const float*>(static_cast<size_t>(taps))) return status;
  const auto slot = [&](int64_t y) { return ring.as<float>() + (y % taps) * width; };
  const float** rows = window.as<const float*>();
  const float** row_taps = shifted.as<const float*>();
  for (int64_t j = 0; j < taps; ++j) row_taps[j] = line.as<float>() + j;
  // As in GaussFilterImage: the row rule for short images (for complete float windows both
  // rules keep the plain sum).
  const CompleteWindow rule = height < 8 ? CompleteWindow::kRowRule : CompleteWindow::kColumnRule;
  int64_t made = 0;
  for (int64_t y = 0; y < height; ++y) {
    // The ring holds the last 2r + 1 rows made, which cover rows y - r .. y + r.
    for (; made <= std::min(y + r, height - 1); ++made)
      if (const int status = fill(made, slot(made))) return status;
    for (int64_t j = 0; j < taps; ++j) rows[j] = slot(FoldPosition(y - r + j, height, BO_REPEAT));
    kernel.template Lines<kVector>(line.as<float>() + r, rows, width, CompleteWindow::kColumnRule);
    GaussRowFromLine<float, kVector>(kernel, line.as<float>(), row_taps,
                                     reinterpret_cast<float*>(dst->data + y * static_cast<ptrdiff_t>(dst->stride)),
                                     width, 1, BO_REPEAT, nullptr, rule);
  }
  return NO_ERRORS;
}

template <Element T, bool kVector>
int GaussColumnPass(DizImg* dst, const DizImg* src, int border, const void* borderValue, int period, double sigma) {
  if (const int status = CheckGaussPass<T>(dst, src, border, borderValue, sigma, true); status != NO_ERRORS)
    return status;
  if (border == BO_CONSTANT && period < 1) return BAD_ARGS;
  return WithGaussKernel<T>(sigma, [&](const auto& kernel) {
    return RunGaussColumnPass<T, kVector>(kernel, dst, src, border, borderValue, period);
  });
}

template <Element T, bool kVector>
int GaussRowPass(DizImg* dst, const DizImg* src, int border, const void* borderValue, double sigma,
                 CompleteWindow rule) {
  if (const int status = CheckGaussPass<T>(dst, src, border, borderValue, sigma, false); status != NO_ERRORS)
    return status;
  return WithGaussKernel<T>(sigma, [&](const auto& kernel) {
    GaussRowScratch<T> scratch;
    if (const int status = scratch.Acquire(dst, src, kernel.radius(), border)) return status;
    return RunGaussRowPass<T, kVector>(kernel, scratch, dst, border, borderValue, rule);
  });
}

// ---- Driver ------------------------------------------------------------------------------

// The arguments were checked at the entry. Every scratch block of both passes is had before
// the first pass writes: the kernel and line of the horizontal pass first, then the vertical
// pass (which gets its own before writing), then the horizontal pass.
template <Element T, bool kVector>
int GaussFilterImageTpl(DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int border,
                        const void* borderValue) {
  if (sigmaX == 0 && sigmaY == 0) return CopyDizImage(dst, src);
  DizImg srcU{}, dstU{};
  if (const int status = UnfoldDizImageChannels(&srcU, src); status != NO_ERRORS) return status;
  if (const int status = UnfoldDizImageChannels(&dstU, dst); status != NO_ERRORS) return status;
  const int channels = src->channels;
  // Rows of short images take the rule of the direct row pass, those of taller ones the rule of
  // the column pass (which the horizontal pass of a tall image is, over its transpose).
  const bool is_short = src->height < (sizeof(T) == 1 ? 16 : 8);
  const CompleteWindow rule = is_short ? CompleteWindow::kRowRule : CompleteWindow::kColumnRule;
  const auto column_pass = [&](DizImg* to, const DizImg* from) {
    return WithGaussKernel<T>(sigmaY, [&](const auto& kernel) {
      return RunGaussColumnPass<T, kVector>(kernel, to, from, border, borderValue, channels);
    });
  };
  if (sigmaX == 0) return column_pass(&dstU, &srcU);
  return WithGaussKernel<T>(sigmaX, [&](const auto& row_kernel) -> int {
    GaussRowScratch<T> row_scratch;
    if (sigmaY == 0) {
      if (const int status = row_scratch.Acquire(dst, src, row_kernel.radius(), border)) return status;
      return RunGaussRowPass<T, kVector>(row_kernel, row_scratch, dst, border, borderValue, rule);
    }
    if (border != BO_IGNORE) {
      int answer = 0;
      if (const int status = CheckDizImagesTangle(&answer, &dstU, &srcU); status < 0) return status;
      if (answer == kNoSharedByte) {
        if (const int status = row_scratch.Acquire(dst, src, row_kernel.radius(), border)) return status;
        return WithGaussKernel<T>(sigmaY, [&](const auto& column_kernel) {
          return RunGaussBothPasses<T, kVector>(column_kernel, row_kernel, row_scratch, dst, &srcU, border,
                                                borderValue, rule);
        });
      }
      // The horizontal pass runs in place on dst: same pixels, no copy.
      if (const int status = row_scratch.Acquire(dst, dst, row_kernel.radius(), border)) return status;
      if (const int status = column_pass(&dstU, &srcU)) return status;
      return RunGaussRowPass<T, kVector>(row_kernel, row_scratch, dst, border, borderValue, rule);
    }
    // BO_IGNORE: the rows are widened by the horizontal wing into the caller's memory and the
    // margins are filtered vertically too, so the result is that of the enclosing image.
    const int64_t margin = int64_t{row_kernel.radius()} * channels;
    DizImg wide{}, inner{};
    if (const int status = WidenedRegion(&wide, srcU, margin); status != NO_ERRORS) return status;
    diz::ScratchImage smoothed;
    if (const int status = smoothed.AllocateLike(&wide)) return status;
    if (const int status = GetDizImageRegion(&inner, smoothed.get(), static_cast<int>(margin), 0, srcU.width,
                                             srcU.height);
        status != NO_ERRORS)
      return status;
    inner.width = src->width;
    inner.channels = channels;
    if (const int status = row_scratch.Acquire(dst, &inner, row_kernel.radius(), border)) return status;
    if (const int status = column_pass(smoothed.get(), &wide)) return status;
    return RunGaussRowPass<T, kVector>(row_kernel, row_scratch, dst, border, borderValue, rule);
  });
}

// Explicit instantiation of a type's passes and driver (one element-kind file each).
#define NYRIMGPRC_INSTANTIATE_GAUSS_PATH(T, V)                                                                  \
  template int GaussColumnPass<T, V>(DizImg*, const DizImg*, int, const void*, int, double);                   \
  template int GaussRowPass<T, V>(DizImg*, const DizImg*, int, const void*, double, CompleteWindow);           \
  template int GaussFilterImageTpl<T, V>(DizImg*, const DizImg*, double, double, int, const void*);
#define NYRIMGPRC_INSTANTIATE_GAUSS(T) NYRIMGPRC_INSTANTIATE_GAUSS_PATH(T, true) NYRIMGPRC_INSTANTIATE_GAUSS_PATH(T, false)

}  // namespace nyrimgprc::filter

#endif  // NYRIMGPRC_SRC_FILTER_GAUSS_H
