/*
 * Gives modules their starting behaviour: init stores the services as long as the derived class
 * has not raised its flag, and named variables stay refused unless overridden.
 */
#include "subsystem-framework/abstract-subsystem.h"

#include "rerazud-services/subsystem-status.h"

namespace tbf {

int AbstractSubsystem::setVariable(const std::string& /*name*/, const std::string& /*value*/) {
  return tro::kStatusBadArgument;
}

std::optional<std::string> AbstractSubsystem::getVariable(const std::string& /*name*/) const { return {}; }

int AbstractSubsystem::init(const PSubsystemServices& services) {
  if (initialized) return tro::kStatusAlreadyInitialised;
  services_ = services;
  return 0;
}

}  // namespace tbf
