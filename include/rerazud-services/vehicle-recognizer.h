// tro::IVehicleRecognizer: the control face of the recognition pipeline, through which the core,
// the network adapter and the debug visualizer drive it while frames are processed. The
// operations that store a value (interrupt, pushAuxControl, setRecognitionEnabled) may be called
// from other threads than the frame thread; the pipeline reads what they stored at its next frame.
#pragma once

#include "rerazud-services/event-listeners.h"

namespace tro {

class IVehicleRecognizer {
 public:
  virtual ~IVehicleRecognizer() = default;

  // A negative code ends the current run with that code at the next frame; others do nothing.
  virtual void interrupt(int code) = 0;
  // One auxiliary control character (class or direction override, forced pass exit).
  virtual void pushAuxControl(char c) = 0;
  virtual bool isRecognitionEnabled() const = 0;
  virtual void setRecognitionEnabled(bool enabled) = 0;
  virtual bool isReady() const = 0;
  virtual bool isSetupMode() const = 0;
  virtual bool isPassInProgress() const = 0;
  // Each answers whether the listener list changed.
  virtual bool addVehicleEventListener(IVehicleEventListener* listener) = 0;
  virtual bool removeVehicleEventListener(IVehicleEventListener* listener) = 0;
  virtual bool addPassEventListener(IPassEventListener* listener) = 0;
  virtual bool removePassEventListener(IPassEventListener* listener) = 0;
};

}  // namespace tro
