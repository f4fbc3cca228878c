#include "height-meter/height-meter.h"

namespace tro::heightmeter {

tbf::PImage IHeightMeter::getTailDiffImg() const { return {}; }

tbf::PImage IHeightMeter::getEnterSignal() const { return {}; }

}  // namespace tro::heightmeter
