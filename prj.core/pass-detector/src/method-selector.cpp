/*
 * Chooses which detector's flag decides about a pass and turns that flag into kEnter and kExit.
 * init picks the method from the configuration; pushFrame first switches to the loop while the
 * shield is bad, or back once it is good, then reads the flag from the results and runs it through
 * object, whose edges are reported. The switcher state can override the flag and hold the pass
 * open or closed.
 */
#include "pass-detector/method-selector.h"

#include "mxlog/mxlog.h"

#include <string_view>

namespace tro::passdetector {

namespace {

constexpr const char* kLogger = "PassDetectorMethodSelector";
// The assembly performs the reset, so its line carries the assembly's name.
constexpr const char* kAssemblyLogger = "PassDetectorAssembly";
constexpr int kFollow = 2;

bool flagOf(const PassDetectorResults& results, MethodSelector::Method method) {
  switch (method) {
    case MethodSelector::kCor:
      return results.cor;
    case MethodSelector::kTrinity:
      return results.trinity;
    case MethodSelector::kLoop:
      return results.loop;
    case MethodSelector::kFgi:
      return results.fgi;
  }
  return false;
}

}  // namespace

// Blanks around the number are dropped, so " 1 " gives 1; empty text, a word or a number outside 0
// to 2 falls back to 2, which follows the detector.
int parsePassSwitcherState(const std::string& text) {
  std::string_view t(text);
  constexpr std::string_view kBlanks = " \t\n\r\f\v";
  const auto first = t.find_first_not_of(kBlanks);
  if (first == std::string_view::npos) return kFollow;
  t = t.substr(first, t.find_last_not_of(kBlanks) - first + 1);
  int value = kFollow;
  if (!mxprops::convert(t, value) || value < 0 || value > 2) return kFollow;
  return value;
}

const char* MethodSelector::getMethodName(Method method) {
  switch (method) {
    case kCor:
      return "cor";
    case kTrinity:
      return "trinity";
    case kLoop:
      return "loop";
    case kFgi:
      return "fgi";
  }
  return "unknown";
}

int MethodSelector::init(const tbf::PSubsystemServices& ss) {
  QEL_LOGGED_GUARDED_CALL_AS(kLogger, tbf::AbstractSubsystem::init(ss));
  const mxprops::PTree::ConstRef& config = services().getMyConfig();
  const bool useLoop = config.get<bool>("use-induction-loop", false);
  const bool useLoopOnly = config.get<bool>("use-induction-loop-only", false);
  const bool useFgi = config.get<bool>("use-fgi", false);
  passSwitcherState = parsePassSwitcherState(config.get("pass-switcher-state", "2"));
  // use-fgi wins over the loop settings, and use-induction-loop-only counts only together with
  // use-induction-loop.
  configuredMethod = useFgi ? kFgi : useLoop ? (useLoopOnly ? kLoop : kTrinity) : kCor;
  currentMethod = configuredMethod;
  MXLOG(mxlog::DEBUG, kLogger, "method=%s", getMethodName(currentMethod));
  initialized = true;
  forcedEnterReported = false;
  return 0;
}

int MethodSelector::pushFrame(const PassDetectorResults& results, int frameNo) {
  if (!shieldGood && currentMethod != kLoop) {
    MXLOG(mxlog::WARNING, kLogger, "Switching method from %s to %s because of bad shield", getMethodName(currentMethod),
          getMethodName(kLoop));
    currentMethod = kLoop;
  } else if (shieldGood && currentMethod != configuredMethod) {
    MXLOG(mxlog::WARNING, kLogger, "Switching back method from %s to %s because of good shield", getMethodName(kLoop),
          getMethodName(configuredMethod));
    currentMethod = configuredMethod;
  }
  // The old and the new method feed the same object, so a switch in the middle of a pass is
  // reported only if their flags differ.
  const bool d = flagOf(results, currentMethod);
  switch (passSwitcherState) {
    case 0:
      // Forced no pass: the pass state is held closed and nothing is ever reported.
      object.update(false, frameNo);
      return kNoChange;
    case 1:
      object.update(true, frameNo);
      // kEnter is given once after init, on the first frame where the detector itself has no
      // object; reset does not arm it again.
      if (!d && !forcedEnterReported) {
        forcedEnterReported = true;
        return kEnter;
      }
      return kNoChange;
    default:
      object.update(d, frameNo);
      return object.turnedOn ? kEnter : object.turnedOff ? kExit : kNoChange;
  }
}

void MethodSelector::reset() {
  MXLOG(mxlog::DEBUG, kAssemblyLogger, "reset");
  object.clear();
}

}  // namespace tro::passdetector
