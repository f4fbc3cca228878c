#include "vehicle-log/vehicle-log.h"

#include <pugixml.hpp>

#include <algorithm>
#include <utility>

namespace lane_demo {

std::vector<LoggedPass> loggedPasses(const std::vector<std::filesystem::path>& files) {
  std::vector<LoggedPass> out;
  int stream = 0;
  for (const std::filesystem::path& file : files) {
    pugi::xml_document doc;
    if (!doc.load_file(file.c_str())) continue;
    bool first = true;
    for (pugi::xml_node v : doc.child("vehicle_log").children("vehicle")) {
      const LoggedPass pass{v.attribute("abs-in").as_int(v.attribute("in").as_int(-1)),
                            v.attribute("abs-out").as_int(v.attribute("out").as_int(-1)), stream};
      if (first && !out.empty() && pass.in < out.back().out) ++stream;
      first = false;
      out.push_back({pass.in, pass.out, stream});
    }
  }
  std::stable_sort(out.begin(), out.end(), [](const LoggedPass& a, const LoggedPass& b) {
    return std::make_pair(a.stream, a.out) < std::make_pair(b.stream, b.out);
  });
  return out;
}

}  // namespace lane_demo
