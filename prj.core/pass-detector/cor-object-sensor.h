// tro::passdetector::CorObjectSensor: the correlation of one zone of the frame with the zone's
// adaptive background (ruvo::ImgCorObjDetector): the zone's 8-bit view is scaled to 0 .. 1, blended
// into the background while updates are allowed, and correlated with it.
//
// correlation = Sbc / (sqrt(Sb Sc) + 2^-16) in single precision (1.0 in a new sensor), denominator =
// sqrt(Sb) / 256 (0.0 in a new sensor). A zone without pixels (width or height 0) reads nothing and
// keeps both values, so it never yields 0 / 0. Timed by "gsw_passdetector_CorObjectSensor". Plain
// object of one owner on the frame thread.
#pragma once

#include "nyrimgapi/dizimg.h"
#include "ruvoimgprc/object-detectors.h"

#include <memory>

namespace tro::passdetector {

class CorObjectSensor {
 public:
  // targetWeight = corAlpha; adapt rate = corBeta, or corAlpha when corBeta is negative; relax rate
  // = objCorBeta. objCorAlpha is the owner's to apply through setTargetWeight. Always 0.
  int init(double corAlpha, double objCorAlpha, double corBeta, double objCorBeta);
  // 0; -1 for a null image; else the correlation detector's negative status (an image that is not
  // one-channel 8-bit, or one whose size differs from the background's).
  int pushFrame(const DizImg* frameRoi, int frameNo, bool updateBgModel);
  // The next image becomes the background; the weights stay.
  void resetBackground() { detector_.bgFilter.reset(); }

  float correlation() const { return detector_.correlation; }
  float denominator() const { return detector_.contrast; }
  double targetWeight() const { return detector_.bgFilter.alpha; }
  void setTargetWeight(double weight) { detector_.bgFilter.alpha = weight; }
  double weightAdaptRate() const { return detector_.bgFilter.beta; }
  double weightRelaxRate() const { return detector_.bgFilter.betaObject; }
  // The float background (0 .. 1); an empty header before the first image.
  const DizImg* background() const { return detector_.bgFilter.getValue(); }
  bool hasBackground() const { return background()->data != nullptr; }

 private:
  ruvo::ImgCorObjDetector detector_;
};

using PCorObjectSensor = std::shared_ptr<CorObjectSensor>;

}  // namespace tro::passdetector
