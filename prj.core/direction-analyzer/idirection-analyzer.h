// tro::diranalyzer::IDirectionAnalyzer: what the recognition pipeline asks of the direction
// analyzer, which estimates on the frames of a pass the speed and direction of motion, and the
// records it answers: Direction and DirectionAnalyzerInfo, the summary of a pass. The pipeline
// resets it at every pass enter, pushes every vehicle frame with the frame's wheel pack and place
// in the pass, hands its interruption signal on to the pass detector and reads the summary at
// the exit. Frame thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>

#include "height-meter/height-meter.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/vehicle.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro::diranalyzer {

// The codes of the vehicle records' enter and exit directions.
enum Direction : std::int32_t {
  UNKNOWN = kDirectionUnknown,
  BACKWARD = kDirectionBackward,  // image content moves towards smaller x
  FORWARD = kDirectionForward,    // image content moves towards larger x
};

// One end of a pass: its direction and how sure the analyzer is (0 when it does not say).
struct DirectionWithConfidence {
  Direction dir = UNKNOWN;
  double confidence = 0.0;
};

struct DirectionAnalyzerInfo {
  std::pair<DirectionWithConfidence, DirectionWithConfidence> directions;  // enter, exit
  double passLength = 0.0;  // signed displacement over the pass, corrected-frame pixels
  double passDirectionInstability = 0.0;
};

class IDirectionAnalyzer {
 public:
  IDirectionAnalyzer() = default;
  IDirectionAnalyzer(const IDirectionAnalyzer&) = delete;
  IDirectionAnalyzer& operator=(const IDirectionAnalyzer&) = delete;
  virtual ~IDirectionAnalyzer() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // Starts a new pass.
  virtual void reset() = 0;
  // One direction and speed step; significFrame: the shield is not surely visible. 0 or negative.
  virtual int pushFrame(const DizImg* frame, PWheelPack wheels, VPControl control, bool significFrame) = 0;
  // The pass looks interrupted (the vehicle stopped or turned back).
  virtual bool passInterrupted() const = 0;
  virtual DirectionAnalyzerInfo getPassInfo() const = 0;
};

using PDirectionAnalyzer = std::shared_ptr<IDirectionAnalyzer>;

}  // namespace tro::diranalyzer
