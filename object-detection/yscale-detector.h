// The y-scaled detector, for scenes in perspective: the scale follows the row.
//
// Positions y = y0, y0 * yStp, ... while below y1 (fractions of the image height); at each the
// scale is s(y) on the line through (y0, y0Scale) and (y1, y1Scale), and the band of full-width
// rows max(0, R(row / yStp - h * s)) .. min(H - 1, R(row * yStp + h * s)) around row = R(H * y) is
// resampled by 1/s (nearest pixel) into the detector's own pool. Every window of the band's grid
// (xStep x yStep pixels, centres hw <= cx < W' - hw, hh <= cy < H' - hh) is judged with evaluate;
// one that passes with a score above 0 maps back to the source (the band's top row added). All
// rectangles are clustered, merged when mergeIncluded, and not clipped. A band whose scale is not
// positive, whose scaled size passes 32767, that lies below the image or in which the window does
// not fit yields nothing.
//
// Margins and steps are kept in window pixels: the model's fractions are converted once with the
// classifier's window (margins R(size * value); steps R(size * value) when that product is above 1,
// else 1) and written back as pixels / size, so a written model reads back to the same pixels.
// Model "yScaleDetector": "classifier" (when the factory makes nothing the detector has none and
// reads no further), "leftMargin", "rightMargin", "topMargin", "bottomMargin", "y0" (at least 0),
// "y1" (at least y0), "yStp" (at least 1), "y0Scale", "y1Scale" (at least 0), "xStep", "yStep" (all
// required), "mergeIncluded" (true), "overlap" (0.5). Walks of more than 1000 positions (the
// endless ones, y0 0 or yStp 1, included) are refused with std::invalid_argument.
//
// detect ignores parallel and uses the detector's own classifier and pool (the pool holds the last
// band afterwards): detections on one detector must not overlap. An empty list without pool,
// classifier or image; the detection error (detector-scan.h) for an invalid image header and a
// failed allocation, resampling or pool update of a band. Pool handling, clone and the form without
// classifier as in simple-detector.h.
#ifndef OBJECT_DETECTION_YSCALE_DETECTOR_H
#define OBJECT_DETECTION_YSCALE_DETECTOR_H

#include <string>
#include <vector>

#include "object-detection/window-detector.h"

namespace vesko {

// One position of the walk: its relative height, row, scale and the band rows top .. bottom
// (top > bottom when the band cannot be formed).
struct YScaleBand {
  double position = 0.0;
  int row = 0;
  double scale = 0.0;
  int top = 0;
  int bottom = 0;
};

class YScaleDetector : public WindowDetector {
 public:
  YScaleDetector();
  YScaleDetector(const qx::yajl::Node& node, const std::string& directory);

  DetectionList detect(const DizImg* image, bool parallel) override;
  std::string type() const override { return "yScaleDetector"; }
  Detector* clone() const override { return new YScaleDetector(*this); }

  // The walk over an image of that height (none without classifier).
  std::vector<YScaleBand> bands(int imageHeight) const;

 private:
  void writeSettings(qx::yajl::Emitter& emitter) const override;

  double y0_ = 0.0;
  double y1_ = 0.0;
  double yStp_ = 1.0;
  double y0Scale_ = 1.0;
  double y1Scale_ = 1.0;
  int leftMargin_ = 0;
  int rightMargin_ = 0;
  int topMargin_ = 0;
  int bottomMargin_ = 0;
  int xStep_ = 0;
  int yStep_ = 0;
};

}  // namespace vesko

#endif  // OBJECT_DETECTION_YSCALE_DETECTOR_H
