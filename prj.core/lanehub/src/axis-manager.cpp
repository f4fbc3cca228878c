// The axis manager: the event cycle and the request texts of enter, exit and pass.
#include "lanehub/axis-manager.h"

#include "efc/protocol.h"
#include "mxlog/mxlog.h"

#include <utility>

namespace tro::dispatcher {

namespace {

constexpr const char* kLogger = "AxisManager";

enum class PassKind { Forward, Backward, ReversalBackwardForward, ReversalForwardBackward };

// Rows: enter direction, columns: exit direction, each unknown, backward, forward, other.
constexpr PassKind kPassKinds[4][4] = {
    {PassKind::ReversalForwardBackward, PassKind::Backward, PassKind::Forward, PassKind::ReversalForwardBackward},
    {PassKind::Backward, PassKind::Backward, PassKind::ReversalBackwardForward, PassKind::ReversalBackwardForward},
    {PassKind::Forward, PassKind::ReversalForwardBackward, PassKind::Forward, PassKind::ReversalForwardBackward},
    {PassKind::ReversalForwardBackward, PassKind::ReversalForwardBackward, PassKind::ReversalBackwardForward,
     PassKind::ReversalForwardBackward},
};

int directionIndex(int code) {
  return code == kDirectionUnknown || code == kDirectionBackward || code == kDirectionForward ? code : 3;
}

AxisManager::PassState successor(AxisManager::PassState event) {
  switch (event) {
    case AxisManager::ENTER:
      return AxisManager::EXIT;
    case AxisManager::EXIT:
      return AxisManager::PASS;
    case AxisManager::PASS:
      return AxisManager::ENTER;
  }
  return AxisManager::ENTER;
}

}  // namespace

AxisManager::AxisManager(std::string name) : name_(std::move(name)) {}

void AxisManager::set_lane_controller(ILaneControllerInterface* controller) { laneController_ = controller; }

const char* AxisManager::expected_event_name(PassState state) {
  switch (state) {
    case ENTER:
      return "ENTER";
    case EXIT:
      return "EXIT";
    case PASS:
      return "PASS";
  }
  return "UNKNOWN_PASS_STATE";
}

void AxisManager::begin_event(efc::client::Request& request, const char* kind, PassState event, const char* operation,
                              const tro::Vehicle& vehicle) {
  MXLOG(mxlog::INFO, kLogger, "%s event: where=%s core_pass_uuid=%s side=%s", kind, name_.c_str(),
        vehicle.uuid.c_str(), vehicle.coreSide.c_str());
  if (expected_ != event) MXLOG(mxlog::ERROR, kLogger, "Expected %s event", expected_event_name(expected_));
  expected_ = successor(event);
  request.addParam("version", efc::protocol::kVersion);
  request.addParam("op", operation);
  request.addParam("where", name_);
}

int AxisManager::send(efc::client::Request& request, Deadline deadline) {
  return deadline == Deadline::max() ? laneController_->queryLaneController(request)
                                     : laneController_->queryLaneControllerBy(request, deadline);
}

int AxisManager::process_enter(const tro::Vehicle& vehicle, Deadline deadline) {
  efc::client::Request request;
  begin_event(request, "Enter", ENTER, VEHICLE_ENTER_OP, vehicle);
  return send(request, deadline);
}

int AxisManager::process_exit(const tro::Vehicle& vehicle, Deadline deadline) {
  efc::client::Request request;
  begin_event(request, "Exit", EXIT, VEHICLE_EXIT_OP, vehicle);
  return send(request, deadline);
}

int AxisManager::process_pass(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged,
                              Deadline deadline) {
  efc::client::Request request;
  begin_event(request, "Pass", PASS, PASS_INFO_OP, vehicle);
  prepare_pass_info_request(request, vehicle, merged);
  return send(request, deadline);
}

void AxisManager::prepare_pass_info_request(efc::client::Request& request, const tro::Vehicle& vehicle,
                                            const std::vector<tro::Vehicle>& merged) {
  if (vehicle.type <= 0 && vehicle.enterDir == kDirectionUnknown && vehicle.exitDir == kDirectionUnknown) {
    request.addParam("phantom", 1);
    return;
  }
  switch (kPassKinds[directionIndex(vehicle.enterDir)][directionIndex(vehicle.exitDir)]) {
    case PassKind::Forward: {
      request.addParam("enterDir", "forward");
      request.addParam("exitDir", "forward");
      int vehicleClass = vehicle.type;
      if (vehicleClass < 1 || vehicleClass > 4) {
        MXLOG(mxlog::ERROR, kLogger, "Forward pass with incorrect class (%d), setting it to 1", vehicleClass);
        vehicleClass = 1;
      }
      request.addParam("class", vehicleClass);
      // Summed in 64 bits: wheel counts come from the network.
      long long wheels = vehicle.wheels;
      for (const tro::Vehicle& m : merged) wheels += m.wheels;
      request.addParam("wheels", wheels);
      if (!merged.empty()) {
        // Digits, "-" and "," go unencoded, so the text's length is what the lane controller reads.
        std::string classes;
        std::size_t sent = 0;
        for (const tro::Vehicle& m : merged) {
          const std::string next = (classes.empty() ? "" : ",") + std::to_string(m.type);
          if (classes.size() + next.size() > kMaxParameterChars) break;
          classes += next;
          ++sent;
        }
        if (sent < merged.size())
          MXLOG(mxlog::WARNING, kLogger,
                "Pass %s: %zu merged vehicles, the classes of the first %zu sent (a parameter holds %zu characters)",
                vehicle.uuid.c_str(), merged.size(), sent, kMaxParameterChars);
        request.addParam("mergedClasses", classes);
      }
      if ((vehicle.topBoundMarginal || vehicle.faTopBoundMarginal) && vehicle.marginalType > 0)
        request.addParam("marginal", vehicle.marginalType);
      if (vehicle.distanceBetweenWheelsHeuristicFired) request.addParam("removedwheeltrack", 1);
      break;
    }
    case PassKind::Backward:
      request.addParam("enterDir", "backward");
      request.addParam("exitDir", "backward");
      request.addParam("wheels", vehicle.wheels);
      break;
    case PassKind::ReversalBackwardForward:
      request.addParam("enterDir", "backward");
      request.addParam("exitDir", "forward");
      break;
    case PassKind::ReversalForwardBackward:
      request.addParam("enterDir", "forward");
      request.addParam("exitDir", "backward");
      break;
  }
}

}  // namespace tro::dispatcher
