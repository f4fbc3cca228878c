// GetDecomposedProjectiveTransformImage and GetDecomposedGaussFilterImage: views of bands of the
// caller's images (nothing copied or allocated), and for a warp the matrix of each band.
// Contract in "nyrimgprc/projective.h".
#include <algorithm>
#include <cmath>
#include <cstdint>

#include "nyrimgapi/dizimg.h"
#include "nyrimgprc/projective.h"

int GetDecomposedProjectiveTransformImage(int n, DizImg* bands, double bandMatrices[][3][3], const double m[3][3],
                                          const DizImg* dst) {
  if (dst == nullptr || bandMatrices == nullptr || m == nullptr) return BAD_ARGS;
  if (n <= 0) return NO_ERRORS;
  // In 64 bits: H + n - 1 overflows int32 for large n.
  const auto band_height = static_cast<int>((int64_t{dst->height} + n - 1) / n);
  for (int k = 0; k < n; ++k) {
    const int64_t first_row = int64_t{k} * band_height;
    const auto y0 = static_cast<double>(first_row);
    for (int i = 0; i < 3; ++i) {
      bandMatrices[k][i][0] = m[i][0];
      bandMatrices[k][i][1] = m[i][1];
      // Band row 0 maps where destination row y0 maps.
      bandMatrices[k][i][2] = std::fma(y0, m[i][1], m[i][2]);
    }
    if (bands == nullptr) return BAD_ARGS;
    // A band beginning beyond the last row has a negative height, which the view refuses.
    const int64_t rows = std::min<int64_t>(band_height, int64_t{dst->height} - first_row);
    if (first_row > dst->height || rows < 0) return BAD_ARGS;
    const int status =
        GetDizImageRegion(&bands[k], dst, 0, static_cast<int>(first_row), dst->width, static_cast<int>(rows), 0);
    if (status < 0) return status;
  }
  return NO_ERRORS;
}

int GetDecomposedGaussFilterImage(int n, DizImg* dstBands, DizImg* srcBands, const DizImg* dst, const DizImg* src) {
  if (const int status = AssureDizImageIsValid(src); status < 0) return status;
  if (const int status = AssureDizImageIsValid(dst); status < 0) return status;
  if (n <= 0) return NO_ERRORS;
  const auto band_width = static_cast<int>((int64_t{src->width} + n - 1) / n);
  for (int k = 0; k < n; ++k) {
    const int64_t first_column = int64_t{k} * band_width;
    // A band beginning beyond an image's right edge has a negative width, which the view refuses.
    if (first_column > dst->width) return BAD_ARGS;
    const auto x0 = static_cast<int>(first_column);
    const int dst_width = std::min(band_width, dst->width - x0);
    if (const int status = GetDizImageRegion(&dstBands[k], dst, x0, 0, dst_width, dst->height, 0); status < 0)
      return status;
    if (first_column > src->width) return BAD_ARGS;
    const int src_width = std::min(band_width, src->width - x0);
    if (const int status = GetDizImageRegion(&srcBands[k], src, x0, 0, src_width, src->height, 0); status < 0)
      return status;
  }
  return NO_ERRORS;
}
