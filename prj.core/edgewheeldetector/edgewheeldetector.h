// tro::EdgeWheelDetector: wheels as circular contours of the edge image of the scaled wheel band.
//
// Per edge image (any non-zero pixel is an edge): the edge pixels are traced into one-pixel-wide
// chains (segments), chains of the wrong length are dropped, the kept ones are cut at sharp
// corners and traced again; then either the old method fits a general conic to each chain on its
// own, or the new method fits circles to chains ("parts") and greedily merges parts that lie on one
// circle. Wheels are in edge-image coordinates with `type` -1; the assembly converts them.
//
// - Settings (own configuration; texts that do not convert keep the default): "use-old-detector"
//   true, "cc-min-len" 50, "cc-max-len" 1000, "curvat-wing" 5 (below 1 fails `init` with kStatusBadConfig after
//   an ERROR naming the key: the corner test reads points that far on either side), "curvat-coef"
//   0.9, "excentr-thres" 25.0, "min-wheel-size" 75, "max-wheel-size" 300, "base-score" 3.0,
//   "parts-cc-min-len" 50, "parts-cc-max-len" 1000, "parts-excentr-thres" 10000.0,
//   "parts-max-error" 2.0, "main-diagonal-bonus" 0.5, "main-max-error" 1.0,
//   "main-error-size-bonus-divider" 60.0, "main-min-coverage" 0.5. A second `init` gives INTERNAL_ERROR.
// - pushFrame: BAD_ARGS for a null or pixel-less image, and for a first image that is not one-channel
//   8-bit (the walk reads bytes); an image whose size differs from the first one's gives the copy's
//   status and an empty wheel list. The caller's image is never written: the walk consumes a work
//   copy. Nothing is read or written outside the image whatever the chains look like.
// - A fit whose radius is 0 or not finite, or whose centre is not finite or does not fit int32,
//   gives no part and no wheel. A part merged into a base is not a later base or partner, so a
//   wheel split into parts is reported once.
// - One thread; no locks. Logger "EdgeWheelDetector"; stopwatches "gsw_EdgeWheelDetector",
//   "gsw_EdgeWheelDetector_collectSegments", "gsw_EdgeWheelDetector_filterCut",
//   "gsw_EdgeWheelDetector_oldMethod", "gsw_EdgeWheelDetector_newMethod".
#pragma once

#include <cstdint>
#include <deque>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

// One pixel position.
struct pt {
  std::int32_t x = 0;  // column
  std::int32_t y = 0;  // row
  bool operator==(const pt&) const = default;
};

// One circle fitted to one segment (new method).
struct Wheel_part {
  std::int32_t segmentIndex = 0;
  std::int32_t pointCount = 0;
  double cx = 0;
  double cy = 0;
  double radius = 0;
  bool excluded = false;
};

// Longest parts first.
inline bool compareWheel_parts(const Wheel_part& lhs, const Wheel_part& rhs) { return lhs.pointCount > rhs.pointCount; }

struct EdgeWheelDetectorParams {
  bool useOldDetector = false;
  std::int32_t ccMinLen = 50;
  std::int32_t ccMaxLen = 1000;
  std::int32_t curvatWing = 5;
  double curvatCoef = 0.9;
  double excentrThres = 25.0;
  std::int32_t minWheelSize = 75;
  std::int32_t maxWheelSize = 300;
  double baseScore = 3.0;
  std::int32_t partsCcMinLen = 0;
  std::int32_t partsCcMaxLen = 0;
  double partsExcentrThres = 0;
  double partsMaxError = 0;
  double mainDiagonalBonus = 0;
  double mainMaxError = 0;
  double mainErrorSizeBonusDivider = 0;
  double mainMinCoverage = 0;
};

class EdgeWheelDetector : public tbf::AbstractSubsystem {
 public:
  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* edges);
  int initFrames(const DizImg* edges);

  const WheelVector& getWheels() const { return wheels; }
  const EdgeWheelDetectorParams& params() const { return params_; }

 private:
  Scoped_DizImg workImage;
  WheelVector wheels;
  bool framesInitialised = false;
  EdgeWheelDetectorParams params_;
};

// The steps of pushFrame, on their own for the tests and the fuzzer.
namespace edgewheel {

using Segment = std::deque<pt>;
using Segments = std::vector<Segment>;

// Traces the set pixels of a one-channel 8-bit image into segments, clearing every pixel it
// visits. Starts are scanned row by row inside the one-pixel border; a start with more than two
// set neighbours gives nothing; a walk stops before a pixel with more than one set neighbour.
void collectSegments(DizImg* image, Segments& segments);

// Redraws the segments whose length is in [minLen, maxLen] at 255 and clears their corner pixels:
// M = point c is cleared when coef > |B - A|^2 / (|B - M|^2 + |M - A|^2) / 2 with A and B the
// points `wing` before and after it. wing >= 1.
void filterAndCut(DizImg* image, const Segments& segments, int minLen, int maxLen, int wing, double coef);

// The spread ratio test: the larger spread of the points at most `limit` times the smaller one.
bool shapeGate(const Segment& points, double limit);

struct CircleFit {
  double cx = 0, cy = 0, radius = 0;
};
// Least squares of 2x p + 2y q + s = x^2 + y^2; radius sqrt(p^2 + q^2 + s), 0 when that is not
// above 0.
CircleFit fitCircle(const std::vector<pt>& points);

struct ConicFit {
  double a = 0, f = 0, b = 0, d = 0, e = 0;
};
// Least squares of a x^2 + 2b xy + (1 - a) y^2 + 2d x + 2e y + f = 0.
ConicFit fitConic(const std::vector<pt>& points);

enum class ConicVerdict { Circle, NotEllipse, WrongSign, NegativeDiscriminant };
struct ConicCircle {
  ConicVerdict verdict = ConicVerdict::NotEllipse;
  double x0 = 0, y0 = 0, radius = 0;
};
// The old method's acceptance tests and its circle: O = ac - b^2 > 0, Delta (a + c) < 0,
// (a + c)^2 - 4 O >= 0, with c = 1 - a.
ConicCircle conicCircle(const ConicFit& conic);

// The methods over the segments of the cut image, appending to `wheels`.
void oldMethod(const Segments& segments, const EdgeWheelDetectorParams& p, int width, int height, WheelVector& wheels);
void newMethod(const Segments& segments, const EdgeWheelDetectorParams& p, WheelVector& wheels);

}  // namespace edgewheel

}  // namespace tro
