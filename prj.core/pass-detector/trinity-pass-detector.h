// The trinity pass detector: opens and closes a pass by voting among the shield, correlation,
// link and induction-loop inputs, and tells its listeners of every change of an input and of its
// own pass state. Runs on the frame thread; nothing is locked, and listeners are added and
// removed only while no frame is processed.
//
// Exits wait while a link (a drawbar) is seen, or was lost no longer than "link-exit-delay" frames
// ago, for a while bounded by the pass so far; and for as long as the loop stays on as well: a
// truck standing with its trailer gap in view is one vehicle however long it waits. The
// "experimental" cor + link + shield exit counts the cor's OFF only when the cor let go within the
// pass, not when it has been off since the vehicle before.
#pragma once

#include "rerazud-services/multicast-source.h"
#include "pass-detector/pass-detector-records.h"
#include "pass-detector/pass-sensors-trig-listener.h"
#include "subsystem-framework/abstract-subsystem.h"

#include <cstdint>
#include <memory>
#include <string>

namespace tro::passdetector {

class TrinityPassDetector : public tbf::AbstractSubsystem {
 public:
  using ResetCallback = void (*)(void* context);

  class MulticastPassSensorsEventSource : public MulticastSourceBase<tro::IPassSensorsTrigListerner> {
   public:
    template <class Call>
    void emit(Call call) const {
      for (tro::IPassSensorsTrigListerner* listener : consumers_) call(*listener);
    }
  };

  enum ExitDeterminationMode : uint8_t { kModeNotSet = 0, kModeDefault = 1, kModeExperimental = 2 };

  TrinityPassDetector();

  int init(const tbf::PSubsystemServices& ss) override { return init(ss, nullptr, nullptr); }
  int init(const tbf::PSubsystemServices& ss, ResetCallback callback, void* context);

  void setShieldVisible(bool visible, int frameNo);
  void setCorObjSensorValue(bool on, int frameNo);
  void setLinkDetectorValue(bool visible, int frameNo);
  void setInductionLoop(bool on, int frameNo);

  int pushFrame(int frameNo);
  int determinePassFront(int frameNo);

  void reset();
  void setSetupMode(bool on);

  bool hasObject() const { return inPass; }
  bool isSheldVisible() const { return shield.value; }

  bool addPassSensorsTrigListener(tro::IPassSensorsTrigListerner* listener);
  bool removePassSensorsTrigListener(tro::IPassSensorsTrigListerner* listener);

 private:
  int enterRules(int f);
  int exitRulesDefault(int f);
  int exitRulesExperimental(int f);
  int pairRules(int f);
  int noDecision() const;
  int enter(int f, const char* what);
  int exit(int f, const char* what);
  void saveRawFrame();

  SignalEdgeState loop;
  SignalEdgeState cor;
  SignalEdgeState link;
  SignalEdgeState shield;
  bool setupMode = false;
  bool resetPending = false;
  bool inPass = false;
  SignalEdgeState pass;
  ResetCallback resetCallback = nullptr;
  void* resetCallbackContext = nullptr;

  int32_t shieldWithoutLoopDelay = 0;
  int32_t corWithoutLoopDelay = 0;
  int32_t minPassLength = 0;
  bool allDetectorsTriggeredSetting = false;
  int32_t corAloneMaxLength = 0;
  int32_t corResetLength = 0;
  int32_t exitDelay = 0;
  int32_t exitTimeout = 0;
  int32_t twoDetectorsExitDelay = 0;
  bool allowBreakWithLoop = false;
  int32_t passWithoutCorCnt = 0;
  int32_t linkExitDelay = 0;
  int32_t loopExitDelay = 0;

  bool allDetectorsTriggered = false;
  int32_t lastReleaseFrameNo = 0;
  uint8_t exitDeterminationMode = kModeNotSet;
  bool ignoreOverexposureHeuristic = false;
  std::shared_ptr<MulticastPassSensorsEventSource> eventSource;
};

// 0 and the mode for "default" or "experimental"; BAD_ARGS (with a WARNING) and no change
// otherwise.
int ExitDeterminationModeFromStr(uint8_t& mode, const std::string& text);

}  // namespace tro::passdetector
