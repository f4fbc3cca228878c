// A sending service that records the events it is asked to send, for the tests of modules that
// report through the network adapter. Publish it in the object registry as
// tro::kSendingServiceObjectName. Events may arrive from several threads; a monitor set on it is
// told at once that sending works.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <json/value.h>

#include "rerazud-services/sendobject.h"
#include "rerazud-services/sending-service-state-monitor.h"
#include "subsystem-framework/object.h"

namespace tro_test {

class RecordingSender : public tbf::Object, public tro::sendobject::ISendingService {
 public:
  void sendEvent(const Json::Value& event) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back(event);
  }
  void setStateMonitor(const std::shared_ptr<tro::sendobject::ISendingServiceStateMonitor>& monitor) override {
    if (monitor) monitor->sendingServiceStateChanged(true);
  }
  void sendObject(const std::string&, const Json::Value&) override {}
  std::string newObjectId() override { return ""; }

  std::vector<Json::Value> events() const {
    const std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  // The events whose "what" is `what`, in the order sent.
  std::vector<Json::Value> eventsOf(const std::string& what) const {
    std::vector<Json::Value> out;
    for (const Json::Value& e : events())
      if (e["what"].asString() == what) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Json::Value> events_;
};

}  // namespace tro_test
