// The vehicle records of a pass: `Vehicle`, the classified vehicle, and `DizVehicle`, the short
// summary emitted when a vehicle leaves the view. Plain values with copy semantics, header-only
// so that programs that only exchange them (the lane dispatcher) need no recognition code.
#pragma once

#include "geometry/geometry.h"

#include <boost/date_time/posix_time/posix_time_types.hpp>
#include <boost/logic/tribool.hpp>

#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>

namespace tro {

// Direction codes of enterDir and exitDir; any other value is erroneous.
inline constexpr std::int32_t kDirectionUnknown = 0;
inline constexpr std::int32_t kDirectionBackward = 1;
inline constexpr std::int32_t kDirectionForward = 2;

struct Vehicle {
  using Point = ruvo::TPoint<int>;

  std::int32_t frameIn = -1;
  std::int32_t frameOut = -1;
  std::int32_t framePreOut = -1;
  std::int32_t absFrameIn = -1;
  std::int32_t absFrameOut = -1;
  std::int32_t type = -1;  // class; below 1 counts as no vehicle
  std::int32_t wheels = -1;
  std::int32_t wiWheels = -1;
  std::int32_t tgFirstType = -1;
  std::int32_t tgFirstWheels = -1;
  std::int32_t tgSecondType = -1;
  std::int32_t tgSecondWheels = -1;
  std::int32_t tgBorderFrame = -1;
  std::int32_t faShieldLevelSign = 0;
  std::int32_t shieldLevelSign = 0;  // not part of the JSON form
  std::int32_t bikeScore = -1;
  std::int32_t faHeightFrameNo = -1;
  std::int32_t topHeightFrameNo = -1;
  std::int32_t enterDir = kDirectionUnknown;
  std::int32_t exitDir = kDirectionUnknown;
  double passLength = std::numeric_limits<double>::quiet_NaN();
  std::optional<Point> topBound;
  bool topBoundMarginal = false;
  std::optional<Point> trueTopBound;
  std::optional<Point> bottomBound;
  std::optional<Point> faTopBound;
  bool faTopBoundMarginal = false;
  std::optional<Point> unchangedTopBound;
  std::optional<Point> unchangedTrueTopBound;
  std::optional<Point> unchangedBottomBound;
  std::optional<Point> unchangedFaTopBound;
  std::int32_t yTopClass12BoundaryPx = -1;
  std::int32_t yFaTopClass12BoundaryPx = -1;
  std::int32_t shieldCellHeightPx = -1;
  boost::logic::tribool hasInductionLoop = boost::logic::indeterminate;
  boost::logic::tribool hasShield = boost::logic::indeterminate;
  boost::logic::tribool hasGoodShield = false;
  double heightM = std::numeric_limits<double>::quiet_NaN();
  double faHeightM = std::numeric_limits<double>::quiet_NaN();
  double penultimateHeightM = std::numeric_limits<double>::quiet_NaN();
  boost::posix_time::ptime enterTime;  // not-a-date-time
  boost::posix_time::ptime leaveTime;
  std::int32_t marginalType = -1;
  double speedKMH = std::numeric_limits<double>::quiet_NaN();  // sign: direction of motion
  double speedPxPerFrame = std::numeric_limits<double>::quiet_NaN();
  double avgFrameRate = std::numeric_limits<double>::quiet_NaN();
  std::int32_t wiLogicBranch = 0;
  bool distanceBetweenWheelsHeuristicFired = false;
  std::string uuid;
  std::string comment;
  std::string coreSide;
  std::set<std::string> labels;
};

struct DizVehicle {
  std::string uuid;
  std::int32_t enterDir = kDirectionUnknown;
  std::int32_t exitDir = kDirectionUnknown;
  std::optional<bool> hasInductionLoop;
  std::optional<bool> hasShield;
};

}  // namespace tro
