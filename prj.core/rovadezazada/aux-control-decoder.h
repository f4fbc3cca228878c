// tro::AuxControlDecoder: turns single control characters from outside (the ENCP variable
// "auxControl", the visualizer's keys) into overrides of the next vehicle's class and direction
// or into a request for a forced pass exit.
//
//   '0'..'8'  class override := the digit           answers kAuxControlOverride
//   '9'       class override cleared (-1)            answers kAuxControlOverride
//   'f', 'b'  direction override FORWARD, BACKWARD   answers kAuxControlOverride
//   '<'       nothing stored                         answers kAuxControlForceExit
//   other     nothing (upper case too)               answers kAuxControlNone
//
// Each recognised character is logged at DEBUG under the logger name "AuxControlDecoder".
// Characters arrive on the network or visualizer threads while the frame thread takes the
// overrides at a pass exit: both are atomics, and taking one is a single exchange, so an override
// stored between reading and clearing is never lost and never taken twice.
#pragma once

#include <atomic>
#include <cstdint>

namespace tro {

inline constexpr int kAuxControlNone = 0;
inline constexpr int kAuxControlOverride = 1;
inline constexpr int kAuxControlForceExit = 2;

// Values of the direction override.
inline constexpr std::int32_t kDirectionOverrideNone = 0;
inline constexpr std::int32_t kDirectionOverrideForward = 1;
inline constexpr std::int32_t kDirectionOverrideBackward = -1;
// The class override's value for none.
inline constexpr std::int32_t kVtypeOverrideNone = -1;

class AuxControlDecoder {
 public:
  int decodeControlChar(char c);

  // The stored override, cleared in the same step.
  std::int32_t takeDirectionOverride() { return directionOverride.exchange(kDirectionOverrideNone); }
  std::int32_t takeVtypeOverride() { return vtypeOverride.exchange(kVtypeOverrideNone); }

  std::atomic<std::int32_t> directionOverride{kDirectionOverrideNone};
  std::atomic<std::int32_t> vtypeOverride{kVtypeOverrideNone};
};

}  // namespace tro
