// The sampling functions that several feature engines share.
//
// GetImageGridSubsampling(dst, src): every destination cell copies the whole source cell (all
// channels, raw bytes) at row trunc((i + 0.5) * Hs / Hd + 0.5) - 1 and column
// trunc((j + 0.5) * Ws / Wd + 0.5) - 1, in double; equal sizes give a plain copy. -1 for a
// missing image or pixels, a source smaller than the destination, other channels or element
// type, the one-bit type.
//
// GetImageHomotheticScaling(dst, src, fill, fillBytes, aspect): src is centred (or its centre
// cut out) in a canvas of src's height and width trunc(aspect * Hs + 0.5) filled with the fill
// pixel, and the canvas is grid-subsampled into dst. -1 for missing images or pixels, a source
// without positive width or height, or a canvas width that is not a valid image width; the
// codes of the steps pass through.
//
// bordermedian(image, w): the value at index (n + 1) / 2 of the n sorted values of the border
// band w cells wide of a one-channel Real32 image (all values when w is negative or the band
// would cover the image). One value gives that value, none (an empty band or image) gives 0.
// An image that is not a one-channel Real32 image with pixels, or scratch memory that cannot be
// had, gives NaN. bordermediann is the same function.
#ifndef NYRRECTXT_SRC_FEATURE_SAMPLING_H
#define NYRRECTXT_SRC_FEATURE_SAMPLING_H

#include "nyrimgapi/dizimg.h"

int GetImageGridSubsampling(DizImg* dst, const DizImg* src);

int GetImageHomotheticScaling(DizImg* dst, const DizImg* src, const void* fill, int fillBytes, double aspect);

double bordermedian(const DizImg* image, int w);
double bordermediann(const DizImg* image, int w);

namespace feature_detail {

// bordermedian with a status: 0, -1 for an image that is not a one-channel Real32 image with
// pixels, -2 when the value buffer cannot be had.
int BorderMedian(const DizImg* image, int w, double* median);

}  // namespace feature_detail

#endif  // NYRRECTXT_SRC_FEATURE_SAMPLING_H
