#include "lanehub/refused-peer-log.h"

#include "mxlog/mxlog.h"

namespace tro::dispatcher {

namespace {
constexpr const char* kLogger = "TROEncpServerInterface";
// Addresses remembered at most; beyond it the ones quiet for longer than the interval go.
constexpr std::size_t kRemembered = 1024;
}  // namespace

bool RefusedPeerLog::refused(const std::string& peer, Clock::time_point now) {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = lastLogged_.find(peer);
    if (found != lastLogged_.end() && now - found->second < quiet_) return false;
    if (found == lastLogged_.end() && lastLogged_.size() >= kRemembered) {
      std::erase_if(lastLogged_, [&](const auto& entry) { return now - entry.second >= quiet_; });
    }
    lastLogged_[peer] = now;
  }
  MXLOG(mxlog::WARNING, kLogger, "ENCP request from %s refused: not an allowed peer", peer.c_str());
  return true;
}

void RefusedPeerLog::callback(const char* peer, void* context) {
  static_cast<RefusedPeerLog*>(context)->refused(peer != nullptr ? peer : "");
}

}  // namespace tro::dispatcher
