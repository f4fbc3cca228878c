/*
 * Turns a type name into a newly made detector, which still needs its init before use.
 */
#include "mxlog/mxlog.h"
#include "pass-detector/celled-corr-obj-detector.h"
#include "pass-detector/cor-object-detector.h"
#include "pass-detector/vbanded-cor-object-sensor.h"
#include "pass-detector/zone-cor-object-detectors.h"

namespace tro::passdetector {

// Names must match exactly, including case. An unknown one is logged and gives a null pointer,
// which the caller must test for.
PCorObjectDetector CorObjectDetector::create(const std::string& type) {
  if (type == "single") return std::make_shared<SingleCorObjectDetector>();
  if (type == "two-zone") return std::make_shared<TwoZoneCorrObjectDetector>();
  if (type == "banded") return std::make_shared<VBandedCorObjectSensor>();
  if (type == "celled") return std::make_shared<CelledCorrObjDetector>();
  MXLOG(mxlog::ERROR, "CorObjectDetector", "Unknown type of CorObjectDetector: %s", type.c_str());
  return nullptr;
}

}  // namespace tro::passdetector
