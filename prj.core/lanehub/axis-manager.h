// The axis manager forwards the pass events of one camera axis ("pre" or "post") to the lane
// controller as VehicleEnter, VehicleExit and PassInfo. Events are expected in the cycle enter,
// exit, pass; one out of cycle is logged at ERROR and forwarded all the same, and the cycle then
// continues from the event that came. Requests go through the lane controller client, which logs
// their failures; the axis manager returns the client's result (0 when the lane controller took
// the event) and never retries. A request is given up when it cannot be over by the caller's
// deadline.
//
// The lane controller reads a parameter value only up to 1023 characters, so "mergedClasses"
// carries as many of the merged vehicles' classes as fit; the cut is logged at WARNING ("wheels"
// still counts every merged vehicle).
//
// Threads: driven by one thread at a time (the ENCP listener); no lock of its own. It does not
// own the lane controller client, which must outlive it. Log records use the logger "AxisManager".
#pragma once

#include "lanehub/lc-client.h"
#include "rerazud-services/vehicle.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace tro::dispatcher {

inline constexpr const char* VEHICLE_ENTER_OP = "VehicleEnter";
inline constexpr const char* VEHICLE_EXIT_OP = "VehicleExit";
inline constexpr const char* PASS_INFO_OP = "PassInfo";

class AxisManager {
 public:
  enum PassState { ENTER = 0, EXIT = 1, PASS = 2 };
  using Deadline = std::chrono::steady_clock::time_point;
  static constexpr std::size_t kMaxParameterChars = 1023;

  explicit AxisManager(std::string name);

  void set_lane_controller(ILaneControllerInterface* controller);

  // The lane controller client's result: 0 when the lane controller took the event.
  int process_enter(const tro::Vehicle& vehicle, Deadline deadline = Deadline::max());
  int process_exit(const tro::Vehicle& vehicle, Deadline deadline = Deadline::max());
  int process_pass(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged,
                   Deadline deadline = Deadline::max());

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
  int send(efc::client::Request& request, Deadline deadline);

  std::string name_;
  ILaneControllerInterface* laneController_ = nullptr;
  PassState expected_ = ENTER;
};

}  // namespace tro::dispatcher
