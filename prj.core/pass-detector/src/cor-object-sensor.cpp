/*
 * Hands a region image to detector_ and times the call, after refusing a null image and skipping
 * an empty one; init only copies filter rates into the detector and has no failure path.
 */
#include "pass-detector/cor-object-sensor.h"

#include "stopwatch/dizstopwatch.h"

namespace tro::passdetector {

namespace {

DizStopwatch gsw_passdetector_CorObjectSensor("gsw_passdetector_CorObjectSensor",
                                              "prj.core/pass-detector/src/cor-object-sensor", __LINE__,
                                              "tro::passdetector::CorObjectSensor::pushFrame");

}  // namespace

int CorObjectSensor::init(double corAlpha, double /*objCorAlpha*/, double corBeta, double objCorBeta) {
  detector_.bgFilter.alpha = corAlpha;
  // A negative corBeta counts as not given and takes the alpha value: corAlpha 0.1 with corBeta -1
  // gives beta 0.1, while corBeta 0 stays 0.
  detector_.bgFilter.beta = corBeta < 0 ? corAlpha : corBeta;
  detector_.bgFilter.betaObject = objCorBeta;
  return 0;
}

int CorObjectSensor::pushFrame(const DizImg* frameRoi, int frameNo, bool updateBgModel) {
  if (frameRoi == nullptr) return BAD_ARGS;
  // A zone without pixels has no correlation (0 / 0): it reads nothing and keeps its values.
  if (frameRoi->width == 0 || frameRoi->height == 0) return NO_ERRORS;
  DizStopwatchControl timing(gsw_passdetector_CorObjectSensor);
  return detector_.pushFrame(frameRoi, frameNo, updateBgModel);
}

}  // namespace tro::passdetector
