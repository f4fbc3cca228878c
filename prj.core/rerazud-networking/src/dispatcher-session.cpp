/*
 * Sets variables on the dispatcher through a login session held in session_, which is null
 * whenever the next set has to log in first. set() opens the session if needed, sends, and hands
 * back the library's result; only the answer "unknown session" makes it close and go round once
 * more. The destructor closes a session that is still open. Calls must not overlap, because
 * session_ has no lock.
 */
#include "rerazud-networking/src/dispatcher-session.h"

#include <cstdint>
#include <utility>

#include "mxlog/mxlog.h"
#include "variable-protocol/message.h"

namespace tro {

namespace {

constexpr const char* kLogger = "EncpAdapter";

}  // namespace

DispatcherSession::DispatcherSession(std::string host, int port, std::string user, std::string password)
    : host_(std::move(host)), port_(port), user_(std::move(user)), password_(std::move(password)) {}

DispatcherSession::~DispatcherSession() {
  if (session_ != nullptr) encp::encpCloseSession(&session_, nullptr);
}

int DispatcherSession::set(const char* name, const char* value, int replyWaitMs, int* resCode) {
  int code = 0;
  // With a stale session the first pass is refused and closes it, and the second logs in and sends
  // again. Any other result, a timeout included, returns at once, since the set may already have
  // been carried out.
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (session_ == nullptr) {
      const int opened = encp::encpOpenSession(&session_, host_.c_str(), static_cast<std::uint16_t>(port_),
                                               user_.c_str(), password_.c_str(), &code);
      if (resCode != nullptr) *resCode = code;
      if (opened != encp::ENCP_OK) {
        MXLOG(mxlog::ERROR, kLogger, "Login to the dispatcher at %s:%d as '%s' failed: %s (resCode=%d)",
              host_.c_str(), port_, user_.c_str(), encp::encpErrorMessage(opened), code);
        return opened;
      }
      MXLOG(mxlog::INFO, kLogger, "Logged in to the dispatcher at %s:%d as '%s'", host_.c_str(), port_,
            user_.c_str());
    }
    const int result = encp::encpClientSetWaiting(session_, name, value, replyWaitMs, &code);
    if (resCode != nullptr) *resCode = code;
    if (!(result == encp::ENCP_RESCODE_ERROR && code == encp::RES_UNKNOWN_SESSION)) return result;
    // Refused before it was carried out: the same set goes again in a new session.
    encp::encpCloseSession(&session_, nullptr);
  }
  // Reached only when both passes were refused as an unknown session; *resCode then holds
  // RES_UNKNOWN_SESSION.
  return encp::ENCP_RESCODE_ERROR;
}

}  // namespace tro
