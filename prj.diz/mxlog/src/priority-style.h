// Column text and console colour of each named priority; one table so that the line format and the
// console never disagree about which priorities exist.
#pragma once

#include "mxlog/mxlog.h"

namespace mxlog::detail {

struct PriorityStyle {
  const char* name;
  const char* colour;  // escape sequence written before the line on the console
};

// nullptr for a value outside FATAL..TRACE: such a record has no name and no colour.
inline const PriorityStyle* priorityStyle(int priority) {
  static constexpr PriorityStyle kStyles[] = {
      {"FATAL", "\x1b[1;31m"}, {"CRITICAL", "\x1b[1;31m"}, {"ERROR", "\x1b[1;31m"}, {"WARNING", "\x1b[1;33m"},
      {"INFO", "\x1b[0;32m"},  {"DEBUG", "\x1b[0;36m"},    {"TRACE", "\x1b[0;34m"},
  };
  static_assert(sizeof(kStyles) / sizeof(kStyles[0]) == TRACE + 1, "one style per named priority");
  if (priority < FATAL || priority > TRACE) return nullptr;
  return &kStyles[priority];
}

}  // namespace mxlog::detail
