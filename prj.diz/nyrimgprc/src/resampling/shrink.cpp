// ShrinkImage: box averaging of every axis that shrinks.
//
// Each source row (column) goes whole, with weight 1, to the destination row (column) that
// contains its centre after scaling; a centre exactly on a boundary goes to the later one.
// Rows are averaged first, a destination row at a time: a bin of up to 4 rows in one pass, a
// larger one through a line of sums; when the columns shrink too, those rounded means are
// narrowed at once into the destination row (for whole factors a chunk of pixels at a time), so
// the vertical means are rounded before the horizontal ones as two separate passes would round
// them. Columns are binned by the same rule
// per channel; a one-channel row reduced exactly 3:1 takes the rounded-mean shortcut, which
// differs from the general rule only for the 64-bit integers (rounded where it truncates).
// One-channel 8-bit rows with uneven bins of up to 8 pixels (a scale pyramid's levels) are
// narrowed by a plan of shuffles made once per image from the table, eight pixels a step.
//
// Accumulators: 8-bit elements sum in 16 bits while a bin holds at most 127 of them, else in 32;
// 16-bit in 32, 32-bit in 64, 64-bit integers in double, reals in their own precision. A bin
// too large for such a sum (beyond 65534 rows of 16-bit elements) sums in 64 bits instead, so
// no sum ever wraps. Every width gives the same means.
//
// In place: a destination row is written only after every source row of its bin has been read,
// and within a row each destination element after the source elements of its bin, all at or
// after its own position; a source that a top-down pass may read directly is read in place,
// any other overlap is read from a copy.
#include <algorithm>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "nyrimgprc/src/resampling/shrink-kernels.h"

namespace nyrimgprc {
namespace {

using shrink::Divisor;
using shrink::MakeDivisor;

// The accumulators of an element type, narrowest first.
template <class T>
struct AccumulatorsOf;
template <> struct AccumulatorsOf<uint8_t> { using type = TypeList<uint16_t, uint32_t, uint64_t>; };
template <> struct AccumulatorsOf<int8_t> { using type = TypeList<int16_t, int32_t, int64_t>; };
template <> struct AccumulatorsOf<uint16_t> { using type = TypeList<uint32_t, uint64_t>; };
template <> struct AccumulatorsOf<int16_t> { using type = TypeList<int32_t, int64_t>; };
template <> struct AccumulatorsOf<uint32_t> { using type = TypeList<uint64_t>; };
template <> struct AccumulatorsOf<int32_t> { using type = TypeList<int64_t>; };
template <> struct AccumulatorsOf<uint64_t> { using type = TypeList<double>; };
template <> struct AccumulatorsOf<int64_t> { using type = TypeList<double>; };
template <> struct AccumulatorsOf<float> { using type = TypeList<float>; };
template <> struct AccumulatorsOf<double> { using type = TypeList<double>; };

// Whether Acc holds the sum of `count` elements of T plus half the count. The 16-bit sums of
// 8-bit elements serve at most 127 elements, as the division of their means requires.
template <class T, class Acc>
bool HoldsBin(int64_t count) {
  if constexpr (!std::is_integral_v<Acc> || sizeof(Acc) == 8) {
    return true;
  } else if constexpr (sizeof(T) == 1 && sizeof(Acc) == 2) {
    return count <= 127;
  } else {
    const uint64_t magnitude = std::is_signed_v<T> ? uint64_t{1} << (8 * sizeof(T) - 1) : std::numeric_limits<T>::max();
    const uint64_t room = static_cast<uint64_t>(std::numeric_limits<Acc>::max());
    return static_cast<uint64_t>(count) <= room / (magnitude + 1);
  }
}

// Calls choose.template operator()<Acc>() with the narrowest accumulator of T that holds a bin
// of `count` elements; the last of the list holds any.
template <class T, class Choose, class Acc, class... Wider>
auto WithAccumulator(int64_t count, Choose&& choose, TypeList<Acc, Wider...>) {
  if constexpr (sizeof...(Wider) == 0) {
    return choose.template operator()<Acc>();
  } else {
    if (HoldsBin<T, Acc>(count)) return choose.template operator()<Acc>();
    return WithAccumulator<T>(count, choose, TypeList<Wider...>{});
  }
}

template <class T, class Choose>
auto WithAccumulator(int64_t count, Choose&& choose) {
  return WithAccumulator<T>(count, choose, typename AccumulatorsOf<T>::type{});
}

// start[r] is the first source index of destination index r, start[destination] = source.
// Source index k belongs to floor((2k + 1) destination / (2 source)): the quotient is carried
// from one k to the next (the numerator grows by 2 destination <= 2 source, so the quotient by
// at most one), which spares a 64-bit division per index.
void FillBinStarts(int32_t* start, int32_t destination, int32_t source) {
  std::fill(start, start + destination + 1, source);
  const int64_t step = 2 * int64_t{destination}, divisor = 2 * int64_t{source};
  int64_t owner = 0, remainder = destination;  // of source index 0: destination < divisor
  start[0] = 0;
  for (int32_t k = 1; k < source; ++k) {
    remainder += step;
    if (remainder >= divisor) {
      remainder -= divisor;
      start[++owner] = k;
    }
  }
}

// No bin holds more than ceil(source / destination) indices.
int64_t LargestBin(int32_t destination, int32_t source) { return (int64_t{source} + destination - 1) / destination; }

template <class T>
struct Rows {
  uint8_t* data;
  ptrdiff_t stride;
  T* Row(int32_t y) const { return reinterpret_cast<T*>(data + y * stride); }
};

// How the columns of a row are narrowed.
struct ColumnBins {
  ptrdiff_t pixels = 0;  // destination width
  int channels = 1;
  const int32_t* start = nullptr;
  const Divisor* divisors = nullptr;
  // The plan of the 8-bit vector narrowing by the table.
  const shrink::ByteBinStep* steps = nullptr;
  ptrdiff_t step_count = 0;
  const shrink::ByteBinControl* controls = nullptr;
};

template <class T>
using NarrowLine = void (*)(T* out, const T* in, const ColumnBins& bins);

template <class T, class Acc>
void NarrowByTable(T* out, const T* in, const ColumnBins& bins) {
  shrink::ShrinkLineByTable<T, Acc>(out, in, bins.pixels, bins.channels, bins.start, bins.divisors);
}
void NarrowBytesByPlan(uint8_t* out, const uint8_t* in, const ColumnBins& bins) {
  shrink::ShrinkBytesByPlan(out, in, bins.pixels, bins.start, bins.divisors, bins.steps, bins.step_count,
                            bins.controls);
}
template <class T, class Acc, int K, int C, bool kVector>
void NarrowUniform(T* out, const T* in, const ColumnBins& bins) {
  shrink::ShrinkLineUniform<T, Acc, K, C, kVector>(out, in, bins.pixels);
}
template <class T, bool kVector>
void NarrowThirds(T* out, const T* in, const ColumnBins& bins) {
  shrink::ShrinkLineThirds<T, kVector>(out, in, bins.pixels);
}

template <class List>
struct FirstOf;
template <class A, class... Rest>
struct FirstOf<TypeList<A, Rest...>> {
  using type = A;
};

// The narrowest accumulator: it serves every bin of up to 4 elements.
template <class T>
using SmallBinAccumulator = typename FirstOf<typename AccumulatorsOf<T>::type>::type;

// Whole factors of 2 to 4 over 1, 3 or 4 channels have kernels of their own (one channel 3:1 is
// the shortcut); every other reduction bins by the table.
bool HasWholeFactorKernel(int32_t dw, int32_t sw, int channels) {
  const int64_t factor = dw > 0 && sw % dw == 0 ? sw / dw : 0;
  return factor >= 2 && factor <= 4 && (channels == 1 || channels == 3 || channels == 4);
}

template <class T, int K, bool kVector>
NarrowLine<T> WholeFactorNarrowing(int channels) {
  using Acc = SmallBinAccumulator<T>;
  if (channels == 1) {
    if constexpr (K == 3)
      return &NarrowThirds<T, kVector>;
    else
      return &NarrowUniform<T, Acc, K, 1, kVector>;
  }
  return channels == 3 ? &NarrowUniform<T, Acc, K, 3, kVector> : &NarrowUniform<T, Acc, K, 4, kVector>;
}

// One-channel 8-bit rows binned by the table, with bins of up to 8, take planned vector steps.
template <class T, bool kVector>
bool NarrowsByPlan(int channels, int64_t largest_bin) {
  return kVector && std::is_same_v<T, uint8_t> && channels == 1 && largest_bin <= shrink::kLargestPlannedBin;
}

template <class T, bool kVector>
NarrowLine<T> ChooseNarrowing(int32_t dw, int32_t sw, int channels, int64_t largest_bin) {
  if (HasWholeFactorKernel(dw, sw, channels)) {
    switch (sw / dw) {
      case 2:
        return WholeFactorNarrowing<T, 2, kVector>(channels);
      case 3:
        return WholeFactorNarrowing<T, 3, kVector>(channels);
      default:
        return WholeFactorNarrowing<T, 4, kVector>(channels);
    }
  }
  if constexpr (std::is_same_v<T, uint8_t>) {
    if (NarrowsByPlan<T, kVector>(channels, largest_bin)) return &NarrowBytesByPlan;
  }
  return WithAccumulator<T>(largest_bin, [&]<class Acc>() -> NarrowLine<T> { return &NarrowByTable<T, Acc>; });
}

template <class T>
struct ShrinkJob {
  Rows<T> source;
  Rows<T> destination;
  int32_t height = 0;          // destination rows
  ptrdiff_t row_elements = 0;  // elements of a source row
  const int32_t* row_start = nullptr;
  NarrowLine<T> narrow = nullptr;  // null when the width stays
  ColumnBins bins;
  ptrdiff_t chunk_pixels = 0;  // destination pixels narrowed at a time, 0 for whole rows
  T* means = nullptr;          // a row of vertical means, when the width shrinks too
};

// Every destination row: the mean of its bin of source rows, in one pass for bins of up to 4
// rows and through the line of sums for larger ones; when the columns shrink too, those means
// are narrowed into the destination row, by a whole factor a chunk of pixels at a time.
template <class T, class Acc, bool kVector>
void AverageRows(const ShrinkJob<T>& job, Acc* sums) {
  using Small = SmallBinAccumulator<T>;
  using RowMeans = void (*)(T* out, const T* const* rows, ptrdiff_t n);
  static constexpr RowMeans kSmallBins[] = {nullptr, &shrink::MeanOfRows<T, Small, 1, kVector>,
                                            &shrink::MeanOfRows<T, Small, 2, kVector>,
                                            &shrink::MeanOfRows<T, Small, 3, kVector>,
                                            &shrink::MeanOfRows<T, Small, 4, kVector>};
  const ptrdiff_t n = job.row_elements;
  const T* rows[4];
  for (int32_t r = 0; r < job.height; ++r) {
    const int32_t first = job.row_start[r];
    const int32_t count = job.row_start[r + 1] - first;
    T* out = job.narrow != nullptr ? job.means : job.destination.Row(r);
    for (int32_t k = 0; k < count && k < 4; ++k) rows[k] = job.source.Row(first + k);
    if (count <= 4 && job.chunk_pixels > 0) {
      // The source rows are read while the destination row is written, and the means never
      // leave the first-level cache.
      const ptrdiff_t per_pixel = n / job.bins.pixels;
      for (ptrdiff_t x = 0; x < job.bins.pixels; x += job.chunk_pixels) {
        const ptrdiff_t pixels = std::min(job.chunk_pixels, job.bins.pixels - x);
        const T* shifted[4];
        for (int32_t k = 0; k < count; ++k) shifted[k] = rows[k] + x * per_pixel;
        kSmallBins[count](out, shifted, pixels * per_pixel);
        ColumnBins chunk = job.bins;
        chunk.pixels = pixels;
        job.narrow(job.destination.Row(r) + x * job.bins.channels, out, chunk);
      }
      continue;
    }
    if (count <= 4) {
      kSmallBins[count](out, rows, n);
    } else {
      shrink::AccumulateLine<T, Acc, true, kVector>(sums, rows[0], n);
      for (int32_t k = 1; k < count; ++k)
        shrink::AccumulateLine<T, Acc, false, kVector>(sums, job.source.Row(first + k), n);
      shrink::StoreMeans<T, Acc, kVector>(out, sums, n, MakeDivisor(count));
    }
    if (job.narrow != nullptr) job.narrow(job.destination.Row(r), job.means, job.bins);
  }
}

// The tables and lines of the passes are all had before the first destination row is written,
// so a failure (-2) leaves the destination as it was.
template <class T, bool kVector>
int ShrinkPixelsOnPath(DizImg* dst, const DizImg& src) {
  ShrinkJob<T> job;
  job.source = {src.data, src.stride};
  job.destination = {dst->data, dst->stride};
  job.height = dst->height;
  job.row_elements = RowElements(src);

  diz::ScratchBuffer column_start, divisors, steps, controls, row_start, means, sums;
  if (dst->width < src.width) {
    job.narrow = ChooseNarrowing<T, kVector>(dst->width, src.width, src.channels, LargestBin(dst->width, src.width));
    job.bins = {dst->width, src.channels, nullptr, nullptr};
    if (HasWholeFactorKernel(dst->width, src.width, src.channels)) {
      job.chunk_pixels = 256;
    } else {
      if (const int status = column_start.AcquireElements<int32_t>(static_cast<size_t>(dst->width) + 1)) return status;
      if (const int status = divisors.AcquireElements<Divisor>(static_cast<size_t>(dst->width))) return status;
      int32_t* const start = column_start.as<int32_t>();
      Divisor* const divisor = divisors.as<Divisor>();
      FillBinStarts(start, dst->width, src.width);
      for (int32_t x = 0; x < dst->width; ++x) divisor[x] = MakeDivisor(start[x + 1] - start[x]);
      job.bins.start = start;
      job.bins.divisors = divisor;
      const int64_t largest_bin = LargestBin(dst->width, src.width);
      if (NarrowsByPlan<T, kVector>(src.channels, largest_bin)) {
        const auto step_room = static_cast<size_t>(dst->width / 8);
        if (const int status = steps.AcquireElements<shrink::ByteBinStep>(step_room)) return status;
        const auto control_room = static_cast<size_t>(shrink::ByteBinControls(dst->width, largest_bin));
        if (const int status = controls.AcquireElements<shrink::ByteBinControl>(control_room)) return status;
        job.bins.steps = steps.as<shrink::ByteBinStep>();
        job.bins.controls = controls.as<shrink::ByteBinControl>();
        job.bins.step_count = shrink::PlanByteBins(steps.as<shrink::ByteBinStep>(), controls.as<shrink::ByteBinControl>(), start, dst->width);
      }
    }
  }
  if (dst->height == src.height) {
    for (int32_t y = 0; y < dst->height; ++y) job.narrow(job.destination.Row(y), job.source.Row(y), job.bins);
    return NO_ERRORS;
  }
  if (const int status = row_start.AcquireElements<int32_t>(static_cast<size_t>(dst->height) + 1)) return status;
  if (job.narrow != nullptr) {
    if (const int status = means.AcquireElements<T>(static_cast<size_t>(job.row_elements))) return status;
    job.means = means.as<T>();
  }
  FillBinStarts(row_start.as<int32_t>(), dst->height, src.height);
  job.row_start = row_start.as<int32_t>();
  const int64_t largest_bin = LargestBin(dst->height, src.height);
  return WithAccumulator<T>(largest_bin, [&]<class Acc>() -> int {
    // Only bins of more than 4 rows go through the line of sums.
    if (largest_bin > 4) {
      if (const int status = sums.AcquireElements<Acc>(static_cast<size_t>(job.row_elements))) return status;
    }
    AverageRows<T, Acc, kVector>(job, sums.as<Acc>());
    return NO_ERRORS;
  });
}

using ShrinkKernel = int (*)(DizImg* dst, const DizImg& src);

template <bool kVector>
constexpr auto kShrinkKernels = MakeTypeTable<ShrinkKernel>(
    [](auto tag) -> ShrinkKernel { return &ShrinkPixelsOnPath<typename decltype(tag)::type, kVector>; });

// The checks of a shrinking pass, after the sizes: kEmptyDestination for an empty destination, 0 to
// go on, or the failure. The 3:1 shortcut answers -4 for an invalid image.
int PassStatus(const DizImg* dst, const DizImg* src, bool shortcut) {
  for (const DizImg* image : {dst, src}) {
    if (const int status = AssureDizImageIsValid(image); status < 0) return shortcut ? INTERNAL_ERROR : status;
  }
  if (CompareDizImagePixels(dst, src) != 0) return BAD_ARGS;
  if (AssureDizImageIsEmpty(dst) == 0) return kEmptyDestination;
  if (AssureDizImageIsEmpty(src) == 0) return BAD_ARGS;
  if (dst->memory_kind != src->memory_kind) return BAD_ARGS;
  if (dst->memory_kind != 0) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

// The checks of QO_PIXEL in their order: kEmptyDestination, 0 to go on, or the failure; equal
// sizes are copied.
int PixelShrinkStatus(DizImg* dst, const DizImg* src) {
  if (dst == nullptr || src == nullptr) return BAD_ARGS;
  if (dst->width > src->width || dst->height > src->height) return BAD_ARGS;
  if (dst->width == src->width && dst->height == src->height) {
    const int status = CopyDizImage(dst, src);
    return status != NO_ERRORS ? status : kEmptyDestination;
  }
  const bool shortcut = dst->height == src->height && 3 * int64_t{dst->width} == src->width && src->channels == 1;
  return PassStatus(dst, src, shortcut);
}

// The checks of QO_SUBPIXEL, the same faults found in another order.
int StrictShrinkStatus(DizImg* out, const DizImg* in) {
  if (const int status = ResizePairStatus(out, in)) return status;
  if (out->width > in->width || out->height > in->height) return BAD_ARGS;
  if (out->width == in->width && out->height == in->height) {
    const int status = CopyDizImage(out, in);
    return status != NO_ERRORS ? status : kEmptyDestination;
  }
  if (out->memory_kind != in->memory_kind) return BAD_ARGS;
  if (out->memory_kind != 0) return NOT_IMPLEMENTED;
  return NO_ERRORS;
}

}  // namespace

template <bool kVector>
int ShrinkImage(DizImg* dst, const DizImg* src, int quality) {
  const int checked = quality == QO_PIXEL ? PixelShrinkStatus(dst, src) : StrictShrinkStatus(dst, src);
  if (checked != NO_ERRORS) return checked == kEmptyDestination ? NO_ERRORS : checked;
  const int type = dst->element_type;
  if (type == TYP_REAL16) return NOT_IMPLEMENTED;
  if (type < 0 || type >= TYP_COUNT || kShrinkKernels<kVector>[static_cast<size_t>(type)] == nullptr)
    return NOT_IMPLEMENTED;

  // Each destination element is written after the source elements of its bins, all at or after
  // its own position, so a source that a top-down pass reaches first is read in place; any other
  // overlap is read from a copy.
  int tangle = 0;
  if (const int status = CheckDizImagesTangle(&tangle, dst, src)) return status;
  diz::ScratchImage copy;
  const DizImg* readable = src;
  if ((tangle & TO_TOP_DOWN) == 0) {
    if (const int status = copy.AllocateLike(src)) return status;
    if (const int status = CopyDizImage(copy.get(), src)) return status;
    readable = copy.get();
  }
  return kShrinkKernels<kVector>[static_cast<size_t>(type)](dst, *readable);
}

template int ShrinkImage<true>(DizImg* dst, const DizImg* src, int quality);
template int ShrinkImage<false>(DizImg* dst, const DizImg* src, int quality);

}  // namespace nyrimgprc
