// The lane controller drives the lane's lights: for each axis it is told whether the axis's active
// core is the right one (SetLights, "preClassSpotRight" or "postClassSpotRight" = 1 or 0). The
// lane check decides when; these functions only send. Log records: "core_interface".
#pragma once

#include <string>

#include "lanehub/axis.h"
#include "lanehub/core-proxy.h"
#include "lanehub/lc-client.h"

namespace tro::dispatcher {

inline constexpr const char* SET_LIGHTS_OP = "SetLights";

// False without a lane controller or when it does not list SetLights (unknown capabilities
// count as not listed).
bool is_lights_control_supported(ILaneControllerInterface* laneController);

// One SetLights request for an axis: 0, the request-protocol client's code, or 200000 (bad
// arguments) without a lane controller. The client logs a failed request.
int ensure_lights(ILaneControllerInterface* laneController, const core_interface::Axis::Role& axis,
                  const core_interface::Core::Role& core);

}  // namespace tro::dispatcher

namespace core_interface {

// The lights of one axis from its active core: a WARNING and no request when it has none, an
// ERROR when the request fails.
void ensure_lights_for_axis(tro::dispatcher::ILaneControllerInterface* laneController, Axis* axis);

}  // namespace core_interface
