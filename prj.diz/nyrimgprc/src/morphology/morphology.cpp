// ErodeImage, DilateImage, OpenImage, CloseImage: the checks, the dispatch by element type and
// the per-type driver MorphImageTpl.
//
// The window is separable. The vertical step is one column pass on the channel-unfolded image
// (width x channels elements a row), so the channels of a row are just neighbouring columns.
// The horizontal step filters each row in a padded line buffer for wings up to 15 and, for
// wider wings, runs the column pass along the rows of a transposed copy, one channel slice
// (every channels-th row) at a time. Under BO_IGNORE the source is widened by the horizontal
// wing, filtered vertically with its margins and then filtered along its rows in a transposed
// copy whose margin rows hold the neighbouring columns.
//
// Every temporary belongs to one call and is released on every path; the standard
// allocator's exhaustion becomes -2 at the entry, so no exception leaves the library.
#include <cstring>
#include <new>
#include <vector>

#include "nyrimgprc/src/core/element-traits.h"
#include "nyrimgprc/src/core/guarded-image.h"
#include "nyrimgprc/src/morphology/morphology-internal.h"
#include "nyrimgapi/dizimg-transform.h"

namespace nyrimgprc::morph {
namespace {


// A row as an image whose rows are its pixels, so that GetDizImageLine maps an outside pixel
// index by the border rule exactly as it maps an outside row.
DizImg PixelsAsRows(const uint8_t* row, int pixels, int channels, int element_type, int element_bytes) {
  const int pixel_bytes = channels * element_bytes;
  return DizImg{channels, pixels, pixel_bytes, 1, element_type, 0, const_cast<uint8_t*>(row), nullptr};
}

// The horizontal step for wings 1 to 15, row by row: pad pixels, the row, pad pixels in one
// line buffer (with a scratch line beside it), then the extreme of every element's
// 2 * wing + 1 same-channel neighbours. Each row is copied before its output row is written,
// so `current` may be `udst` itself.
template <class T>
int FilterRowsDirectly(DizImg* udst, const DizImg* current, const DizImg* usrc, bool after_vertical, int channels,
                       int wing, int op, int border, const T* values, bool scalar_only) {
  if (!after_vertical) {
    if (CompareDizImagePrototypes(udst, usrc) != 0) return BAD_ARGS;
    if (border == BO_CONSTANT && values == nullptr) return BAD_ARGS;
  }
  const int length = current->width, height = current->height;
  if (length <= 0 || height <= 0) return NO_ERRORS;
  if (GetDizImageLine(current, 0) == nullptr || GetDizImageLine(udst, 0) == nullptr) return BAD_ARGS;
  // Reading src into a dst that shares some of its memory (but is not src itself) would
  // overwrite rows not yet read: work from a copy then.
  ScopedDizImg copy;
  if (!after_vertical) {
    int relation = 0;
    if (const int status = CheckDizImagesTangle(&relation, udst, current)) return status;
    if (relation != (TO_TOP_DOWN | TO_BOTTOM_UP) && relation != (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART)) {
      if (const int status = CloneDizImagePrototype(copy.get(), current, AO_ALLOCATE)) return status;
      if (const int status = CopyDizImage(copy.get(), current)) return status;
      current = copy.get();
    }
  }
  const int pixels = length / channels;
  const ptrdiff_t pad = ptrdiff_t{wing} * channels;
  ScopedDizImg buffer_image;
  if (const int status = CloneResizedDizImagePrototype(buffer_image.get(), current, static_cast<int>(length + 2 * pad),
                                                       2, AO_ALLOCATE))
    return status;
  T* buffer = reinterpret_cast<T*>(GetDizImageLine(buffer_image.get(), 0));
  T* scratch = reinterpret_cast<T*>(GetDizImageLine(buffer_image.get(), 1));
  const std::vector<T> neutral(static_cast<size_t>(channels), NeutralOf<T>(op));
  const T* border_pixel = border == BO_VOID ? neutral.data() : values;
  // Where each pad pixel comes from, the same for every row: the element offset of a pixel of
  // the row, or -1 for the border pixel.
  std::vector<ptrdiff_t> pad_from(2 * static_cast<size_t>(wing));
  const uint8_t* first_row = GetDizImageLine(current, 0);
  const DizImg row_pixels = PixelsAsRows(first_row, pixels, channels, ElemTraits<T>::kType, sizeof(T));
  for (int i = 0; i < 2 * wing; ++i) {
    const uint8_t* source = GetDizImageLine(&row_pixels, i < wing ? i - wing : pixels + i - wing, border);
    pad_from[i] = source == nullptr ? -1 : (source - first_row) / static_cast<ptrdiff_t>(sizeof(T));
  }
  const MorphKernels<T> k = MorphKernelsOf<T>(op, scalar_only);
  for (int y = 0; y < height; ++y) {
    const T* row = reinterpret_cast<const T*>(current->data + ptrdiff_t{y} * current->stride);
    for (int i = 0; i < 2 * wing; ++i) {
      T* slot = buffer + (i < wing ? 0 : length) + i * ptrdiff_t{channels};
      const T* from = pad_from[i] < 0 ? border_pixel : row + pad_from[i];
      // Element by element: a copy of a constant size each, instead of a library call per pixel.
      for (int c = 0; c < channels; ++c) std::memcpy(slot + c, from + c, sizeof(T));
    }
    std::memcpy(buffer + pad, row, static_cast<size_t>(length) * sizeof(T));
    k.window(reinterpret_cast<T*>(udst->data + ptrdiff_t{y} * udst->stride), buffer, scratch, length, channels,
             2 * wing + 1);
  }
  return NO_ERRORS;
}

// The column pass on every channel slice of a transposed image, in place: slice c holds rows
// c, c + channels, ... of t, the columns of channel c.
template <class T>
int FilterTransposedSlices(DizImg* t, int channels, int wing, int op, int border, const T* values, bool scalar_only) {
  for (int c = 0; c < channels; ++c) {
    DizImg slice{};
    if (const int status = SliceDizImageVertically(&slice, t, c, channels, -1)) return status;
    const int status =
        MorphColumnPass<T>(&slice, &slice, wing, op, border, values != nullptr ? values + c : nullptr, 1, scalar_only);
    if (status != NO_ERRORS) return status;
  }
  return NO_ERRORS;
}

// The horizontal step for wings of 16 and more.
template <class T>
int FilterRowsTransposed(DizImg* udst, const DizImg* current, int channels, int wing, int op, int border,
                         const T* values, bool scalar_only) {
  ScopedDizImg t;
  if (const int status = CloneTransposedDizImagePrototype(t.get(), current, AO_ALLOCATE)) return status;
  if (const int status = TransposeDizImage(t.get(), current)) return status;
  if (const int status = FilterTransposedSlices(t.get(), channels, wing, op, border, values, scalar_only))
    return status;
  return TransposeDizImage(udst, t.get());
}

// BO_IGNORE: the rows widened by wingX pixels on each side (read beside them in memory), the
// vertical step over them with their wing rows, then the horizontal step on the transposed
// result, whose margin rows are the neighbouring columns already filtered vertically.
template <class T>
int FilterIgnoringBorders(DizImg* udst, const DizImg* usrc, int channels, int wing_x, int wing_y, int op,
                          const T* values, bool scalar_only) {
  if (wing_x == 0) return MorphColumnPass<T>(udst, usrc, wing_y, op, BO_IGNORE, values, channels, scalar_only);
  const int64_t margin = int64_t{wing_x} * channels;
  const int64_t widened = int64_t{usrc->width} + 2 * margin;
  if (widened > std::numeric_limits<int32_t>::max()) return BAD_ARGS;
  const int k = static_cast<int>(margin);
  DizImg wide{};
  if (const int status =
          GetDizImageRegion(&wide, usrc, -k, 0, static_cast<int>(widened), usrc->height, RO_IGNORE_BORDERS))
    return status;
  ScopedDizImg vertical, transposed;
  if (const int status = CloneDizImagePrototype(vertical.get(), &wide, AO_ALLOCATE)) return status;
  if (const int status = CloneTransposedDizImagePrototype(transposed.get(), &wide, AO_ALLOCATE)) return status;
  if (wing_y > 0) {
    if (const int status =
            MorphColumnPass<T>(vertical.get(), &wide, wing_y, op, BO_IGNORE, values, channels, scalar_only))
      return status;
    if (const int status = TransposeDizImage(transposed.get(), vertical.get())) return status;
  } else if (const int status = TransposeDizImage(transposed.get(), &wide)) {
    return status;
  }
  DizImg inner{};
  if (const int status = GetDizImageRegion(&inner, transposed.get(), 0, k, usrc->height, usrc->width)) return status;
  if (const int status = FilterTransposedSlices(&inner, channels, wing_x, op, BO_IGNORE, values, scalar_only))
    return status;
  return TransposeDizImage(udst, &inner);
}

template <Element T>
int MorphImageTpl(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue,
                  bool scalar_only) {
  if (src == nullptr || dst == nullptr || wingX < 0 || wingY < 0) return BAD_ARGS;
  if (wingX == 0 && wingY == 0) return CopyDizImage(dst, src);
  if (border < BO_IGNORE || border > BO_VOID) return NOT_IMPLEMENTED;
  const T* values = static_cast<const T*>(borderValue);
  DizImg usrc{}, udst{};
  if (const int status = UnfoldDizImageChannels(&usrc, src)) return status;
  if (const int status = UnfoldDizImageChannels(&udst, dst)) return status;
  const int channels = src->channels;
  if (border == BO_IGNORE) return FilterIgnoringBorders(&udst, &usrc, channels, wingX, wingY, op, values, scalar_only);

  const DizImg* current = &usrc;
  if (wingY > 0) {
    if (const int status = MorphColumnPass<T>(&udst, &usrc, wingY, op, border, values, channels, scalar_only))
      return status;
    if (wingX == 0) return NO_ERRORS;
    current = &udst;
  }
  if (wingX <= kLastDirectRowWing)
    return FilterRowsDirectly(&udst, current, &usrc, wingY > 0, channels, wingX, op, border, values, scalar_only);
  return FilterRowsTransposed(&udst, current, channels, wingX, op, border, values, scalar_only);
}

using Driver = int (*)(DizImg*, const DizImg*, int, int, int, int, const void*, bool);

constexpr auto kDrivers =
    MakeTypeTable<Driver>([](auto tag) -> Driver { return &MorphImageTpl<typename decltype(tag)::type>; });
static_assert(kDrivers[TYP_UINT1] == nullptr && kDrivers[TYP_REAL16] == nullptr);

// Erosion or dilation first, then the other one in place on dst.
int MorphTwice(DizImg* dst, const DizImg* src, int wingX, int wingY, int first_op, int second_op, int border,
               const void* borderValue) {
  if (const int status = MorphImage(dst, src, wingX, wingY, first_op, border, borderValue); status < 0) return status;
  const int status = MorphImage(dst, dst, wingX, wingY, second_op, border, borderValue);
  return status > 0 ? NO_ERRORS : status;
}

}  // namespace

int MorphImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int op, int border, const void* borderValue,
               bool scalar_only) {
  if (src == nullptr || dst == nullptr) return BAD_ARGS;
  const int type = src->element_type;
  if (dst->element_type != type || type < 0) return BAD_ARGS;
  if (type >= TYP_COUNT || kDrivers[type] == nullptr) return NOT_IMPLEMENTED;
  try {
    return kDrivers[type](dst, src, wingX, wingY, op, border, borderValue, scalar_only);
  } catch (const std::bad_alloc&) {
    return NO_MEMORY;
  }
}

}  // namespace nyrimgprc::morph

int ErodeImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::morph::MorphImage(dst, src, wingX, wingY, MOP_ERODE, border, borderValue);
}

int DilateImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::morph::MorphImage(dst, src, wingX, wingY, MOP_DILATE, border, borderValue);
}

int OpenImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::morph::MorphTwice(dst, src, wingX, wingY, MOP_ERODE, MOP_DILATE, border, borderValue);
}

int CloseImage(DizImg* dst, const DizImg* src, int wingX, int wingY, int border, const void* borderValue) {
  return nyrimgprc::morph::MorphTwice(dst, src, wingX, wingY, MOP_DILATE, MOP_ERODE, border, borderValue);
}
