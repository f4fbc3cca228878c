/*
 * Flattens the vehicle records of several XML logs into one list, reading each file in the order
 * given. Frame numbers can restart between files, so a stream counter carried across them keeps
 * equal numbers apart, and the sort runs only after that counter has been settled for every pass.
 */
#include "vehicle-log/vehicle-log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace lane_demo {

namespace {

// A height as the log writes it, or NaN when it is missing or not a finite number.
double metresOf(const pugi::xml_attribute& attribute) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  if (!attribute) return nan;
  const double value = attribute.as_double(nan);
  return std::isfinite(value) ? value : nan;
}

}  // namespace

std::vector<LoggedPass> loggedPasses(const std::vector<std::filesystem::path>& files) {
  std::vector<LoggedPass> out;
  int stream = 0;
  for (const std::filesystem::path& file : files) {
    pugi::xml_document doc;
    // Skipped before anything changes, so the next file is compared with the last pass that was
    // read.
    if (!doc.load_file(file.c_str())) continue;
    bool first = true;
    for (pugi::xml_node v : doc.child("vehicle_log").children("vehicle")) {
      LoggedPass pass{v.attribute("abs-in").as_int(v.attribute("in").as_int(-1)),
                      v.attribute("abs-out").as_int(v.attribute("out").as_int(-1)), stream,
                      metresOf(v.attribute("height-m")), metresOf(v.attribute("fa-height-m"))};
      pass.vehicleClass = v.attribute("type").as_int(-1);
      pass.wheels = v.attribute("wheels").as_int(-1);
      // A missing type reads as -1 and so counts as no class.
      pass.phantom = pass.vehicleClass <= 0 && !v.attribute("enter-dir") && !v.attribute("exit-dir");
      pass.leaveTime = v.attribute("leave-time").as_string();
      // Only a file's first record is tested, since passes within a file may overlap: after out
      // 540, in 30 starts stream 1.
      if (first && !out.empty() && pass.in < out.back().out) ++stream;
      first = false;
      pass.stream = stream;
      out.push_back(pass);
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const LoggedPass& a, const LoggedPass& b) {
    return std::make_pair(a.stream, a.out) < std::make_pair(b.stream, b.out);
  });
  return out;
}

}  // namespace lane_demo
