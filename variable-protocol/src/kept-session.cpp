#include "variable-protocol/kept-session.h"

#include <utility>

#include "mxlog/mxlog.h"
#include "variable-protocol/message.h"
#include "variable-protocol/server.h"

namespace encp {

KeptSession::KeptSession(std::string host, std::uint16_t port, std::string user, std::string password,
                         std::string logger, std::string serverName)
    : host_(std::move(host)),
      port_(port),
      user_(std::move(user)),
      password_(std::move(password)),
      logger_(std::move(logger)),
      serverName_(std::move(serverName)) {}

KeptSession::~KeptSession() {
  if (session_ != nullptr) encpCloseSession(&session_, nullptr);
}

int KeptSession::set(const char* name, const char* value, int replyWaitMs, int* resCode) {
  const std::lock_guard<std::mutex> lock(mutex_);
  // A request that gets no answer leaves the caller's resCode as it was, so that the caller can
  // tell "no answer" from an answer.
  int local = 0;
  int* const code = resCode != nullptr ? resCode : &local;
  const int unanswered = *code;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (session_ == nullptr) {
      const int opened = encpOpenSession(&session_, host_.c_str(), port_, user_.c_str(), password_.c_str(), code);
      if (opened != ENCP_OK) {
        MXLOG(mxlog::ERROR, logger_.c_str(), "Login to %s at %s:%u as '%s' failed: %s (resCode=%d)",
              serverName_.c_str(), host_.c_str(), static_cast<unsigned>(port_), user_.c_str(),
              encpErrorMessage(opened), *code);
        return opened;
      }
      MXLOG(mxlog::INFO, logger_.c_str(), "Logged in to %s at %s:%u as '%s', session %s", serverName_.c_str(),
            host_.c_str(), static_cast<unsigned>(port_), user_.c_str(), sessionTag(encpSessionId(session_)).c_str());
    }
    *code = unanswered;
    const int result = encpClientSetWaiting(session_, name, value, replyWaitMs, code);
    if (!(result == ENCP_RESCODE_ERROR && *code == RES_UNKNOWN_SESSION)) return result;
    // Refused before it was carried out: the same set goes again in a new session.
    encpCloseSession(&session_, nullptr);
  }
  return ENCP_RESCODE_ERROR;
}

}  // namespace encp
