/*
 * Tells the lane controller which core of an axis is active, so that it can set that axis's
 * right-hand class spot. The active core's role and the axis's role become one request parameter,
 * sent through the lane controller interface, and a failure comes back as an efc code that is
 * logged with both roles. No state is kept, so each call with an active core and a controller
 * sends the request again.
 */
#include "lanehub/lights.h"

#include "efc/client.h"
#include "efc/protocol.h"
#include "mxlog/mxlog.h"

namespace tro::dispatcher {
namespace {
constexpr const char* kLogger = "core_interface";
// Replaced by the lane controller client's own time-out.
constexpr int kLightsTimeoutMs = 10000;
}  // namespace

bool is_lights_control_supported(ILaneControllerInterface* laneController) {
  return laneController != nullptr && laneController->isRequestSupported(SET_LIGHTS_OP);
}

int ensure_lights(ILaneControllerInterface* laneController, const core_interface::Axis::Role& axis,
                  const core_interface::Core::Role& core) {
  if (laneController == nullptr) return efc::api::kBadArguments;
  efc::client::Request request;
  request.timeout = kLightsTimeoutMs;
  request.addParam("version", efc::protocol::kVersion);
  request.addParam("op", SET_LIGHTS_OP);
  // A PRE axis with its RIGHT core active sends preClassSpotRight=1. Any other axis role uses the
  // post name, and any other core role sends 0.
  request.addParam(axis == core_interface::Axis::PRE ? "preClassSpotRight" : "postClassSpotRight",
                   core == core_interface::Core::RIGHT ? 1 : 0);
  return laneController->queryLaneController(request);
}

}  // namespace tro::dispatcher

namespace core_interface {

void ensure_lights_for_axis(tro::dispatcher::ILaneControllerInterface* laneController, Axis* axis) {
  if (axis == nullptr) return;
  const Core* core = axis->get_active_core();
  // Without an active core there is no side to choose, so no request is sent.
  if (core == nullptr) {
    MXLOG(mxlog::WARNING, tro::dispatcher::kLogger, "No active core for axis %s", Axis::role_to_str(axis->get_role()));
    return;
  }
  const int result = tro::dispatcher::ensure_lights(laneController, axis->get_role(), core->get_role());
  if (result != 0) {
    MXLOG(mxlog::ERROR, tro::dispatcher::kLogger, "Failed to ensure lights for %s_%s (%d): %s",
          Axis::role_to_str(axis->get_role()), Core::role_to_str(core->get_role()), result,
          efc::api::error_message(result, "").c_str());
  }
}

}  // namespace core_interface
