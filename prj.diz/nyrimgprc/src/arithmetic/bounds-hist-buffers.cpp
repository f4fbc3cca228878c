// ImageHist and allocUniOrientBufs: a histogram of a byte image, and scratch buffers that hold an
// image or its transpose with aligned rows.
#include <cstdlib>

#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/exact-arith.h"
#include "nyrimgprc/bounds.h"

int ImageHist(uint32_t* hist, int count, const DizImg* img) {
  if (count <= 0 || img == nullptr || hist == nullptr || img->data == nullptr || img->channels != 1) return BAD_ARGS;
  if (GetDizImageType(img) != TYP_UINT8) return NOT_IMPLEMENTED;
  nyrimgprc::ByteHistogram counts;
  for (ptrdiff_t y = 0; y < img->height; ++y) counts.AddLine(img->data + y * img->stride, img->width);
  // A value without a counter is not counted: nothing outside the histogram is written.
  for (int v = 0; v < count; ++v) hist[v] = v < 256 ? counts.Count(v) : 0;
  return NO_ERRORS;
}

namespace {

// count x bytes rounded up to a multiple of align (a power of two); false when it does not fit.
bool AlignedBytes(int64_t count, int64_t bytes, int64_t align, int64_t* rounded) {
  int64_t v = 0;
  if (__builtin_mul_overflow(count, bytes, &v) || v > INT64_MAX - (align - 1)) return false;
  *rounded = (v + align - 1) & ~(align - 1);
  return true;
}

// The larger of height x round(n x s) (the image, rows aligned) and n x round(height x s) (its
// transpose, rows aligned), in 64 bits; kBeyond64Bits for sizes beyond 64 bits.
constexpr int64_t kBeyond64Bits = -1;
int64_t UniOrientBytes(const DizImg& img, int64_t element_bytes, int64_t align) {
  const int64_t n = int64_t{img.width} * img.channels, height = img.height;
  int64_t row = 0, column = 0, image_bytes = 0, transpose_bytes = 0;
  if (!AlignedBytes(n, element_bytes, align, &row) || !AlignedBytes(height, element_bytes, align, &column)) return kBeyond64Bits;
  if (__builtin_mul_overflow(height, row, &image_bytes) || __builtin_mul_overflow(n, column, &transpose_bytes))
    return kBeyond64Bits;
  return image_bytes > transpose_bytes ? image_bytes : transpose_bytes;
}

void* AllocateAligned(size_t bytes, int align) {
  // Every buffer is a distinct allocation that the caller can free, even an empty one.
  if (bytes == 0) bytes = 1;
  if (align == 1) return std::malloc(bytes);
  void* buffer = nullptr;
  const size_t alignment = align < static_cast<int>(sizeof(void*)) ? sizeof(void*) : static_cast<size_t>(align);
  return posix_memalign(&buffer, alignment, bytes) == 0 ? buffer : nullptr;
}

}  // namespace

int allocUniOrientBufs(void** bufs, int count, const DizImg* img, int align) {
  if (align <= 0 || img == nullptr || count <= 0 || bufs == nullptr || (align & (align - 1)) != 0) return BAD_ARGS;
  for (int i = 0; i < count; ++i)
    if (bufs[i] != nullptr) return BAD_ARGS;
  if (img->element_type < 0 || img->element_type == TYP_COUNT) return BAD_ARGS;
  const int element_bytes = GetDizTypeBytes(img->element_type);
  if (element_bytes < 0) return BAD_ARGS;

  if (img->width < 0 || img->height < 0 || img->channels < 0) return BAD_ARGS;
  const int64_t bytes = UniOrientBytes(*img, element_bytes, align);
  if (bytes < 0) return NO_MEMORY;
  bool complete = true;
  for (int i = 0; i < count; ++i) {
    bufs[i] = AllocateAligned(static_cast<size_t>(bytes), align);
    complete = complete && bufs[i] != nullptr;
  }
  if (complete) return NO_ERRORS;
  for (int i = 0; i < count; ++i) {
    std::free(bufs[i]);
    bufs[i] = nullptr;
  }
  return NO_MEMORY;
}
