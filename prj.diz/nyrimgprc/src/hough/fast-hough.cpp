// FastHoughTransform: the Hough image of an angle range, one dyadic pass per quadrant written
// straight into its band of the destination.
//
// A pass sees the source padded with zeros (H columns on the right for the quadrants that cross
// the rows, W rows at the bottom for those that cross the columns), so no line of any
// displacement wraps back into the source. The padded, converted and for quadrants 2 and 3
// transposed source is the kernel's input, built once for the quadrants of one orientation that
// follow each other (zeros stay zeros in every element type). Bands of quadrants 0 and 2 run
// against the angle and are flipped; deskewing rotates each row right by its shift. Both are
// where the pass's last level writes its lines, not passes of their own over the band.
// Every refusal and every temporary (work and input rows for the tallest band, the converted
// source, the deskew shifts of the tallest band) comes before the first write to the destination.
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

// The source, zero-padded and (for quadrants 2 and 3) transposed, into target: columns 0 .. W - 1
// (0 .. H - 1 transposed) hold it, the rest zeros.
int PlacePaddedSource(DizImg* target, const DizImg* source, bool top_to_bottom) {
  const int covered = top_to_bottom ? source->width : source->height;
  DizImg inside{}, margin{};
  if (const int status = GetDizImageRegion(&inside, target, 0, 0, covered, target->height)) return status;
  if (const int status = GetDizImageRegion(&margin, target, covered, 0, target->width - covered, target->height))
    return status;
  const int status = top_to_bottom ? CopyDizImage(&inside, source) : TransposeDizImage(&inside, source);
  if (status != NO_ERRORS) return status;
  const uint32_t zero = 0;
  return FillDizImage(&margin, &zero, static_cast<int>(sizeof zero));
}

// The rows of an image like dst's, rows high, in a scratch block of the tallest band.
int WrapBandRows(DizImg* rows_image, void* block, const DizImg* dst, int rows) {
  if (const int status = WrapAlignedBufferWithDizImage(rows_image, block, dst->width, rows, dst->channels,
                                                       dst->element_type, GetDizImageBytesPerLine(dst)))
    return status;
  rows_image->memory_kind = dst->memory_kind;
  rows_image->extra = dst->extra;
  return NO_ERRORS;
}

int RunPasses(const Fht2Driver driver, DizImg* dst, const DizImg* source, int range, int op, bool deskew,
              void* work_block, void* input_block, ptrdiff_t* shifts) {
  const int64_t width = source->width, height = source->height;
  int64_t band_top = 0;
  DizImg input{};
  for (int k = 0; k < QuadrantCount(range); ++k) {
    const int quadrant = FirstQuadrant(range) + k;
    const int rows = static_cast<int>(QuadrantRows(quadrant, width, height));
    DizImg band{}, work{};
    if (const int status = GetDizImageRegion(&band, dst, 0, static_cast<int>(band_top), dst->width, rows))
      return status;
    if (const int status = WrapBandRows(&work, work_block, dst, rows)) return status;

    const bool top_to_bottom = TopToBottom(quadrant);
    if (k == 0 || top_to_bottom != TopToBottom(quadrant - 1)) {
      input = DizImg{};
      if (const int status = WrapBandRows(&input, input_block, dst, rows)) return status;
      if (const int status = PlacePaddedSource(&input, source, top_to_bottom)) return status;
    }
    const bool centred = range == ARO_CTR_HOR || range == ARO_CTR_VER;
    const bool leftward = top_to_bottom ? Ascending(quadrant) : !Ascending(quadrant);
    Fht2Placement placement;
    placement.flipped = !Ascending(quadrant);
    if (deskew) {
      for (int j = 0; j < rows; ++j)
        shifts[j] = static_cast<ptrdiff_t>(DeskewShift(range, quadrant, j, rows, width, height) % dst->width);
      placement.rotations = shifts;
    }
    if (const int status = driver(&band, &work, &input, leftward, op, centred ? 0.5 : 0.0, placement)) return status;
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

  // Work rows, input rows and deskew shifts for the tallest band, and the source in the
  // destination's element type when they differ.
  const int64_t width = src->width, height = src->height;
  int64_t tallest_band = 0;
  for (int k = 0; k < QuadrantCount(range); ++k)
    tallest_band = std::max(tallest_band, QuadrantRows(FirstQuadrant(range) + k, width, height));
  const int row_bytes = GetDizImageBytesPerLine(dst);
  if (row_bytes <= 0) return BAD_ARGS;
  diz::ScratchBuffer work_block, input_block, shifts;
  const size_t band_bytes = static_cast<size_t>(row_bytes) * static_cast<size_t>(tallest_band);
  if (const int status = work_block.Acquire(band_bytes)) return status;
  if (const int status = input_block.Acquire(band_bytes)) return status;
  if (const int status = shifts.AcquireElements<ptrdiff_t>(static_cast<size_t>(tallest_band))) return status;
  // The work rows of every band are a view of this block; one that the library would refuse as
  // an image is refused here, before any band is written.
  DizImg tallest_work{};
  if (const int status = WrapAlignedBufferWithDizImage(&tallest_work, work_block.data(), dst->width,
                                                       static_cast<int>(tallest_band), dst->channels,
                                                       dst->element_type, row_bytes))
    return status;
  // The padded source of a later band is built after earlier bands are written: a source that
  // shares memory with the destination is read from a copy.
  diz::ScratchImage converted;
  const DizImg* source = src;
  if (src->element_type != dst->element_type || !SharesNoByte(dst, src)) {
    if (const int status = CloneRetypifiedDizImagePrototype(converted.get(), src, dst->element_type, AO_EMPTY))
      return status;
    if (const int status = converted.Allocate(); status != NO_ERRORS) return status;
    source = converted.get();
  }

  const Fht2Driver driver = drivers[dst->element_type];
  if (driver == nullptr) return NOT_IMPLEMENTED;
  Operation operation;
  if (!OperationOfCoOp(op, &operation)) return NOT_IMPLEMENTED;
  if (source != src) {
    if (const int status = ConvertImage(converted.get(), src)) return status;
  }
  return RunPasses(driver, dst, source, range, op, deskew == HDO_DESKEW, work_block.data(), input_block.data(),
                   shifts.as<ptrdiff_t>());
}

}  // namespace nyrfht

int FastHoughTransform(DizImg* dst, const DizImg* src, int range, int op, int deskew) {
  return nyrimgprc::StatusOfCall([&] {
    return nyrfht::FastHoughTransformWith(nyrfht::Fht2Drivers<true>(), dst, src, range, op, deskew);
  });
}
