// World3DGeometrySubsystem: the side camera's calibration geometry. The vehicle's side is taken as
// a vertical plane standing on the road at the distance that the wheel row (where the wheels touch
// the road) gives; on that plane an image row has a height above the road, a pixel distance along
// the wheel row a length, and a pixel speed a speed in km/h.
//
// Settings (the subtree the services give, read once by init, again by reInit; a missing key or
// one whose text is no number gives its default):
//   min-reasonable-y-wheels-px 535, wheel-roi-y-bottom 879, max-reasonable-height 4.5 m,
//   min-reasonable-height 0.5 m, synthetic-y-wheels-offset 0, y-top-px-cutoff 10,
//   camera-height 1.5 m, height-calibration-y-horizon 382, height-calibration-mm-per-px 10,
//   height-calibration-pattern-distance 440 mm.
// A calibration that cannot describe a camera (a value that is not finite, a camera height, a
// millimetres-per-pixel or a pattern distance of 0 or less, min-reasonable-height above
// max-reasonable-height) is refused with kStatusBadConfig after an ERROR naming the key; the object
// keeps the calibration it had and may be initialised again.
//
// The angle of row y below the image's middle row is atan((y - H/2) * mmPerPx / patternDistance)
// for an image of H rows. The plane is in front of the camera when the wheel row's angle below the
// horizon lies in (0, pi/2); elsewhere the height formula still answers (clamped, with a WARNING
// naming the row), the speed keeps the sign of the pixel speed, and the axle distance is NaN.
//
// Statuses: init 0, kStatusFailed once initialised (CRITICAL guarded-call line), kStatusBadConfig
// for a refused calibration; measureDistanceOnVerticalPlane 0 or kStatusNotSupported. Read-only
// after init: used on the frame thread. Logger name "World3DGeometrySubsystem".
#pragma once

#include <cstdint>

#include "ruvoimgprc/ruvo-geometry.h"
#include "subsystem-framework/abstract-subsystem.h"

class World3DGeometrySubsystem : public tbf::AbstractSubsystem {
 public:
  World3DGeometrySubsystem() = default;
  ~World3DGeometrySubsystem() override = default;

  int init(const tbf::PSubsystemServices& services) override;
  // Reads the calibration from the configuration of the services kept by init (the argument is
  // not used): 0, kStatusBadConfig with the calibration unchanged, kStatusNotInitialised before
  // init kept any services.
  int reInit(const tbf::PSubsystemServices& services);

  // The height in metres of row yTopPx on the vehicle plane of wheel row yWheelsPx (-1: none was
  // found, the row is predicted) and the speed in km/h of speedPxPerFrame; either output may be
  // null. The height is clamped to [min-reasonable-height, max-reasonable-height]; a top at
  // y-top-px-cutoff or above gets the largest.
  void computeHeightM(int yWheelsPx, int yTopPx, int imageHeight, double speedPxPerFrame, double* heightM,
                      double* speedKMH) const;
  // The length in metres on the vehicle plane of distancePx pixels along wheel row yWheelsPx,
  // taken as it is; NaN when the plane is not in front of the camera (a wheel row of -1 included).
  void computeDistBetweenAxlesM(int yWheelsPx, int imageHeight, double distancePx, double* distanceM) const;
  // The height in metres on the vertical plane of the horizontal line y = b (a must be 0) reached
  // by the horizontal distance between p1 and p2 set upright on it: 0; kStatusNotSupported with
  // nothing written for a line that is not horizontal or a top above the image.
  int measureDistanceOnVerticalPlane(ruvo::ABLine line, ruvo::TPoint<int> p1, ruvo::TPoint<int> p2, int imageHeight,
                                     double* distanceM) const;

 private:
  double rowAngle(double y, int imageHeight) const;

  std::int32_t syntheticYWheelsOffset = 0;
  std::int32_t minReasonableYWheelsPx = 0;
  std::int32_t wheelRoiYBottom = 0;
  std::int32_t yTopPxCutoff = 0;
  double minReasonableHeight = 0;
  double maxReasonableHeight = 0;
  double cameraHeight = 0;
  double yHorizon = 0;
  double mmPerPx = 0;
  double patternDistance = 0;
};
