// NNWheelDetector: confirms or rejects the cascade detector's wheel candidates with a two-class
// network recogniser, within a per-frame budget that the wheel index selector spends.
//
// - Settings (own configuration), read in this order: "max-nn-evals-per-frame" (0: none),
//   "x-padding" (0.0) and "y-padding" (0.16) as fractions of the size on each side,
//   "positive-confidence-low-threshold" (0.0), "confidence-fraction-threshold" (0.5); root keys
//   "core.world-3d-geometry.height-calibration-y-horizon" (0), "core.corrected-frame-height"
//   (800), "core.vesko-wheel-detector.closest-wheel-max-size" and "...-min-size" (0, in frame
//   pixels, unscaled); "nn-path" ("../data/wheel_nn/convnet_1.pb"); the selector's settings
//   under "indexes-selector-method".
// - init: kStatusBadConfig when the model cannot be loaded (the loader logs why); INTERNAL_ERROR
//   for a second init, a session that cannot be opened, an alphabet of other than two classes
//   ("Unsupported alphabet size: %d") or a failed selector. A failed init releases the session and
//   engine it made.
// - pushFrame(frame, frameNo, candidates): candidates in frame coordinates; BAD_STATE before init,
//   the validity status of an invalid frame, INTERNAL_ERROR for a failed step. The frame is
//   converted to floats and bound only when a candidate is selected. Variant 1 is the wheel class:
//   a candidate is accepted when p1 / (p1 + p0) and p1 exceed their thresholds, and copied with
//   score p1. Padded regions not wholly inside the frame, candidates of size 0 or less and, with
//   both closest sizes set and "core.corrected-frame-height" below the horizon row, sizes outside
//   the perspective band are skipped. A recognition failure keeps the wheels accepted before it.
// - prepare(frame): after init, converts a blank frame of that size and kind and binds it, so
//   that the float frame and the network's working images exist before the first frame that
//   selects a candidate (which binds its own frame again). BAD_STATE before init, the validity
//   status of an invalid frame, INTERNAL_ERROR for a failed step.
// - Logger "NNWheelDetector"; stopwatch "gsw_NNWheelDetector_BindImage". Not re-entrant.
#pragma once

#include <cstdint>
#include <memory>

#include "nyrimgapi/dizimg.h"
#include "nyrrectxt/dizcharrecog.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/frame-filters.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "wheel-detectors/nn-wheel-indexes-selector.h"

namespace tro {

class NNWheelDetector : public tbf::AbstractSubsystem {
 public:
  NNWheelDetector();
  ~NNWheelDetector() override;
  NNWheelDetector(const NNWheelDetector&) = delete;
  NNWheelDetector& operator=(const NNWheelDetector&) = delete;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, int frameNo, const WheelVector& predictions);
  int prepare(const DizImg* frame);
  int recognizePartial(WheelVector& wheels, const WheelVector& predictions, const int* wheel_indexes, int from,
                       int to, DizCharRecogSessionHandle session, const DizImg* frame) const;

  std::int32_t getAlphabetSize() const { return alphabetSize; }
  std::int32_t getMaxNnEvalsPerFrame() const { return maxNnEvalsPerFrame; }
  double getXPadding() const { return xPadding; }
  double getYPadding() const { return yPadding; }
  double getPositiveConfidenceLowThreshold() const { return positiveConfidenceLowThreshold; }
  double getConfidenceFractionThreshold() const { return confidenceFractionThreshold; }
  const WheelIndexesSelector* getSelector() const { return wheelIndexesSelector.get(); }

  WheelVector wheels;

 protected:
  // The selector to use; tests hand in a seeded one.
  virtual std::shared_ptr<WheelIndexesSelector> createSelector() const;
  // One recognition; tests make it fail.
  virtual int recognizeRegion(DizOcrCell* cell, const qx::rect2<int>& region, DizCharRecogSessionHandle session) const;

 private:
  void releaseNetwork();

  ruvo::ImgConverter8uTo32f cvtTo32f;
  std::int32_t alphabetSize = -1;
  double positiveConfidenceLowThreshold = 0.0;
  double confidenceFractionThreshold = 0.5;
  std::int32_t horizonY = 0;
  std::int32_t closestWheelMinSize = 0;
  std::int32_t closestWheelMaxSize = 0;
  std::int32_t frameHeight = 800;
  CharacterRecognitionEngine* nnRecognizer = nullptr;
  DizCharRecogSessionHandle nnSession1 = nullptr;
  std::int32_t maxNnEvalsPerFrame = 0;
  std::shared_ptr<WheelIndexesSelector> wheelIndexesSelector;
  Scoped_DizImg predictions_indexes_img;
  double xPadding = 0.0;
  double yPadding = 0.16;
};

}  // namespace tro
