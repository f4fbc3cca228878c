/*
 * Counts the edge pixels that lie on long, nearly horizontal lines in a zone around the shield's
 * right side and reports a link as visible once the smoothed count is high enough. init fixes the
 * settings and the zone, prepare or the first pushFrame makes the work images, and pushFrame then
 * runs gradient, extremum mask, background filter and track linking in that order. The work is
 * done on a transposed copy, so a line along the frame's rows becomes a track running down the
 * rows. Edges kept while the loop, shield and cor inputs are quiet are remembered per pixel and
 * later dropped as static.
 */
#include "pass-detector/aligned-hor-lines-sensor.h"

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg-transform.h"
#include "nyrimgprc/filter.h"
#include "nyrimgprc/gradients.h"
#include "nyrimgprc/lintransform.h"
#include "nyrimgprc/merge.h"
#include "nyrimgprc/scale.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/pass-detector-records.h"
#include "stopwatch/dizstopwatch.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>
#include <numbers>
#include <vector>

namespace tro::passdetector {

namespace {

constexpr const char* kAlignedLogger = "AlignedHorLinesSensor";
constexpr float kPi = std::numbers::pi_v<float>;
constexpr float kTwoPi = 2 * std::numbers::pi_v<float>;

DizStopwatch gsw_HorLinesSensor("gsw_HorLinesSensor", "prj.core/pass-detector/src/aligned-hor-lines-sensor", __LINE__,
                                "AlignedHorLinesSensor");

// The stride counts bytes, so the row offset is added to a byte pointer before the cast. T must
// match the element type of the image, and r must be a valid row.
template <class T>
T* row(const DizImg* image, int r) {
  return reinterpret_cast<T*>(static_cast<uint8_t*>(image->data) + static_cast<std::ptrdiff_t>(r) * image->stride);
}

// -1 unless the frame is a valid one-channel 8-bit image.
int checkFrame(const DizImg* frame) { return AssureDizImageFits(frame, TYP_UINT8, 1) == 0 ? 0 : kMissingInput; }

// The smoothed count as int, saturating (a NaN, which finite settings cannot give, reads as 0).
int saturatingInt(double v) {
  if (!(v == v)) return 0;
  // Casting a double outside the int range is undefined in C++, so both limits are tested before
  // the cast.
  if (v >= static_cast<double>(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  if (v <= static_cast<double>(std::numeric_limits<int>::min())) return std::numeric_limits<int>::min();
  return static_cast<int>(v);
}

int refuseSetting(const char* key) {
  MXLOG(mxlog::ERROR, kAlignedLogger, "bad setting \"%s\": the aligned-lines zone cannot be processed", key);
  return kBadConfiguration;
}

}  // namespace

// Brings the difference of two atan2 angles back into (-pi, pi]. One turn is enough because such a
// difference lies within -2 pi and 2 pi. For example, 3.0 - (-3.0) = 6.0 becomes about -0.283, the
// short way round.
float wrapAngle(float delta) {
  if (delta > kPi) return delta - kTwoPi;
  if (delta <= -kPi) return delta + kTwoPi;
  return delta;
}

// The flag initialized is set as the last step, after each check has had its chance to refuse;
// prepare and pushFrame return kBadConfiguration without it.
int AlignedHorLinesSensor::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  bgMaskAlpha = config.get<float>("background-filter-alpha", 0.1f);
  // Both rates come from one setting, so the memory learns at the same speed whichever of the two
  // putEdges is given.
  fgMaskAlpha = bgMaskAlpha;
  hasObjectThreshold = config.get<int>("object-pts-count-threshold", 40);
  bgMemoryMinLength = config.get<int>("min-frames-count-to-definetness", 5);
  scale = config.get<double>("scale", 0.5);
  gaussSigmaX = config.get<double>("hl-gauss-sigma-x", 0.5);
  gaussSigmaY = config.get<double>("hl-gauss-sigma-y", 0.5);
  // Angles are in radians; pi / 8 is 22.5 degrees. A negative angle or strength tolerance turns
  // that test off in getVerticalTracks.
  edgeAngleTolerance = config.get<float>("edge-angle-tolerance", kPi / 8);
  edgeStrenghTolerance = config.get<float>("edge-strengh-tolerance", 0.1f);
  const int minTrackLength = config.get<int>("min-track-length", 20);
  if (!std::isfinite(scale) || scale <= 0) return refuseSetting("scale");
  // A zone without pixels is a configuration that can never work: refused like a bad value.
  if (initRoi() < 0) return kBadConfiguration;
  const double w = horLinesSensorRoi.width * scale;
  const double h = horLinesSensorRoi.height * scale;
  // A scaled zone without pixels would fail every frame at the creation of the work images.
  if (!(w >= 1 && h >= 1 && w < 2147483648.0 && h < 2147483648.0)) return refuseSetting("scale");
  // The default 120 x 180 zone, when not clipped, spans 121 x 181 pixels because its right and
  // bottom ends are inclusive. At scale 0.5 that is 60.5 x 90.5, truncated to 60 x 90.
  scaledRoiWidth = static_cast<int>(w);
  scaledRoiHeight = static_cast<int>(h);
  // The setting is in frame pixels while tracks are measured in scaled ones: 20 at scale 0.5
  // becomes 10.
  minEdgeLenght = saturatingInt(minTrackLength * scale);
  edgeStrenghtThreshold = config.get<float>("edge-strengh-threshold", 0.01f);
  bgMaskValueThreshold = config.get<float>("bg-mask-value-threshold", 0.0001f);
  angleUntoleranceThreshold = config.get<float>("angle-untolerance-threshold", kPi / 6);
  bgMastkInitvalue = config.get<float>("bg-mask-init-value", 100.0f);
  edgesCountAlpha = config.get<double>("edges-count-alpha", 0.7);
  // The weight must stay in [0, 1] so that the smoothed count remains a mixture of the old and new
  // counts. The negated form refuses a NaN as well.
  if (!(edgesCountAlpha >= 0 && edgesCountAlpha <= 1)) return refuseSetting("edges-count-alpha");
  initialized = true;
  return 0;
}

// Puts the top of the zone a quantile of the shield's height above the shield's bottom and centres
// the zone on the shield's right side, then clips it to the wheel rows and the frame width. A
// shield at y 100 with height 200 and quantile 0.2 gives a top of 260.
int AlignedHorLinesSensor::initRoi() {
  const mxprops::PTree::ConstRef& root = services().getRootConfig();
  const ruvo::TRect<int> shield = readShieldRect(root);
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const double quantile = config.get<double>("shield-bottom-intersect-quantile", 0.2);
  const int roiWidth = config.get<int>("aligned-link-roi-width", 120);
  const int roiHeight = config.get<int>("aligned-link-roi-height", 180);
  const int wheelTop = root.get<int>("core.wheel-roi-y-top");
  const int wheelBottom = root.get<int>("core.wheel-roi-y-bottom");
  const int frameWidth = root.get<int>("core.corrected-frame-width");
  // Sums in 64 bits: settings far out of range must give an empty zone, not a wrapped one.
  const double top = shield.y + shield.height * (1 - quantile);
  // The clamp keeps the cast inside long long, whose limit is about 9.2e18, and leaves room to add
  // the height. A top that is not finite counts as 0 here and is refused below.
  const long long y = std::max<long long>(
      std::isfinite(top) ? static_cast<long long>(std::clamp(top, -4e18, 4e18)) : 0, wheelTop);
  const long long x = std::max<long long>(0, static_cast<long long>(shield.x) + shield.width - roiWidth / 2);
  const long long right = std::min<long long>(x + roiWidth, static_cast<long long>(frameWidth) - 1);
  const long long bottom = std::min<long long>(y + roiHeight, wheelBottom);
  const long long width = right - x + 1;
  const long long height = bottom - y + 1;
  // Only the upper int limit needs a test for the position: x is at least 0 and y is at least
  // wheelTop, which is an int itself.
  if (!std::isfinite(top) || width <= 0 || height <= 0 || x > std::numeric_limits<int>::max() ||
      y > std::numeric_limits<int>::max()) {
    MXLOG(mxlog::ERROR, kAlignedLogger, "the aligned-lines zone (%lld, %lld, %lld x %lld) has no pixels", x, y, width,
          height);
    return kBadConfiguration;
  }
  horLinesSensorRoi = {static_cast<int>(x), static_cast<int>(y), static_cast<int>(width), static_cast<int>(height)};
  return 0;
}

// The flag is cleared together with the images so that the next pushFrame builds them again.
void AlignedHorLinesSensor::releaseFrames() {
  for (Scoped_DizImg* image : {&scaledRoi, &scaledRoiT, &floatScaledRoiT, &pDxT, &pDyT, &modGradT, &dirGradT, &maskT,
                               &maskTFiltered, &tracksT, &bgMaskT, &bgDirGradT, &trackLabelsT})
    image->release();
  framesInitialised = false;
}

// Each image takes its shape from one made earlier, so the order matters: scaledRoiT swaps the
// sides of scaledRoi, and the float, mask and label images follow scaledRoiT. Both callers release
// everything when this returns a negative status, so no half-built set stays in use.
int AlignedHorLinesSensor::initFrames(const DizImg* frame) {
  releaseFrames();
  ++frameSetUps;
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger,
                             CloneResizedDizImagePrototype(scaledRoi, frame, scaledRoiWidth, scaledRoiHeight));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneTransposedDizImagePrototype(scaledRoiT, scaledRoi));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneRetypifiedDizImagePrototype(floatScaledRoiT, scaledRoiT, TYP_REAL32));
  for (Scoped_DizImg* image : {&pDxT, &pDyT, &modGradT, &bgDirGradT, &bgMaskT})
    QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneDizImagePrototype(*image, floatScaledRoiT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneDizImagePrototype(maskT, scaledRoiT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneDizImagePrototype(tracksT, scaledRoiT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneDizImagePrototype(maskTFiltered, maskT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneDizImagePrototype(dirGradT, bgDirGradT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CloneRetypifiedDizImagePrototype(trackLabelsT, tracksT, TYP_INT32));
  // Directions are read only where a mask is set, but no pixel is left undefined.
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(dirGradT));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(bgDirGradT));
  framesInitialised = true;
  return 0;
}

// Makes the work images ahead of the first frame from an image header that has a format but no
// pixels. pushFrame then finds framesInitialised set and skips its own set-up.
int AlignedHorLinesSensor::prepare() {
  if (!initialized) return kBadConfiguration;
  // The zone of a frame pushFrame accepts: one channel of bytes.
  DizImg zone{};
  zone.width = horLinesSensorRoi.width;
  zone.height = horLinesSensorRoi.height;
  zone.channels = 1;
  zone.element_type = TYP_UINT8;
  if (const int status = initFrames(&zone); status < 0) {
    releaseFrames();
    return status;
  }
  // The first frame starts the memory from nothing, as it does after making the images itself.
  resetPending = true;
  return 0;
}

// The three object inputs decide only whether this frame teaches the memory. The edge count and
// linkVisible are updated whatever they say.
int AlignedHorLinesSensor::pushFrame(const DizImg* frame, int /*frameNo*/, bool /*pass*/, bool loopHasObject,
                                     bool shieldCovered, bool corHasObject, int /*pdrState*/) {
  if (!initialized) return kBadConfiguration;
  DizStopwatchControl timing(gsw_HorLinesSensor);
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, checkFrame(frame));
  // Noted before initFrames sets the flag, because new images need their score memory cleared
  // below.
  const bool created = !framesInitialised;
  if (created) {
    if (const int status = initFrames(frame); status < 0) {
      releaseFrames();
      QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, status);
    }
  }
  framesSeen = true;
  if (created || resetPending) {
    QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(bgMaskT));
    bgMemoryLength = 0;
    resetPending = false;
  }
  const ruvo::TRect<int>& z = horLinesSensorRoi;
  DizImg roi{};
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, GetDizImageRegion(&roi, frame, z.x, z.y, z.width, z.height));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ScaleImage(scaledRoi, &roi, QO_PIXEL));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, TransposeDizImage(scaledRoiT, scaledRoi));
  if (gaussSigmaX > 0 || gaussSigmaY > 0)
    QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger,
                               GaussFilterImage(scaledRoiT, scaledRoiT, gaussSigmaX, gaussSigmaY, BO_REPEAT));
  // Brings bytes to the range 0 to 1, so gradient thresholds such as 0.01 are fractions of the
  // full byte range.
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, LinTransformImage(floatScaledRoiT, scaledRoiT, 1.0 / 255, 0.0));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger,
                             GetImageGradient(pDxT, pDyT, floatScaledRoiT, GMO_STRAIGHT_CROSS_DRAFT, BO_SYMMETRIC));
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, MergeImage(modGradT, pDxT, pDyT, BIOP_EUC));
  // Extrema are sought along the rows of the transposed image, which is across the lines being
  // looked for.
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, getHorLocalExtems(maskT, pDxT, edgeStrenghtThreshold));
  setDirections();
  // Until enough quiet frames have been learnt the scores say little, so the edge mask passes
  // unfiltered.
  if (bgMemoryLength < bgMemoryMinLength) {
    QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, CopyDizImage(maskTFiltered, maskT));
  } else {
    QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, deleteStaticEdgePoints(maskTFiltered));
  }
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger,
                             getVerticalTracks(tracksT, modGradT, dirGradT, maskTFiltered, minEdgeLenght,
                                               edgeStrenghTolerance, edgeAngleTolerance));
  int count = 0;
  for (int r = 0; r < tracksT.get()->height; ++r) {
    const uint8_t* t = row<uint8_t>(tracksT, r);
    for (int c = 0; c < tracksT.get()->width; ++c) count += t[c] != 0;
  }
  cEdgesCount = count;
  // Edges that appear together with a reported object must not be learnt as background, so one
  // active input is enough to leave the memory and its length alone.
  if (!loopHasObject && !shieldCovered && !corHasObject) {
    const bool learnt = bgMemoryLength >= bgMemoryMinLength && cEdgesCount >= hasObjectThreshold;
    putEdges(learnt ? fgMaskAlpha : bgMaskAlpha);
    ++bgMemoryLength;
  }
  // Adding 0.5 before the truncation rounds to the nearest count. With weight 0.7, an old count of
  // 10 and a new one of 50 give 3 + 35 + 0.5 = 38.5, stored as 38.
  smoothedEdgesCount =
      saturatingInt(smoothedEdgesCount * (1 - edgesCountAlpha) + cEdgesCount * edgesCountAlpha + 0.5);
  // The length must exceed the minimum, so with the default of 5 a link can be reported on the
  // sixth quiet frame after a reset at the earliest. The edges of that frame have already gone
  // through deleteStaticEdgePoints.
  linkVisible = bgMemoryLength > bgMemoryMinLength && smoothedEdgesCount >= hasObjectThreshold;
  return 0;
}

// Marks a pixel whose value is strictly above or strictly below both row neighbours and whose
// magnitude reaches the threshold. With threshold 0.01 the values 0.02, 0.05, 0.03 mark the middle
// one. A plateau of equal values gets no mark, nor do the first and last columns, which lack a
// neighbour.
int AlignedHorLinesSensor::getHorLocalExtems(DizImg* dst, const DizImg* dx, float threshold) {
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(dst));
  for (int r = 0; r < dx->height; ++r) {
    const float* d = row<const float>(dx, r);
    uint8_t* m = row<uint8_t>(dst, r);
    for (int c = 1; c + 1 < dx->width; ++c) {
      const float v = d[c];
      // The negated comparison also skips a NaN.
      if (!(std::fabs(v) >= threshold)) continue;
      const float left = v - d[c - 1];
      const float right = v - d[c + 1];
      if ((left > 0 && right > 0) || (left < 0 && right < 0)) m[c] = 1;
    }
  }
  return 0;
}

// dx is the first argument of atan2, so a gradient purely along x gives pi / 2 or -pi / 2 by its
// sign, and edges of opposite contrast lie pi apart. Pixels outside the mask keep an older angle,
// so readers must test a mask first.
void AlignedHorLinesSensor::setDirections() {
  for (int r = 0; r < maskT.get()->height; ++r) {
    const uint8_t* m = row<const uint8_t>(maskT, r);
    const float* dx = row<const float>(pDxT, r);
    const float* dy = row<const float>(pDyT, r);
    float* dir = row<float>(dirGradT, r);
    for (int c = 0; c < maskT.get()->width; ++c)
      if (m[c] != 0) dir[c] = static_cast<float>(std::atan2(static_cast<double>(dx[c]), static_cast<double>(dy[c])));
  }
}

// Copies the edge points except those on a pixel with a learnt score whose direction is close to
// the remembered one. With the default limit of pi / 6, about 0.524, directions 1.5 and 1.2 are
// the same static edge, while 1.5 and 0.9 are not, so a new edge crossing an old one at another
// angle survives. A negative limit turns the removal off.
int AlignedHorLinesSensor::deleteStaticEdgePoints(DizImg* filteredMask) {
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(filteredMask));
  for (int r = 0; r < maskT.get()->height; ++r) {
    const uint8_t* m = row<const uint8_t>(maskT, r);
    const float* score = row<const float>(bgMaskT, r);
    const float* dir = row<const float>(dirGradT, r);
    const float* bgDir = row<const float>(bgDirGradT, r);
    uint8_t* out = row<uint8_t>(filteredMask, r);
    for (int c = 0; c < maskT.get()->width; ++c) {
      if (m[c] == 0) continue;
      const bool isStatic = score[c] >= bgMaskValueThreshold && angleUntoleranceThreshold >= 0 &&
                            std::fabs(wrapAngle(dir[c] - bgDir[c])) < angleUntoleranceThreshold;
      if (!isStatic) out[c] = m[c];
    }
  }
  return 0;
}

// Links points row by row: a point takes the label of the single point among the three above it
// that matches in angle and strength. No match, or more than one, starts a new track. Two points
// may join the same point above, so a length is the number of points under a label, not the rows
// it spans. Points on tracks of at least minLength are then written as 1.
int AlignedHorLinesSensor::getVerticalTracks(DizImg* dst, const DizImg* modGrad, const DizImg* dirGrad,
                                             const DizImg* mask, int minLength, float strengthTolerance,
                                             float angleTolerance) {
  DizImg* tracks = trackLabelsT;
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(tracks));
  std::vector<int>& lengths = trackLengths;
  // Label 0 means no track, so its slot holds length 0 and real labels start at 1. The size of the
  // list is thus the next free label.
  lengths.assign(1, 0);
  const int width = mask->width;
  for (int r = 0; r < mask->height; ++r) {
    const uint8_t* m = row<const uint8_t>(mask, r);
    int32_t* label = row<int32_t>(tracks, r);
    for (int c = 0; c < width; ++c) {
      if (m[c] == 0) continue;
      int joined = 0;
      if (r > 0) {
        const uint8_t* prevMask = row<const uint8_t>(mask, r - 1);
        const int32_t* prevLabel = row<const int32_t>(tracks, r - 1);
        const float dir = row<const float>(dirGrad, r)[c];
        const float mod = row<const float>(modGrad, r)[c];
        const float* prevDir = row<const float>(dirGrad, r - 1);
        const float* prevMod = row<const float>(modGrad, r - 1);
        int accepted = 0;
        for (int p = std::max(0, c - 1); p <= std::min(width - 1, c + 1); ++p) {
          if (prevMask[p] == 0) continue;
          const bool angleOk = angleTolerance < 0 || std::fabs(wrapAngle(dir - prevDir[p])) <= angleTolerance;
          const bool strengthOk = strengthTolerance < 0 || std::fabs(mod - prevMod[p]) <= strengthTolerance;
          if (angleOk && strengthOk) {
            ++accepted;
            joined = prevLabel[p];
          }
        }
        // With several matches joined holds just the last one, an arbitrary choice, so it is
        // dropped.
        if (accepted != 1) joined = 0;
      }
      if (joined > 0) {
        label[c] = joined;
        ++lengths[static_cast<std::size_t>(joined)];
      } else {
        label[c] = static_cast<int32_t>(lengths.size());
        lengths.push_back(1);
      }
    }
  }
  QEL_LOGGED_GUARDED_CALL_AS(kAlignedLogger, ZeroFillDizImage(dst));
  // Pixels without a track look up slot 0, whose length 0 keeps them out for a minLength above 0.
  for (int r = 0; r < dst->height; ++r) {
    const int32_t* label = row<const int32_t>(tracks, r);
    uint8_t* out = row<uint8_t>(dst, r);
    for (int c = 0; c < dst->width; ++c)
      if (lengths[static_cast<std::size_t>(label[c])] >= minLength) out[c] = 1;
  }
  return 0;
}

// Moves the score of a track pixel towards bgMastkInitvalue and lets a pixel without an edge fade
// towards 0. With alpha 0.1 and target 100 a new pixel goes 0, 10, 19, and one empty frame takes
// 19 to 17.1. An edge point outside the kept tracks changes nothing, so an edge already filtered
// out as static holds its score for as long as it stays in maskT.
void AlignedHorLinesSensor::putEdges(float alpha) {
  for (int r = 0; r < bgMaskT.get()->height; ++r) {
    const uint8_t* m = row<const uint8_t>(maskT, r);
    const uint8_t* t = row<const uint8_t>(tracksT, r);
    const float* dir = row<const float>(dirGradT, r);
    float* score = row<float>(bgMaskT, r);
    float* bgDir = row<float>(bgDirGradT, r);
    for (int c = 0; c < bgMaskT.get()->width; ++c) {
      if (t[c] != 0) {
        bgDir[c] = dir[c];
        score[c] = (1 - alpha) * score[c] + alpha * bgMastkInitvalue;
      } else if (m[c] == 0) {
        score[c] = (1 - alpha) * score[c];
      }
    }
  }
}

// The visible state drops at once, but the scores are cleared by the next pushFrame, so this can
// be called before the images exist.
void AlignedHorLinesSensor::reset() {
  linkVisible = false;
  resetPending = true;
}

}  // namespace tro::passdetector
