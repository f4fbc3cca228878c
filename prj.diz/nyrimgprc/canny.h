// GetImageEdgesCanny: the thinned edge lines of an 8-bit one-channel image, 255 on edge pixels
// and 0 elsewhere.
//
// The source (TYP_UINT8, or TYP_INT8 taken with its sign) is converted to single precision and
// smoothed in place by GaussFilterImage(sigma, sigma, BO_REPEAT); central differences
// (GetImageGradient, GMO_STRAIGHT_CROSS_DRAFT, BO_VOID: 0 in the outer columns or rows) give
// dx, dy and the magnitude sqrt(dx^2 + dy^2) (MergeImage, BIOP_EUC). The gradient direction is
// coded horizontal, vertical or one of the two diagonals (tan 22.5 deg in single precision); a
// pixel stays where its magnitude is at least the low threshold, strictly greater than its
// neighbour before it across the edge and at least equal to the one after it (so of two equal
// maxima the left, upper, upper-left or upper-right one stays). Horizontal and vertical
// maxima within r = the Gauss wing of sigma of the image's side edges, and every pixel of the
// outer frame, are dropped. Eight-connected lines with no pixel at or above the high threshold
// are erased, and four stages remove the inner corner pixel of every staircase step.
// Thresholds: N = the larger of the greatest magnitude and (float)minGrad; low = N * loThr and
// high = N * hiThr in double precision.
//
// dst: TYP_UINT8 of the source's width and height, every pixel overwritten; it holds the
// direction codes while the call runs. Statuses: 0; -1 a missing image or pixel pointer, a
// stride of 0, a source that is not one-channel TYP_UINT8 / TYP_INT8, negative sizes, a
// destination of another type or size, and an image one pixel wide or high (after writing an
// all-zero dst); -4 when the component state cannot be released; otherwise the status of the
// failing step (allocation, conversion, Gauss filter -1 for a negative sigma, gradients,
// pixel arithmetic, component scan -1 for a multi-channel dst), with dst possibly written.
#ifndef NYRIMGPRC_CANNY_H
#define NYRIMGPRC_CANNY_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int GetImageEdgesCanny(DizImg* dst, const DizImg* src, double sigma, double loThr, double hiThr, double minGrad);

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_CANNY_H
