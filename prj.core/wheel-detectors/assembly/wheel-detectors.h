// WheelDetectors: the wheel candidates of one corrected frame as one wheel pack, from the
// enabled detector families run on the frame's wheel band.
//
// - Settings (own configuration): "vj-wheels-enabled" (true; when false "vesko-wheels-enabled"
//   is not read), "vesko-wheels-enabled" (false): the cascade detector; "edge-wheels-enabled"
//   (true): the Canny and edge wheel detectors; "nn-wheels-enabled" (false): the network
//   detector, which verifies the cascade's candidates on the whole frame. Root keys, required:
//   "core.corrected-frame-width", "core.wheel-roi-y-top", "core.wheel-roi-y-bottom" (a missing
//   one throws "Undefined property: "); "core.min-wheel-bottom-y" (0). Children:
//   "wheels-frame-scaler", "vesko-wheel-detector", "edge-detector", "edge-wheel-detector",
//   "nn-wheel-detector".
// - init: INTERNAL_ERROR for a second init or a detector that fails its own (the guarded line names
//   it).
// - pushFrame: the band (a view, no copy) is scaled by the frame scaler and searched; wheels
//   come back in frame coordinates, typed 1 (edge), 6 (cascade) or 7 (network; with the network
//   present the cascade's wheels reach the pack only through it). BAD_ARGS for a null frame,
//   kStatusBadConfig when the band does not fit the frame (FATAL), INTERNAL_ERROR when a detector
//   fails; a failed frame keeps the last pack.
// - detectAhead: the edge family's wheels of a frame (scaler, Canny, edge walk on buffers of
//   their own, set up by prepare), kept with the frame, at most 64 frames (the oldest goes); the
//   cascade and the network keep state from frame to frame and wait for the frame's turn. 0 with
//   nothing kept when the edge family is off; BAD_STATE before init, BAD_ARGS for a null frame,
//   kStatusBadConfig when the band does not fit, a step's own status; a failure logs nothing (the
//   frame's turn reports it). Frames detected ahead do not change getEdgesFrame or getScaledFrame,
//   which show the last frame whose edges were computed at its turn.
// - The cascade detector runs its own two sessions; nothing here uses OpenMP.
// - Logger "WheelDetectors"; stopwatches "gsw_FindWheelsDetectors", "gsw_FindWheelsVJ",
//   "gsw_FindWheelsFromEdges", "gsw_FindWheelsNN" ("gsw_FindWheelsDiagonalEdgeVJ" registered,
//   never started). One thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "edgewheeldetector/edgewheeldetector.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"
#include "wheel-detectors/canny-edge-detector.h"
#include "wheel-detectors/frame-scaler.h"
#include "wheel-detectors/iwheel-detectors.h"
#include "wheel-detectors/nn-wheel-detector.h"
#include "wheel-detectors/vesko-wheeldetector.h"

namespace tro {

// Wheels of the scaled band appended to `out` in frame coordinates with the given type:
// x / scale + roi.x, y / scale + roi.y and size / scale, in double, truncated toward zero.
void appendWheelsInFrame(WheelVector& out, const WheelVector& in, double scale, const ruvo::TRect<int>& roi,
                         std::int32_t type);

class WheelDetectors : public tbf::AbstractSubsystem, public IWheelDetectors {
 public:
  WheelDetectors();
  ~WheelDetectors() override;

  int init(const tbf::PSubsystemServices& ss) override;
  int pushFrame(const DizImg* frame, int frameNo) override;
  int initFrames(const DizImg* frame);
  // The wheel region, the scaler's result, the edge image and the edge walk's image for frames
  // like `frame` (with pixels; they are not read), and the cascade's and the network's own
  // preparation. BAD_ARGS for a null frame or one the region does not fit, INTERNAL_ERROR when a
  // frame or an earlier call set up already or a step fails.
  int prepare(const DizImg* frame) override;

  PWheelPack getWheelPack() const override { return lastPack; }
  ruvo::TRect<int> getWheelRoi() const override { return wheelRoi; }
  std::int32_t getMinWheelBottomY() const override { return minWheelBottomY; }
  void resetCascadeDetector() override {
    if (veskoWheelDetector) veskoWheelDetector->reset();
  }
  int detectAhead(const tbf::PFramePart& frame) override;
  void dropAhead() override { ahead.clear(); }
  // Frames detected ahead and not yet pushed.
  std::size_t aheadCount() const { return ahead.size(); }
  tbf::PFramePart getEdgesFrame() const;
  tbf::PFramePart getScaledFrame() const;

  // The owner resets the cascade detector at pass boundaries; empty when the family is off.
  const std::shared_ptr<VeskoWheelDetector>& getVeskoWheelDetector() const { return veskoWheelDetector; }
  const std::shared_ptr<NNWheelDetector>& getNNWheelDetector() const { return nnWheelDetector; }

 protected:
  // The detectors to create; tests hand in their own.
  virtual std::shared_ptr<VeskoWheelDetector> createVeskoWheelDetector() const;
  virtual std::shared_ptr<NNWheelDetector> createNNWheelDetector() const;

 private:
  tbf::PFramePart viewOf(const DizImg* image) const;
  // The wheel region of the frame as a view; false when it does not lie in the frame.
  bool bandOf(const DizImg* frame, DizImg& band) const;

  // The edge family's own scaler, edge image and walk for frames detected ahead.
  struct EdgeFamily {
    std::shared_ptr<FrameScaler> scaler;
    std::shared_ptr<CannyEdgeDetector> edges;
    std::shared_ptr<EdgeWheelDetector> wheels;
  };
  // A frame detected ahead and its edge wheels in scaled band coordinates.
  struct Ahead {
    tbf::PFramePart frame;
    WheelVector edgeWheels;
  };
  static constexpr std::size_t kMaxAhead = 64;

  int initEdgeFamily(EdgeFamily& family) const;
  // The edge wheels of the frame whose turn it is when they were found ahead, taken out of the
  // list.
  std::optional<WheelVector> takeAhead(const DizImg* frame, int frameNo);

  bool framesInitialised = false;
  ruvo::TRect<int> wheelRoi{};
  std::int32_t minWheelBottomY = 0;
  std::shared_ptr<FrameScaler> frameScaler;
  std::shared_ptr<VeskoWheelDetector> veskoWheelDetector;
  std::shared_ptr<CannyEdgeDetector> edgeDetector;
  std::shared_ptr<EdgeWheelDetector> edgeWheelDetector;
  std::shared_ptr<NNWheelDetector> nnWheelDetector;
  EdgeFamily edgeAhead;
  std::vector<Ahead> ahead;
  PWheelPack lastPack;
};

}  // namespace tro
