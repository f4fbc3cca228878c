// The symmetry vote: every sample of the step grid adds its weight along the line through its
// pixel centre in its dominant gradient direction, in runs of whole pixels per row (slopes up to
// 1 in magnitude) or per column (steeper ones). Every run is clipped to the image before it is
// written, and every floor is taken into a clamped integer range, so float rounding at the borders
// and huge slopes neither write outside nor convert values that have no integer.
//
// A call makes about a million short runs, so the run ends of a whole line are computed first in
// vector lanes, and the runs are then written by a loop that only clips and adds: a register per
// row for a row run, eight columns at once for column runs, so that run lengths that change with
// the slope cost no mispredicted loop exit per run.
#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>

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
constexpr int kLanes = static_cast<int>(nyrimgprc::simd::kLanes<float>);

// FloorIn lane by lane. The truncation of lanes outside [-1, limit) is selected away.
[[gnu::always_inline]] inline Ints FloorIn(Floats v, int limit) {
  using nyrimgprc::simd::BitCast;
  using nyrimgprc::simd::Select;
  using nyrimgprc::simd::Splat;
  const Floats floors = BitCast<Floats>(_mm256_floor_ps(BitCast<__m256>(v)));
  const Ints whole = BitCast<Ints>(_mm256_cvttps_epi32(BitCast<__m256>(floors)));
  const Ints inside = Select(v >= Splat(-1.0f), whole, Splat(-1));
  return Select(v >= Splat(static_cast<float>(limit)), Splat(limit), inside);
}

// first, first + direction, ... in the lanes.
Ints Indices(int first, int direction) {
  Ints v;
  for (int i = 0; i < kLanes; ++i) v[i] = first + direction * i;
  return v;
}

// The first min(count, lanes) lanes of v at p: the last step of a line takes the same lane
// arithmetic as the whole ones, so no element falls to a scalar tail.
void StoreUpTo(int* p, int count, Ints v) {
  if (count >= kLanes) {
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
    for (; k < count; k += kLanes, index += kLanes) {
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
    for (; k < count; k += kLanes, index += kLanes * direction) {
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

// The smallest and the largest lane.
int LeastLane(Ints v) {
  __m128i m = _mm_min_epi32(_mm256_castsi256_si128(nyrimgprc::simd::AsM256i(v)),
                            _mm256_extracti128_si256(nyrimgprc::simd::AsM256i(v), 1));
  m = _mm_min_epi32(m, _mm_shuffle_epi32(m, 0x4e));
  return _mm_cvtsi128_si32(_mm_min_epi32(m, _mm_shuffle_epi32(m, 0xb1)));
}
int GreatestLane(Ints v) {
  __m128i m = _mm_max_epi32(_mm256_castsi256_si128(nyrimgprc::simd::AsM256i(v)),
                            _mm256_extracti128_si256(nyrimgprc::simd::AsM256i(v), 1));
  m = _mm_max_epi32(m, _mm_shuffle_epi32(m, 0x4e));
  return _mm_cvtsi128_si32(_mm_max_epi32(m, _mm_shuffle_epi32(m, 0xb1)));
}

}  // namespace

template <bool kVector>
void AddColumnRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int x0, int count,
                   const int* first, const int* last, float weight) {
  const auto [from, to] = Inside(x0, count, width);
  int64_t x = from;
  if constexpr (kVector) {
    if (width >= kLanes) {
      const Ints lanes = Indices(0, 1);
      const Floats weights = Splat(weight);
      // Eight columns at a time, row by row, through registers at multiples of eight columns
      // (so that the votes of neighbouring lines meet in whole registers), the last one ending
      // at the right border: the run bounds of the columns from x on are moved into their lanes,
      // and lanes of columns outside [x, to) get empty runs.
      // The groups of a line span about the same number of rows, one more or less: a chunk of
      // groups is found first and then written through the rows of its longest span each, so that
      // the row loop ends after a count the branch predictor has seen rather than after one that
      // changes from group to group. The window of a shorter span is moved up at the bottom
      // border; its rows outside the runs get +0.
      constexpr int kChunk = 16;
      Ints los[kChunk], his[kChunk];
      int64_t ats[kChunk];
      int tops[kChunk];
      while (x < to) {
        int groups = 0, span = 0;
        for (; x < to && groups < kChunk;) {
          const int64_t at = std::min<int64_t>(x & ~int64_t{kLanes - 1}, width - kLanes);
          const int valid = static_cast<int>(std::min<int64_t>(to, at + kLanes) - x);
          const __m256i loaded = AsM256i(lanes < Splat(valid));
          Ints lo = BitCast<Ints>(_mm256_maskload_epi32(first + (x - x0), loaded));
          Ints hi = BitCast<Ints>(_mm256_maskload_epi32(last + (x - x0), loaded));
          const Ints source = lanes - static_cast<int>(x - at);
          if (x != at) {
            lo = BitCast<Ints>(_mm256_permutevar8x32_epi32(AsM256i(lo), AsM256i(source)));
            hi = BitCast<Ints>(_mm256_permutevar8x32_epi32(AsM256i(hi), AsM256i(source)));
          }
          const auto inRuns = source >= Splat(0) && source < Splat(valid);
          lo = Select(inRuns, lo, Splat(std::numeric_limits<int>::max()));
          hi = Select(inRuns, hi, Splat(-1));
          const int y0 = std::max(LeastLane(lo), 0), y1 = std::min(GreatestLane(hi), height - 1);
          x = at + kLanes;
          if (y0 > y1) continue;
          los[groups] = lo;
          his[groups] = hi;
          ats[groups] = at;
          tops[groups] = y0;
          span = std::max(span, y1 - y0 + 1);
          ++groups;
        }
        for (int g = 0; g < groups; ++g) {
          const int top = std::min(tops[g], height - span);
          unsigned char* row = base + ptrdiff_t{top} * stride + ats[g] * static_cast<ptrdiff_t>(sizeof(float));
          const Ints lo = los[g], hi = his[g];
          Ints y = Splat(top);
          for (int k = 0; k < span; ++k, row += stride, y += 1) {
            const Ints outside = lo > y || y > hi;
            const Floats add = BitCast<Floats>(~outside & BitCast<Ints>(weights));
            float* cells = reinterpret_cast<float*>(row);
            nyrimgprc::simd::StoreAt(cells, 0, nyrimgprc::simd::LoadAt<Floats>(cells, 0) + add);
          }
        }
      }
      return;
    }
  }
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
    if (last - first < kLanes && width >= kLanes) {
      const int start = std::min(first, width - kLanes);
      const Ints lane = Indices(start, 1);
      const Floats add = nyrimgprc::simd::Select(lane >= Splat(first) && lane <= Splat(last), weights, Splat(0.0f));
      nyrimgprc::simd::StoreAt(r, start, nyrimgprc::simd::LoadAt<Floats>(r, start) + add);
      return;
    }
    for (; i + kLanes <= ptrdiff_t{last} + 1; i += kLanes)
      nyrimgprc::simd::StoreAt(r, i, nyrimgprc::simd::LoadAt<Floats>(r, i) + weights);
  }
  for (; i <= last; ++i) r[i] += weight;
}

// Eight lanes loaded from index k (0 .. 16): all ones in the lanes l with 8 <= k + l < 16, so from
// index 8 - a the lanes from a on, from index 16 - b the first b lanes.
alignas(64) constexpr int32_t kMaskSteps[3 * kLanes] = {0, 0, 0, 0, 0, 0, 0, 0, -1, -1, -1, -1, -1, -1, -1, -1,
                                                        0, 0, 0, 0, 0, 0, 0, 0};

}  // namespace

template <bool kVector>
void AddRowRuns(unsigned char* base, ptrdiff_t stride, int width, int height, int y0, int count, const int* first,
                const int* last, float weight) {
  const auto [from, to] = Inside(y0, count, height);
  int64_t y = from;
  const auto rowAt = [&](int64_t row) { return reinterpret_cast<float*>(base + row * stride); };
  if constexpr (kVector) {
    if (width >= kLanes) {
      const Ints zero = Splat(0), right = Splat(width - 1), lastStart = Splat(width - kLanes);
      const Floats weights = Splat(weight);
      // Eight rows at a time: each run clipped, the register over it placed, and the lanes of the
      // run in it found in vector lanes; rows with a run longer than a register take the row rule.
      for (; y + kLanes <= to; y += kLanes) {
        // Bounds beyond the image held where they still give an empty run, so that no
        // difference below wraps.
        const Ints lo = Min(Max(LoadAt<Ints>(first, y - y0), zero), Splat(width));
        const Ints hi = Max(Min(LoadAt<Ints>(last, y - y0), right), Splat(-1));
        if (nyrimgprc::simd::MaskBits(hi - lo >= Splat(kLanes)) != 0) {
          for (int j = 0; j < kLanes; ++j) AddRowRun<true>(rowAt(y + j), width, lo[j], hi[j], weight);
          continue;
        }
        const Ints start = Min(lo, lastStart);
        // The run's lanes in its register: from lo - start on (0 .. 8, 8 for an empty run right
        // of the image), up to hi - start (below 0 for an empty run left of it).
        alignas(32) int32_t starts[kLanes], below[kLanes], above[kLanes];
        nyrimgprc::simd::StoreAt(starts, 0, start);
        nyrimgprc::simd::StoreAt(below, 0, Splat(kLanes) - (lo - start));
        nyrimgprc::simd::StoreAt(above, 0, Min(Max(hi - start, Splat(-1)) + Splat(1), Splat(kLanes)));
        for (int j = 0; j < kLanes; ++j) {
          float* cells = rowAt(y + j) + starts[j];
          const Ints inRun = LoadAt<Ints>(kMaskSteps, below[j]) & LoadAt<Ints>(kMaskSteps, 2 * kLanes - above[j]);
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

template void RowRunEnds<false>(int*, int, int, float, float, int);
template void RowRunEnds<true>(int*, int, int, float, float, int);
template void ColumnRunEnds<false>(int*, int, int, int, float, float, int);
template void ColumnRunEnds<true>(int*, int, int, int, float, float, int);

}  // namespace detail

namespace {

// The integer end of a coordinate: its floor, one less when it is a whole number beyond the
// sample's own coordinate (which keeps ends on the right and bottom borders inside the image).
int EndOf(float v, int own, int limit) {
  if (!(v >= -1.0f)) return -1;
  if (v > static_cast<float>(limit)) return limit;
  const float f = std::floor(v);
  const int end = static_cast<int>(f);
  return f == v && v > static_cast<float>(own) ? end - 1 : end;
}

// Two headers over one image: the same header or the same pixels.
bool SameImage(const DizImg* a, const DizImg* b) { return a == b || (a->data != nullptr && a->data == b->data); }

class Vote {
 public:
  // ends: room for max(width, height) + 3 run ends.
  Vote(const DizImg* dst, int* ends)
      : base_(dst->data), stride_(dst->stride), w_(dst->width), h_(dst->height), ends_(ends) {}

  // Adds weight to columns first .. last of row y, clipped to the image.
  void row(int y, int first, int last, float weight) {
    detail::AddRowRuns<true>(base_, stride_, w_, h_, y, 1, &first, &last, weight);
  }
  // Adds weight to rows first .. last of column x, clipped to the image.
  void column(int x, int first, int last, float weight) {
    detail::AddColumnRuns<false>(base_, stride_, w_, h_, x, 1, &first, &last, weight);
  }

  void line(int x, int y, float s, float weight) {
    const float W = static_cast<float>(w_), H = static_cast<float>(h_);
    const float c = static_cast<float>((y + 0.5) - (x + 0.5) * static_cast<double>(s));
    // The ends where the line meets Y = 0 and Y = H, moved along it onto X = 0 or X = W.
    const auto endAt = [&](float Y, float& ex, float& ey) {
      const float X = (Y - c) / s;
      if (X < 0) {
        ex = 0;
        ey = c;
      } else if (X > W) {
        ex = W;
        ey = s * W + c;
      } else {
        ex = X;
        ey = Y;
      }
    };
    float ax = 0, ay = 0, bx = 0, by = 0;
    endAt(0, ax, ay);
    endAt(H, bx, by);
    const int iA = EndOf(ax, x, w_), jA = EndOf(ay, y, h_);
    const int iB = EndOf(bx, x, w_), jB = EndOf(by, y, h_);
    if (s > 1 || s < -1) {
      // The columns x0 .. x0 + n from left to right: the rows of column x0 + m run between
      // ends_[m] and ends_[m + 1], downwards for s > 1 (from the line's end A to its end B),
      // upwards for s < -1 (from B to A). Only the column where it ends is the line's end in
      // its run; where iB is not beyond iA, B's column is the only one.
      const bool down = s > 1;
      const int n = std::max(down ? iB - iA : iA - iB, 0);
      const int x0 = down ? iB - n : iB;
      detail::ColumnRunEnds<true>(ends_ + 1, x0 + 1, 1, n, c, s, h_);
      ends_[0] = down ? jA : jB;
      ends_[n + 1] = down ? jB : jA;
      detail::AddColumnRuns<true>(base_, stride_, w_, h_, x0, n + 1, down ? ends_ : ends_ + 1, down ? ends_ + 1 : ends_,
                                  weight);
    } else {
      // The rows jB - n .. jB from top to bottom, the columns of row jB - n + m between ends_[m]
      // and ends_[m + 1]: rightwards for s > 0 (from the line's end A to its end B), leftwards for
      // s < 0; where jB is not below jA, B's row is the only one.
      const int n = std::max(jB - jA, 0);
      detail::RowRunEnds<true>(ends_ + 1, jA + 1, n, c, s, w_);
      ends_[0] = iA;
      ends_[n + 1] = iB;
      const bool right = s > 0;
      detail::AddRowRuns<true>(base_, stride_, w_, h_, jB - n, n + 1, right ? ends_ : ends_ + 1,
                               right ? ends_ + 1 : ends_, weight);
    }
  }

 private:
  uint8_t* base_;
  ptrdiff_t stride_;
  int w_;
  int h_;
  int* ends_;
};

}  // namespace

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
  Vote vote(dst, ends.as<int>());
  for (int64_t row = 0; row < h; row += step) {
    const int y = static_cast<int>(row);
    const float* vxs = detail::Row<const float>(eigen[0], y);
    const float* vys = detail::Row<const float>(eigen[1], y);
    const float* ans = detail::Row<const float>(eigen[2], y);
    for (int64_t col = 0; col < w; col += step) {
      const int x = static_cast<int>(col);
      const float vx = vxs[x], vy = vys[x], an = ans[x];
      const float weight = an < threshold ? an / threshold : 1.0f;
      const float s = vx != 0 ? vy / vx : 0.0f;
      if (vx == 0 || !std::isfinite(s)) {
        vote.column(x, 0, h - 1, weight);
      } else if (vy == 0) {
        vote.row(y, 0, w - 1, weight);
      } else {
        vote.line(x, y, s, weight);
      }
    }
  }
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
