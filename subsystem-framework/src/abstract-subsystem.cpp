#include "subsystem-framework/abstract-subsystem.h"

namespace tbf {

int AbstractSubsystem::setVariable(const std::string& /*name*/, const std::string& /*value*/) { return -1; }

std::optional<std::string> AbstractSubsystem::getVariable(const std::string& /*name*/) const { return {}; }

int AbstractSubsystem::init(const PSubsystemServices& services) {
  if (initialized) return -4;
  services_ = services;
  return 0;
}

}  // namespace tbf
