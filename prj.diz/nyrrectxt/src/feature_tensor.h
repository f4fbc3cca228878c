// The structure tensor and the "shadow" gradients behind the structure-tensor and shadow-line
// feature engines.
//
// StTensor(images, src, centred, border, borderValue, sigmaX, sigmaY): images = {Ixx, Ixy, Iyy}
// of src's prototype receive the Gauss-smoothed products of the straight-cross draft gradients
// (GetImageGradient mode 1) of src; centred subtracts the products of the smoothed gradients, so
// that each element is the local covariance G*(a b) - (G*a)(G*b). -1 for a missing array or an
// image that differs from src in size, channels or element type; the codes of the image
// operations pass through.
//
// GetImageShadowGradient(dx, dy, src, border, borderValue): at every pixel the gradient of the
// channel of src whose squared magnitude is smallest (the first such channel on ties), so that
// an edge counts only where every channel shows it. dx and dy are one-channel images of one
// prototype and of src's size. -1 for differing or multi-channel outputs, negative src sizes, a
// src without channels or of an unsigned element type (a negative element type is returned as
// it is); a src without pixels in width or height gives 0 at once.
//
// GetImageShadowStTensor: StTensor over the shadow gradient of a src of one or more channels;
// the three images are one-channel images of src's size and element type.
//
// ComputeShadowEdgeFeatures(ex, ey, src, along, across): the shadow rule of
// GetImageShadowGradient over the directional responses of GetImageShadowEdgeResponse (ex to
// vertical edges, ey to horizontal ones); same checks.
//
// GetImageShadowEdgeResponse(dst, src, direction, along, across): src (one channel, Real32)
// smoothed along the edge, differentiated across it, made absolute and smoothed across it;
// direction 1 answers vertical edges, 0 horizontal ones. dst without pixels is made here as a
// one-channel Real32 image of src's size (the caller frees it). -1 for a missing dst, a missing
// src or pixels, another direction; -3 for a src that is not Real32; -4 for any failing step.
#ifndef NYRRECTXT_SRC_FEATURE_TENSOR_H
#define NYRRECTXT_SRC_FEATURE_TENSOR_H

#include "nyrimgapi/dizimg.h"

int StTensor(DizImg* const* images, const DizImg* src, bool centred, int border, const void* borderValue,
             double sigmaX, double sigmaY);

int GetImageShadowGradient(DizImg* dx, DizImg* dy, const DizImg* src, int border, const void* borderValue);

int GetImageShadowStTensor(DizImg* const* images, const DizImg* src, bool centred, int border,
                           const void* borderValue, double sigmaX, double sigmaY);

int ComputeShadowEdgeFeatures(DizImg* ex, DizImg* ey, const DizImg* src, double along, double across);

int GetImageShadowEdgeResponse(DizImg* dst, const DizImg* src, int direction, double along, double across);

#endif  // NYRRECTXT_SRC_FEATURE_TENSOR_H
