/*
 * Builds the report's text tables in two steps: the numbers of a tally or a list of checks become
 * rows of strings, then alignedTable measures and pads them. The table functions put their heading
 * row first, except floorsTable, and get the "all" line from the tally's own totals instead of
 * adding up the groups. Group lines follow the order of the tally's maps.
 */
#include "lane-report/tally-tables.h"

#include "lane-report/percentile.h"

#include <algorithm>
#include <cstdio>

namespace lane_demo {

std::string fixedText(double value, int decimals, bool sign) {
  char text[64];
  if (sign) std::snprintf(text, sizeof text, "%+.*f", decimals, value);
  else std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

namespace {

std::string shareCell(long part, long whole) {
  const std::optional<double> share = percentOf(part, whole);
  return share ? fixedText(*share, 1) + "%" : "-";
}

// The errors keep their sign, so a cell such as "-0.020/+0.003/+0.041" shows a bias as well as a
// spread. The empty case is settled before percentile is called.
std::string quantilesCell(const std::vector<double>& errorsM) {
  if (errorsM.empty()) return "-";
  return fixedText(percentile(errorsM, 0.05), 3, true) + "/" + fixedText(percentile(errorsM, 0.5), 3, true) + "/" +
         fixedText(percentile(errorsM, 0.95), 3, true);
}

// The cells must stay in the order of the heading row in countsTable; nothing but position ties a
// figure to its column.
std::vector<std::string> countsRow(const std::string& group, const GroupCounts& c) {
  return {group,
          std::to_string(c.vehicles),
          std::to_string(c.lost),
          std::to_string(c.axlesRight),
          std::to_string(c.classRight),
          std::to_string(c.heavy),
          std::to_string(c.heavyRight),
          std::to_string(c.heavyInLowestClass)};
}

std::string countsTable(const std::string& heading, const std::map<std::string, GroupCounts>& groups,
                        const GroupCounts& all) {
  std::vector<std::vector<std::string>> rows = {
      {heading, "vehicles", "lost", "axles right", "class right", "3+ axles", "3+ right", "3+ in class 1"}};
  for (const auto& [group, counts] : groups) rows.push_back(countsRow(group, counts));
  rows.push_back(countsRow("all", all));
  return alignedTable(rows, "");
}

// Both shares are taken over h.passes, not over the number of errors collected. The eleven cells
// match the heading in heightTable by position.
std::vector<std::string> heightRow(const std::string& group, const HeightTally& h) {
  return {group,
          std::to_string(h.passes),
          std::to_string(h.top.within),
          shareCell(h.top.within, h.passes),
          quantilesCell(h.top.errorsM),
          std::to_string(h.firstAxle.within),
          shareCell(h.firstAxle.within, h.passes),
          quantilesCell(h.firstAxle.errorsM),
          std::to_string(h.top.unmeasured),
          std::to_string(h.firstAxle.unmeasured),
          std::to_string(h.notLogged)};
}

}  // namespace

std::string alignedTable(const std::vector<std::vector<std::string>>& rows, const std::string& indent) {
  // The first pass finds the widest cell of each column, adding columns as longer rows appear, so
  // rows may differ in length. Widths count bytes, so columns line up only for text with one byte
  // per screen position.
  std::vector<std::size_t> widths;
  for (const std::vector<std::string>& row : rows)
    for (std::size_t i = 0; i < row.size(); ++i) {
      if (widths.size() <= i) widths.push_back(0);
      widths[i] = std::max(widths[i], row[i].size());
    }
  std::string out;
  for (const std::vector<std::string>& row : rows) {
    std::string line = indent;
    for (std::size_t i = 0; i < row.size(); ++i) {
      // Cannot wrap below zero, because the first pass measured these same rows.
      const std::string pad(widths[i] - row[i].size(), ' ');
      line += i == 0 ? row[i] + pad : "  " + pad + row[i];
    }
    // Drops the padding left behind a short or empty last cell. In a line of spaces alone nothing
    // is found, and npos + 1 is 0, so the whole line is erased.
    line.erase(line.find_last_not_of(' ') + 1);
    out += line + "\n";
  }
  return out;
}

std::string kindTable(const std::string& title, const Tally& tally) {
  return countsTable(title + " by kind", tally.byKind, tally.all);
}

std::string lightTable(const std::string& title, const Tally& tally) {
  return countsTable(title + " by light", tally.byLight, tally.all);
}

std::string heightTable(const std::string& title, const Tally& tally) {
  std::vector<std::vector<std::string>> rows = {{title + " heights", "passes", "top ok", "%", "top error p5/p50/p95",
                                                 "fa ok", "%", "fa error p5/p50/p95", "no top", "no fa",
                                                 "not logged"}};
  for (const auto& [kind, h] : tally.heightsByKind) rows.push_back(heightRow(kind, h));
  rows.push_back(heightRow("all", tally.heights));
  return alignedTable(rows, "") + "  (ok: within 10 cm of the truth; error: measured - true, m; fa: first axle)\n";
}

std::string floorsTable(const std::vector<FloorCheck>& checks) {
  std::vector<std::vector<std::string>> rows;
  for (const FloorCheck& c : checks) {
    const std::string unit = c.percent ? "%" : "";
    // Floors print without decimals while a percentage figure gets one, as in ">= 99%" beside
    // "99.5%"; a floor with a fraction would show rounded here.
    const std::string bound = std::string(c.atMost ? "<= " : ">= ") + fixedText(c.floor, 0) + unit;
    const std::string figure = c.figure ? fixedText(*c.figure, c.percent ? 1 : 0) + unit : "nothing to judge";
    rows.push_back({c.name, bound, figure, c.met ? "met" : "missed"});
  }
  return "floors:\n" + alignedTable(rows, "  ");
}

}  // namespace lane_demo
