// FastHoughTransform: the Hough image of an angle range, one dyadic pass per quadrant written
// straight into its band of the destination.
//
// A pass sees the source padded with zeros (H columns on the right for the quadrants that cross
// the rows, W rows at the bottom for those that cross the columns), so no line of any
// displacement wraps back into the source. The kernel takes an input narrower than its rows as
// padded with zeros and never reads them, so the padding takes neither memory nor a pass: the
// quadrants that cross the rows read the source itself, those that cross the columns its
// transposition, made once for both. Bands of quadrants 0 and 2 run against the angle and are
// flipped; deskewing rotates each row right by its shift. Both are where the pass's last level
// writes its lines, not passes of their own over the band.
// Every refusal and every temporary (work rows for the tallest band, the converted and the
// transposed source, the deskew shifts of the tallest band) comes before the first write to the
// destination.
#include <algorithm>

#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/convert.h"
#include "nyrimgprc/fht.h"
#include "nyrimgprc/element-traits.h"
#include "nyrimgprc/status-of-call.h"
#include "nyrimgprc/src/hough/hough-internal.h"

namespace nyrfht {
namespace {

bool IsTypeCode(int type) { return type >= 0 && type < TYP_COUNT; }

// Quadrant 0 and 2 passes run with the angle falling as the row grows; their bands are flipped.
bool TopToBottom(int quadrant) { return quadrant < 2; }
bool Ascending(int quadrant) { return quadrant == 1 || quadrant == 3; }

// The rows of an image like dst's, rows high, in a scratch block of the tallest band.
int WrapBandRows(DizImg* rows_image, void* block, const DizImg* dst, int rows) {
  if (const int status = WrapAlignedBufferWithDizImage(rows_image, block, dst->width, rows, dst->channels,
                                                       dst->element_type, GetDizImageBytesPerLine(dst)))
    return status;
  rows_image->memory_kind = dst->memory_kind;
  rows_image->extra = dst->extra;
  return NO_ERRORS;
}

bool CrossesTheColumns(int range) {
  const int last = FirstQuadrant(range) + QuadrantCount(range) - 1;
  return last >= 2;
}

// source: the source as the quadrants that cross the rows read it; transposed: as those that
// cross the columns read it.
int RunPasses(const Fht2Driver driver, DizImg* dst, const DizImg* source, const DizImg* transposed, int range, int op,
              bool deskew, void* work_block, ptrdiff_t* shifts) {
  const int64_t width = source->width, height = source->height;
  int64_t band_top = 0;
  for (int k = 0; k < QuadrantCount(range); ++k) {
    const int quadrant = FirstQuadrant(range) + k;
    const int rows = static_cast<int>(QuadrantRows(quadrant, width, height));
    DizImg band{}, work{};
    if (const int status = GetDizImageRegion(&band, dst, 0, static_cast<int>(band_top), dst->width, rows))
      return status;
    if (const int status = WrapBandRows(&work, work_block, dst, rows)) return status;

    const bool top_to_bottom = TopToBottom(quadrant);
    const bool centred = range == ARO_CTR_HOR || range == ARO_CTR_VER;
    const bool leftward = top_to_bottom ? Ascending(quadrant) : !Ascending(quadrant);
    Fht2Placement placement;
    placement.flipped = !Ascending(quadrant);
    if (deskew) {
      for (int j = 0; j < rows; ++j)
        shifts[j] = static_cast<ptrdiff_t>(DeskewShift(range, quadrant, j, rows, width, height) % dst->width);
      placement.rotations = shifts;
    }
    const DizImg* const input = top_to_bottom ? source : transposed;
    if (const int status = driver(&band, &work, input, leftward, op, centred ? 0.5 : 0.0, placement)) return status;
    band_top += rows - 1;
  }
  return NO_ERRORS;
}

}  // namespace

int FastHoughTransformWith(const Fht2DriverTable& drivers, DizImg* dst, const DizImg* src, int range, int op,
                           int deskew) {
  if (dst == nullptr || src == nullptr || dst->data == nullptr || src->data == nullptr) return BAD_ARGS;
  if (src->width <= 0 || src->height <= 0) return BAD_ARGS;
  if (!IsTypeCode(dst->element_type) || !IsTypeCode(src->element_type)) return BAD_ARGS;
  if (dst->element_type == TYP_UINT1 || src->element_type == TYP_UINT1) return BAD_ARGS;
  if (src->channels <= 0) return BAD_ARGS;
  DizImg prototype{};
  if (const int status = CloneFHTDizImagePrototype(&prototype, src, GetDizImageType(dst), range, AO_EMPTY))
    return status;
  if (CompareDizImagePrototypes(dst, &prototype) != 0) return BAD_ARGS;
  if (AssureDizImageIsValid(dst) != NO_ERRORS || AssureDizImageIsValid(src) != NO_ERRORS) return BAD_ARGS;

  // Work rows and deskew shifts for the tallest band, the source in the destination's element
  // type when they differ, and its transposition for the quadrants that cross the columns.
  const int64_t width = src->width, height = src->height;
  int64_t tallest_band = 0;
  for (int k = 0; k < QuadrantCount(range); ++k)
    tallest_band = std::max(tallest_band, QuadrantRows(FirstQuadrant(range) + k, width, height));
  const int row_bytes = GetDizImageBytesPerLine(dst);
  if (row_bytes <= 0) return BAD_ARGS;
  diz::ScratchBuffer work_block, shifts;
  const size_t band_bytes = static_cast<size_t>(row_bytes) * static_cast<size_t>(tallest_band);
  if (const int status = work_block.Acquire(band_bytes)) return status;
  if (const int status = shifts.AcquireElements<ptrdiff_t>(static_cast<size_t>(tallest_band))) return status;
  // The work rows of every band are a view of this block; one that the library would refuse as
  // an image is refused here, before any band is written.
  DizImg tallest_work{};
  if (const int status = WrapAlignedBufferWithDizImage(&tallest_work, work_block.data(), dst->width,
                                                       static_cast<int>(tallest_band), dst->channels,
                                                       dst->element_type, row_bytes))
    return status;
  // The passes read the source while bands are written: a source that shares memory with the
  // destination is read from a copy.
  diz::ScratchImage converted;
  const DizImg* source = src;
  if (src->element_type != dst->element_type || !SharesNoByte(dst, src)) {
    if (const int status = CloneRetypifiedDizImagePrototype(converted.get(), src, dst->element_type, AO_EMPTY))
      return status;
    if (const int status = converted.Allocate(); status != NO_ERRORS) return status;
    source = converted.get();
  }
  diz::ScratchImage transposed;
  if (CrossesTheColumns(range)) {
    if (const int status = CloneTransposedDizImagePrototype(transposed.get(), source, AO_EMPTY)) return status;
    if (const int status = transposed.Allocate(); status != NO_ERRORS) return status;
  }

  const Fht2Driver driver = drivers[dst->element_type];
  if (driver == nullptr) return NOT_IMPLEMENTED;
  Operation operation;
  if (!OperationOfCoOp(op, &operation)) return NOT_IMPLEMENTED;
  if (source != src) {
    if (const int status = ConvertImage(converted.get(), src)) return status;
  }
  if (CrossesTheColumns(range)) {
    if (const int status = TransposeDizImage(transposed.get(), source)) return status;
  }
  return RunPasses(driver, dst, source, transposed.get(), range, op, deskew == HDO_DESKEW, work_block.data(),
                   shifts.as<ptrdiff_t>());
}

}  // namespace nyrfht

int FastHoughTransform(DizImg* dst, const DizImg* src, int range, int op, int deskew) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrfht::FastHoughTransformWith(nyrfht::Fht2Drivers<true>(), dst, src, range, op, deskew);
  });
}
