// The settings tree the subsystems' tests build their services over, laid out as start-up lays the
// program's: the settings under "config", the run-time data under "data", one object registry beside
// them, and the root services every subsystem's own services come from.
#pragma once

#include <memory>
#include <string>

#include "property-tree/mxprops.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"

namespace tro_test {

class SettingsTree {
 public:
  // `origin` names the tree's root, as the program names the file its settings came from. The tree
  // lives on the heap so that the services, which hold handles into it, outlive a move.
  explicit SettingsTree(std::string origin = "test")
      : tree_(std::make_unique<mxprops::PTree>()),
        origin_(std::move(origin)),
        registry_(std::make_shared<tbf::ObjectRegistry>()),
        root_(std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(), registry_)) {}

  mxprops::PTree::Ref config() const { return tree_->root(origin_).getSubtree("config"); }
  mxprops::PTree::Ref data() const { return tree_->root(origin_).getSubtree("data"); }

  const tbf::PSubsystemServices& root() const { return root_; }
  // The services start-up gives the core.
  tbf::PSubsystemServices core() const { return root_->getForSubId("", "core"); }
  // The services of a subsystem of the core with identifier `subId` and its settings at "core.<path>".
  tbf::PSubsystemServices services(const std::string& subId, const std::string& path) const {
    return core()->getForSubId(subId, path);
  }

  // Publishes an object in the registry the services look objects up in.
  bool publish(const std::string& name, const std::shared_ptr<tbf::Object>& object) const {
    return registry_->registerObject(name, object);
  }
  const std::shared_ptr<tbf::ObjectRegistry>& registry() const { return registry_; }

 private:
  std::unique_ptr<mxprops::PTree> tree_;
  std::string origin_;
  std::shared_ptr<tbf::ObjectRegistry> registry_;
  tbf::PSubsystemServices root_;
};

}  // namespace tro_test
