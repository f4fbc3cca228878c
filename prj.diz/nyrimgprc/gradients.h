// GetImageGradient: the horizontal (dx) and vertical (dy) derivative images of a source by one
// of ten difference schemes, with the pixels the scheme leaves out completed by a border option.
//
// Sources: TYP_INT8, TYP_INT16, TYP_INT32, TYP_INT64, TYP_REAL32, TYP_REAL64 (TYP_REAL16 is
// accepted but has no arithmetic: -3). Results are in the source's element type, computed as
// a sequence of whole-view steps of the pixel arithmetic (MergeImage) and, for the normalised
// modes, the linear transform (LinTransformImage): integer results saturate after every step,
// the scalings round half away from zero. Each channel is computed on its own.
//
// Modes (s(x, y) the source, rows in the image's row order):
//   0 GMO_STRAIGHT_CROSS        dx = (s(x+1,y) - s(x-1,y)) x 0.5, dy likewise along y
//   1 GMO_STRAIGHT_CROSS_DRAFT  as 0, unscaled
//   2 GMO_DIAGONAL_CROSS        dx = (s(x,y) - s(x-1,y-1)) x sqrt(2)/2, dy = (s(x-1,y) - s(x,y-1)) x sqrt(2)/2
//   3 GMO_DIAGONAL_CROSS_DRAFT  as 2, unscaled
//   4..7 GMO_CORNER_*           one-sided differences towards the named corner
//   8 GMO_SCHARR                the 3-10-3 operator / 32, inside a zero frame one pixel wide
//   9 GMO_SCHARR_DRAFT          as 8, unscaled
// Border options: modes 0 to 7 accept BO_REPEAT and BO_SYMMETRIC (one pixel beyond the edge is
// the edge pixel) and BO_VOID (a zero frame); modes 8 and 9 accept BO_VOID only, but any option
// on a source of fewer than three columns or rows, whose derivatives are then all 0.
//
// dx and dy (either may be null; both may be the same image, which then holds dy) must have the
// source's prototype and share no memory with the source. borderValue is never read. One-channel
// TYP_REAL32 sources under modes 8 and 9 take a one-pass path with one fused multiply-add per
// element, equal to the general path up to single-precision rounding.
//
// Statuses: 0 (also for an empty source with pixel memory, or both destinations null); -1 a
// missing source or source pixels, an unsigned, one-bit or invalid element type, negative
// sizes, a destination of another prototype or without pixels, a destination sharing memory
// with the source; -3 a mode outside 0..9, a border option the mode refuses, TYP_REAL16
// arithmetic; -2 when a temporary image cannot be allocated. Every refusal of an argument comes
// before the first write; a failure of a later step leaves what earlier steps wrote (dx is
// finished before dy is begun).
#ifndef NYRIMGPRC_GRADIENTS_H
#define NYRIMGPRC_GRADIENTS_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

enum GradientMode {
  GMO_STRAIGHT_CROSS = 0,
  GMO_STRAIGHT_CROSS_DRAFT = 1,
  GMO_DIAGONAL_CROSS = 2,
  GMO_DIAGONAL_CROSS_DRAFT = 3,
  GMO_CORNER_LEFT_TOP = 4,
  GMO_CORNER_RIGHT_TOP = 5,
  GMO_CORNER_LEFT_BOTTOM = 6,
  GMO_CORNER_RIGHT_BOTTOM = 7,
  GMO_SCHARR = 8,
  GMO_SCHARR_DRAFT = 9
};

int GetImageGradient(DizImg* dx, DizImg* dy, const DizImg* src, int mode, int border,
                     const void* borderValue DIZ_DEFAULT(NULL));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_GRADIENTS_H
