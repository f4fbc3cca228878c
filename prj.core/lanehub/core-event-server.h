// The core event server: the dispatcher's ENCP server, on which the recognition programs of the
// lane set their pass events. Each event variable's set is decoded as a vehicle text and handed
// to the axis manager of its axis before the set is answered, so a core learns of success only
// after the lane controller's request has ended. A set of "forceCoreCheck" raises a flag that the
// supervision loop reads and clears.
//
// A vehicle text that does not decode is refused (-4 to the core): the error is logged once with
// the variable, the value's length and at most its first 1024 bytes (one line per variable a minute,
// the next with the count held back), nothing is stored and no axis manager is called.
//
// Who may report: an event variable of an axis is set only from an address of that axis's
// configured cores (setCoreAddresses), and, with "encp-events-need-session" (the default), only in
// a logged-in session of the cores' account, so that a local process that can use a core's
// address cannot forge a billed pass without the lane's password. Anything else is refused with
// -5 ("forbidden") and a WARNING naming the variable and the address (a set outside a session at
// most once per address a minute, the next with the count held back). The last vehicle texts are
// read only in a session.
//
// An event is answered once its axis manager has it: 0 when the lane controller took it within
// kEventAnswerBoundMs of its arrival or it waits in the axis's queue (axis-manager.h). An event
// that is not taken is reported to its core: -6 ("internal error", the core sends it again later)
// when the axis's queue is full or the dispatcher is stopping (`stopping` raised: nothing is
// forwarded any more), -4 when the lane controller refused it (sending it again would not help).
// Such events are counted (failedEvents) and logged at ERROR; the axis managers tell the
// forwarding monitor (the dispatcher's "sending_service") how their requests fare. "preAbortEvent" and "postAbortEvent" carry a pass its core reports cut (the core
// stopped or restarted in it): the axis manager closes it when it is open.
//
// Failed logins are logged at WARNING with the address (and when it is refused for a while);
// sessions idle for "encp-session-idle-s" are closed.
//
// Settings (the dispatcher's own subtree): "encp-server-port" (7070; 1 to 65535, anything else
// makes init return -1), "encp-account.user" ("ruvo"), "encp-account.password" ("wexo", the
// published default, warned about at start: a lane sets its own), "encp-events-need-session"
// (true; false only for cores that cannot log in) and "encp-session-idle-s" (600; 0 keeps
// sessions).
//
// Threads: the callbacks run on the ENCP server's kHandlingThreads handling threads. Requests begin
// one at a time in arrival order; an event lets the next request begin once its axis manager has
// queued it, so its wait for the lane controller holds neither the other axis nor the server's
// other requests, and each axis's events reach the lane controller in the order they arrived.
// Both axis managers must be set before init (init gives them their queued hook) and outlive
// this object. Destruction stops the server: requests already
// received whole are still carried out, half-received ones are closed. Log records use the
// logger "TROEncpServerInterface".
#pragma once

#include "lanehub/axis-manager.h"
#include "mxlog/repeat-limiter.h"
#include "rerazud-services/sending-service-state-monitor.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

namespace tro::dispatcher {

class TROEncpServerInterface : public tbf::AbstractSubsystem {
 public:
  static constexpr int kDefaultPort = 7070;
  static constexpr unsigned kMaxSessions = 10;
  // Both axes' events, each held by its lane controller request, with room for the other requests.
  static constexpr std::size_t kHandlingThreads = 6;

  TROEncpServerInterface() = default;
  ~TROEncpServerInterface() override;
  TROEncpServerInterface(const TROEncpServerInterface&) = delete;
  TROEncpServerInterface& operator=(const TROEncpServerInterface&) = delete;

  // 0; -7 when already initialised; -1 for a port outside 1 to 65535 (nothing registered, nothing
  // logged); -4 when the server does not start (the variables and the account stay registered).
  int init(const tbf::PSubsystemServices& services) override;

  // Set callbacks, with this object as `user`. The vehicle callback answers -4 for a text that
  // does not decode and 0 otherwise; the forced-check callback always answers 0.
  static int encp_vehicle_callback(const char* name, const char* value, void* user);
  static int troForceCoreCheckSetCallback(const char* name, const char* value, void* user);

  int serverPort() const { return serverPort_; }

  // The dotted addresses of each axis's cores; set before init. An axis without one takes no
  // events.
  void setCoreAddresses(std::vector<std::string> pre, std::vector<std::string> post);
  // Events not forwarded since start.
  std::uint64_t failedEvents() const { return failedEvents_.load(); }

  AxisManager* preAxisManager = nullptr;
  AxisManager* postAxisManager = nullptr;
  // Raised by a set of "forceCoreCheck"; read and cleared by the supervision loop.
  std::atomic<bool> forceCoreCheckRequested{false};
  // Raised by the owner when the dispatcher begins to stop (may be null); not owned.
  const std::atomic<bool>* stopping = nullptr;

 private:
  bool mayReport(const char* name, bool pre) const;
  int forward(const char* name, int result);

  int serverPort_ = 0;
  bool eventsNeedSession_ = true;
  std::string coreAccount_;
  std::vector<std::string> coreAddresses_[2];  // pre, post
  std::atomic<std::uint64_t> failedEvents_{0};
  mxlog::RepeatLimiter badTexts_;
  mutable mxlog::RepeatLimiter refusals_;
};

}  // namespace tro::dispatcher
