#include "lane-scene/lane-settings.h"

#include <algorithm>
#include <cmath>

namespace lane_scene {

std::vector<std::pair<std::string, std::string>> laneSettings(const LaneWorld& world) {
  const Scenario& s = world.scenario();
  std::vector<std::pair<std::string, std::string>> out;
  const char* names[] = {"top-left", "top-right", "bottom-right", "bottom-left"};
  for (int i = 0; i < 4; ++i) {
    const PointPx& p = world.shieldVertices()[static_cast<std::size_t>(i)];
    out.emplace_back(std::string("core.shield-controller.shield-") + names[i] + "-vertex",
                     std::to_string(std::lround(p.x)) + " " + std::to_string(std::lround(p.y)));
  }
  std::string topology;
  for (int r = 0; r < s.shield.rowCount(); ++r) {
    if (r > 0) topology += ' ';
    for (int c = 0; c < s.shield.colCount(); ++c) topology += s.shield.cell(r, c);
  }
  out.emplace_back("core.shield-controller.topology", topology);
  double wheelM = s.vehicles.empty() ? 1.2 : 0.0;
  for (const VehicleDescription& v : s.vehicles)
    for (const AxleShape& a : v.shape.axles) wheelM = std::max(wheelM, a.diameterM);
  const long bottom = std::clamp<long>(std::lround(s.groundRow), 0, s.height - 1);
  const long top = std::clamp<long>(std::lround(s.groundRow - wheelM * s.scalePxPerM) - 10, 0, bottom);
  out.emplace_back("core.wheel-roi-y-top", std::to_string(top));
  out.emplace_back("core.wheel-roi-y-bottom", std::to_string(bottom));
  out.emplace_back("core.corrected-frame-width", std::to_string(s.width));
  return out;
}

}  // namespace lane_scene
