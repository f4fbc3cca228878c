// Lane direction and the identifiers by which the programs of one lane name themselves.
//
// The identifier texts are shared between the recognition programs and the lane dispatcher
// (shared-memory names, network identities, output paths), so their formats are fixed:
//   instance id     = <location>_<lane, at least two digits>[<direction postfix>]
//   application id  = <instance id>_<axis>
//   core id         = <application id>_<side>
//   core sub-id     = <axis>_<side>
// Texts are inserted as given: no trimming, no case change, no check for "_" inside them.
// The only failure is a lane direction text other than "forward" or "backward", which throws
// IdDefsException; callers treat it as a settings error.
#pragma once

#include <boost/optional.hpp>

#include <stdexcept>
#include <string>

namespace tro::utils {

enum class LaneDirectionType : int {
  Forward = 1,
  Backward = 2,
};

// Text forms of the directions; parsing compares exactly, case-sensitively.
inline constexpr char kLaneDirectionForwardText[] = "forward";
inline constexpr char kLaneDirectionBackwardText[] = "backward";

class IdDefsException : public std::runtime_error {
public:
  // what() reads "core id settings error: " followed by `text`.
  explicit IdDefsException(const std::string& text);
};

LaneDirectionType setLaneDirectionFromStr(const std::string& text);
std::string laneDirectionToStr(const LaneDirectionType& direction);
// "" for a forward lane, "b" for a backward one.
std::string getLaneDirectionPostfix(const LaneDirectionType& direction);

std::string getInstanceId(const std::string& locationId, int laneId,
                          const boost::optional<std::string>& laneDirection);
std::string getAppId(const std::string& locationId, int laneId,
                     const boost::optional<std::string>& laneDirection, const std::string& axis);
std::string getCoreId(const std::string& locationId, int laneId,
                      const boost::optional<std::string>& laneDirection, const std::string& axis,
                      const std::string& side);
std::string getCoreSubId(const std::string& axis, const std::string& side);

}  // namespace tro::utils
