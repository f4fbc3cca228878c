// What OperateImageUnary shares with the rest of the library: the one-bit inversion (MergeImage
// turns its one-bit rules with a fixed operand into it) and the entry with a choice of paths.
#ifndef NYRIMGPRC_SRC_UNARY_INTERNAL_H
#define NYRIMGPRC_SRC_UNARY_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc {

// dst = not src, bit by bit, for two valid TYP_UINT1 images with equal width, height and
// channels, both with pixels. Each row holds width x channels bits from the most significant
// bit of its first byte; a partial last byte keeps its bits beyond the row. Solid images are
// one line. A source that the pass would overwrite before reading it is inverted from a copy.
// 0, -1 for images that do not fit, or the status of the overlap check or of the copy.
int InvertBitImage(DizImg* dst, const DizImg* src);

// OperateImageUnary with the vector steps of the kernels (kVector) or without: the parity tests
// hold the vector paths against the element rules of the scalar ones.
template <bool kVector>
int OperateImageUnaryOnPaths(DizImg* dst, const DizImg* src, int op, int mode);

}  // namespace nyrimgprc

#endif  // NYRIMGPRC_SRC_UNARY_INTERNAL_H
