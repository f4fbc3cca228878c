// Recording peers of the core services' tests: a property tree with root and core services, an
// alert sink, a sending service, an output service and a recognizer whose switch the test sets.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <json/value.h>

#include "rerazud-services/alerts.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "rerazud-services/vehicle-recognizer.h"
#include "subsystem-framework/object.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/recognizer-double.h"
#include "test-support/recording-output.h"
#include "test-support/recording-sender.h"

namespace core_services_test {

class Tree {
 public:
  // The initializers call config() and data(), which already read tree_, and core_ is then derived
  // from the finished root_.
  Tree()
      : root_(std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(),
                                                               std::make_shared<tbf::ObjectRegistry>())),
        core_(root_->getForSubId("", "core")) {}

  mxprops::PTree::Ref config() { return tree_.root("").getSubtree("config"); }
  mxprops::PTree::Ref data() { return tree_.root("").getSubtree("data"); }
  const tbf::PSubsystemServices& root() const { return root_; }
  const tbf::PSubsystemServices& core() const { return core_; }
  // Derived again from core_ on each call; unlike root_ and core_, the result is not kept here.
  tbf::PSubsystemServices monitoring() const { return core_->getForSubId("core-monitoring-service", "monitoring"); }

 private:
  // Must stay declared before root_ and core_: members are built in declaration order, and
  // building root_ takes subtrees of this tree.
  mxprops::PTree tree_;
  tbf::PSubsystemServices root_;
  tbf::PSubsystemServices core_;
};

class RecordingSink : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  explicit RecordingSink(double period = 3600.0) : period_(period) {}
  // Records every alert, repeats included, in order of arrival. The minimum period is not applied
  // here, so any thinning out a test sees was done by the caller.
  void pushAlert(const std::string& name, const std::string& text) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    alerts_.emplace_back(name, text);
  }
  double getMinAlertPeriod() const override { return period_; }
  // Hands out a copy made under the lock, so a test can walk it while further alerts are pushed.
  std::vector<std::pair<std::string, std::string>> alerts() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return alerts_;
  }

 private:
  const double period_;
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> alerts_;
};

using tro_test::RecordingSender;

// Only the snapshot counter is atomic. The other members have no lock, so a test must not touch
// them while another thread may be in saveImage.
class RecordingOutput : public tro_test::OutputServiceDouble {
 public:
  // Name "a" with suffix "b" is noted as "a|b". The result is whatever the test put in answer, and
  // lastImage holds on to the latest image only.
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string& suffix) override {
    saved.push_back(name + "|" + suffix);
    lastImage = std::move(image);
    return answer;
  }
  // Leaves no record: the name comes straight back as the result.
  std::string saveObject(const Json::Value&, const std::string& name, const std::string&) override { return name; }
  std::string takeSettingsSnapshot() override {
    ++snapshots;
    return "settings.cfg";
  }

  std::string answer = "out/0001.png";
  std::vector<std::string> saved;
  tbf::PImage lastImage;
  std::atomic<int> snapshots{0};
};

class SwitchedRecognizer : public tro_test::RecognizerDouble {
 public:
  SwitchedRecognizer() : RecognizerDouble(true, true) {}
};

// Something published under a known name that is none of the interfaces.
struct Unrelated : tbf::Object {};

}  // namespace core_services_test
