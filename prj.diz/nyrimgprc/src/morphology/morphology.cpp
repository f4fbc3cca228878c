// ErodeImage, DilateImage, OpenImage, CloseImage: the checks, the dispatch by element type and
// the per-type driver MorphImageTpl.
//
// The window is separable. Wings up to kLastSmallWingY rows and kLastSmallWingX columns take the
// small-window path (morphology-small-window.cpp). Wider windows take two steps on the
// channel-unfolded image (width x channels elements a row, so the channels of a row are just
// neighbouring columns): the vertical step is one column pass into a scratch intermediate; the
// horizontal step filters each row in a padded line buffer for wings up to kLastSmallWingX and,
// for wider wings, runs the column pass along the rows of a transposed copy, one channel slice (every
// channels-th row) at a time. Under BO_IGNORE the source is widened by the horizontal wing,
// filtered vertically with its margins and then filtered along its rows in a transposed copy
// whose margin rows hold the neighbouring columns.
//
// Every argument is checked at the entry, before any step, so a refusal writes nothing; the
// temporaries come from the thread's scratch and dst is written only by the last step, after
// the scratch of every step was had, so -2 writes nothing either. An opening or closing runs
// its first step into a scratch image (under BO_IGNORE one that carries dst's margins, which
// its second step reads as they lie around dst).
#include <limits>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/morphology/morphology-internal.h"

namespace nyrimgprc::morph {
namespace {

// The column pass on every channel slice of a transposed image, in place: slice c holds rows
// c, c + channels, ... of t, the columns of channel c.
template <bool kVector, Element T>
int FilterTransposedSlices(DizImg* t, int channels, int wing, int op, int border, const T* values) {
  for (int c = 0; c < channels; ++c) {
    DizImg slice{};
    if (const int status = SliceDizImageVertically(&slice, t, c, channels, -1)) return status;
    const int status =
        MorphColumnPass<T, kVector>(&slice, &slice, wing, op, border, values != nullptr ? values + c : nullptr, 1);
    if (status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

// The horizontal step for wings beyond kLastSmallWingX: current (with `margin` elements beside
// every row under BO_IGNORE) transposed into scratch, its channel slices filtered as columns,
// and the result transposed into udst, the only write to it.
template <bool kVector, Element T>
int FilterRowsTransposed(DizImg* udst, const DizImg* current, int margin, int channels, int wing, int op, int border,
                         const T* values) {
  DizImg wide{}, inner{};
  if (const int status = GetDizImageRegion(&wide, current, -margin, 0, current->width + 2 * margin, current->height,
                                           RO_IGNORE_BORDERS))
    return status;
  diz::ScratchImage t([&](DizImg* target) { return CloneTransposedDizImagePrototype(target, &wide, AO_EMPTY); });
  if (const int status = t.status()) return status;
  if (const int status = TransposeDizImage(t.get(), &wide)) return status;
  if (const int status = GetDizImageRegion(&inner, t.get(), 0, margin, current->height, current->width)) return status;
  if (const int status = FilterTransposedSlices<kVector, T>(&inner, channels, wing, op, border, values)) return status;
  return TransposeDizImage(udst, &inner);
}

template <bool kVector, Element T>
int MorphImageTpl(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue) {
  const T* values = static_cast<const T*>(borderValue);
  DizImg usrc{}, udst{};
  if (const int status = UnfoldDizImageChannels(&usrc, src)) return status;
  if (const int status = UnfoldDizImageChannels(&udst, dst)) return status;
  const int channels = src->channels;
  if (wingX <= kLastSmallWingX && wingY <= kLastSmallWingY)
    return MorphSmallWindow<kVector, T>(&udst, &usrc, channels, wingX, wingY, op, border, values);
  if (wingX == 0) return MorphColumnPass<T, kVector>(&udst, &usrc, wingY, op, border, values, channels);

  // The vertical step into a scratch intermediate, under BO_IGNORE over the rows widened by
  // the horizontal wing (the margins are filtered vertically too), then the horizontal step.
  const int margin = border == BO_IGNORE ? wingX * channels : 0;
  DizImg current = usrc;
  diz::ScratchImage vertical;
  DizImg wide{};
  if (wingY > 0) {
    if (const int status = GetDizImageRegion(&wide, &usrc, -margin, 0, usrc.width + 2 * margin, usrc.height,
                                             RO_IGNORE_BORDERS))
      return status;
    if (const int status = vertical.AllocateLike(&wide)) return status;
    if (const int status = MorphColumnPass<T, kVector>(vertical.get(), &wide, wingY, op, border, values, channels))
      return status;
    current = DizImg{};
    if (const int status = GetDizImageRegion(&current, vertical.get(), margin, 0, usrc.width, usrc.height))
      return status;
  }
  if (wingX <= kLastSmallWingX)
    return MorphSmallWindow<kVector, T>(&udst, &current, channels, wingX, 0, op, border, values);
  return FilterRowsTransposed<kVector, T>(&udst, &current, margin, channels, wingX, op, border, values);
}

template <bool kVector>
using Driver = int (*)(DizImg*, const DizImg*, int, int, int, int, const void*);

template <bool kVector>
constexpr auto kDrivers = MakeTypeTable<Driver<kVector>>(
    [](auto tag) -> Driver<kVector> { return &MorphImageTpl<kVector, typename decltype(tag)::type>; });
static_assert(kDrivers<true>[TYP_UINT1] == nullptr && kDrivers<true>[TYP_REAL16] == nullptr);

// What is left to do after the checks.
enum class Next { kFilter, kCopy, kNothing };

// The checks of one step, in the documented order; 0 with `next` set when the step may run.
int CheckMorph(const DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue,
               Next* next) {
  if (src == nullptr || dst == nullptr) return BAD_ARGS;
  const int type = src->element_type;
  if (dst->element_type != type || type < 0) return BAD_ARGS;
  if (type >= TYP_COUNT || kDrivers<true>[type] == nullptr) return NOT_IMPLEMENTED;
  if (wingX < 0 || wingY < 0) return BAD_ARGS;
  *next = Next::kCopy;
  if (wingX == 0 && wingY == 0) return NO_ERRORS;
  if (border < BO_IGNORE || border > BO_VOID) return NOT_IMPLEMENTED;
  if (border == BO_CONSTANT && borderValue == nullptr) return BAD_ARGS;
  DizImg usrc{}, udst{};
  if (UnfoldDizImageChannels(&usrc, src) != NO_ERRORS || UnfoldDizImageChannels(&udst, dst) != NO_ERRORS)
    return BAD_ARGS;
  if (CompareDizImagePrototypes(&udst, &usrc) != 0) return BAD_ARGS;
  // An image without pixels has no rows for a vertical step and nothing to write otherwise.
  if (usrc.width == 0 || usrc.height == 0) {
    *next = Next::kNothing;
    return wingY > 0 ? BAD_ARGS : NO_ERRORS;
  }
  if (usrc.data == nullptr || udst.data == nullptr) return BAD_ARGS;
  // Row tables, transposed rows and (BO_IGNORE) the rectangle read around the image fit an int.
  constexpr int64_t kLargest = std::numeric_limits<int32_t>::max();
  const int64_t pixels = src->width, reach_x = border == BO_IGNORE ? int64_t{usrc.width} : pixels;
  const int64_t wing_x = border == BO_IGNORE ? int64_t{wingX} * src->channels : wingX;
  if (reach_x + 2 * wing_x > kLargest || int64_t{usrc.height} + 2 * int64_t{wingY} > kLargest) return BAD_ARGS;
  // Under BO_IGNORE the rectangle read around the image must be an image itself: rows widened by
  // the horizontal wing that do not fit the stride overlap each other.
  if (border == BO_IGNORE) {
    DizImg reach{};
    if (GetDizImageRegion(&reach, src, -wingX, -wingY, src->width + 2 * wingX, src->height + 2 * wingY,
                          RO_IGNORE_BORDERS) != NO_ERRORS ||
        AssureDizImageIsValid(&reach) != NO_ERRORS)
      return BAD_ARGS;
  }
  *next = Next::kFilter;
  return NO_ERRORS;
}

// Erosion or dilation first, then the other one on its result into dst. The first step goes
// into a scratch image, whose margins under BO_IGNORE are those around dst, so the second step
// reads what it would read around dst; every check of both steps comes before either runs.
template <bool kVector>
int MorphTwice(DizImg* dst, const DizImg* src, int wingX, int wingY, int first_op, int second_op, int border,
               const void* borderValue) {
  Next next = Next::kNothing;
  if (const int status = CheckMorph(dst, src, wingX, wingY, border, borderValue, &next)) return status;
  if (next == Next::kCopy) {
    const int status = CopyDizImage(dst, src);
    return status < 0 ? status : NO_ERRORS;
  }
  if (next == Next::kNothing) return NO_ERRORS;
  if (const int status = CheckMorph(dst, dst, wingX, wingY, border, borderValue, &next)) return status;
  const int type = src->element_type;
  DizImg around = *dst;
  if (border == BO_IGNORE) {
    around = DizImg{};
    if (const int status = GetDizImageRegion(&around, dst, -wingX, -wingY, dst->width + 2 * wingX,
                                             dst->height + 2 * wingY, RO_IGNORE_BORDERS))
      return status;
  }
  diz::ScratchImage between;
  if (const int status = between.AllocateLike(&around)) return status;
  DizImg inner = *between.get();
  if (border == BO_IGNORE) {
    if (const int status = CopyDizImage(between.get(), &around)) return status;
    inner = DizImg{};
    if (const int status = GetDizImageRegion(&inner, between.get(), wingX, wingY, dst->width, dst->height))
      return status;
  }
  if (const int status = kDrivers<kVector>[type](&inner, src, wingX, wingY, first_op, border, borderValue))
    return status;
  return kDrivers<kVector>[type](dst, &inner, wingX, wingY, second_op, border, borderValue);
}

}  // namespace

template <bool kVector>
int MorphImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue) {
  Next next = Next::kNothing;
  if (const int status = CheckMorph(dst, src, wingX, wingY, border, borderValue, &next)) return status;
  if (next == Next::kCopy) return CopyDizImage(dst, src);
  if (next == Next::kNothing) return NO_ERRORS;
  return kDrivers<kVector>[src->element_type](dst, src, wingX, wingY, op, border, borderValue);
}

template int MorphImage<true>(DizImg*, const DizImg*, int, int, int, int, const void*);
template int MorphImage<false>(DizImg*, const DizImg*, int, int, int, int, const void*);

}  // namespace nyrimgprc::morph

int ErodeImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall(
      [&] { return nyrimgprc::morph::MorphImage(dst, src, wingX, wingY, MOP_ERODE, border, borderValue); });
}

int DilateImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall(
      [&] { return nyrimgprc::morph::MorphImage(dst, src, wingX, wingY, MOP_DILATE, border, borderValue); });
}

int OpenImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrimgprc::morph::MorphTwice<true>(dst, src, wingX, wingY, MOP_ERODE, MOP_DILATE, border, borderValue);
  });
}

int CloseImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrimgprc::morph::MorphTwice<true>(dst, src, wingX, wingY, MOP_DILATE, MOP_ERODE, border, borderValue);
  });
}
