// tro::shieldcontroller::IShieldController: what the recognition pipeline asks of the shield
// controller, which follows the calibration shield on every brightness-corrected frame, tells
// whether it is surely visible and, during a pass, keeps the shield-based top of the object per
// frame as a height signal. The pipeline hands it every frame, reads the signal's last point per
// frame and, at each pass exit, filters, reads and clears the signal. Frame thread only.
#pragma once

#include <memory>

#include <json/value.h>

#include "geometry/geometry.h"
#include "height-meter/height-meter-signal.h"
#include "nyrimgapi/dizimg.h"
#include "rerazud-services/cells-geometry.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro::shieldcontroller {

class IShieldController {
 public:
  IShieldController() = default;
  IShieldController(const IShieldController&) = delete;
  IShieldController& operator=(const IShieldController&) = delete;
  virtual ~IShieldController() = default;

  // 0 or a negative status.
  virtual int init(const tbf::PSubsystemServices& services) = 0;
  virtual int reset() = 0;
  // frame: 8-bit, one channel; hasObject: the pass detector sees an object. 0 or negative.
  virtual int pushFrame(const DizImg* frame, int frameNo, bool hasObject) = 0;
  // The shield is surely visible on the current frame.
  virtual bool isDefinitelyVisible() const = 0;
  // {"dx_opt", "dy_opt", "overexposure", "overexposed"}.
  virtual Json::Value getInfo() const = 0;
  virtual CellsGeometry getCellsGeometry() const = 0;
  // The configured shield rectangle.
  virtual ruvo::TRect<int> getShieldRect() const = 0;
  // The horizontal centre of the shield rectangle as placed on the current frame.
  virtual int getShieldCenterX() const = 0;
  // The shield-based top of the object per frame of the current pass.
  virtual HeightMeterSignal& getHeightSignal() = 0;
};

using PShieldController = std::shared_ptr<IShieldController>;

}  // namespace tro::shieldcontroller
