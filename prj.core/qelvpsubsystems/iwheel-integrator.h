// tro::wi::IWheelIntegrator: what the recognition pipeline asks of the wheel integrator, which
// collects the wheels found on each frame of a pass and, at the exit, integrates them into the
// axle count, the wheel row and the speed. The pipeline resets it at every pass enter, pushes the
// wheel pack of every vehicle frame (and of recovered frames), sets the pass interval, takes the
// result and then reads the tracks, their crossings of a column and the x-t image. Frame thread
// only.
#pragma once

#include <memory>
#include <vector>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-integrator-records.h"
#include "rerazud-services/wheel-records.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro::wi {

class IWheelIntegrator {
 public:
  IWheelIntegrator() = default;
  IWheelIntegrator(const IWheelIntegrator&) = delete;
  IWheelIntegrator& operator=(const IWheelIntegrator&) = delete;
  virtual ~IWheelIntegrator() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  // kStatusBadArgument for a missing image or one of zero width.
  virtual int setFrameGeometry(const DizImg* image) = 0;
  // Appends one frame's wheels: 0 or negative.
  virtual int pushWheels(const PWheelPack& wheels, int frameNo) = 0;
  virtual void setPassInterval(int frameIn, int frameOut) = 0;
  // Integrates the accumulated wheels into result (prepared by the caller): 0 or negative.
  virtual int getResult(WheelIntegratorResult& result) = 0;
  // Clears all accumulated wheels and results.
  virtual void reset() = 0;
  virtual void resetPassData() = 0;
  // The frames at which the integrated tracks cross column x, track by track in track order.
  virtual std::vector<int> findFirstWheelFrameWithX(int x) const = 0;
  // The tracks of the last integration.
  virtual const WheelTrackInfoVector& getWheelTracks() const = 0;
  // The x-t image of the last integration; null or empty when there is none.
  virtual const DizImg* getXTImage() const = 0;
};

using PWheelIntegrator = std::shared_ptr<IWheelIntegrator>;

}  // namespace tro::wi
