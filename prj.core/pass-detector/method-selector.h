// The method selector: the frame's pass decision follows one detector's object flag, chosen by
// the settings, and falls back on the induction-loop detector while the shield is not good. A
// pass switcher can force no pass or one pass instead. Runs on the frame thread; nothing is locked.
#pragma once

#include "pass-detector/pass-detector-records.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <string>

namespace tro::passdetector {

class MethodSelector : public tbf::AbstractSubsystem {
 public:
  enum Method : int { kCor = 0, kTrinity = 1, kLoop = 2, kFgi = 3 };

  int init(const tbf::PSubsystemServices& ss) override;
  // 1 ENTER, 2 EXIT, 0 no change.
  int pushFrame(const PassDetectorResults& results, int frameNo);
  static const char* getMethodName(Method method);
  bool hasObject() const { return object.value; }
  // Clears the pass state at once; the method and the forced ENTER already reported stay.
  void reset();
  // The shield's quality, given by the owner before each pushFrame.
  void setShieldGood(bool good) { shieldGood = good; }

 private:
  bool shieldGood = false;
  bool forcedEnterReported = false;
  int passSwitcherState = 0;
  Method configuredMethod = kCor;
  Method currentMethod = kCor;
  SignalEdgeState object;
};

// "pass-switcher-state": 0 forced no pass, 1 forced pass, 2 follow; anything else follows.
int parsePassSwitcherState(const std::string& text);

}  // namespace tro::passdetector
