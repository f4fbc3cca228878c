// The simple detector: one classifier over a fixed grid of windows at a ladder of scales.
//
// At scale s the image is resampled to R(W / s) x R(H / s) (nearest pixel, ScaleImage QO_PIXEL),
// every window centre (cx, cy) with hw <= cx < W' - hw and hh <= cy < H' - hh on the grid of x-step
// x y-step pixels is judged in one fast pass, and each accepted window maps back to the source
// rectangle of its window less the margins, times s. The rectangles of all scales, in ladder order,
// are clustered (overlap), merged when mergeIncluded, and clipped on the right and at the bottom to
// the image (a detection at the left or top edge may start at a negative x, y).
//
// Ladder: from minScale, times stpScale (or plus it when not multiplicative), while below maxScale;
// a scale joins when the scaled image holds one grid step each way and no side passes 32767. Steps
// and margins are fractions of the window: x-step = max(1, R(w * xStep)).
//
// Model "simpleDetector": "classifier" (object or file path against the model directory; when the
// factory makes nothing the detector has none and reads no further), the four margins (default 0),
// "xStep", "yStep" (required; a negative one ends the reading there), "minScale", "maxScale" (1),
// "stpScale" (1.1), "multiplicativeStpScale" (true), "mergeIncluded" (true), "overlap" (0.5),
// "numThreads" (1; 0 or less reads as 1). Ladders of more than 1000 steps (the endless ones
// included) are refused with std::invalid_argument.
//
// detect: an empty list without pool, classifier or image; the detection error (detector-scan.h)
// for an invalid image header, a failed allocation, resampling or pool update, or a fast pass that
// answers false. With parallel, min(ladder size, numThreads) worker sets take the scales in turn;
// the answer is the same with any number of sets. detect changes no member and may run on several
// threads at once; setImagePool, resetImagePool and destruction must not overlap it.
//
// Pool: owned after the constructors, resetImagePool and in a copy of an owner; borrowed after
// setImagePool and in a copy of a borrower. setImagePool with null or with the pool held now
// changes nothing. A detector without classifier writes {"type", "classifier": null}.
#ifndef OBJECT_DETECTION_SIMPLE_DETECTOR_H
#define OBJECT_DETECTION_SIMPLE_DETECTOR_H

#include <string>

#include "object-detection/window-detector.h"

namespace vesko {

class SimpleDetector : public LadderDetector {
 public:
  SimpleDetector();
  SimpleDetector(const qx::yajl::Node& node, const std::string& directory);

  DetectionList detect(const DizImg* image, bool parallel) override;
  std::string type() const override { return "simpleDetector"; }
  Detector* clone() const override { return new SimpleDetector(*this); }

 private:
  void writeSteps(qx::yajl::Emitter& emitter) const override;

  double xStep_ = 0.0;
  double yStep_ = 0.0;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_SIMPLE_DETECTOR_H
