// The signal log writers of a recording period (tro::InductionLoopWriter "_induction.log",
// tro::HeightMeterSignalWriter "_height-meter.log", tro::ShieldControllerSignalWriter
// "_shield.ldj", tro::CameraControllerLogWriter "_cc_log.ldj"): each keeps one file beside the
// period's video, named by the period (tro::PeriodName) and its suffix, with one record per change of its
// signal and the recorder's frame number of the frame that carried it.
//
// Records are appended whole (open, one write, close) within `push`, so a file is complete after
// every record. Lines: "<frame> <0|1>" for the loop, "<frame> <yTop>" for the height meter, JSON
// lines (members sorted, no white space) for the shield {"frame","yTop","yTopOver","yTopUnder"}
// and the camera {"frame","state":{"adj","e","g","g_b","i","i_m"}}, with a non-finite exposure or
// iris written as null.
//
// What is remembered to skip unchanged values changes only once its record is on disk, so a
// record that could not be written is tried again with the next frame. Nothing throws: a file that
// cannot be written is reported once per period at ERROR ("Unable to open file for writing: "),
// and the number of records lost in the period when it ends. `push` on an inactive writer (before
// `begin`, after `fflush`) does nothing and creates no file.
//
// Used by one recorder on its frame-delivery thread; no locks. Logger "SignalLogWriter".
#pragma once

#include <optional>
#include <string>

#include <json/value.h>

#include "rerazud-output/buffered-info-saver.h"
#include "rerazud-output/period-appender.h"
#include "rerazud-services/camera-controller-state.h"
#include "rerazud-services/height-meter-point.h"

template <class T>
struct ConvertibleToJsonTraits;

// The JSON form of a camera state: the six members "adj", "e", "g", "g_b", "i", "i_m" set on
// `target`, which becomes an object first (other members stay).
template <>
struct ConvertibleToJsonTraits<CameraControllerState> {
  static void asJsonValueInplace(Json::Value& target, const CameraControllerState& state);
};

namespace tro {

// The common period handling of the four writers: active flag and file name.
class SignalWriterBase : public IBufferedInfoSaver {
 public:
  void begin(const PeriodName& period) override {
    openPeriod(period);
    resetRemembered();
  }
  void fflush() override {
    appender_.close();
    resetRemembered();
  }
  void restart(const PeriodName& period) override {
    fflush();
    begin(period);
  }
  bool active() const { return appender_.active(); }
  const std::string& fileName() const { return appender_.fileName(); }
  const char* suffix() const { return suffix_; }

 protected:
  explicit SignalWriterBase(const char* suffix);
  ~SignalWriterBase() = default;
  void openPeriod(const PeriodName& period);
  // Forgets the remembered value, so that the next period's file starts with the current state.
  virtual void resetRemembered() = 0;

  detail::PeriodAppender appender_;

 private:
  const char* suffix_;
};

class InductionLoopWriter final : public SignalWriterBase {
 public:
  InductionLoopWriter();
  // One line when the state is present and differs from the last written one.
  void push(std::optional<bool> loop, int frameNo);

 private:
  void resetRemembered() override { hasLast_ = false; }
  bool lastLoop_ = false;
  bool hasLast_ = false;
};

class HeightMeterSignalWriter final : public SignalWriterBase {
 public:
  HeightMeterSignalWriter();
  // One line for each point whose own frame number differs from the last written one.
  void push(const std::optional<HeightMeterPoint>& point, int frameNo);

 private:
  void resetRemembered() override { lastPointFrame_ = -1; }
  int lastPointFrame_ = -1;
};

class ShieldControllerSignalWriter final : public SignalWriterBase {
 public:
  ShieldControllerSignalWriter();
  // One JSON line for each point whose own frame number differs from the last written one.
  void push(std::optional<HeightMeterPoint> point, int frameNo);

 private:
  void resetRemembered() override { lastPointFrame_ = -1; }
  int lastPointFrame_ = -1;
};

class CameraControllerLogWriter final : public SignalWriterBase {
 public:
  CameraControllerLogWriter();
  // One JSON line when the state is present and differs from the last written one (the first
  // state of a period is compared with the reset state: gain, boost, exposure and iris 0, iris
  // moving, no adjustment text). Doubles compare exactly, so a NaN is written at every frame.
  void push(std::optional<CameraControllerState> state, int frameNo);

  // The state remembered after construction, `begin` and `fflush`.
  static CameraControllerState resetState();

 private:
  void resetRemembered() override { last_ = resetState(); }
  CameraControllerState last_ = resetState();
};

}  // namespace tro
