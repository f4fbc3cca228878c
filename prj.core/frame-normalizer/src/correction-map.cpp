// The correction map: every geometric correction of the corrected frame merged into one index
// map (radial correction, vertical flip, quarter turns, projective warp, in that order as applied
// to the image), its fast table for the working frame, and the inverse map.
#include <cmath>
#include <cstdint>
#include <cstring>

#include "frame-normalizer/frame-normalizer.h"
#include "frame-normalizer/radial-correct-image.h"
#include "frame-normalizer/src/normalizer-common.h"
#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/imgguard.h"
#include "nyrimgprc/projective.h"
#include "ruvoimgprc/index-maps.h"

using fn_detail::kLogger;

namespace {

// The index-map pixel (-1, -1): every byte 0xFF.
struct OoiPixel {
  OoiPixel() { std::memset(bytes, 0xFF, sizeof bytes); }
  uint8_t bytes[8];
};

}  // namespace

int FrameNormalizer::initCorrectionFrame() {
  const int w = workView.width, h = workView.height;
  const int postCorrectionWidth_ = postCorrectionWidth.value_or(w);
  const int postCorrectionHeight_ = postCorrectionHeight.value_or(h);
  const OoiPixel ooi;
  const void* ooiPixel = ooi.bytes;

  DizImg protoMapImage{};
  DizImg* protoMap = &protoMapImage;
  QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                             NewDizImagePrototype(protoMap, postCorrectionWidth_, postCorrectionHeight_, 2, TYP_INT32));
  // From here on the map's pixels are released on every path; its header no longer changes.
  const imgGuard protoMapOwner(protoMapImage);
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::FillIdentityIndexMap(protoMap));

  // An unknown centre is the middle of the corrected frame, and stays so for the normaliser.
  if (!std::isfinite(intrinsicCameraParams.x0)) intrinsicCameraParams.x0 = 0.5 * postCorrectionWidth_;
  if (!std::isfinite(intrinsicCameraParams.y0)) intrinsicCameraParams.y0 = 0.5 * postCorrectionHeight_;
  const double longer = w > h ? w : h, shorter = w > h ? h : w;
  const double stableRadius = std::trunc(((longer - shorter) * stableRadiusFactor + shorter) * 0.5);
  const int dx0 = static_cast<int>((int64_t{postCorrectionWidth_} - w) / 2);
  const int dy0 = static_cast<int>((int64_t{postCorrectionHeight_} - h) / 2);
  QEL_LOGGED_GUARDED_CALL_AS(
      kLogger, RadialCorrectImage(protoMap, protoMap, intrinsicCameraParams.radialAlpha, intrinsicCameraParams.radialBeta,
                                  intrinsicCameraParams.radialGamma, intrinsicCameraParams.f, intrinsicCameraParams.x0,
                                  intrinsicCameraParams.y0, intrinsicCameraParams.x0 + dx0,
                                  intrinsicCameraParams.y0 + dy0, stableRadius, ooiPixel, QO_PIXEL));

  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(&correctionMap));
  if (rotateBy % 2 == 0) {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDizImagePrototype(&correctionMap, protoMap));
  } else {
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneTransposedDizImagePrototype(&correctionMap, protoMap));
  }
  DizImg preRotMap = *protoMap;
  if (vflip) {
    preRotMap = DizImg{};
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, FlipDizImageVertically(&preRotMap, protoMap));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, RotateDizImageBy90(&correctionMap, &preRotMap, rotateBy));
  if (projectiveEnabled)
    QEL_LOGGED_GUARDED_CALL_AS(kLogger, ProjectiveTransformImage(&correctionMap, &correctionMap, projectiveMatrix,
                                                                 ooiPixel, QO_PIXEL));

  // Positions without a source (outside the frame) read the working frame's padding row, which
  // holds the background pixel.
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(&correctionFrame));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneDimensionedDizImagePrototype(&correctionFrame, &correctionMap, 1));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger,
                             ruvo::IndexMap2FastGeneralTransform(&correctionFrame, &correctionMap, &workFrame, 0, h));
  return 0;
}

int FrameNormalizer::initInverseMap(int width, int height) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, FreeDizImage(&inverseMap));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, CloneResizedDizImagePrototype(&inverseMap, &correctionMap, width, height));
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, ruvo::InvertIndexMap(&inverseMap, &correctionMap));
  return 0;
}
