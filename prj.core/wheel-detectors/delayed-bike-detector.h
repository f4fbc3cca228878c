// DelayedBikeDetector: keeps a thinned-out, downscaled copy of a pass's frames and, when the
// pipeline asks at the pass exit, searches them with a cascade wheel detector of its own to tell
// a two-wheeler from a false pass.
//
// - Settings (own configuration, the pipeline's subtree): "bike-detector.max-buffer-size" (20,
//   at least 1, else init INTERNAL_ERROR after an ERROR naming the key), "score-threshold" (5); the
//   scaler's under "bike-frame-scaler", the cascade detector's under "bike-detector". Closest-wheel
//   sizes under "bike-detector" only warn: the cascade's band is made for the wheel ROI, not a
//   whole frame.
// - push_frame: a frame is kept when the buffer is empty or its number is at least the last kept
//   number plus the step; a full buffer first drops every other frame and doubles the step
//   (saturating), so a pass of any length stays within the bound. BAD_ARGS for a frame without
//   pixels.
// - detect_bikes: runs the cascade over the kept frames from the oldest, records each frame's
//   wheels rescaled to the pipeline's frame, stops once more wheels than the threshold are found:
//   1 bikes, 0 none, INTERNAL_ERROR on a failure (the wheels recorded so far are kept).
// - reset: the pipeline empties the buffer and the detections and returns the step to 1.
// - One thread (the pipeline's frame thread); the cascade's own sessions run inside detect_bikes.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <vector>

#include "subsystem-framework/abstract-subsystem.h"
#include "videosources/frame-pixel-pool.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/idelayed-bike-detector.h"
#include "wheel-detectors/vesko-wheeldetector.h"

namespace tro {

class DelayedBikeDetector : public tbf::AbstractSubsystem, public IDelayedBikeDetector {
 public:
  // The cascade detector to search with; tests hand in one of their own.
  explicit DelayedBikeDetector(std::shared_ptr<VeskoWheelDetector> cascade = std::make_shared<VeskoWheelDetector>());
  ~DelayedBikeDetector() override;

  int init(const tbf::PSubsystemServices& ss) override;
  int push_frame(const tbf::PFramePart& frame) override;
  int detect_bikes() override;
  const std::vector<BikeDetection>& getDetections() const override { return bikeWheels; }
  void reset() override;

  void halve_buffer();
  void push_wheels(const std::vector<Wheel>& wheels, double factor, int frameNo);

  const std::deque<tbf::PFramePart>& getBuffer() const { return buffer; }
  std::int32_t getFrameStep() const { return cur_frame_step; }
  std::int32_t getMaxBufferSize() const { return max_buffer_size; }
  std::int32_t getScoreThreshold() const { return score_threshold; }

 protected:
  std::shared_ptr<FrameScaler> scaler;
  std::shared_ptr<VeskoWheelDetector> detector;
  std::deque<tbf::PFramePart> buffer;
  std::int32_t max_buffer_size = 0;
  std::int32_t cur_frame_step = 1;
  std::int32_t score_threshold = 0;
  std::vector<BikeDetection> bikeWheels;

 private:
  // A copy of image with every other attribute of like (frame number, source rectangle, states),
  // its pixels from keptPixels; empty on failure.
  tbf::PFramePart keepCopy(const DizImg* image, const tbf::PFramePart& like);

  // The kept copies' pixels: a buffer returns when the last holder of its part lets go (a halving,
  // a reset), so later frames and passes reuse it instead of allocating and freeing a frame each.
  std::shared_ptr<FramePixelPool> keptPixels;
};

}  // namespace tro
