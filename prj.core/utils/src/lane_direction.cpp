// Lane direction: text form and identifier postfix, one table row per direction.
#include "utils/iddefs.h"

#include <array>

namespace tro::utils {
namespace {

struct LaneDirectionRow {
  LaneDirectionType type;
  const char* text;
  const char* postfix;
};

constexpr std::array<LaneDirectionRow, 2> kLaneDirections{{
    {LaneDirectionType::Forward, kLaneDirectionForwardText, ""},
    {LaneDirectionType::Backward, kLaneDirectionBackwardText, "b"},
}};

const LaneDirectionRow& rowOf(LaneDirectionType direction) {
  for (const LaneDirectionRow& row : kLaneDirections) {
    if (row.type == direction) {
      return row;
    }
  }
  // Only a value cast from outside the enumeration gets here; giving it a name or an empty
  // postfix would silently build the identifier of another lane.
  throw IdDefsException("bad lane direction type: " + std::to_string(static_cast<int>(direction)));
}

}  // namespace

IdDefsException::IdDefsException(const std::string& text)
    : std::runtime_error("core id settings error: " + text) {}

LaneDirectionType setLaneDirectionFromStr(const std::string& text) {
  for (const LaneDirectionRow& row : kLaneDirections) {
    if (text == row.text) {
      return row.type;
    }
  }
  throw IdDefsException("bad lane direction type: " + text);
}

std::string laneDirectionToStr(const LaneDirectionType& direction) {
  return rowOf(direction).text;
}

std::string getLaneDirectionPostfix(const LaneDirectionType& direction) {
  return rowOf(direction).postfix;
}

}  // namespace tro::utils
