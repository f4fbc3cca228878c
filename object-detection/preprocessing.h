// The images behind the pool's names, computed from a source into a destination that the pool
// has allocated with the right prototype. Free functions; they keep no state.
//
// Unless said otherwise the source is a one-channel 8-bit image and the destination a one-channel
// 8-bit image of the source's width and height. Pixel (i, j) is row i, column j; the interior
// is rows 1 .. height - 2 and columns 1 .. width - 2, the rest the border. Central differences:
// gx(i, j) = s(i, j + 1) - s(i, j - 1), gy(i, j) = s(i + 1, j) - s(i - 1, j), 0 on the border.
//
// Direction code of (gx, gy), t = 0.41421357f (tan 22.5 degrees), products in single precision:
// 1 where |gx| * t > |gy|, else 4 where |gx| < |gy| * t, else 2 where gx * gy > 0, else 8 where
// gx * gy < 0, else 0.
//
// Temporaries come from the thread's scratch memory. A source or destination of another
// prototype gives -1 from the functions that report a result; the others then write nothing.
#ifndef OBJECT_DETECTION_PREPROCESSING_H
#define OBJECT_DETECTION_PREPROCESSING_H

#include "nyrimgapi/dizimg.h"

namespace vesko {

// tan(22.5 degrees), the float nearest to it (bits 0x3ED413CD).
inline constexpr float kTan22 = 0.41421357f;

// A copy of a one-channel source, else the rounded channel mean (ReduceImageChannels, BIOP_AVE).
int PrepareGrayImage(const DizImg* dst, const DizImg* src);
// Largest minus smallest channel value (ReduceImageChannels, BIOP_ADF); copies one channel.
int PrepareSaturationImage(const DizImg* dst, const DizImg* src);
// Channel `channel` of src into dst.
void PrepareChannelImage(const DizImg* dst, const DizImg* src, int channel);

// Gradient maps from 8- and 16-bit arithmetic, r = trunc(sqrt((dx^2 + dy^2) * 0.5)) and
// k = (r >> 1) & 127: mode 0 trunc(sqrt((ax^2 + ay^2) * 0.5)) of the absolute differences;
// mode 1 128 + k for near-horizontal, 128 - k for near-vertical gradients, 128 elsewhere;
// mode 2 128 + k where dx * dy > 0, 128 - k where it is < 0, 128 elsewhere; mode 3
// (ax + ay + 1) / 2; mode 4 as mode 1 with k = (((|dx| + |dy|) >> 1) >> 1) & 127. Another mode
// zero-fills dst and gives -3.
int PrepareGradientImageFast(const DizImg* dst, const DizImg* src, int mode);
// The same maps in single precision from the rounded magnitude v = trunc(|g| * 0.70710677):
// mode 0 v; mode 1 128 +- (v >> 1) where the direction code is 1 or 4; mode 2 where it is 2 or
// 8 (diagonal only); 128 elsewhere and for other modes.
void PrepareGradientImage(const DizImg* dst, const DizImg* src, int mode);

// The direction code at each interior pixel that is a strict maximum of the gradient magnitude
// along its direction, 0 elsewhere (fast: 8-bit differences; plain: single precision).
void PrepareRawCannyImageFast(const DizImg* dst, const DizImg* src);
void PrepareRawCannyImage(const DizImg* dst, const DizImg* src);

// Edge maps of up to three directions in one pass; dsts[n] is direction n's destination or
// null. With M = gx^2 + gy^2, a pixel of code c is a maximum when M exceeds its first neighbour
// along c and is not below its second (code 1 left then right, 2 upper-left then lower-right,
// 4 up then down, 8 upper-right then lower-left). Direction 0: 255 at maxima, else 0; direction
// 1: at maxima 255 (code 1), 0 (code 4), else 128; direction 2: at maxima 255 (code 2), 0
// (code 8), else 128. Borders: 0 in direction 0, 128 in the others.
void PrepareCannyImagesAllDirs(const DizImg** dsts, const DizImg* src);
// One direction, 0 .. 2; another leaves dst unchanged.
void PrepareCannyImage(const DizImg* dst, const DizImg* src, int direction);
// The maps of the present destinations from the direction codes (interior of codes, which may
// be one of the destinations: each code is read before its pixel is written) and M (32-bit
// reals of the same size); the flags say which of dsts[0..2] exist, so the pixel loop tests
// none. Borders as above. Instantiated for the seven combinations with at least one flag.
template <bool kHas0, bool kHas1, bool kHas2>
void UpdateCannyImagesAllDirsByMg(const DizImg** dsts, const DizImg* codes, const DizImg* magnitude);

// 255 where src equals value, else 0.
void PrepareFilterImage(const DizImg* dst, const DizImg* src, int value);
// 255 at interior pixels of value 255 with a non-zero neighbour among the eight, else 0.
void PrepareNoSaltImage(const DizImg* dst, const DizImg* src);
// e bins of 360 / e degrees per pixel (e = dst's channel count) from the library's draft straight
// cross with a zero frame (dx = s(i, j + 1) - s(i, j - 1) where both exist, else 0; dy likewise): the weight |dx| + |dy| split linearly between the two bins
// around atan2(dy, dx), each share truncated and stored in 8 bits.
int PrepareHog45Image(const DizImg* dst, const DizImg* src);

// Zero rows 0 and height - 1 and columns 0 and width - 1; 0 or the first negative code.
int ZeroImageBorders(const DizImg* img);
// Zero row 0 and column 0.
void ZeroImageTopLeftBorder(const DizImg* img);

extern template void UpdateCannyImagesAllDirsByMg<true, true, true>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<true, true, false>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<true, false, true>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<true, false, false>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<false, true, true>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<false, true, false>(const DizImg**, const DizImg*, const DizImg*);
extern template void UpdateCannyImagesAllDirsByMg<false, false, true>(const DizImg**, const DizImg*, const DizImg*);

}  // namespace vesko

#endif  // OBJECT_DETECTION_PREPROCESSING_H
