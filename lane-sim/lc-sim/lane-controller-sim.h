// The simulated lane controller behind lc-sim: a request-protocol server that answers GetStatus
// with this computer's clock moved by an offset, VehicleEnter, VehicleExit, PassInfo, SetLights
// (unless left out) and SensorInfo with status 0, and SimControl, which changes the answers at
// run time. Every request can be written as one JSON line to a log file:
// {"in_ns":…,"in_realtime_ns":…,"out_ns":…,"op":"…","query":"…"}, the "_ns" times from the
// monotonic clock (comparable between processes of this computer), "in_realtime_ns" the arrival
// on the real-time clock (for peers that stamp their own times in local time), the query as
// received.
//
// SimControl parameters, each optional, each kept until given again:
//   delayMs=N        wait N ms (0 to 600000) before answering
//   answer=ok|status|exception|malformed   answer with status 0, an operation status, a service
//                    exception or a text that is not a reply document
//   code=N, text=T   the status or exception code and its text (given with or after answer,
//                    which resets them to 100001 or 4 and "")
//   for=OP           the operation that delay and answer apply to; empty (the start): every
//                    operation but GetCapabilities and SimControl
// Handlers run one at a time (the server's own rule), so a delay holds every later request too.
#pragma once

#include "efc/server.h"

#include <cstdint>
#include <cstdio>
#include <list>
#include <mutex>
#include <string>

namespace lc_sim {

std::int64_t monotonicNs();
std::int64_t realtimeNs();

class LaneControllerSim : public efc::Server {
 public:
  // `log` (may be null) stays the caller's; lines are flushed one by one.
  LaneControllerSim(bool offerSetLights, long long clockOffsetS, std::FILE* log);
  ~LaneControllerSim() override;

  bool doProcessRequest(const std::string& operation, const Request& request, std::string& reply) override;
  void extendRequestsList(std::list<std::string>& list) const override;

 private:
  bool controlApplies(const std::string& operation) const;
  void logLine(std::int64_t in, std::int64_t inRealtime, const std::string& operation, const Request& request);

  void handleGetStatus(const Request& request, std::string& reply);
  void handleEvent(const Request& request, std::string& reply);
  void handleSimControl(const Request& request, std::string& reply);

  RequestDispatcher<LaneControllerSim> dispatcher_;
  const long long clockOffsetS_;
  std::FILE* const log_;
  std::mutex logMutex_;
  // Changed only by SimControl; handlers run one at a time.
  long long delayMs_ = 0;
  std::string answer_ = "ok";
  int code_ = 0;
  std::string text_;
  std::string controlFor_;
};

}  // namespace lc_sim
