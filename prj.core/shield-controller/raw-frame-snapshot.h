// tro::takeRawFrameSnapshot: saves the newest frame of the frame buffer ("frame-buffer" in the
// object registry) through the output service ("output-director") under the name "raw-frame", or
// "raw-frame-<suffix>" with a suffix, with `description` as its comment. Answers what the output
// service answers; "" and nothing saved when there is no frame buffer, no frame in it yet or no
// output service. Takes no lock of its own (the buffer and the service lock inside).
#pragma once

#include <string>

#include "subsystem-framework/subsystem-services.h"

namespace tro {

std::string takeRawFrameSnapshot(const tbf::ISubsystemServices& services, const std::string& description,
                                 const std::string& suffix);

}  // namespace tro
