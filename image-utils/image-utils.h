// Image helpers of the utility layer over the image library: image files loaded into new images,
// conversions between 8-bit and real images with the factor 255, grey reduction, resizing, the
// matrices that map a rectangle onto a quadrangle or onto a band around a segment, and the warp
// of such a zone out of an image. imgGuard (nyrimgprc/imgguard.h) is the scope guard of a
// temporary image that callers of these helpers use.
//
// Statuses: 0 success; -1 a null argument or a bad size; the image library's and the image file
// layer's negative codes unchanged. Destinations are the caller's empty headers (the prototype
// functions refuse, with -1, a header that already holds pixels); on success they hold pixels
// the caller frees with FreeDizImage. Which failures release the destination again differs on
// purpose, and is kept as callers know it: the conversions to real and to 8-bit and the resizes
// free it; the grey reduction and the zone warp leave it allocated. Temporaries come from the
// image library's scratch memory and are released on every path. Nothing throws.
#pragma once

#include "geometry/geometry.h"
#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/imgguard.h"
#include "nyrimgprc/scale.h"

namespace qx::utils {

// The header described from page 0 (or `page`) of the file, allocated (rows aligned to 16 bytes)
// and loaded; the pixels are freed again when the load fails. The first negative code, else the
// load's result; a file that cannot be described allocates nothing.
int LoadImage(DizImg* image, const char* path);
int LoadImage(DizImg* image, const char* path, int page);
// A TYP_REAL32 image of the file's page 0, every element / 255; 0 or the first negative code.
int LoadImageAsFloat(DizImg* dst, const char* path);
// The image times 255 as a TYP_UINT8 image (saturated), saved in the format the path's extension
// names; the first negative code, else the save's result.
int SaveFloatImageAsUint8(const DizImg* src, const char* path);

// dst = src / 255 as TYP_REAL32, or src x 255 as TYP_UINT8 (rounded, saturated), of src's size and
// channels. dst is freed when the transform fails.
int ConvertImageToFloat(DizImg* dst, const DizImg* src);
int ConvertImageToUint8(DizImg* dst, const DizImg* src);
// The one-channel mean of src's channels (ReduceImageChannels' mean). Real sources are first taken
// to 8 bits (x 255, saturated), so their result is TYP_UINT8; every other element type keeps its
// type. dst stays allocated when the reduction fails.
int ConvertImageToGrayUint8(DizImg* dst, const DizImg* src);
// src resampled (ScaleImage, nearest pixel when growing) to `size`, of src's type and channels;
// -1 and dst untouched for a side below 1. dst is freed when the resampling fails.
int ResizeImage(DizImg* dst, const DizImg* src, const qx::size2<int>& size);
// ResizeImage to 640 x 480.
int ResizeImageToStandardSize(DizImg* dst, const DizImg* src);

// The homography that takes destination (0, 0), (width, 0), (width, height), (0, height) to the
// quadrangle's corners (row-major, applied to (x, y, 1), divided by the third component). When
// the quadrangle's corners 1, 2 and 3 are collinear (the determinant of the square-to-quadrangle
// map is exactly 0) H is left as it was.
void GetProjectiveTransform(double H[3][3], const qx::quad2<double>& quad, const qx::size2<double>& size);
// The affine map of a destination of `size` onto the band: destination row 0 on the band's edge
// to the left of its direction, row `height` on the other edge. Writes rows 0 and 1 of H only;
// a band of zero length or width gives zero rows.
void GetAffineTransform(double H[3][3], const qx::bnd2<double>& band, const qx::size2<double>& size);
// dst (src's type and channels, the zone's size) = src warped by H composed with the zone's
// translation, so that destination (0, 0) samples what H gives for (zone.x, zone.y); points
// outside src give zero. dst stays allocated when the warp fails.
int ExtractZoneProjective(DizImg* dst, const qx::rect2<int>& zone, const DizImg* src, const double H[3][3],
                          QualityOption quality);

}  // namespace qx::utils
