// The symmetry vote: every sample of the step grid adds its weight along the line through its
// pixel centre in its dominant gradient direction, in runs of whole pixels per row (slopes up to
// 1 in magnitude) or per column (steeper ones). Every run is clipped to the image before it is
// written, and every floor is taken into a clamped integer range, so float rounding at the borders
// and huge slopes neither write outside nor convert values that have no integer.
//
// A call makes about a million short runs, so the lines of eight samples (slopes, weights and
// their ends on the image's border) are found together in vector slots, the run ends of a whole
// line are computed next in vector slots, and the runs are then written by a loop that only clips
// and adds: a register per row for a row run, and for column runs (about one pixel per row) the
// pixels' offsets gathered first and then one scalar add each, so that run lengths that change
// with the slope cost no mispredicted loop exit per run.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <new>
#include <vector>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/simd.h"
#include "ruvoimgprc/src/arithmetics/checks.h"
#include "ruvoimgprc/src/gradient/vote-runs.h"
#include "ruvoimgprc/structure-tensor.h"

namespace ruvo {

namespace detail {

namespace {

using Floats = nyrimgprc::simd::Vec<float>;
using Ints = nyrimgprc::simd::Vec<int32_t>;
constexpr int kSlots = static_cast<int>(nyrimgprc::simd::kSlots<float>);

// FloorIn slot by slot. The truncation of slots outside [-1, limit) is selected away.
[[gnu::always_inline]] inline Ints FloorIn(Floats v, int limit) {
  using nyrimgprc::simd::BitCast;
  using nyrimgprc::simd::Select;
  using nyrimgprc::simd::Splat;
  const Floats floors = BitCast<Floats>(_mm256_floor_ps(BitCast<__m256>(v)));
  const Ints whole = BitCast<Ints>(_mm256_cvttps_epi32(BitCast<__m256>(floors)));
  const Ints inside = Select(v >= Splat(-1.0f), whole, Splat(-1));
  return Select(v >= Splat(static_cast<float>(limit)), Splat(limit), inside);
}

// first, first + direction, ... in the slots.
Ints Indices(int first, int direction) {
  Ints v;
  for (int i = 0; i < kSlots; ++i) v[i] = first + direction * i;
  return v;
}

// The first min(count, slots) slots of v at p: the last step of a line takes the same slot
// arithmetic as the whole ones, so no element falls to a scalar tail.
void StoreUpTo(int* p, int count, Ints v) {
  if (count >= kSlots) {
    nyrimgprc::simd::StoreAt(p, 0, v);
    return;
  }
  for (int l = 0; l < count; ++l) p[l] = v[l];
}

}  // namespace

template <bool kVector>
void RowRunEnds(int* ends, int first, int count, float c, float s, int limit) {
  int k = 0;
  if constexpr (kVector) {
    const Floats cs = nyrimgprc::simd::Splat(c), ss = nyrimgprc::simd::Splat(s);
    Ints index = Indices(first, 1);
    for (; k < count; k += kSlots, index += kSlots) {
      const Floats t = __builtin_convertvector(index, Floats);
      StoreUpTo(ends + k, count - k, FloorIn((t - cs) / ss, limit));
    }
    return;
  }
  for (; k < count; ++k) ends[k] = FloorIn((static_cast<float>(first + k) - c) / s, limit);
}

template <bool kVector>
void ColumnRunEnds(int* ends, int first, int direction, int count, float c, float s, int limit) {
  int k = 0;
  if constexpr (kVector) {
    const Floats cs = nyrimgprc::simd::Splat(c), ss = nyrimgprc::simd::Splat(s);
    Ints index = Indices(first, direction);
    for (; k < count; k += kSlots, index += kSlots * direction) {
      const Floats t = __builtin_convertvector(index, Floats);
      StoreUpTo(ends + k, count - k, FloorIn(ss * t + cs, limit));
    }
    return;
  }
  for (; k < count; ++k) ends[k] = FloorIn(s * static_cast<float>(first + direction * k) + c, limit);
}

namespace {

using nyrimgprc::simd::AsM256i;
using nyrimgprc::simd::BitCast;
using nyrimgprc::simd::LoadAt;
using nyrimgprc::simd::Max;
using nyrimgprc::simd::Min;
using nyrimgprc::simd::Select;
using nyrimgprc::simd::Splat;

// The part [from, to) of start .. start + count - 1 within [0, limit).
struct Range {
  int64_t from, to;
};
Range Inside(int start, int count, int limit) {
  return {std::max<int64_t>(start, 0), std::min<int64_t>(int64_t{start} + count, limit)};
}

// weight added at base + offsets[i], i in [0, count), in that order.
void AddAtOffsets(unsigned char* base, const int32_t* offsets, int count, float weight) {
#pragma GCC unroll 4
  for (int i = 0; i < count; ++i) *reinterpret_cast<float*>(base + offsets[i]) += weight;
}

// Whether the byte offset of every pixel, and of eight more rows below any of them, fits an
// int32_t.
bool OffsetsFit(ptrdiff_t stride, int width, int height) {
  return stride > 0 && int64_t{stride} * (int64_t{height} + kSlots) + (int64_t{width} + kSlots) * 4 <=
                           std::numeric_limits<int32_t>::max();
}

}  // namespace

template <bool kVector>
void AddColumnRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int x0, int count,
                   const int* first, const int* last, float weight) {
  const auto [from, to] = Inside(x0, count, width);
  if constexpr (kVector) {
    if (OffsetsFit(stride, width, height)) {
      // The pixels of the runs as byte offsets from base, then one scalar add per pixel: a steep
      // line has about one pixel per row, so a register over a row would mostly add +0, and a
      // loop per column would end after a count that changes from column to column. A column's
      // offsets are stored eight rows at a time and the next column's follow right after its
      // last pixel, so a run of up to eight pixels costs one store and no branch on its length.
      // Full or not, the buffer is emptied before a group could pass it.
      constexpr int kCapacity = 1024;
      alignas(32) int32_t offsets[kCapacity + kSlots];
      const Ints slots = Indices(0, 1);
      const Ints down = slots * Splat(static_cast<int32_t>(stride));
      const int32_t block = static_cast<int32_t>(stride * kSlots);
      int filled = 0;
      const auto makeRoom = [&](int n) {
        if (filled + n > kCapacity) {
          AddAtOffsets(base, offsets, filled, weight);
          filled = 0;
        }
      };
      for (int64_t x = from; x < to; x += kSlots) {
        // Eight columns at a time: rows clipped and counted in vector slots (columns beyond the
        // last get none), with the offset of each column's first pixel.
        const int valid = static_cast<int>(std::min<int64_t>(to - x, kSlots));
        const Ints loaded = slots < Splat(valid);
        const auto load = [&](const int* p) {
          return BitCast<Ints>(_mm256_maskload_epi32(p + (x - x0), AsM256i(loaded)));
        };
        const Ints lo = Min(Max(load(first), Splat(0)), Splat(height));
        const Ints hi = Max(Min(load(last), Splat(height - 1)), Splat(-1));
        alignas(32) int32_t ns[kSlots], ats[kSlots];
        const Ints n = Max(hi - lo + 1, Splat(0)) & loaded;
        nyrimgprc::simd::StoreAt(ns, 0, n);
        nyrimgprc::simd::StoreAt(ats, 0, (Splat(static_cast<int32_t>(x)) + slots) * Splat(4) + lo * Splat(static_cast<int32_t>(stride)));
        if (nyrimgprc::simd::MaskBits(n > Splat(kSlots)) == 0) {
          // One store per column, over the previous column's slots beyond its last pixel.
          makeRoom(kSlots * kSlots);
#pragma GCC unroll 8
          for (int j = 0; j < kSlots; ++j) {
            nyrimgprc::simd::StoreAt(offsets + filled, 0, Splat(ats[j]) + down);
            filled += ns[j];
          }
          continue;
        }
        for (int j = 0; j < kSlots; ++j) {
          int32_t at = ats[j];
          if (ns[j] > kCapacity) {
            makeRoom(kCapacity + 1);
            for (int k = 0; k < ns[j]; ++k, at += static_cast<int32_t>(stride))
              *reinterpret_cast<float*>(base + at) += weight;
            continue;
          }
          makeRoom(ns[j]);
          for (int k = 0; k < ns[j]; k += kSlots, at += block)
            nyrimgprc::simd::StoreAt(offsets + filled, k, Splat(at) + down);
          filled += ns[j];
        }
      }
      AddAtOffsets(base, offsets, filled, weight);
      return;
    }
  }
  int64_t x = from;
  for (; x < to; ++x) {
    const int y0 = std::max(first[x - x0], 0), y1 = std::min(last[x - x0], height - 1);
    if (y0 > y1) continue;
    unsigned char* cell = base + ptrdiff_t{y0} * stride + x * static_cast<ptrdiff_t>(sizeof(float));
    for (int y = y0; y <= y1; ++y, cell += stride) *reinterpret_cast<float*>(cell) += weight;
  }
}

template void AddColumnRuns<false>(unsigned char*, ptrdiff_t, int, int, int, int, const int*, const int*, float);
template void AddColumnRuns<true>(unsigned char*, ptrdiff_t, int, int, int, int, const int*, const int*, float);

namespace {

// weight added to the columns first .. last of the row at r, clipped to [0, width).
template <bool kVector>
void AddRowRun(float* r, int width, int first, int last, float weight) {
  first = std::max(first, 0);
  last = std::min(last, width - 1);
  if (first > last) return;
  ptrdiff_t i = first;
  if constexpr (kVector) {
    using nyrimgprc::simd::Splat;
    const Floats weights = Splat(weight);
    if (last - first < kSlots && width >= kSlots) {
      const int start = std::min(first, width - kSlots);
      const Ints slot = Indices(start, 1);
      const Floats add = nyrimgprc::simd::Select(slot >= Splat(first) && slot <= Splat(last), weights, Splat(0.0f));
      nyrimgprc::simd::StoreAt(r, start, nyrimgprc::simd::LoadAt<Floats>(r, start) + add);
      return;
    }
    for (; i + kSlots <= ptrdiff_t{last} + 1; i += kSlots)
      nyrimgprc::simd::StoreAt(r, i, nyrimgprc::simd::LoadAt<Floats>(r, i) + weights);
  }
  for (; i <= last; ++i) r[i] += weight;
}

// The slots of a run in its register, all ones in the slots from .. upTo - 1 (from and upTo in
// 0 .. 8), at index (from * 9 + upTo) * 8: one load per row, where masks for the two ends
// (two loads, an and, and two indices taken out of the slots) measured slower.
struct RunMasks {
  alignas(32) int32_t slots[(kSlots + 1) * (kSlots + 1) * kSlots];
};
constexpr RunMasks kRunMasks = [] {
  RunMasks m{};
  for (int from = 0; from <= kSlots; ++from)
    for (int upTo = 0; upTo <= kSlots; ++upTo)
      for (int l = 0; l < kSlots; ++l)
        m.slots[(from * (kSlots + 1) + upTo) * kSlots + l] = l >= from && l < upTo ? -1 : 0;
  return m;
}();

}  // namespace

template <bool kVector>
void AddRowRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int y0, int count, const int* first,
                const int* last, float weight) {
  const auto [from, to] = Inside(y0, count, height);
  int64_t y = from;
  const auto rowAt = [&](int64_t row) { return reinterpret_cast<float*>(base + row * stride); };
  if constexpr (kVector) {
    if (width >= kSlots) {
      const Ints zero = Splat(0), right = Splat(width - 1), lastStart = Splat(width - kSlots);
      const Floats weights = Splat(weight);
      // Eight rows at a time: each run clipped, the register over it placed, and the slots of the
      // run in it found in vector slots; rows with a run longer than a register take the row rule.
      for (; y + kSlots <= to; y += kSlots) {
        // Bounds beyond the image held where they still give an empty run, so that no
        // difference below wraps.
        const Ints lo = Min(Max(LoadAt<Ints>(first, y - y0), zero), Splat(width));
        const Ints hi = Max(Min(LoadAt<Ints>(last, y - y0), right), Splat(-1));
        if (nyrimgprc::simd::MaskBits(hi - lo >= Splat(kSlots)) != 0) {
          for (int j = 0; j < kSlots; ++j) AddRowRun<true>(rowAt(y + j), width, lo[j], hi[j], weight);
          continue;
        }
        const Ints start = Min(lo, lastStart);
        // The run's slots in its register: from lo - start on (0 .. 8, 8 for an empty run right
        // of the image), up to hi - start (below 0 for an empty run left of it).
        const Ints upTo = Min(Max(hi - start, Splat(-1)) + Splat(1), Splat(kSlots));
        alignas(32) int32_t starts[kSlots], masks[kSlots];
        nyrimgprc::simd::StoreAt(starts, 0, start);
        nyrimgprc::simd::StoreAt(masks, 0, ((lo - start) * Splat(kSlots + 1) + upTo) * Splat(kSlots));
#pragma GCC unroll 8
        for (int j = 0; j < kSlots; ++j) {
          float* cells = rowAt(y + j) + starts[j];
          const Ints inRun = LoadAt<Ints>(kRunMasks.slots, masks[j]);
          const Floats add = nyrimgprc::simd::BitCast<Floats>(inRun & nyrimgprc::simd::BitCast<Ints>(weights));
          nyrimgprc::simd::StoreAt(cells, 0, LoadAt<Floats>(cells, 0) + add);
        }
      }
    }
  }
  for (; y < to; ++y) AddRowRun<kVector>(rowAt(y), width, first[y - y0], last[y - y0], weight);
}

template void AddRowRuns<false>(unsigned char*, ptrdiff_t, int, int, int, int, const int*, const int*, float);
template void AddRowRuns<true>(unsigned char*, ptrdiff_t, int, int, int, int, const int*, const int*, float);

namespace {

// One rule over a sample (float, int) and over eight of them (vector slots).
float FloorOf(float v) { return std::floor(v); }
Floats FloorOf(Floats v) { return BitCast<Floats>(_mm256_floor_ps(BitCast<__m256>(v))); }
// Truncation as the instruction gives it: slots whose value has no int are selected away after.
int TruncOf(float v) { return _mm_cvttss_si32(_mm_set_ss(v)); }
Ints TruncOf(Floats v) { return BitCast<Ints>(_mm256_cvttps_epi32(BitCast<__m256>(v))); }
float FloatOf(int v) { return static_cast<float>(v); }
Floats FloatOf(Ints v) { return __builtin_convertvector(v, Floats); }
// c of the line Y = s X + c through the centre of the pixel (x, y), rounded once from double.
float InterceptOf(int x, int y, float s) { return static_cast<float>((y + 0.5) - (x + 0.5) * static_cast<double>(s)); }
Floats InterceptOf(Ints x, int y, Floats s) {
  const __m256d row = _mm256_set1_pd(y + 0.5), half = _mm256_set1_pd(0.5);
  const auto part = [&](__m128i xs, __m128 ss) {
    return _mm256_cvtpd_ps(
        _mm256_sub_pd(row, _mm256_mul_pd(_mm256_add_pd(_mm256_cvtepi32_pd(xs), half), _mm256_cvtps_pd(ss))));
  };
  const __m256i xs = nyrimgprc::simd::AsM256i(x);
  const __m256 ss = BitCast<__m256>(s);
  return BitCast<Floats>(_mm256_set_m128(part(_mm256_extracti128_si256(xs, 1), _mm256_extractf128_ps(ss, 1)),
                                         part(_mm256_castsi256_si128(xs), _mm256_castps256_ps128(ss))));
}
// One less, wrapping: both sides of a selection are computed, also for slots whose truncation
// gave the most negative int.
int OneLess(int v) { return static_cast<int>(static_cast<unsigned>(v) - 1u); }
Ints OneLess(Ints v) { return BitCast<Ints>(_mm256_sub_epi32(nyrimgprc::simd::AsM256i(v), _mm256_set1_epi32(1))); }
float AbsOf(float v) { return std::fabs(v); }
Floats AbsOf(Floats v) { return BitCast<Floats>(BitCast<Ints>(v) & Splat(0x7fffffff)); }

// The integer end of a coordinate: its floor, one less when it is a whole number beyond the
// sample's own coordinate (which keeps ends on the right and bottom borders inside the image);
// -1 below -1 (and for NaN), limit beyond it.
template <class F, class I>
[[gnu::always_inline]] inline I EndOf(F v, I own, int limit) {
  using nyrimgprc::simd::Broadcast;
  const F f = FloorOf(v);
  const I end = TruncOf(f);
  const I inner = Select(f == v && v > FloatOf(own), OneLess(end), end);
  const I below = Select(v > Broadcast<F>(static_cast<float>(limit)), Broadcast<I>(limit), inner);
  return Select(v >= Broadcast<F>(-1.0f), below, Broadcast<I>(-1));
}

}  // namespace

template <bool kVector>
void SampleLines(SampleLineSlots& lines, const float* vx, const float* vy, const float* an, int x0, int step, int y,
                 int count, float threshold, int width, int height) {
  using nyrimgprc::simd::Broadcast;
  const auto rule = [&]<class F, class I>(F vxs, F vys, F ans, I xs, auto&& store) {
    const F zero = Broadcast<F>(0.0f);
    const F weight = Select(ans < Broadcast<F>(threshold), ans / Broadcast<F>(threshold), Broadcast<F>(1.0f));
    const F s = Select(vxs != zero, vys / vxs, zero);
    const I kind = Select(vxs == zero || !(AbsOf(s) <= Broadcast<F>(std::numeric_limits<float>::max())),
                          Broadcast<I>(SampleLineSlots::kColumn),
                          Select(vys == zero, Broadcast<I>(SampleLineSlots::kRow), Broadcast<I>(SampleLineSlots::kLine)));
    // Y = s X + c through the pixel centre, c rounded once from double.
    const F c = InterceptOf(xs, y, s);
    const F W = Broadcast<F>(static_cast<float>(width)), H = Broadcast<F>(static_cast<float>(height));
    // The ends where the line meets Y = 0 and Y = H, moved along it onto X = 0 or X = W.
    const auto endAt = [&](F Y, F& ex, F& ey) {
      const F X = (Y - c) / s;
      const auto left = X < zero, right = X > W;
      ex = Select(left, zero, Select(right, W, X));
      ey = Select(left, c, Select(right, s * W + c, Y));
    };
    F ax, ay, bx, by;
    endAt(zero, ax, ay);
    endAt(H, bx, by);
    const I ys = Broadcast<I>(y);
    store(weight, s, c, kind, EndOf(ax, xs, width), EndOf(ay, ys, height), EndOf(bx, xs, width),
          EndOf(by, ys, height));
  };
  if constexpr (kVector) {
    Floats vxs{}, vys{}, ans{};
    for (int k = 0; k < count; ++k) {
      vxs[k] = vx[k];
      vys[k] = vy[k];
      ans[k] = an[k];
    }
    // Slots beyond count keep x0: their columns could pass the int range.
    Ints xs = Splat(x0);
    for (int k = 1; k < count; ++k) xs[k] = x0 + k * step;
    rule(vxs, vys, ans, xs, [&](Floats weight, Floats s, Floats c, Ints kind, Ints iA, Ints jA, Ints iB,
                                               Ints jB) {
      nyrimgprc::simd::StoreAt(lines.weight, 0, weight);
      nyrimgprc::simd::StoreAt(lines.s, 0, s);
      nyrimgprc::simd::StoreAt(lines.c, 0, c);
      nyrimgprc::simd::StoreAt(lines.kind, 0, kind);
      nyrimgprc::simd::StoreAt(lines.iA, 0, iA);
      nyrimgprc::simd::StoreAt(lines.jA, 0, jA);
      nyrimgprc::simd::StoreAt(lines.iB, 0, iB);
      nyrimgprc::simd::StoreAt(lines.jB, 0, jB);
    });
    return;
  }
  for (int k = 0; k < count; ++k) {
    rule(vx[k], vy[k], an[k], x0 + k * step, [&](float weight, float s, float c, int kind, int iA, int jA, int iB, int jB) {
      lines.weight[k] = weight;
      lines.s[k] = s;
      lines.c[k] = c;
      lines.kind[k] = kind;
      lines.iA[k] = iA;
      lines.jA[k] = jA;
      lines.iB[k] = iB;
      lines.jB[k] = jB;
    });
  }
}

template void SampleLines<false>(SampleLineSlots&, const float*, const float*, const float*, int, int, int, int, float,
                                 int, int);
template void SampleLines<true>(SampleLineSlots&, const float*, const float*, const float*, int, int, int, int, float,
                                int, int);

template void RowRunEnds<false>(int*, int, int, float, float, int);
template void RowRunEnds<true>(int*, int, int, float, float, int);
template void ColumnRunEnds<false>(int*, int, int, int, float, float, int);
template void ColumnRunEnds<true>(int*, int, int, int, float, float, int);

}  // namespace detail

namespace {

// Two headers over one image: the same header or the same pixels.
bool SameImage(const DizImg* a, const DizImg* b) { return a == b || (a->data != nullptr && a->data == b->data); }

// The runs of every sample's line, handed to writer in the samples' order: writer.column(x,
// first, last, weight) and writer.row(y, first, last, weight) for a whole column or row,
// writer.columns(x0, count, first, last, weight) and writer.rows(y0, ...) for the runs of one
// line, unclipped. ends: room for max(width, height) + 3 run ends.
template <class Writer>
void VoteSamples(const DizImg** eigen, int w, int h, float threshold, int step, int* ends, Writer& writer) {
  // The line of a sample with its ends A (where it meets Y = 0) and B (Y = H), as SampleLines
  // gives them.
  const auto line = [&](float s, float c, int iA, int jA, int iB, int jB, float weight) {
    if (s > 1 || s < -1) {
      // The columns x0 .. x0 + n from left to right: the rows of column x0 + m run between
      // ends[m] and ends[m + 1], downwards for s > 1 (from the line's end A to its end B),
      // upwards for s < -1 (from B to A). Only the column where it ends is the line's end in
      // its run; where iB is not beyond iA, B's column is the only one.
      const bool down = s > 1;
      const int n = std::max(down ? iB - iA : iA - iB, 0);
      const int x0 = down ? iB - n : iB;
      detail::ColumnRunEnds<true>(ends + 1, x0 + 1, 1, n, c, s, h);
      ends[0] = down ? jA : jB;
      ends[n + 1] = down ? jB : jA;
      writer.columns(x0, n + 1, down ? ends : ends + 1, down ? ends + 1 : ends, weight);
    } else {
      // The rows jB - n .. jB from top to bottom, the columns of row jB - n + m between ends[m]
      // and ends[m + 1]: rightwards for s > 0 (from the line's end A to its end B), leftwards for
      // s < 0; where jB is not below jA, B's row is the only one.
      const int n = std::max(jB - jA, 0);
      detail::RowRunEnds<true>(ends + 1, jA + 1, n, c, s, w);
      ends[0] = iA;
      ends[n + 1] = iB;
      const bool right = s > 0;
      writer.rows(jB - n, n + 1, right ? ends : ends + 1, right ? ends + 1 : ends, weight);
    }
  };
  detail::SampleLineSlots lines;
  for (int64_t row = 0; row < h; row += step) {
    const int y = static_cast<int>(row);
    const float* vxs = detail::Row<const float>(eigen[0], y);
    const float* vys = detail::Row<const float>(eigen[1], y);
    const float* ans = detail::Row<const float>(eigen[2], y);
    // Eight samples' lines at a time in vector slots, then their votes one by one in order.
    for (int64_t col = 0; col < w; col += int64_t{step} * detail::kSlots) {
      const int count = static_cast<int>(std::min<int64_t>((w - 1 - col) / step + 1, detail::kSlots));
      float vx[detail::kSlots], vy[detail::kSlots], an[detail::kSlots];
      for (int k = 0; k < count; ++k) {
        const int64_t x = col + int64_t{step} * k;
        vx[k] = vxs[x];
        vy[k] = vys[x];
        an[k] = ans[x];
      }
      detail::SampleLines<true>(lines, vx, vy, an, static_cast<int>(col), step, y, count, threshold, w, h);
      for (int k = 0; k < count; ++k) {
        const float weight = lines.weight[k];
        switch (lines.kind[k]) {
          case detail::SampleLineSlots::kColumn:
            writer.column(static_cast<int>(col + int64_t{step} * k), 0, h - 1, weight);
            break;
          case detail::SampleLineSlots::kRow: writer.row(y, 0, w - 1, weight); break;
          default: line(lines.s[k], lines.c[k], lines.iA[k], lines.jA[k], lines.iB[k], lines.jB[k], weight); break;
        }
      }
    }
  }
}

// Adds the runs to an image.
class ImageWriter {
 public:
  explicit ImageWriter(const DizImg* dst) : base_(dst->data), stride_(dst->stride), w_(dst->width), h_(dst->height) {}

  void row(int y, int first, int last, float weight) {
    detail::AddRowRuns<true>(base_, stride_, w_, h_, y, 1, &first, &last, weight);
  }
  void column(int x, int first, int last, float weight) {
    detail::AddColumnRuns<false>(base_, stride_, w_, h_, x, 1, &first, &last, weight);
  }
  void rows(int y0, int count, const int* first, const int* last, float weight) {
    detail::AddRowRuns<true>(base_, stride_, w_, h_, y0, count, first, last, weight);
  }
  void columns(int x0, int count, const int* first, const int* last, float weight) {
    detail::AddColumnRuns<true>(base_, stride_, w_, h_, x0, count, first, last, weight);
  }

 private:
  uint8_t* base_;
  ptrdiff_t stride_;
  int w_;
  int h_;
};

// Lists the runs, clipped to the image, numbering the lines in order (every line is one call).
class RunLister {
 public:
  RunLister(std::vector<detail::VoteRun>& runs, int w, int h) : runs_(runs), w_(w), h_(h) {}

  void row(int y, int first, int last, float weight) { rows(y, 1, &first, &last, weight); }
  void column(int x, int first, int last, float weight) { columns(x, 1, &first, &last, weight); }
  void rows(int y0, int count, const int* first, const int* last, float weight) {
    add(false, y0, count, first, last, weight, h_, w_);
  }
  void columns(int x0, int count, const int* first, const int* last, float weight) {
    add(true, x0, count, first, last, weight, w_, h_);
  }

 private:
  void add(bool column, int at0, int count, const int* first, const int* last, float weight, int across, int along) {
    for (int m = 0; m < count; ++m) {
      const int64_t at = int64_t{at0} + m;
      const int from = std::max(first[m], 0), to = std::min(last[m], along - 1);
      if (at < 0 || at >= across || from > to) continue;
      runs_.push_back({line_, column, static_cast<int>(at), from, to, weight});
    }
    ++line_;
  }

  std::vector<detail::VoteRun>& runs_;
  int w_;
  int h_;
  int line_ = 0;
};

// Counts the pixels of the runs, each clipped to the image as the writers clip it, and adds
// nothing: the vote's geometry alone.
class PixelCounter {
 public:
  PixelCounter(int w, int h) : w_(w), h_(h) {}

  void row(int y, int first, int last, float weight) { rows(y, 1, &first, &last, weight); }
  void column(int x, int first, int last, float weight) { columns(x, 1, &first, &last, weight); }
  void rows(int y0, int count, const int* first, const int* last, float) { add(y0, count, first, last, h_, w_); }
  void columns(int x0, int count, const int* first, const int* last, float) { add(x0, count, first, last, w_, h_); }

  int64_t pixels() const { return pixels_; }

 private:
  // Eight runs at a time in vector slots, read as the vector writers read them: element by
  // element, the ends just stored by the run-end kernels would wait for those stores.
  void add(int at0, int count, const int* first, const int* last, int across, int along) {
    using detail::Ints;
    using nyrimgprc::simd::Splat;
    const int64_t from = std::max<int64_t>(at0, 0), to = std::min<int64_t>(int64_t{at0} + count, across);
    const Ints slots = detail::Indices(0, 1);
    Ints sum = Splat(0);
    for (int64_t at = from; at < to; at += detail::kSlots) {
      const Ints loaded = slots < Splat(static_cast<int>(std::min<int64_t>(to - at, detail::kSlots)));
      const auto load = [&](const int* p) {
        return nyrimgprc::simd::BitCast<Ints>(
            _mm256_maskload_epi32(p + (at - at0), nyrimgprc::simd::AsM256i(loaded)));
      };
      const Ints lo = nyrimgprc::simd::Max(load(first), Splat(0));
      const Ints hi = nyrimgprc::simd::Min(load(last), Splat(along - 1));
      sum += nyrimgprc::simd::Max(hi - lo + Splat(1), Splat(0)) & loaded;
    }
    for (int l = 0; l < detail::kSlots; ++l) pixels_ += sum[l];
  }

  int w_;
  int h_;
  int64_t pixels_ = 0;
};

}  // namespace

namespace detail {

namespace {

// The statuses of ListVoteRuns and CountVotePixels for their arguments.
int VoteArgumentsStatus(const DizImg** eigen, int step) {
  if (eigen == nullptr || step <= 0) return BAD_ARGS;
  for (int k = 0; k < 3; ++k) {
    if (eigen[k] == nullptr) return BAD_ARGS;
    if (const int status = ValidStatus(eigen[k])) return status;
    if (CompareDizImagePrototypes(eigen[0], eigen[k]) != 0) return BAD_ARGS;
  }
  return IsReal(eigen[0]) ? NO_ERRORS : NOT_IMPLEMENTED;
}

}  // namespace

int CountVotePixels(int64_t& pixels, const DizImg** eigen, float threshold, int step) {
  pixels = 0;
  if (const int status = VoteArgumentsStatus(eigen, step)) return status;
  const int w = eigen[0]->width, h = eigen[0]->height;
  if (w == 0 || h == 0) return NO_ERRORS;
  diz::ScratchBuffer ends;
  if (const int status = ends.AcquireElements<int>(static_cast<size_t>(std::max(w, h)) + 3)) return status;
  PixelCounter counter(w, h);
  VoteSamples(eigen, w, h, threshold, step, ends.as<int>(), counter);
  pixels = counter.pixels();
  return NO_ERRORS;
}

int ListVoteRuns(std::vector<VoteRun>& runs, const DizImg** eigen, float threshold, int step) {
  runs.clear();
  if (const int status = VoteArgumentsStatus(eigen, step)) return status;
  const int w = eigen[0]->width, h = eigen[0]->height;
  if (w == 0 || h == 0) return NO_ERRORS;
  try {
    std::vector<int> ends(static_cast<size_t>(std::max(w, h)) + 3);
    RunLister lister(runs, w, h);
    VoteSamples(eigen, w, h, threshold, step, ends.data(), lister);
  } catch (const std::bad_alloc&) {
    runs.clear();
    return NO_MEMORY;
  }
  return NO_ERRORS;
}

}  // namespace detail

int SymmCenterFromEigen(const DizImg* dst, const DizImg** eigen, float threshold, double sigmaX, double sigmaY,
                        DizBorderOption border, int step) {
  if (eigen == nullptr || step <= 0) return BAD_ARGS;
  if (const int status = detail::ValidStatus(dst)) return status;
  for (int k = 0; k < 3; ++k) {
    if (eigen[k] == nullptr) return BAD_ARGS;
    if (const int status = detail::ValidStatus(eigen[k])) return status;
    // dst is cleared before the eigen images are read: it must not be one of them.
    if (CompareDizImagePrototypes(dst, eigen[k]) != 0 || SameImage(dst, eigen[k])) return BAD_ARGS;
  }
  if (!detail::IsReal(dst)) return NOT_IMPLEMENTED;
  const int w = dst->width, h = dst->height;
  diz::ScratchBuffer ends;
  if (const int status = ends.AcquireElements<int>(static_cast<size_t>(std::max(w, h)) + 3)) return status;
  if (const int status = ZeroFillDizImage(detail::Writable(dst))) return status;
  if (w == 0 || h == 0) return NO_ERRORS;
  ImageWriter writer(dst);
  VoteSamples(eigen, w, h, threshold, step, ends.as<int>(), writer);
  const double samples = static_cast<double>((w - 1) / step + 1) * static_cast<double>((h - 1) / step + 1);
  if (const int status = LinTransformImage(detail::Writable(dst), dst, 1.0 / samples, 0); status < 0) return status;
  const int status = GaussFilterImage(detail::Writable(dst), dst, sigmaX, sigmaY, border);
  return status < 0 ? status : NO_ERRORS;
}

int DizImageSymmCenter(const DizImg* dst, const DizImg* src, double sigmaX, double sigmaY, int step, float threshold,
                       const DizImg** buffers) {
  if (const int status = detail::ValidStatus(src)) return status;
  if (const int status = detail::ValidStatus(dst)) return status;
  if (const int status = detail::AsStatus(CompareDizImage3DSizes(src, dst))) return status;
  if (src->channels != 1 || step <= 0) return BAD_ARGS;
  if (src->element_type != TYP_REAL32) return NOT_IMPLEMENTED;
  diz::ScratchImage temps[6];
  const DizImg* images[6];
  for (int k = 0; k < 6; ++k) {
    if (buffers != nullptr) {
      if (buffers[k] == nullptr || CompareDizImagePrototypes(src, buffers[k]) != 0 || SameImage(dst, buffers[k]))
        return BAD_ARGS;
      images[k] = buffers[k];
    } else {
      if (const int status = temps[k].AllocateLike(src)) return status;
      images[k] = temps[k].get();
    }
  }
  const DizImg** tensor = images;
  const DizImg** eigen = images + 3;
  if (const int status = StructureTensor(tensor, src, sigmaX, sigmaY, true, BO_REPEAT, eigen)) return status;
  if (const int status = EigenFromStructureTensor(eigen, tensor, step)) return status;
  return SymmCenterFromEigen(dst, eigen, threshold, sigmaX, sigmaY, BO_REPEAT, step);
}

}  // namespace ruvo
