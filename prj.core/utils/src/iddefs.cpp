// Identifier builders. Each longer identifier extends the shorter one, so a lane's programs
// agree on every prefix by construction.
#include "utils/iddefs.h"

#include <boost/format.hpp>

namespace tro::utils {
namespace {

std::string joinWithUnderscore(const std::string& head, const std::string& tail) {
  return (boost::format("%1%_%2%") % head % tail).str();
}

}  // namespace

// Location L with lane 3 gives L_03, and L_03b for the backward direction. Two digits is a minimum
// width, so lane 123 stays 123.
std::string getInstanceId(const std::string& locationId, int laneId,
                          const boost::optional<std::string>& laneDirection) {
  const std::string base = (boost::format("%1%_%|2$02d|") % locationId % laneId).str();
  // A missing direction gives the same identifier as the forward one, whose postfix is empty.
  if (!laneDirection) {
    return base;
  }
  // Converting the text to the enumeration first makes an unknown direction throw IdDefsException
  // instead of ending up in an identifier.
  const std::string postfix = getLaneDirectionPostfix(setLaneDirectionFromStr(*laneDirection));
  return (boost::format("%1%%2%") % base % postfix).str();
}

std::string getAppId(const std::string& locationId, int laneId,
                     const boost::optional<std::string>& laneDirection, const std::string& axis) {
  return joinWithUnderscore(getInstanceId(locationId, laneId, laneDirection), axis);
}

// Adds the side to the application identifier: L, lane 3, backward, axis x and side y give
// L_03b_x_y.
std::string getCoreId(const std::string& locationId, int laneId,
                      const boost::optional<std::string>& laneDirection, const std::string& axis,
                      const std::string& side) {
  return joinWithUnderscore(getAppId(locationId, laneId, laneDirection, axis), side);
}

std::string getCoreSubId(const std::string& axis, const std::string& side) {
  return joinWithUnderscore(axis, side);
}

}  // namespace tro::utils
