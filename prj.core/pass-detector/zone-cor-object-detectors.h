// tro::passdetector::SingleCorObjectDetector ("single") and TwoZoneCorrObjectDetector ("two-zone",
// the default kind): correlation detectors whose zones lie relative to the shield's hull. With
// unit x = round(hull width * 0.5), unit y = round(hull height / 20), middle x = hull x + unit x and
// shield bottom = hull y + hull height (halves rounded away from zero):
//   single: (middle x, shield bottom + y-margin uy, width ux, height uy), below the shield;
//   two-zone: a horizontal zone centred on middle x, reaching shld-occlusion uy up into the shield,
//   as wide as hor-width-pre or hor-width-post units x by the axis ("core.instance.axis", "pre" or
//   "post"; another axis is refused with an ERROR naming it), and below it a vertical zone.
// Every zone must have x, y >= 0 and a positive size, and the lowest must end at or above
// "core.wheel-roi-y-bottom"; otherwise the zone step answers -31 and init -4. Settings below
// "core.pass-detector.corr-detector": "single-zone.thresh.enter" (0.2), ".exit" (0.15),
// "single-zone.control-zone.height" (25), ".width" (25), ".y-margin" (2); "two-zone.thresh.enter"
// (0.4), ".exit" (0.25), "two-zone.control-zone.hor-height" (4), ".ver-width" (4),
// ".hor-width-pre" (6), ".hor-width-post" (8), ".ver-height" (17), ".shld-occlusion" (2.0),
// ".margin-between-zones" (2). Logger "CorObjectDetector".
#pragma once

#include "pass-detector/cor-object-detector.h"

namespace tro::passdetector {

class SingleCorObjectDetector : public CorObjectDetector {
 protected:
  int initSensors(const mxprops::PTree::ConstRef& pdProps) override;
  // Appends the zone to sensorsRoi: 0 or -31.
  virtual int initRoi(const mxprops::PTree::ConstRef& props);
};

class TwoZoneCorrObjectDetector : public CorObjectDetector {
 protected:
  int initSensors(const mxprops::PTree::ConstRef& pdProps) override;
  // Appends the horizontal, then the vertical zone to sensorsRoi: 0 or -31.
  virtual int initRois(const mxprops::PTree::ConstRef& props);
};

}  // namespace tro::passdetector
