// Channel folding: a block of P = width x height positions and K channels switches between planar
// order (element of position p and channel k at k P + p) and interleaved order (at p K + k) by a
// transposition of the image library over headers laid on the caller's buffers. Elements move as
// bytes of their size; the image element type only has to match that size.
//
// - Through a caller's scratch buffer of at least P K elements (the convolutions, on every
//   application, with no allocation): the block is transposed into scratch and copied back, so
//   scratch also holds the result afterwards.
// - Through a temporary image from the scratch memory (the locally connected layers).
//
// One channel: 0 at once, neither buffer touched. Failures come before the first write to data:
// a null buffer, a negative size or channel count, or a block whose rows do not fit the image
// header give -1; a temporary that cannot be had gives -2.
#ifndef NYRRECTXT_SRC_FOLD_CHANNELS_H
#define NYRRECTXT_SRC_FOLD_CHANNELS_H

#include <cstdint>

#include "json-utils/qx-geometry.h"

namespace Perceptron {

// to_planar: interleaved to planar; otherwise planar to interleaved. image_type has the elements'
// size (TYP_UINT8, TYP_INT16, TYP_REAL32 or TYP_INT32).
int FoldChannelsThroughScratch(void* data, void* scratch, qx::size2<int> size, int channels, bool to_planar,
                               int image_type);
int FoldChannelsThroughTemporary(void* data, qx::size2<int> size, int channels, bool to_planar, int image_type);

// The fold of the quantised convolution's 32-bit integer results.
int Fixed8_32FoldChannels(int32_t* data, int32_t* scratch, qx::size2<int> size, int channels, bool toPlanar);

}  // namespace Perceptron

#endif  // NYRRECTXT_SRC_FOLD_CHANNELS_H
