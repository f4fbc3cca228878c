// tro::IBufferedInfoSaver: the face of every per-period log writer (the signal writers, the
// pass-sensor writer and the vehicle log builder). A recorder calls `begin` when a period starts,
// `restart` when it passes from one period straight into the next and `fflush` when a period ends;
// frames come in between through each writer's own `push`. Owners hold a writer through a pointer
// to its concrete class, so the interface deliberately declares no virtual destructor and is never
// used to delete one. None of the operations throws.
#pragma once

#include <string>

#include <boost/core/noncopyable.hpp>

#include "rerazud-output/output-names.h"

namespace tro {

class IBufferedInfoSaver : private boost::noncopyable {
 public:
  // Starts a period whose file is `period`'s with the writer's suffix.
  virtual void begin(const PeriodName& period) = 0;
  // Ends the current period and starts the next one as `period`.
  virtual void restart(const PeriodName& period) = 0;
  // Ends the current period.
  virtual void fflush() = 0;

 protected:
  ~IBufferedInfoSaver() = default;
};

}  // namespace tro
