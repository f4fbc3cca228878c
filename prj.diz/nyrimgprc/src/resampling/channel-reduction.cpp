// ReduceImageChannels: the channels of every pixel folded into one value.
//
// The mean needs no scratch: the source seen as one channel of width x channels elements is a
// horizontal box-average reduction by the channel count, which ScaleImage does. The other codes
// transpose that unfolded view once into planes, whose rows k, k + c, k + 2c, ... hold channel k
// of successive pixels, so that every channel is a strided view of the planes; MergeImage folds
// those views into an accumulator from channel 0 upward, and one transpose writes the result.
// The range is the maximum less the minimum with MergeImage's difference, whose 32- and 64-bit
// results keep the low bits: a signed range beyond the type's maximum wraps to a negative value
// there and is saturated here.
#include <cstdint>
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/simd.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/channels.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "nyrimgprc/src/resampling/scale-internal.h"
#include "nyrimgprc/status-of-call.h"

namespace nyrimgprc {
namespace {

// accumulator = ((channel 0 op channel 1) op channel 2) op ... over the planes' channel views.
int FoldChannels(DizImg* accumulator, const DizImg* planes, int channels, int op) {
  if (accumulator->channels != 1 || channels < 2) return BAD_ARGS;
  DizImg first{};
  DizImg second{};
  if (const int status = SliceDizImageVertically(&first, planes, 0, channels, -1); status < 0) return status;
  if (const int status = SliceDizImageVertically(&second, planes, 1, channels, -1); status < 0) return status;
  if (const int status = MergeImage(accumulator, &first, &second, op); status < 0) return status;
  for (int k = 2; k < channels; ++k) {
    DizImg slice{};
    if (const int status = SliceDizImageVertically(&slice, planes, k, channels, -1); status < 0) return status;
    if (const int status = MergeImage(accumulator, accumulator, &slice, op); status < 0) return status;
  }
  return NO_ERRORS;
}

// A maximum less a minimum is never negative: a negative signed result is a wrapped one.
template <class T>
void SaturateWrappedRanges(DizImg* range) {
  for (int32_t y = 0; y < range->height; ++y) {
    uint8_t* row = range->data + static_cast<ptrdiff_t>(y) * range->stride;
    for (ptrdiff_t i = 0; i < RowElements(*range); ++i)
      if (simd::LoadAt<T>(row, i * static_cast<ptrdiff_t>(sizeof(T))) < 0)
        simd::StoreAt(row, i * static_cast<ptrdiff_t>(sizeof(T)), std::numeric_limits<T>::max());
  }
}

// The transposed prototype of model, for a ScratchImage.
auto TransposedOf(const DizImg* model) {
  return [model](DizImg* header) { return CloneTransposedDizImagePrototype(header, model, AO_EMPTY); };
}

// The temporaries are all scratch images had before the last transpose writes dst. op is
// BIOP_MIN, BIOP_MAX or BIOP_ADF.
int ReduceByMerging(DizImg* dst, const DizImg* view, int channels, int op) {
  diz::ScratchImage planes(TransposedOf(view));
  if (const int status = planes.status()) return status;
  if (const int status = TransposeDizImage(planes.get(), view); status < 0) return status;

  if (op == BIOP_MIN || op == BIOP_MAX) {
    diz::ScratchImage accumulator(TransposedOf(dst));
    if (const int status = accumulator.status()) return status;
    if (const int status = FoldChannels(accumulator.get(), planes.get(), channels, op); status < 0) return status;
    return TransposeDizImage(dst, accumulator.get());
  }
  diz::ScratchImage low(TransposedOf(dst));
  if (const int status = low.status()) return status;
  if (const int status = FoldChannels(low.get(), planes.get(), channels, BIOP_MIN); status < 0) return status;
  diz::ScratchImage high(TransposedOf(dst));
  if (const int status = high.status()) return status;
  if (const int status = FoldChannels(high.get(), planes.get(), channels, BIOP_MAX); status < 0) return status;
  if (const int status = MergeImage(high.get(), high.get(), low.get(), BIOP_DIF); status < 0) return status;
  if (high.image().element_type == TYP_INT32) SaturateWrappedRanges<int32_t>(high.get());
  if (high.image().element_type == TYP_INT64) SaturateWrappedRanges<int64_t>(high.get());
  return TransposeDizImage(dst, high.get());
}

// The checks in their order, then the reduction.
int Reduce(DizImg* dst, const DizImg* src, int op) {
  if (const int status = AssureDizImageIsValid(dst); status < 0) return status;
  if (const int status = AssureDizImageIsValid(src); status < 0) return status;
  DizImg probe{};
  if (const int status = CloneDimensionedDizImagePrototype(&probe, dst, src->channels, AO_EMPTY); status < 0)
    return status;
  if (const int status = CompareDizImagePrototypes(src, &probe); status != 0) return status < 0 ? status : BAD_ARGS;
  if (dst->channels != 1) return BAD_ARGS;
  if (src->channels == 1) return CopyDizImage(dst, src);
  // The reductions read the source while they write the destination.
  if (const int shared = SharePixelMemory(dst, src); shared != 0) return shared < 0 ? shared : BAD_ARGS;
  DizImg view{};
  if (const int status = UnfoldDizImageChannels(&view, src, 0); status < 0) return status;
  if (op == BIOP_AVE) return ScaleImage(dst, &view, QO_PIXEL);
  if (op != BIOP_MIN && op != BIOP_MAX && op != BIOP_ADF) return NOT_IMPLEMENTED;
  return ReduceByMerging(dst, &view, src->channels, op);
}

}  // namespace
}  // namespace nyrimgprc

int ReduceImageChannels(DizImg* dst, const DizImg* src, int op) {
  return nyrimgprc::StatusOfCall([&] { return nyrimgprc::Reduce(dst, src, op); });
}
