// The under-body parts of a heavy vehicle in its own frame (u metres back from the front, h metres
// up), each a polygon with its grey shade, from the units and axles of its shape, the parts its
// look asks for and a seed of the vehicle's own. Every size is drawn from the seed in one fixed
// order whichever parts are asked for, so that leaving one kind of part out leaves the others as
// they were. Drawn in the order given: rails, skirts, tanks and boxes, underrun bars, mudguards.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "lane-scene/scenario.h"

namespace lane_scene {

struct UnderPart {
  OutlineM outline;
  double shade = 0;
};

std::vector<UnderPart> underBodyParts(const VehicleShape& shape, const UnderBodyLook& look, std::uint64_t seed);

}  // namespace lane_scene
