// A property tree with the controller's services (configuration "core.camera-controller", data
// "vp.camera-controller") and a controller built on them.
#pragma once

#include <memory>
#include <string>

#include "camera-controller/camera-controller.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/settings-tree.h"

namespace camctl_test {

class ControllerTree {
 public:
  ControllerTree() : services_(tree_.services("vp", "")->getForSubId("camera-controller", "camera-controller")) {}

  mxprops::PTree::Ref config() { return tree_.config().getSubtree("core.camera-controller"); }
  mxprops::PTree::Ref data() { return tree_.data().getSubtree("vp.camera-controller"); }
  const tbf::PSubsystemServices& root() const { return tree_.root(); }
  const tbf::PSubsystemServices& services() const { return services_; }

 private:
  tro_test::SettingsTree tree_{""};
  tbf::PSubsystemServices services_;
};

}  // namespace camctl_test
