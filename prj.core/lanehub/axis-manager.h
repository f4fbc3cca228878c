// The axis manager forwards the pass events of one camera axis ("pre" or "post") to the lane
// controller as VehicleEnter, VehicleExit and PassInfo. Events are expected in the cycle enter,
// exit, pass; one out of cycle is logged at ERROR and forwarded all the same, and the cycle then
// continues from the event that came. Requests go through the lane controller client, which logs
// their failures; the axis manager ignores the results and never retries.
//
// Threads: driven by one thread at a time (the ENCP listener); no lock of its own. It does not
// own the lane controller client, which must outlive it. Log records use the logger "AxisManager".
#pragma once

#include "lanehub/lc-client.h"
#include "rerazud-services/vehicle.h"

#include <string>
#include <vector>

namespace tro::dispatcher {

inline constexpr const char* VEHICLE_ENTER_OP = "VehicleEnter";
inline constexpr const char* VEHICLE_EXIT_OP = "VehicleExit";
inline constexpr const char* PASS_INFO_OP = "PassInfo";

class AxisManager {
 public:
  enum PassState { ENTER = 0, EXIT = 1, PASS = 2 };

  explicit AxisManager(std::string name);

  void set_lane_controller(ILaneControllerInterface* controller);

  void process_enter(const tro::Vehicle& vehicle);
  void process_exit(const tro::Vehicle& vehicle);
  void process_pass(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged);

  // "ENTER", "EXIT", "PASS", or "UNKNOWN_PASS_STATE".
  static const char* expected_event_name(PassState state);

  // The PassInfo parameters that follow version, op and where.
  static void prepare_pass_info_request(efc::client::Request& request, const tro::Vehicle& vehicle,
                                        const std::vector<tro::Vehicle>& merged);

  const std::string& name() const { return name_; }
  PassState expected_event() const { return expected_; }

 private:
  // Checks and advances the cycle, then starts the request with version, op and where.
  void begin_event(efc::client::Request& request, const char* kind, PassState event, const char* operation,
                   const tro::Vehicle& vehicle);

  std::string name_;
  ILaneControllerInterface* laneController_ = nullptr;
  PassState expected_ = ENTER;
};

}  // namespace tro::dispatcher
