// Writing to the camera: the start with the initial parameters, the four setters that read every
// value back, the iris movement model and the iris calibration sweep. The iris output's duty cycle
// is 1 - iris; the duty written is kept within 0..1 (a reverse jump can take the iris value past
// its limits), while the iris fields keep the value computed.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "camera-controller/camera-controller.h"
#include "camera-sim/ueye.h"
#include "mxlog/mxlog.h"
#include "rerazud-services/subsystem-status.h"

namespace tro {

namespace {

// Carries the controller's gain, boost, exposure and iris values to the camera through the uEye
// calls. cameraInit writes the starting state; later the ladders and the calibration update a
// field first and then call its setter, which compares what the camera reports with what was asked
// and raises an alert on a difference. An iris move has two halves: a ladder writes the base
// value, and stopIris later pulls it back a little. doPushCalibrationFrame is a small state
// machine, advanced once per call, that records the zone sum against the iris position.
constexpr const char* kLogger = "CameraController";
// One tolerance serves three quantities: exposure in milliseconds, output frequency and duty
// cycle. The integer gain and boost are compared exactly.
constexpr double kReadBackTolerance = 0.001;

// Numbers in alert texts use the default stream format.
template <class... Parts>
std::string text(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

struct BinningMode {
  const char* name;
  int mode;
  const char* message;
};

constexpr BinningMode kBinningModes[] = {
    {"H2V2", UEYE_BINNING_H2V2, "Binning: 2x both"},       {"H2", UEYE_BINNING_H2, "Binning: 2x horizontal"},
    {"V2", UEYE_BINNING_V2, "Binning: 2x vertical"},       {"H4V4", UEYE_BINNING_H4V4, "Binning: 4x both"},
    {"H4", UEYE_BINNING_H4, "Binning: 4x horizontal"},     {"V4", UEYE_BINNING_V4, "Binning: 4x vertical"},
};

// The match is exact, so "h2" counts as unknown. An unknown name is logged as an error and gives
// no binning, the same result as an empty one, so the camera start goes on.
int binningMode(const std::string& name) {
  if (name.empty()) return UEYE_BINNING_NONE;
  for (const BinningMode& b : kBinningModes) {
    if (name == b.name) {
      MXLOG(mxlog::TRACE, kLogger, "%s", b.message);
      return b.mode;
    }
  }
  MXLOG(mxlog::ERROR, kLogger, "Unknown binning value: %s, ignoring", name.c_str());
  return UEYE_BINNING_NONE;
}

}  // namespace

void CameraController::raiseAlert(AlertKind kind, const std::string& message) {
  // Each kind has its own time slot, so a repeating gain alert does not hold back an exposure
  // alert.
  sendBadImageCoreAlert(services(), message, currentFrame_, &alertTimes_[kind]);
}

int CameraController::cameraInit() {
  const camctl::Settings& s = settings_;
  is_SetBinning(cameraHandle_, binningMode(s.binning));
  MXLOG(mxlog::TRACE, kLogger, "Setting pixel clock to %d and framerate to %d", s.initClock, s.initFrameRate);
  // Clock, frame rate and exposure are written in this order because on uEye cameras the clock
  // bounds the frame rate and the frame rate bounds the exposure.
  unsigned clock = static_cast<unsigned>(s.initClock);
  is_PixelClock(cameraHandle_, UEYE_PIXELCLOCK_SET, &clock, sizeof clock);
  double actualFps = 0.0;
  is_SetFrameRate(cameraHandle_, s.initFrameRate, &actualFps);
  MXLOG(mxlog::TRACE, kLogger, "Disabling camera auto functions and setting initial parameters");
  // The automatic gain and shutter go off before any value is written; left on, they would change
  // the gain and exposure behind the controller and the read-back checks would fail.
  double off = 0.0;
  is_SetAutoParameter(cameraHandle_, UEYE_SET_AUTO_GAIN, &off, nullptr);
  is_SetAutoParameter(cameraHandle_, UEYE_SET_AUTO_SHUTTER, &off, nullptr);
  unsigned gamma = static_cast<unsigned>(s.initGamma);
  is_Gamma(cameraHandle_, UEYE_GAMMA_SET, &gamma, sizeof gamma);
  gain_ = s.initGain;
  setGain(gain_);
  gainBoost_ = s.initGainBoost;
  setGainBoost(gainBoost_);
  exposure_ = s.initExposure;
  setExposure(exposure_);
  // The output has to be in PWM mode before setIris gives it a frequency and a duty cycle.
  uint32_t mode = UEYE_IO_OUTPUT_MODE_PWM;
  is_IO(cameraHandle_, UEYE_IO_SET_OUTPUT_MODE, &mode, sizeof mode);
  // Direction 0 makes the first iris move neither a reversal nor a continuation, so it writes the
  // base unchanged.
  irisDirection_ = 0;
  iris_ = s.initIris;
  irisBase_ = s.initIris;
  setIris(iris_);
  return 0;
}

int CameraController::setExposure(double ms) {
  // The call takes a pointer and may store the value actually set there, so it gets a copy and ms
  // stays intact for the comparison.
  double value = ms;
  int code = is_Exposure(cameraHandle_, UEYE_EXPOSURE_SET, &value, sizeof value);
  if (code != 0) {
    raiseAlert(ExposureAlert, text("Failed to set exposure value [", code, "]"));
    return kStatusFailed;
  }
  double read = 0.0;
  code = is_Exposure(cameraHandle_, UEYE_EXPOSURE_GET, &read, sizeof read);
  // Written as a negated "<=" so that a NaN read back fails the check; a plain ">" would let it
  // pass.
  if (code != 0 || !(std::fabs(read - ms) <= kReadBackTolerance)) {
    raiseAlert(ExposureAlert, text("Exposure value check is failed [", code, "] (", ms, "->", read, ")"));
    return kStatusFailed;
  }
  return 0;
}

int CameraController::setGain(int gain) {
  const int code = is_SetHardwareGain(cameraHandle_, gain, UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER,
                                      UEYE_IGNORE_PARAMETER);
  if (code != 0) {
    raiseAlert(GainAlert, text("Failed to set gain value [", code, "]"));
    return kStatusFailed;
  }
  // The same function reads the gain when given UEYE_GET_MASTER_GAIN; its return value is then the
  // gain, not a status.
  const int read = is_SetHardwareGain(cameraHandle_, UEYE_GET_MASTER_GAIN, UEYE_IGNORE_PARAMETER,
                                      UEYE_IGNORE_PARAMETER, UEYE_IGNORE_PARAMETER);
  if (read != gain) {
    raiseAlert(GainAlert, text("Gain value check is failed (", gain, "->", read, ")"));
    return kStatusFailed;
  }
  return 0;
}

int CameraController::setGainBoost(int boost) {
  // Any nonzero boost means on, so the read-back is compared with the mapped constant and not with
  // the argument.
  const int wanted = boost != 0 ? UEYE_GAIN_BOOST_ON : UEYE_GAIN_BOOST_OFF;
  const int code = is_SetGainBoost(cameraHandle_, wanted);
  if (code != 0) {
    raiseAlert(BoostAlert, text("Failed to set gain boost mode [", code, "]"));
    return kStatusFailed;
  }
  const int read = is_SetGainBoost(cameraHandle_, UEYE_GET_GAIN_BOOST);
  if (read != wanted) {
    raiseAlert(BoostAlert, text("Gain boost mode check is failed (", wanted, "->", read, ")"));
    return kStatusFailed;
  }
  return 0;
}

int CameraController::setIris(double iris) {
  // The duty cycle runs against the iris value: 0.8 gives 0.2, and 0.2 gives 0.8. The check below
  // uses the clamped duty, so an iris value outside 0..1 does not count as a mismatch.
  UeyePwmParams wanted{settings_.irisFrequency, std::clamp(1.0 - iris, 0.0, 1.0)};
  UeyePwmParams asked = wanted;
  int code = is_IO(cameraHandle_, UEYE_IO_SET_PWM_PARAMS, &asked, sizeof asked);
  if (code != 0) {
    raiseAlert(IrisAlert, text("Failed to set iris parameters [", code, "]"));
    return kStatusFailed;
  }
  UeyePwmParams read{};
  code = is_IO(cameraHandle_, UEYE_IO_GET_PWM_PARAMS, &read, sizeof read);
  if (code != 0 || !(std::fabs(read.frequency - wanted.frequency) <= kReadBackTolerance) ||
      !(std::fabs(read.dutyCycle - wanted.dutyCycle) <= kReadBackTolerance)) {
    raiseAlert(IrisAlert, text("Iris parameters check is failed [", code, "] (Freq: ", wanted.frequency, "->",
                               read.frequency, ", Duty:", wanted.dutyCycle, "->", read.dutyCycle, ")"));
    return kStatusFailed;
  }
  return 0;
}

int CameraController::stopIris() {
  // Steps back against the movement: with a base of 0.5 and a jump of 0.05, an upward move settles
  // at 0.45 and a downward one at 0.55. irisBase_ is left alone, so the next move starts from the
  // base and not from the settled value.
  iris_ = std::min(settings_.maxIris,
                   std::max(irisBase_ - irisDirection_ * settings_.irisStopJump, settings_.minIris));
  const int status = setIris(iris_);
  // Cleared even when the write failed, so the next adjustment does not repeat the stop.
  irisMoving_ = false;
  return status;
}

// Phase 0 opens the iris fully and moves the light one rung per call until the zone sum is in
// range; phase 1 sweeps the iris down to its minimum and phase 2 back up.
int CameraController::doPushCalibrationFrame(const DizImg*, int) {
  const camctl::Settings& s = settings_;
  ++calibrationCount_;
  // Opened for appending and closed again on each call. If it cannot be opened, the sweep still
  // runs and only the file output is missing.
  FILE* log = std::fopen("iris.log", "a");
  if (calibrationPhase_ == 1 || calibrationPhase_ == 2) {
    if (log != nullptr && calibrationCount_ == 1) std::fprintf(log, "%1.6f : ", iris_.get());
    if (log != nullptr) std::fprintf(log, "%4d ", zoneSum_.get());
    // Each iris position stays for calibrateWait calls and fills one log line: the position, then
    // with the default of 4 four zone sums. At the default step of 0.001, going from 0.8 to 0.2
    // takes about 600 positions, or 2400 calls.
    if (calibrationCount_ >= s.calibrateWait) {
      calibrationCount_ = 0;
      if (log != nullptr) std::fputc('\n', log);
      MXLOG(mxlog::DEBUG, kLogger, "%f : %d", iris_.get(), zoneSum_.get());
      if (calibrationPhase_ == 1) {
        iris_ = iris_ - s.calibrateStep;
        if (iris_ < s.minIris) {
          iris_ = s.minIris;
          calibrationPhase_ = 2;
        }
      } else {
        iris_ = iris_ + s.calibrateStep;
        if (iris_ > s.maxIris) {
          iris_ = s.maxIris;
          calibrationPhase_ = 0;
          // A completed sweep uses up all remaining attempts, while a setup that runs too long
          // costs just one.
          settings_.calibrateAttempts = 0;
        }
      }
      setIris(iris_);
    }
  } else if (calibrationCount_ > s.calibrateMaxSetupDelay) {
    --settings_.calibrateAttempts;
    calibrationPhase_ = 0;
    calibrationCount_ = 0;
  } else {
    // The light is tuned with the iris at its maximum because the sweep starts from there.
    iris_ = s.maxIris;
    setIris(iris_);
    const auto startSweep = [&] {
      // The zeroed count makes the next call number 1, which writes the position at the head of
      // the log line.
      calibrationPhase_ = 1;
      calibrationCount_ = 0;
    };
    if (zoneSum_ < s.calibrateLowerVal) {
      if (gain_ < s.maxGain) {
        raiseGain();
      } else if (gainBoost_ != 0) {
        // raiseExposure clamps, so at the maximum the same value is written again until the setup
        // delay runs out and the attempt is given up.
        raiseExposure();
      } else {
        switchBoost(true);
      }
    } else if (zoneSum_ > s.calibrateUpperVal) {
      if (exposure_ > s.minExposure) {
        lowerExposure();
      } else if (gain_ > s.minGain) {
        lowerGain();
      } else if (gainBoost_ != 0) {
        switchBoost(false);
      } else {
        // Too bright with nothing left to lower still starts the sweep, whereas a picture that
        // stays too dark never does.
        startSweep();
      }
    } else {
      startSweep();
    }
  }
  if (log != nullptr) std::fclose(log);
  return 0;
}

}  // namespace tro
