/*
 * Logs refused ENCP peers through a limiter; the static callback needs a RefusedPeerLog as its
 * context and turns a null peer into an empty name.
 */
#include "lanehub/refused-peer-log.h"

namespace tro::dispatcher {

bool RefusedPeerLog::refused(const std::string& peer, Clock::time_point now) {
  return limiter_.log(mxlog::WARNING, "TROEncpServerInterface", peer, "refused ENCP peer",
                      "ENCP request from " + peer + " refused: not an allowed peer", now);
}

void RefusedPeerLog::callback(const char* peer, void* context) {
  static_cast<RefusedPeerLog*>(context)->refused(peer != nullptr ? peer : "");
}

}  // namespace tro::dispatcher
