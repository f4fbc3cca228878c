// What the resampling operations share inside the library: box-average shrinking and the two
// enlargement kernels that ScaleImage routes to, the scaling entry with a choice of paths, and
// the memory relation check of the operations that refuse shared pixels.
//
// Every function here answers the flat interface's status codes; the element type is the
// destination's and has been checked by the caller (0 .. 11). Per-call tables, lines and copies
// come from the thread's scratch pool and are all had before the destination is written: a
// block that cannot be had gives -2 with the destination untouched.
#ifndef NYRIMGPRC_SRC_SCALE_INTERNAL_H
#define NYRIMGPRC_SRC_SCALE_INTERNAL_H

#include <cstdint>

#include "nyrimgprc/element-traits.h"
#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

// make(TypeTag<W>{}) with W the unsigned word of the element type's size (uint8_t .. uint64_t):
// the kernels that move elements as bits. Types without a byte size (TYP_UINT1, 12 or more)
// give a value-initialised answer (a null kernel).
template <class Make>
auto ByElementWord(int type, Make make) -> decltype(make(TypeTag<uint8_t>{})) {
  switch (GetDizTypeBytes(type)) {
    case 1:
      return make(TypeTag<uint8_t>{});
    case 2:
      return make(TypeTag<uint16_t>{});
    case 4:
      return make(TypeTag<uint32_t>{});
    case 8:
      return make(TypeTag<uint64_t>{});
    default:
      return {};
  }
}

// Box averaging into a destination nowhere larger than the source: source row k goes whole to
// destination row floor((2k + 1) dh / (2 sh)), columns likewise, rows before columns. Equal
// sizes are copied; a one-channel reduction of exactly 3:1 along the rows of equal height
// takes the rounded-mean shortcut. An empty destination gives 0. Shrinks in place, and reads a
// copy of a source that overlaps the destination in any other way. TYP_REAL16 answers -3
// whenever a non-empty image would change size. QO_PIXEL and QO_SUBPIXEL find the faults of
// the images in different orders.
template <bool kVector>
int ShrinkImage(DizImg* dst, const DizImg* src, int quality);

// Enlargement into a destination nowhere smaller than the source: the nearest source pixel to
// each destination pixel's centre, or a bilinear blend in single precision (double for
// TYP_REAL64; TYP_REAL16 answers -3). Both refuse a destination that shares pixel memory with
// the source (-1). Nearest-pixel copies have no vector steps.
int EnlargeImageNearest(DizImg* dst, const DizImg* src);
template <bool kVector>
int EnlargeImageBilinear(DizImg* dst, const DizImg* src);

// ScaleImage on the kernels with vector steps (kVector) or on their scalar paths alone: the
// parity tests hold the one against the other. ScaleImage is ScaleImageOnPath<true>.
template <bool kVector>
int ScaleImageOnPath(DizImg* dst, const DizImg* src, int quality);

// The first checks of every resize, in their order: the status of an invalid image, -1 for
// other pixel layouts, kEmptyDestination for an empty destination (nothing to do), -1 for an
// empty source, 0 to go on.
inline constexpr int kEmptyDestination = 1;
int ResizePairStatus(const DizImg* dst, const DizImg* src);

// 1 when two valid images share at least one byte of pixel memory, 0 when they do not (an
// empty image shares nothing), or the negative status of the relation check.
int SharePixelMemory(const DizImg* a, const DizImg* b);

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_SCALE_INTERNAL_H
