// What the classification subsystem's two sources share: the logger name and the one conversion
// of a computed real to a row or a margin.
#pragma once

#include <cmath>
#include <cstdint>
#include <limits>

namespace classification_internal {

inline constexpr const char* kLogger = "ClassificationSubsystem";

// A row or boundary that is not there (switched off, not computable).
inline constexpr std::int32_t kNoRow = -1;

// A whole real as int32, saturated at the limits (a plain conversion of a value outside them is
// undefined); NaN gives kNoRow.
inline std::int32_t saturatedInt(double value) {
  if (std::isnan(value)) return kNoRow;
  if (value >= static_cast<double>(std::numeric_limits<std::int32_t>::max()))
    return std::numeric_limits<std::int32_t>::max();
  if (value <= static_cast<double>(std::numeric_limits<std::int32_t>::min()))
    return std::numeric_limits<std::int32_t>::min();
  return static_cast<std::int32_t>(value);
}

}  // namespace classification_internal
