// The core event server: the dispatcher's ENCP server, on which the recognition programs of the
// lane set their pass events. Each event variable's set is decoded as a vehicle text and handed
// to the axis manager of its axis before the set is answered, so a core learns of success only
// after the lane controller's request has ended. A set of "forceCoreCheck" raises a flag that the
// supervision loop reads and clears.
//
// A vehicle text that does not decode is refused (-4 to the core): the error is logged with the
// variable, the value's length and at most its first 1024 bytes (one line per variable a minute,
// the next with the count held back), nothing is stored and no axis manager is called. A failed lane-controller request is the lane controller client's to log
// and does not reach the core: the event was handled.
//
// Settings (the dispatcher's own subtree): "encp-server-port" (7070; 1 to 65535, anything else
// makes init return -1), "encp-account.user" ("ruvo") and "encp-account.password" ("wexo").
//
// Threads: the callbacks run on the ENCP listener thread, one at a time; both axis managers must
// be set before init and outlive this object. Destruction stops the server: requests already
// received whole are still carried out, half-received ones are closed. Log records use the
// logger "TROEncpServerInterface".
#pragma once

#include "lanehub/axis-manager.h"
#include "mxlog/repeat-limiter.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <atomic>

namespace tro::dispatcher {

class TROEncpServerInterface : public tbf::AbstractSubsystem {
 public:
  static constexpr int kDefaultPort = 7070;
  static constexpr unsigned kMaxSessions = 10;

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

  AxisManager* preAxisManager = nullptr;
  AxisManager* postAxisManager = nullptr;
  // Raised by a set of "forceCoreCheck"; read and cleared by the supervision loop.
  std::atomic<bool> forceCoreCheckRequested{false};

 private:
  int serverPort_ = 0;
  mxlog::RepeatLimiter badTexts_;
};

}  // namespace tro::dispatcher
