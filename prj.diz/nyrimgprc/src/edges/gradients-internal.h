// What the parts of GetImageGradient share: steps of the pixel arithmetic on equal-sized views
// of images, zero-filled rectangles, and the 3-10-3 operator's two paths.
#ifndef NYRIMGPRC_SRC_GRADIENTS_INTERNAL_H
#define NYRIMGPRC_SRC_GRADIENTS_INTERNAL_H

#include "nyrimgapi/dizimg.h"

namespace nyrimgprc::gradients {

struct Point {
  int x, y;
};

// The width x height view of dst at `at` = op(the view of a at a_at, the view of b at b_at).
// An empty rectangle is nothing to do.
int MergeViews(int op, int width, int height, DizImg* dst, Point at, const DizImg* a, Point a_at, const DizImg* b,
               Point b_at);

// The width x height rectangle of the image at `at` set to zero; an empty one is nothing to do.
int ZeroRect(DizImg* image, Point at, int width, int height);

// Modes 8 and 9, both derivatives (after the checks of the entry).
int ScharrGradient(DizImg* dx, DizImg* dy, const DizImg* src, int mode, int border);

// The one-pass path: a one-channel TYP_REAL32 source of at least 3 x 3 under BO_VOID; mode 8
// scales by 1/32. Without kVector every element takes the element rule.
template <bool kVector>
int ScharrOnePassReal32(DizImg* dx, DizImg* dy, const DizImg* src, bool scaled);

}  // namespace nyrimgprc::gradients

#endif  // NYRIMGPRC_SRC_GRADIENTS_INTERNAL_H
