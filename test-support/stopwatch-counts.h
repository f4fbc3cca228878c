// How often a named stopwatch has been activated so far, for tests that check a section is timed
// once per call whichever way the call ends.
#pragma once

#include <cstdint>
#include <cstring>

#include "stopwatch/dizstopwatch.h"

namespace tro_test {

// The activations of the stopwatch of that name (and comment, when one is given), -1 when there
// is none.
inline std::int64_t stopwatchActivations(const char* name, const char* comment = nullptr) {
  struct Wanted {
    const char* name;
    const char* comment;
    std::int64_t activations;
  } wanted{name, comment, -1};
  _enumerateDizStopwatchStats(
      [](const char* n, const char*, int, const char* c, std::int64_t count, std::int64_t, double, void* user) {
        auto* w = static_cast<Wanted*>(user);
        if (std::strcmp(n, w->name) == 0 && (w->comment == nullptr || std::strcmp(c, w->comment) == 0))
          w->activations = count;
      },
      &wanted);
  return wanted.activations;
}

}  // namespace tro_test
