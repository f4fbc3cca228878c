#include "height-meter/height-meter.h"

namespace tro::heightmeter {

int IHeightMeter::getControlZoneCenter() const { return 0; }

int IHeightMeter::getControlZoneWidth() const { return 0; }

tbf::PImage IHeightMeter::getTailDiffImg() const { return {}; }

tbf::PImage IHeightMeter::getEnterSignal() const { return {}; }

}  // namespace tro::heightmeter
