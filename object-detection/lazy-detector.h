// The lazy detector: the simple detector's ladder, worker sets, joining, clustering, merging,
// clipping, errors and pool handling (simple-detector.h), with a two-pass scan at every scale.
//
// The coarse grid (steps x-raw = max(1, R(w * xRawStep)), y-raw likewise; centres hw <= cx < W' -
// hw, hh <= cy < H' - hh) is judged in one fast pass; the accepted coarse windows give their
// rectangles, and around each (offsets -hx .. hx and -hy .. hy on the fine steps x-step = max(1,
// R(w * xStep)), y-step likewise; hx = x-raw / 2, hy = y-raw / 2) fine candidates are judged in a
// second pass, whose accepted windows add their rectangles after the coarse ones. Fine candidates
// are not searched for repeats. Fine centres run up to and including the last centre, hw <= cx <=
// W' - hw and hh <= cy <= H' - hh, which the coarse grid never reaches; a fine window is judged
// only where every read of the classifier (Classifier::reach) stays inside the scaled image. On
// the last centre a window whose features read w/2 pixels right of it (or h/2 below), as those
// over an odd window's whole width (height) do, would read one pixel past the image: it is not
// judged there. A scale joins the ladder when the scaled image holds one coarse step each way.
//
// Model "lazyDetector": "classifier", the four margins (default 0), "xRawStep", "yRawStep"
// (required), "xStep", "yStep" (default 0; negative steps read as 0), "minScale", "maxScale",
// "stpScale" (required), "multiplicativeStpScale", "mergeIncluded" (true), "overlap" (0.5),
// "xGaussSigma", "yGaussSigma" (0), "useWeightedClusterisation" (false), "threshold" (0) (read,
// type-checked and not kept), "numThreads" (1; below 1 reads as 1; a detector without classifier
// keeps the default constructor's 4). Ladders of more than 1000 steps are refused with
// std::invalid_argument.
#ifndef OBJECT_DETECTION_LAZY_DETECTOR_H
#define OBJECT_DETECTION_LAZY_DETECTOR_H

#include <string>

#include "object-detection/window-detector.h"

namespace vesko {

class LazyDetector : public LadderDetector {
 public:
  LazyDetector();
  LazyDetector(const qx::yajl::Node& node, const std::string& directory);

  DetectionList detect(const DizImg* image, bool parallel) override;
  std::string type() const override { return "lazyDetector"; }
  Detector* clone() const override { return new LazyDetector(*this); }

 private:
  void writeSteps(qx::yajl::Emitter& emitter) const override;

  double xRawStep_ = 0.0;
  double yRawStep_ = 0.0;
  double xStep_ = 0.0;
  double yStep_ = 0.0;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_LAZY_DETECTOR_H
