// What the pipeline's sources share: the logger name and the guarded-call forms under it.
#pragma once

#include "mxlog/mxlog.h"

#include <cstdio>
#include <cstdlib>

namespace tro {

inline constexpr const char* kRovadezazadaLogger = "rovadezazada";

// The measurement file the environment variable names, opened for appending with a line written
// at once (null without the variable or when it cannot be opened).
inline std::FILE* openTimesFile(const char* variable) {
  const char* path = std::getenv(variable);
  std::FILE* opened = path != nullptr && *path != '\0' ? std::fopen(path, "a") : nullptr;
  if (opened != nullptr) std::setvbuf(opened, nullptr, _IOLBF, 0);
  return opened;
}

}  // namespace tro

// A negative status of `call` is logged at CRITICAL with the call's text and the enclosing
// function answers -4.
#define ROVA_GUARDED_CALL(call) QEL_LOGGED_GUARDED_CALL_AS(::tro::kRovadezazadaLogger, call)

// The same, running `onFailure` (which must leave the function) instead of the plain return.
#define ROVA_GUARDED_CALL_OR(call, onFailure)                                                        \
  QEL_LOGGED_STATUS_CALL_((call), #call, ::tro::kRovadezazadaLogger, ::mxlog::CRITICAL, \
                          "QEL_LOGGED_GUARDED_CALL(%s) => %d", onFailure)

// A negative status of `call` is logged at WARNING with the call's text and the work goes on.
#define ROVA_WARNED_CALL(call)                                                                      \
  QEL_LOGGED_STATUS_CALL_((call), #call, ::tro::kRovadezazadaLogger, ::mxlog::WARNING, \
                          "QEL_LOGGED_WARNED_CALL(%s) => %d", (void)0)
