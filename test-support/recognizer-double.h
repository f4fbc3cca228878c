// tro_test::RecognizerDouble: the recognition pipeline's control face for tests of the modules that
// drive it (the core's monitoring, the network adapter, the visualizer's keys). It records the
// interrupts and auxiliary characters it is given, from any thread, answers the states a test sets
// in its fields and keeps no listeners.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "rerazud-services/vehicle-recognizer.h"
#include "subsystem-framework/object.h"

namespace tro_test {

class RecognizerDouble : public tbf::Object, public tro::IVehicleRecognizer {
 public:
  explicit RecognizerDouble(bool recognitionOn = false, bool readyNow = false)
      : recognition(recognitionOn), ready(readyNow) {}

  void interrupt(int code) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    interrupts_.push_back(code);
  }
  void pushAuxControl(char c) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    aux_.push_back(c);
  }
  bool isRecognitionEnabled() const override { return recognition; }
  void setRecognitionEnabled(bool on) override { recognition = on; }
  bool isReady() const override { return ready; }
  bool isSetupMode() const override { return setup; }
  bool isPassInProgress() const override { return inPass; }
  bool addVehicleEventListener(tro::IVehicleEventListener*) override { return false; }
  bool removeVehicleEventListener(tro::IVehicleEventListener*) override { return false; }
  bool addPassEventListener(tro::IPassEventListener*) override { return false; }
  bool removePassEventListener(tro::IPassEventListener*) override { return false; }

  std::vector<int> interrupts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return interrupts_;
  }
  std::string aux() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return aux_;
  }

  std::atomic<bool> recognition;
  std::atomic<bool> ready;
  std::atomic<bool> setup{false};
  std::atomic<bool> inPass{false};

 private:
  mutable std::mutex mutex_;
  std::vector<int> interrupts_;
  std::string aux_;
};

}  // namespace tro_test
