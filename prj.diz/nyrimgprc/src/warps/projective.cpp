// ProjectiveTransformImage: the checks in their order, all before anything is leased or written,
// the copy of a source that shares memory with the destination, and the dispatch to the
// kernels. Contract in "nyrimgprc/projective.h"; the geometry is projective-geometry.cpp.
//
// Any byte shared by the two images sends the source through a copy: the kernels read the
// source anywhere while they write the destination row by row, so an overlapping view would
// read pixels already warped.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/warps/projective-internal.h"
#include "nyrimgprc/src/warps/warp-internal.h"

namespace nyrimgprc::warp {
namespace {

bool HasProjectiveKernel(int type) {
  return type > TYP_UINT1 && type < TYP_COUNT && type != TYP_REAL16;
}

int64_t RowBytes(const DizImg& image) {
  return int64_t{image.width} * image.channels * GetDizTypeBytes(image.element_type);
}

// The first byte of the image and the byte after its last, rows up or down.
struct ByteRange {
  uintptr_t begin, end;
};
ByteRange BytesOf(const DizImg& image) {
  const int64_t span = int64_t{image.height - 1} * image.stride;
  const auto base = reinterpret_cast<uintptr_t>(image.data);
  const int64_t low = span < 0 ? span : 0;
  const int64_t high = (span > 0 ? span : 0) + RowBytes(image);
  return {base + static_cast<uintptr_t>(low), base + static_cast<uintptr_t>(high)};
}

bool SharesMemory(const DizImg& dst, const DizImg& src) {
  if (dst.data == src.data) return true;
  const ByteRange d = BytesOf(dst), s = BytesOf(src);
  return d.begin < s.end && s.begin < d.end;
}

// Rows nearer to each other than one row is long leave no row of its own to write through.
bool RowsTooClose(const DizImg& image) {
  return image.height > 1 && std::llabs(int64_t{image.stride}) < RowBytes(image);
}

}  // namespace
}  // namespace nyrimgprc::warp

int ProjectiveTransformImage(DizImg* dst, const DizImg* src, const double matrix[3][3], const void* fill,
                             int quality, int mediumPrecision) {
  using namespace nyrimgprc::warp;
  return nyrimgprc::StatusOfCall([&]() -> int {
    if (dst == nullptr || src == nullptr) return BAD_ARGS;
    if (src->element_type != dst->element_type) return NOT_IMPLEMENTED;
    if (!HasProjectiveKernel(dst->element_type)) return NOT_IMPLEMENTED;
    if (src->data == nullptr || dst->data == nullptr) return BAD_ARGS;
    if (quality != QO_PIXEL && quality != QO_SUBPIXEL) return BAD_ARGS;
    if (src->channels != dst->channels) return BAD_ARGS;
    if (src->width <= 0 || dst->width <= 0 || src->height <= 0 || dst->height <= 0) return BAD_ARGS;
    if (matrix == nullptr) return BAD_ARGS;
    if (dst->channels < 0 || RowsTooClose(*dst)) return BAD_ARGS;
    if (quality == QO_SUBPIXEL && !HasProjectiveBilinear(dst->element_type, mediumPrecision)) return NOT_IMPLEMENTED;
    if (dst->channels == 0) return NO_ERRORS;

    diz::ScratchImage copy;
    const bool shared = SharesMemory(*dst, *src);
    if (shared) {
      if (const int status = DuplicateSource(src, &copy)) return status;
    }
    const DizImg& readable = shared ? copy.image() : *src;
    const auto* fill_pixel = static_cast<const uint8_t*>(fill);
    if (quality == QO_SUBPIXEL) return ProjectiveBilinear(*dst, readable, matrix, fill_pixel, mediumPrecision);
    return ProjectiveNearest(*dst, readable, matrix, fill_pixel);
  });
}
