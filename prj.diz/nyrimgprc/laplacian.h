// PseudoLaplacianFilterImage: the difference of two Gauss smoothings of one image, an
// approximation of the Laplacian of the smoothed image (a difference of Gaussians).
//
// dst = G(minuendSigma) src - G(subtrahendSigma) src, where G(s) is GaussFilterImage with both
// sigmas s and the caller's border option and border value; a sigma of 0 leaves the image as it
// is. Each smoothing is stored in the source's element type before the difference is taken
// with MergeImage (BIOP_DIF), so integer images see their rounded smoothings and the difference
// saturates (TYP_UINT8 and TYP_UINT16 never go below 0). dst has src's element type and size
// and may be src itself: both smoothings are taken before dst is written.
// Statuses: those of the Gauss filter (-1 a missing source or a negative sigma, -3 an element
// type it does not filter, ...), of the allocation of the two temporaries (-2 out of memory)
// and of MergeImage (-1 a missing or mismatched destination); 0 otherwise.
#ifndef NYRIMGPRC_LAPLACIAN_H
#define NYRIMGPRC_LAPLACIAN_H

#include "nyrimgapi/dizimg.h"

DIZ_EXTERN_C_BEGIN

int PseudoLaplacianFilterImage(DizImg* dst, const DizImg* src, double minuendSigma, double subtrahendSigma,
                               int border, const void* borderValue DIZ_DEFAULT(NULL));

DIZ_EXTERN_C_END

#endif  // NYRIMGPRC_LAPLACIAN_H
