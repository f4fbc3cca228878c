// TransposeDizImage: destination pixel (y, x) = source pixel (x, y).
//
// The destination has the source's prototype with width and height exchanged. Any element type
// 0 .. 11 and channel count: the kernel is chosen by bits per pixel, and a pixel moves whole.
// Either image may be bottom-up. Unless CheckDizImagesTangle reports that the two pixel areas
// share no byte (answer 7), the source is first copied into a top-down temporary: the kernels
// park intermediate results in destination bytes, so even an overlap that a top-down pass would
// tolerate is not good enough. An empty source gives 0 without writing. No failure writes a
// destination pixel: the kernels run only after every check and allocation has passed.
// Every call, whatever its result, is one activation of the stopwatch "gsw_TransposeDizImage".
#include "../dizimg-internal.h"
#include "kernels.h"
#include "nyrimgapi/dizimg-transform.h"
#include "stopwatch/dizstopwatch.h"

namespace {

DizStopwatch gsw_TransposeDizImage("gsw_TransposeDizImage", __FILE__, __LINE__, "TransposeDizImage");

// The areas are apart, source non-empty, element type known.
int RunTransposeKernel(DizImg* destination, const DizImg* source) {
  namespace k = nyrimgapi::kernels;
  uint8_t* dst = destination->data;
  const uint8_t* src = source->data;
  const int ds = destination->stride, ss = source->stride;
  const int width = source->width, height = source->height;
  const int pixel_bits = GetDizImageBitsPerPixel(source);
  if (pixel_bits == 1) {
    k::TransposeOneBit(dst, ds, src, ss, width, height);
  } else if (pixel_bits % 8 != 0) {
    k::TransposeBitRuns(dst, ds, src, ss, width, height, pixel_bits);
  } else {
    switch (pixel_bits / 8) {
      case 1: return k::TransposeOneByte(dst, ds, src, ss, width, height);
      case 2: k::TransposeTwoBytes(dst, ds, src, ss, width, height); break;
      case 3: k::TransposeThreeBytes(dst, ds, src, ss, width, height); break;
      case 4: k::TransposeFourBytes(dst, ds, src, ss, width, height); break;
      case 8: k::TransposeEightBytes(dst, ds, src, ss, width, height); break;
      default: k::TransposeBlocks(dst, ds, src, ss, width, height, pixel_bits / 8); break;
    }
  }
  return NO_ERRORS;
}

}  // namespace

int TransposeDizImage(DizImg* destination, const DizImg* source) {
  DizStopwatchControl timing(gsw_TransposeDizImage);
  if (destination == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(destination); status < 0) return status;
  if (source == nullptr) return BAD_ARGS;
  if (int status = AssureDizImageIsValid(source); status < 0) return status;

  diz::ScratchImage temporary;
  if (int status = CloneTransposedDizImagePrototype(temporary.get(), destination, AO_EMPTY); status < 0)
    return status;
  if (CompareDizImagePrototypes(temporary.get(), source) != 0) return BAD_ARGS;
  if (diz::IsEmpty(*source)) return NO_ERRORS;
  if (destination->memory_kind != 0) return NOT_IMPLEMENTED;
  // Codes 12 and above have no pixel size to move by.
  if (!diz::IsKnownType(source->element_type)) return NOT_IMPLEMENTED;

  int answer = 0;
  if (int status = CheckDizImagesTangle(&answer, destination, source); status < 0) return status;
  const DizImg* from = source;
  if (answer != (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART)) {
    if (int status = temporary.Allocate(); status < 0) return status;
    if (int status = CopyDizImage(temporary.get(), source); status < 0) return status;
    from = temporary.get();
  }
  return RunTransposeKernel(destination, from);
}
