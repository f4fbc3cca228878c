// tro::RovadezazadaVisualizer: the debug visualizer as the recognition pipeline and the core see
// it. The pipeline pushes every processed frame with named values, a time-series point, the
// background mask, the static zones of its modules and the last vehicle; the visualizer renders on
// a thread of its own and takes what it is given through its own synchronisation, so every
// operation may be called from the frame thread while it renders. The core creates the one
// visualizer of the program, initialises it and publishes it as "visualizer".
#pragma once

#include <memory>
#include <string>

#include <json/value.h>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/vehicle-recognizer.h"
#include "rerazud-services/vehicle.h"
#include "subsystem-framework/abstract-subsystem.h"
#include "subsystem-framework/frame-part.h"
#include "rovadezazadavis/visualizer-params.h"

namespace tro {

class RovadezazadaVisualizer : public tbf::AbstractSubsystem {
 public:
  ~RovadezazadaVisualizer() override = default;

  // init(services) is the subsystem's: 0 or a negative status.
  // The frame being processed: 0, or negative when the visualizer wants the run to stop
  // (tro::kStatusStopped after its stop key) or fails.
  virtual int pushWheelCameraFrame(tbf::PFramePart frame) = 0;
  // One point of the frame-time series: seconds since the pipeline started.
  virtual void pushFrameTimeSeries(int frameNo, double time) = 0;
  virtual int pushBgMask(tbf::PFramePart mask) = 0;
  virtual void setLastVehicle(const Vehicle& vehicle) = 0;
  // The pipeline it steers; an empty pointer detaches it.
  virtual void setTROVP(const std::shared_ptr<IVehicleRecognizer>& recognizer) = 0;
  virtual void setLastVehicleIgnored() = 0;
  // Shows an image under a name: 0 or negative.
  virtual int showImage(const DizImg* image, const std::string& name) = 0;
  // Sets a displayed item.
  virtual void update(const std::string& key, const Json::Value& value) = 0;
  // The same with a value the caller gives up (a temporary), which the visualizer may keep
  // without copying; the caller's variable is left with some value it may drop.
  virtual void update(const std::string& key, Json::Value&& value) {
    update(key, static_cast<const Json::Value&>(value));
  }
  // Asks for a render of the last frame with the current properties.
  virtual void requestUpdate() = 0;
  // New properties, taken over by the render thread.
  virtual void requestSetVisualizerProps(const VisualizerParams& params) = 0;
  virtual const VisualizerParams& getVisualizerProps() const = 0;
};

using PRovadezazadaVisualizer = std::shared_ptr<RovadezazadaVisualizer>;

}  // namespace tro
