// encodeImage: the neighbour code of every pixel at least r away from each edge. For the centre v
// and its neighbours at distance r (up, right, down, left), bit k (k = 0..3) says v exceeds
// neighbour k by more than thr and bit k + 4 that it falls below it by more than thr; the edge
// frame of width r keeps 0. The destination is cleared before the source is read, so it must not
// share memory with the source.
#include <climits>

#include "background-modeler/codebook-background-modeler.h"
#include "stopwatch/dizstopwatch.h"

namespace tro::bgm {

namespace {

DizStopwatch gsw_bgm_encodeImage("gsw_bgm_encodeImage", __FILE__, __LINE__, "tro::bgm::encodeImage");

const uint8_t* RowOf(const DizImg* img, int y) { return img->data + int64_t{y} * img->stride; }

}  // namespace

int encodeImage(const DizImg* dst, const DizImg* src, int featureRadius, int contrastThreshold) {
  DizStopwatchControl timing(gsw_bgm_encodeImage);
  if (AssureDizImageFits(dst, TYP_UINT8, 1) != 0 || AssureDizImageFits(src, TYP_UINT8, 1) != 0) return NOT_IMPLEMENTED;
  if (contrastThreshold < 0 || featureRadius < 0) return BAD_ARGS;
  if (CompareDizImage2DSizes(dst, src) != 0) return BAD_ARGS;
  const int width = src->width, height = src->height;
  if (width == 0 || height == 0) return 0;
  int tangle = 0;
  if (CheckDizImagesTangle(&tangle, dst, src) != 0 || tangle != (TO_TOP_DOWN | TO_BOTTOM_UP | TO_ROWS_APART))
    return BAD_ARGS;
  DizImg* out = const_cast<DizImg*>(dst);
  if (ZeroFillDizImage(out) < 0) return INTERNAL_ERROR;

  const int r = featureRadius;
  if (!(r < height - r && r < width - r)) return 0;
  // Differences of bytes lie in -255 .. 255: a threshold above that sets no bit.
  const int thr = contrastThreshold > 255 ? 255 : contrastThreshold;
  for (int y = r; y < height - r; ++y) {
    const uint8_t* centre = RowOf(src, y);
    const uint8_t* above = RowOf(src, y - r);
    const uint8_t* below = RowOf(src, y + r);
    uint8_t* code = out->data + int64_t{y} * out->stride;
    for (int x = r; x < width - r; ++x) {
      const int v = centre[x];
      const int dU = v - above[x], dR = v - centre[x + r], dD = v - below[x], dL = v - centre[x - r];
      code[x] = static_cast<uint8_t>((dU > thr ? 1 : 0) | (dR > thr ? 2 : 0) | (dD > thr ? 4 : 0) |
                                     (dL > thr ? 8 : 0) | (dU < -thr ? 16 : 0) | (dR < -thr ? 32 : 0) |
                                     (dD < -thr ? 64 : 0) | (dL < -thr ? 128 : 0));
    }
  }
  return 0;
}

}  // namespace tro::bgm
