// tro::IDelayedBikeDetector: what the recognition pipeline asks of the delayed bike detector,
// which keeps a thinned-out copy of the frames of a pass and, at the exit of a pass in which the
// wheel integrator found fewer than two wheels, searches them for a two-wheeler. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro {

// The wheels a bike search found on one kept frame: (frame number, wheels in pipeline-frame pixels).
using BikeDetection = std::pair<std::int32_t, std::vector<Wheel>>;

class IDelayedBikeDetector {
 public:
  IDelayedBikeDetector() = default;
  IDelayedBikeDetector(const IDelayedBikeDetector&) = delete;
  IDelayedBikeDetector& operator=(const IDelayedBikeDetector&) = delete;
  virtual ~IDelayedBikeDetector() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // Offers one frame of the running pass: 0 taken or skipped, negative on failure.
  virtual int push_frame(const tbf::PFramePart& frame) = 0;
  // Searches the kept frames: 1 bikes found, 0 none, negative on failure.
  virtual int detect_bikes() = 0;
  // What the searches found since the detections were last emptied, frame by frame in buffer order.
  virtual const std::vector<BikeDetection>& getDetections() const = 0;
  // Drops the kept frames and the detections and returns the buffering step to 1.
  virtual void reset() = 0;
};

using PDelayedBikeDetector = std::shared_ptr<IDelayedBikeDetector>;

}  // namespace tro
