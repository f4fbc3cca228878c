// The dispatcher's client of the lane controller: every request the dispatcher sends to the lane
// controller goes through one LaneController, which applies the configured time-out, logs each
// request at INFO and each failure once at ERROR (logger "LaneController"), and remembers the lane
// controller's capabilities once a query has succeeded. Nothing is retried; callers neither log
// nor retry a failure.
//
// Threads: requests of different threads run side by side, each on a connection of its own; no
// lock is held while one waits on the network, so a slow status or capabilities query on one
// thread does not hold up the pass events of the axes. The order of one axis's events is its
// axis manager's to keep (it sends them one at a time). The address, credentials, time-out and
// capabilities are read and changed under a short lock.
#pragma once

#include "efc/client.h"

#include <pugixml.hpp>

#include <ctime>
#include <mutex>
#include <string>

namespace tro::dispatcher {

// The lane controller client as the other parts of the dispatcher see it.
class ILaneControllerInterface {
 public:
  ILaneControllerInterface() = default;
  ILaneControllerInterface(const ILaneControllerInterface&) = delete;
  ILaneControllerInterface& operator=(const ILaneControllerInterface&) = delete;
  virtual ~ILaneControllerInterface() = default;

  // 0 or the request-protocol client's code; `reply` receives the answer.
  virtual int queryLaneController(efc::client::Request& request, pugi::xml_document& reply) = 0;
  virtual int queryLaneController(efc::client::Request& request) = 0;
  virtual bool isRequestSupported(const std::string& operation) = 0;
};

class LaneController : public ILaneControllerInterface {
 public:
  static constexpr int kDefaultPort = 5753;
  static constexpr int kDefaultTimeoutMs = 5000;

  LaneController();

  void setLaneControllerSocket(const efc::client::ServerSocket& socket);
  void setEfcTimeout(int milliseconds);

  // Queries the capabilities once; a failure is logged and leaves them unknown.
  void init();
  void updateLaneControllerCapabilities();

  int queryLaneController(efc::client::Request& request, pugi::xml_document& reply) override;
  int queryLaneController(efc::client::Request& request) override;
  // Queries the capabilities again while they are unknown; false (with a WARNING) when that fails.
  bool isRequestSupported(const std::string& operation) override;

  // GetStatus, with "verbose" = 1 when asked.
  int requestLaneControllerStatus(pugi::xml_document& reply, bool verbose);
  // The lane controller's clock from its status (attribute "time_t" of "Timestamp"), read as a
  // 64-bit number so that it survives 2038; 0 when it cannot be had.
  std::time_t getLC_time();

  // What the client is configured with, for the dispatcher's status and for tests.
  efc::client::ServerSocket socket() const;
  int efcTimeoutMs() const;
  bool capabilitiesKnown() const;

 private:
  // Never held across a request.
  mutable std::mutex mutex_;
  efc::client::ServerCapabilities capabilities_;
  bool capabilitiesKnown_ = false;
  efc::client::ServerSocket socket_;
  int requestTimeoutMs_ = kDefaultTimeoutMs;
};

}  // namespace tro::dispatcher
