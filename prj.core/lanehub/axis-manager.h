// The axis manager forwards the pass events of one camera axis ("pre" or "post") to the lane
// controller as VehicleEnter, VehicleExit and PassInfo. Events are expected in the cycle enter,
// exit, pass; one out of cycle is logged at ERROR and forwarded all the same, and the cycle then
// continues from the event that came.
//
// Delivery: every event joins the axis's queue, which a sender thread of its own hands to the lane
// controller client in order, one at a time, each with the client's time-out. A request that
// fails (no connection, no answer in time) stays first in the queue and is tried again after 0.25 s,
// doubling up to 5 s; an event the lane controller answered with an error is not sent again
// (logged at ERROR and counted in refused()). A caller waits until its event was taken, refused
// or its deadline came, but not once a request of the queue has failed, nor while a request has
// outlasted an earlier caller's deadline (logged once at WARNING): the event stays queued and the
// caller is answered 0 as for a taken one. The other axis's manager waits on nothing of this one. At most `queue-limit` events wait (default
// kDefaultQueueLimit); one more is refused and counted (refused()), so that its core keeps it.
// The forwarding monitor (may be null) is told when a request fails, is refused or an event finds
// the queue full, and when a request goes through again.
// On destruction the sender gets kStopDrainMs to work off the queue; what is left is counted
// and logged as lost.
//
// A pass the core reports aborted (process_abort: the core stopped, or restarted after it was cut
// in it) that is open on this axis (entered by that side, not yet ended) is closed with PassInfo
// "phantom=1&aborted=1", and the cycle starts again from enter. So is an open pass whose side
// enters another pass (its core lost the pass without being able to say so).
//
// The lane controller reads a parameter value only up to 1023 characters, so "mergedClasses"
// carries as many of the merged vehicles' classes as fit; the cut is logged at WARNING ("wheels"
// still counts every merged vehicle).
//
// Threads: the process_ calls come from one thread at a time (the ENCP listener); the queue has its
// lock, shared with the sender thread. It does not own the lane controller client or the monitor,
// which must outlive it. Log records use the logger "AxisManager".
#pragma once

#include "lanehub/lc-client.h"
#include "rerazud-services/sending-service-state-monitor.h"
#include "rerazud-services/vehicle.h"

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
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
  static constexpr std::size_t kDefaultQueueLimit = 1000;
  static constexpr int kStopDrainMs = 1000;

  explicit AxisManager(std::string name, std::size_t queueLimit = kDefaultQueueLimit);
  ~AxisManager();
  AxisManager(const AxisManager&) = delete;
  AxisManager& operator=(const AxisManager&) = delete;

  // Both before the first event.
  void set_lane_controller(ILaneControllerInterface* controller);
  void set_forwarding_monitor(tro::sendobject::ISendingServiceStateMonitor* monitor);

  // 0 when the lane controller took the event or it waits in the queue; the client's result when
  // the lane controller refused it; efc::api::kStateError when the queue is full.
  int process_enter(const tro::Vehicle& vehicle, Deadline deadline = Deadline::max());
  int process_exit(const tro::Vehicle& vehicle, Deadline deadline = Deadline::max());
  int process_pass(const tro::Vehicle& vehicle, const std::vector<tro::Vehicle>& merged,
                   Deadline deadline = Deadline::max());
  // Closes the pass open on this axis when `vehicle.coreSide` (empty: any side) opened it; 0 as
  // above, and 0 when no pass is open.
  int process_abort(const tro::Vehicle& vehicle, Deadline deadline = Deadline::max());

  // "ENTER", "EXIT", "PASS", or "UNKNOWN_PASS_STATE".
  static const char* expected_event_name(PassState state);

  // The PassInfo parameters that follow version, op and where.
  static void prepare_pass_info_request(efc::client::Request& request, const tro::Vehicle& vehicle,
                                        const std::vector<tro::Vehicle>& merged);

  const std::string& name() const { return name_; }
  PassState expected_event() const { return expected_; }
  // Events waiting now; refused by the lane controller or for a full queue, and lost at the
  // stop, since start.
  std::size_t queued() const;
  std::uint64_t refused() const;
  std::uint64_t lost() const;

 private:
  struct Pending {
    std::uint64_t id;
    std::string query;
  };

  // Checks and advances the cycle, then starts the request with version, op and where.
  void begin_event(efc::client::Request& request, const char* kind, PassState event, const char* operation,
                   const tro::Vehicle& vehicle);
  int send(efc::client::Request& request, Deadline deadline);
  // Whether a pass is open that `vehicle`'s side entered.
  bool open_on_side_of(const tro::Vehicle& vehicle) const;
  // Closes the open pass with PassInfo "phantom=1&aborted=1"; the cycle starts again from enter.
  int close_aborted(Deadline deadline);
  void run_sender();
  // Called with the lock held, on a change of the requests' fate.
  void forwarding_changed(bool working);

  const std::string name_;
  const std::size_t queueLimit_;
  ILaneControllerInterface* laneController_ = nullptr;
  tro::sendobject::ISendingServiceStateMonitor* monitor_ = nullptr;
  PassState expected_ = ENTER;
  std::string openSide_;  // the side that entered the open pass
  std::string openUuid_;

  mutable std::mutex mutex_;
  // Each is notified with the lock released, so that the woken thread does not wait for it.
  std::condition_variable work_;     // the sender's: an event queued, or the stop
  std::condition_variable settled_;  // the callers': an event done, a request failed, the stop
  std::deque<Pending> queue_;
  std::uint64_t nextId_ = 1;
  std::uint64_t doneUpTo_ = 0;  // every event up to this id was taken or refused
  std::uint64_t lastRefusedId_ = 0;
  int lastRefusedResult_ = 0;
  std::uint64_t failures_ = 0;  // failed requests since start
  bool failing_ = false;
  // A caller's deadline came while its event was not yet taken; cleared when a request ends.
  bool overdue_ = false;
  std::uint64_t refused_ = 0;
  std::uint64_t lost_ = 0;
  bool stop_ = false;
  std::chrono::steady_clock::time_point stopBy_{};
  std::thread sender_;
};

}  // namespace tro::dispatcher
