// The screen form of a Tally and of the floor checks: aligned text tables, the first column (the
// group) to the left, the figures to the right, one line a group and then a line "all". A share
// over nothing and a quantile of no error show as "-". Plain functions; no state.
#pragma once

#include "lane-report/floor-checks.h"
#include "lane-report/lane-tally.h"

#include <string>
#include <vector>

namespace lane_demo {

// `value` with `decimals` decimals, with its sign even when positive when `sign` is set: the one
// number form of the lane's report tables and lines.
std::string fixedText(double value, int decimals, bool sign = false);

// Rows of cells as aligned lines, each indented by `indent` and ended by a line feed; the first
// row is the heading.
std::string alignedTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent);

// "TITLE by kind" and "TITLE by light": vehicles, lost, axles right, class right, vehicles of 3+
// axles, of those right (axles and class), of those in class 1.
std::string kindTable(const std::string& title, const Tally& tally);
std::string lightTable(const std::string& title, const Tally& tally);

// "TITLE heights", a line per kind: reported passes; per height (top, first axle) how many within
// 10 cm ("ok"), their share and the error quantiles p5/p50/p95 in metres; passes logged without the
// top or the first-axle height; passes not in the vehicle log. A last line says what the columns
// mean.
std::string heightTable(const std::string& title, const Tally& tally);

// "floors:" and a line per check: name, floor, figure, met or missed.
std::string floorsTable(const std::vector<FloorCheck>& checks);

}  // namespace lane_demo
