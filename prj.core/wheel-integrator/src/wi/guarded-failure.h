// The log record of a guarded call whose failure is found by the caller itself: a status that must
// be looked at before it is judged (a positive answer that also means something), or a check whose
// mismatch answer is not negative.
#pragma once

#include "mxlog/mxlog.h"
#include "nyrimgapi/dizimg.h"

namespace tro::wi {

// Logs "QEL_LOGGED_GUARDED_CALL(callText) => status" at CRITICAL under the logger; answers -4.
inline int guardedFailure(const char* logger, const char* callText, int status) {
  MXLOG(mxlog::CRITICAL, logger, "QEL_LOGGED_GUARDED_CALL(%s) => %d", callText, status);
  return INTERNAL_ERROR;
}

}  // namespace tro::wi
