// The controller's settings: one table of every key with its type and default, read once at init
// and changed afterwards only through the variables. Values read by getInfo on the network thread
// are relaxed atomics, so that a read never tears although it may mix frames.
#pragma once

#include <atomic>
#include <optional>
#include <string>

#include "geometry/geometry.h"
#include "property-tree/mxprops.h"

namespace camctl {

// A value written by the frame thread and read without a lock elsewhere.
template <class T>
class Relaxed {
 public:
  Relaxed(T value = T{}) : value_(value) {}  // NOLINT: plain values convert on purpose
  Relaxed(const Relaxed& other) : value_(other.get()) {}
  Relaxed& operator=(const Relaxed& other) {
    set(other.get());
    return *this;
  }
  Relaxed& operator=(T value) {
    set(value);
    return *this;
  }
  operator T() const { return get(); }  // NOLINT
  T get() const { return value_.load(std::memory_order_relaxed); }
  void set(T value) { value_.store(value, std::memory_order_relaxed); }

 private:
  std::atomic<T> value_;
};

struct Settings {
  Relaxed<bool> enabled = false;
  std::string binning;
  int initClock = 32;
  int initFrameRate = 40;
  int initGamma = 160;
  bool irisEnabled = false;
  double irisFrequency = 500.0;
  double stateSavingPeriodS = 900.0;
  int calibrateAttempts = 0;
  int calibrateMaxSetupDelay = 400;
  int calibrateLowerVal = 190;
  int calibrateUpperVal = 210;
  double calibrateStep = 0.001;
  int calibrateWait = 4;
  int everyFrame = 5;
  bool blockByPass = true;
  Relaxed<bool> useWheels = false;
  Relaxed<bool> useShieldBlackGuard = true;
  int initGain = 50;
  int initGainBoost = 0;
  double initExposure = 1.0;
  double initIris = 0.8;
  ruvo::TRect<int> zone{};
  Relaxed<int> lowerVal = 120;
  Relaxed<int> upperVal = 130;
  int imageLowerVal = 30;
  int imageXMargin = 50;
  int imageYMargin = 50;
  int minLowerVal = 64;
  int maxUpperVal = 200;
  Relaxed<int> passLowerVal = 80;
  Relaxed<int> passUpperVal = 160;
  Relaxed<int> wheelLowerVal = 60;
  Relaxed<int> wheelUpperVal = 100;
  int shieldBlackGuardVal = 128;
  int shieldBlackUpperVal = 180;
  int shieldDarkGuardVal = 192;
  int shieldBrightLowerVal = 100;
  int shieldBrightUpperVal = 245;
  double shieldBrightFloatingLowerValDamp = 1.5;
  int targetStep = 5;
  double exposureStep = 1.05;
  int gainStep = 4;
  int gainAfterBoostOn = 50;
  int gainAfterBoostOff = 15;
  double irisStep = 0.01;
  double irisStopJump = 0.05;
  double irisReverseJump = 0.075;
  double minExposure = 0.1;
  double maxExposure = 24.0;
  int minGain = 0;
  int maxGain = 100;
  double minIris = 0.2;
  double maxIris = 0.8;
  double shieldDarkQuantile = 0.05;
  double shieldBrightQuantile = 0.95;
  double shieldHeightFactor = 0.5;
  int targetAdjFailCountAlertThr = 5;

  // Every key with its default; an unset key keeps the default, a set one that does not convert and
  // a missing "SUK_ZONE" throw the tree's mxprops::PropsError, as does a value rejected by
  // firstUnsound (then "Bad value " and the key).
  void read(const mxprops::PTree::ConstRef& config);

  // The key of the first value that would make a step of the light ladders endless or a no-op, or
  // nothing when all are sound.
  std::optional<std::string> firstUnsound() const;
};

// The variables: 0, or tro::kStatusBadArgument (-1) for an unknown name, a text that does not convert or a value that
// firstUnsound rejects (the settings are then left as they were).
int setVariable(Settings& settings, const std::string& name, const std::string& value);
// The text of a readable variable; nothing for an unknown or set-only name.
std::optional<std::string> getVariable(const Settings& settings, const std::string& name);

// Number of keys the settings table knows.
int settingsKeyCount();

}  // namespace camctl
