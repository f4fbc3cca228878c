// The rectangle-to-quadrangle and rectangle-to-band matrices and the warp of a zone (contract in
// image-utils.h). Every product and sum is rounded on its own, as written: the build never fuses
// them.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "image-utils/image-utils.h"
#include "nyrimgapi/dizimg-scratch.h"
#include "nyrimgprc/projective.h"

namespace qx::utils {

void GetProjectiveTransform(double H[3][3], const qx::quad2<double>& quad, const qx::size2<double>& size) {
  const double x0 = quad.corners[0].x, y0 = quad.corners[0].y;
  const double x1 = quad.corners[1].x, y1 = quad.corners[1].y;
  const double x2 = quad.corners[2].x, y2 = quad.corners[2].y;
  const double x3 = quad.corners[3].x, y3 = quad.corners[3].y;
  const double d = (x2 - x1) * (y2 - y3) - (x2 - x3) * (y2 - y1);
  // Only an exact 0 is singular here; a NaN determinant goes on and gives NaN entries.
  if (d == 0.0) return;
  const double g = ((x2 - x0) * (y2 - y3) - (x2 - x3) * (y2 - y0)) / d - 1.0;
  const double h = ((x2 - x1) * (y2 - y0) - (x2 - x0) * (y2 - y1)) / d - 1.0;
  const double unit[3][3] = {{(g + 1.0) * x1 - x0, (h + 1.0) * x3 - x0, x0},
                             {(g + 1.0) * y1 - y0, (h + 1.0) * y3 - y0, y0},
                             {g, h, 1.0}};
  // The unit square's map scaled to the rectangle: column 0 by 1 / width, column 1 by 1 / height.
  for (int r = 0; r < 3; ++r) {
    H[r][0] = unit[r][0] / size.width;
    H[r][1] = unit[r][1] / size.height;
    H[r][2] = unit[r][2];
  }
}

void GetAffineTransform(double H[3][3], const qx::bnd2<double>& band, const qx::size2<double>& size) {
  const double x0 = band.start.x, y0 = band.start.y, x1 = band.end.x, y1 = band.end.y;
  // Image rows grow downwards: the angle is measured with y turned up.
  const double theta = std::atan2(y0 - y1, x1 - x0);
  const double dx = band.width * std::sin(theta) / 2.0;
  const double dy = band.width * std::cos(theta) / 2.0;
  const qx::quad2<double> quad{{{x0 - dx, y0 - dy}, {x1 - dx, y1 - dy}, {x1 + dx, y1 + dy}, {x0 + dx, y0 + dy}}};
  double full[3][3] = {};
  GetProjectiveTransform(full, quad, size);
  std::memcpy(H[0], full[0], sizeof full[0]);
  std::memcpy(H[1], full[1], sizeof full[1]);
}

int ExtractZoneProjective(DizImg* dst, const qx::rect2<int>& zone, const DizImg* src, const double H[3][3],
                          QualityOption quality) {
  if (dst == nullptr || src == nullptr || H == nullptr) return BAD_ARGS;
  // M = H T, T taking (x, y) to (x + zone.x, y + zone.y).
  const double zx = zone.x, zy = zone.y;
  double m[3][3];
  for (int r = 0; r < 3; ++r) {
    m[r][0] = H[r][0];
    m[r][1] = H[r][1];
    m[r][2] = H[r][0] * zx + H[r][1] * zy + H[r][2];
  }
  // The zero fill pixel is scratch, taken before dst is written; the description checks src and
  // the zone first, so that no fill is sized from a header the prototype functions refuse.
  DizImg described{};
  if (const int status = CloneResizedDizImagePrototype(&described, src, zone.width, zone.height, AO_EMPTY); status < 0)
    return status;
  const int bits = GetDizImageBitsPerPixel(&described);
  if (bits < 0) return bits;
  // At least one byte, so that an image without channels still gets a fill pointer.
  const size_t fill_bytes = std::max<size_t>((static_cast<size_t>(bits) + 7) / 8, 1);
  diz::ScratchBuffer fill;
  if (const int status = fill.Acquire(fill_bytes); status < 0) return status;
  std::memset(fill.data(), 0, fill_bytes);
  if (const int status = CloneResizedDizImagePrototype(dst, src, zone.width, zone.height, AO_ALLOCATE); status < 0)
    return status;
  const int status = ProjectiveTransformImage(dst, src, m, fill.data(), quality, 0);
  return status < 0 ? status : NO_ERRORS;
}

}  // namespace qx::utils
