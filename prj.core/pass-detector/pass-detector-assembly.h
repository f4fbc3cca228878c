// tro::passdetector::PassDetectorAssembly: the pass detector assembly as a subsystem. It owns the
// correlation detector ("corr-detector.type", default "two-zone"), the optional horizontal-edge
// detector ("link-detector-enabled", "link-detector.type"), the loop, foreground-indicator and
// trinity detectors, the method selector and the two pass breakers, feeds them once per frame in a
// fixed order and answers the selector's decision (1 ENTER, 2 EXIT, 0 none).
//
// Settings (own subtree, "core.pass-detector"): "use-induction-loop" (false),
// "long-pass-loop-breaker-enabled" (false), "diranalyzer-pass-breaker-enabled" (false),
// "loop-pass-fraction-warn-threshold" (0.6). Published in the own data subtree: "cor-obj-sensor"
// and "link-detector" (bools, each frame), "last-pass-has-induction-loop", "last-pass-has-shield"
// and "last-pass-has-good-shield" (three-valued, the summary of the latest pass). Reads
// "vp.induction-loop" of the root data.
//
// Loop coherence: at the end of every pass the loop activation that overlaps it is rated (normal,
// absent, broken, short against "loop-pass-fraction-warn-threshold") and reported under
// "PassDetectorAssembly" ("checkLoopCoherence: ..."). The shield's hidden intervals since the
// latest ENTER are kept, the newest 10 000 at most.
//
// Statuses: init 0, -4 (second init, failed sub-module), -31 (a type the factories refuse).
// pushFrame: -1 without a frame (nothing touched, not timed), -31 before a successful init, -4
// after a failed step. Before init the getters answer false, 0, empty; reset and setSetupMode are
// safe. Stopwatch "gsw_passdetector_PassDetectorAssembly". Frame thread only, no locks.
#pragma once

#include "pass-detector/ipass-detector-assembly.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <cstddef>
#include <memory>

namespace tro::passdetector {

class PassDetectorAssembly;
using PPassDetectorAssemblyModule = std::shared_ptr<PassDetectorAssembly>;

class PassDetectorAssembly : public tbf::AbstractSubsystem, public IPassDetectorAssembly {
 public:
  static constexpr std::size_t kMaxShieldActivations = 10000;

  // A new assembly, not initialised.
  static PPassDetectorAssemblyModule create();

  int init(const tbf::PSubsystemServices& services) override = 0;
  virtual bool isSetupMode() const = 0;
  // The correlation detector's quality indicator; 0 before init.
  virtual double getQualityIndicator() const = 0;
};

// The rating of the loop at the end of a pass (tro::InductionLoopActivationType values).
enum LoopActivation : InductionLoopActivationType {
  LOOP_ACTIVATION_NORMAL = 0,
  LOOP_ACTIVATION_ABSENT = 1,
  LOOP_ACTIVATION_BROKEN = 2,
  LOOP_ACTIVATION_SHORT = 3,
};

// The trinity detector's correlation reset: context is the assembly that handed it over (null does
// nothing).
void corResetCallback(void* context);

// DEBUG "%d: ENTER", "%d: EXIT" or "%d: UNKNOWN (%d)" for positive states; nothing for 0 and below.
void traceResult(int frameNo, int state);

}  // namespace tro::passdetector
