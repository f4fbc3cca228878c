// Base class of every processing module. A concrete module's init first calls the base init
// through QEL_LOGGED_GUARDED_CALL with the call text "tbf::AbstractSubsystem::init(ss)", then reads
// its settings from services().getMyConfig(), initialises its children with
// services().getForSubId(...), and sets `initialized` immediately before returning 0. Once
// `initialized` is set, every later init returns -4 (tro::kStatusAlreadyInitialised,
// rerazud-services/subsystem-status.h). Initialisation is not synchronised: modules are
// built and initialised by one thread before others use them.
#pragma once

#include "subsystem-framework/object.h"
#include "subsystem-framework/subsystem-services.h"

#include <optional>
#include <string>

namespace tbf {

class AbstractSubsystem : public Object {
public:
  ~AbstractSubsystem() override = default;

  // Named run-time values; the base supports none (-1 and an empty optional).
  virtual int setVariable(const std::string& name, const std::string& value);
  virtual std::optional<std::string> getVariable(const std::string& name) const;

  // -4 without any change once initialised; otherwise stores services (replacing earlier ones) and
  // returns 0. The base never sets `initialized` itself.
  virtual int init(const PSubsystemServices& services);

  // The stored services; valid only after a successful base init.
  const ISubsystemServices& services() const { return *services_; }

protected:
  PSubsystemServices services_;
  bool initialized = false;
};

}  // namespace tbf
