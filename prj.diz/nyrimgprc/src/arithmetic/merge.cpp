// MergeImage: the entry and its checks in their fixed order, the typed path that every element
// type shares, the single-value path, and the replication of a multi-channel pixel into a row.
//
// Every status comes from the checks, all made before the first element is written; the
// kernels cannot fail. A one-channel 1 x 1 source is passed to the kernels as a value, a
// 1 x 1 source with the other source's channel count becomes one replicated row, and a
// source with fewer rows than the destination is read cyclically. When every image stores its
// rows without gaps and both sources are as tall as the destination, the whole buffer is one
// kernel call.
#include "nyrimgprc/merge.h"

#include <cstring>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/src/core/line-loop.h"
#include "nyrimgprc/src/arithmetic/merge-internal.h"

namespace nyrimgprc::merge {
namespace {

bool HasPositiveSizes(const DizImg& image) { return image.width > 0 && image.height > 0 && image.channels > 0; }

// A valid image of width 1 and height 1, whatever its channel count.
bool IsSinglePixel(const DizImg* image) {
  return AssureDizImageIsValid(image) == 0 && image->width == 1 && image->height == 1;
}

template <class Kernel>
Kernel KernelFor(const std::array<Kernel, kOpTableSize>& table, int op) {
  return IsOpCodeInTable(op) ? table[op] : nullptr;
}

// A code without a kernel: -1 for the bitwise codes of the real types, -3 for the rest.
template <class T>
int MissingKernelStatus(int op) {
  const bool bitwise = op == BIOP_AND || op == BIOP_OR || op == BIOP_XOR;
  return ElemTraits<T>::kIsFloat && bitwise ? BAD_ARGS : NOT_IMPLEMENTED;
}

// Rows need not be aligned to the element size; the kernels access them through memcpy.
template <class T>
T* ElementsAt(uint8_t* row) {
  return reinterpret_cast<T*>(row);
}

// Makes the empty target one row of count copies of the multi-channel pixel (same element
// type, channels, memory kind and extra pointer), aligned to 16 bytes.
int ReplicateDizImagePixel(diz::ScratchImage& row, const DizImg* pixel, int count) {
  if (pixel->channels == 1) return INTERNAL_ERROR;  // one channel goes the single-value path
  DizImg* target = row.get();
  if (count < 0 || target->data != nullptr) return BAD_ARGS;
  if (const int status = CloneResizedDizImagePrototype(target, pixel, count, 1, AO_EMPTY)) return status;
  if (const int status = row.Allocate(); status != NO_ERRORS) return status;
  const int element_bytes = GetDizTypeBytes(target->element_type);
  if (element_bytes < 0) return BAD_ARGS;
  const auto pixel_bytes = static_cast<size_t>(pixel->channels) * static_cast<size_t>(element_bytes);
  for (size_t i = 0; i < static_cast<size_t>(count); ++i) {
    std::memcpy(target->data + i * pixel_bytes, pixel->data, pixel_bytes);
  }
  return NO_ERRORS;
}

// One source is a one-channel 1 x 1 image: its element v serves every element of the full
// image. Ordered codes keep the side of v; the others compute f(x, v), x the full image's element.
template <class T>
int MergeWithValue(DizImg* dst, const DizImg* src1, const DizImg* src2, int op, bool value_second) {
  if (dst == nullptr || src1 == nullptr || src2 == nullptr || !HasPositiveSizes(*dst)) return BAD_ARGS;
  if (dst->element_type < 0 || dst->element_type == TYP_COUNT) return BAD_ARGS;
  const int element_bytes = GetDizTypeBytes(dst->element_type);
  if (element_bytes < 0) return element_bytes;
  if (element_bytes != static_cast<int>(sizeof(T))) return INTERNAL_ERROR;
  const DizImg* pixel = value_second ? src2 : src1;
  const DizImg* full = value_second ? src1 : src2;
  if (CompareDizImagePrototypes(full, dst) != 0) return BAD_ARGS;
  const MergeKernelSet<T>& kernels = MergeKernelsOf<T, true>();
  const ValueKernel<T> kernel = KernelFor(value_second ? kernels.value_second : kernels.value_first, op);
  if (kernel == nullptr) return MissingKernelStatus<T>(op);
  // Headers without pixels (or with rows shorter than their stride allows) are refused before
  // any access.
  if (GetDizImageLine(dst, 0) == nullptr || GetDizImageLine(full, 0) == nullptr) return INTERNAL_ERROR;
  T v;
  std::memcpy(&v, pixel->data, sizeof v);
  RunLines(
      FormOneLine(*dst, *full), dst->height, RowElements(*dst),
      [&](ptrdiff_t n, uint8_t* d, uint8_t* x) { kernel(ElementsAt<T>(d), ElementsAt<T>(x), v, n); },
      RowCursorOf(*dst), RowCursorOf(*full));
  return NO_ERRORS;
}

template <class T>
int MergeTyped(DizImg* dst, const DizImg* src1, const DizImg* src2, int op, int single_pixel_mask) {
  if (!HasPositiveSizes(*dst)) return BAD_ARGS;
  const bool first_is_pixel = (single_pixel_mask & 1) != 0, second_is_pixel = (single_pixel_mask & 2) != 0;
  if (second_is_pixel && src2->channels == 1) return MergeWithValue<T>(dst, src1, src2, op, true);
  if (first_is_pixel && src1->channels == 1) return MergeWithValue<T>(dst, src1, src2, op, false);
  // A lone multi-channel pixel with the other source's channels becomes a row of that width.
  diz::ScratchImage replicated;
  const auto replicate = [&](const DizImg*& pixel, const DizImg* other) {
    const int status = ReplicateDizImagePixel(replicated, pixel, other->width);
    if (status == NO_ERRORS) pixel = replicated.get();
    return status;
  };
  if (single_pixel_mask == 2 && src1->channels == dst->channels) {
    if (const int status = replicate(src2, src1)) return status;
  } else if (single_pixel_mask == 1 && src2->channels == dst->channels) {
    if (const int status = replicate(src1, src2)) return status;
  }
  // The taller source has the destination's height; the other is read cyclically.
  if ((src1->height < src2->height ? src2->height : src1->height) != dst->height) return BAD_ARGS;
  if (src1->width != dst->width || src1->channels != dst->channels || src2->width != dst->width ||
      src2->channels != dst->channels)
    return BAD_ARGS;
  const LineKernel<T> kernel = KernelFor(MergeKernelsOf<T, true>().line, op);
  if (kernel == nullptr) return MissingKernelStatus<T>(op);
  if (GetDizImageLine(dst, 0) == nullptr || GetDizImageLine(src1, 0) == nullptr || GetDizImageLine(src2, 0) == nullptr)
    return INTERNAL_ERROR;
  RunLines(
      FormOneLine(*dst, *src1, *src2), dst->height, RowElements(*dst),
      [&](ptrdiff_t n, uint8_t* d, uint8_t* a, uint8_t* b) {
        kernel(ElementsAt<T>(d), ElementsAt<T>(a), ElementsAt<T>(b), n);
      },
      RowCursorOf(*dst), RowCursorOf(*src1), RowCursorOf(*src2));
  return NO_ERRORS;
}

using TypedPath = int (*)(DizImg*, const DizImg*, const DizImg*, int, int);

constexpr auto kTypedPaths =
    MakeTypeTable<TypedPath>([](auto tag) -> TypedPath { return &MergeTyped<typename decltype(tag)::type>; });

}  // namespace
}  // namespace nyrimgprc::merge

int MergeImage(DizImg* destination, const DizImg* source1, const DizImg* source2, int op) {
  using namespace nyrimgprc::merge;
  if (destination == nullptr || source1 == nullptr || source2 == nullptr) return BAD_ARGS;
  const int type = source1->element_type;
  if (type < 0 || destination->element_type != type || source2->element_type != type) return BAD_ARGS;
  const int single_pixel_mask = (IsSinglePixel(source1) ? 1 : 0) | (IsSinglePixel(source2) ? 2 : 0);
  if (type == TYP_UINT1) return MergeBitImages(destination, source1, source2, op, single_pixel_mask);
  if (type == TYP_COUNT) return BAD_ARGS;
  if (type > TYP_COUNT) return NOT_IMPLEMENTED;
  const TypedPath path = kTypedPaths[type];  // empty for TYP_REAL16
  if (path == nullptr) return NOT_IMPLEMENTED;
  return path(destination, source1, source2, op, single_pixel_mask);
}
