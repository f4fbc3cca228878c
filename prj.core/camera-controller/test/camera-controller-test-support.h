// A property tree with the controller's services (configuration "core.camera-controller", data
// "vp.camera-controller") and a controller built on them.
#pragma once

#include <memory>
#include <string>

#include "camera-controller/camera-controller.h"
#include "subsystem-framework/subsystem-services.h"

namespace camctl_test {

class ControllerTree {
 public:
  ControllerTree()
      : root_(std::make_shared<tbf::SubsystemServicesProvider>("", rootRef().getSubtree("config"),
                                                               rootRef().getSubtree("config"), rootRef().getSubtree("data"),
                                                               rootRef().getSubtree("data"),
                                                               std::make_shared<tbf::ObjectRegistry>())),
        services_(root_->getForSubId("", "core")->getForSubId("vp", "")->getForSubId("camera-controller",
                                                                                      "camera-controller")) {}

  mxprops::PTree::Ref config() { return rootRef().getSubtree("config.core.camera-controller"); }
  mxprops::PTree::Ref data() { return rootRef().getSubtree("data.vp.camera-controller"); }
  const tbf::PSubsystemServices& root() const { return root_; }
  const tbf::PSubsystemServices& services() const { return services_; }

 private:
  mxprops::PTree::Ref rootRef() { return tree_.root(""); }

  mxprops::PTree tree_;
  tbf::PSubsystemServices root_;
  tbf::PSubsystemServices services_;
};

}  // namespace camctl_test
