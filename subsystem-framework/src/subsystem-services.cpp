// A child's identifier and data subtree follow its sub-id while its configuration subtree follows
// the configuration path, so a module's settings may live anywhere in the configuration part while
// its data always lies under its identifier. Every origin is extended by the sub-id.
#include "subsystem-framework/subsystem-services.h"

#include <utility>

namespace tbf {

namespace {

using mxprops::PTree;

// The same node as `handle`, with its origin extended by subId.
template <class Handle>
Handle withSubOrigin(const Handle& handle, const std::string& subId) {
  return Handle(handle.getTree(), handle.getPrefix(), PTree::joinPaths(handle.getOrigin(), subId));
}

}  // namespace

SubsystemServicesProvider::SubsystemServicesProvider(std::string id, mxprops::PTree::ConstRef rootConfig,
                                                     mxprops::PTree::ConstRef myConfig,
                                                     mxprops::PTree::Ref rootData, mxprops::PTree::Ref myData,
                                                     std::shared_ptr<ObjectRegistry> registry)
    : id_(std::move(id)),
      rootConfig_(std::move(rootConfig)),
      myConfig_(std::move(myConfig)),
      rootData_(std::move(rootData)),
      myData_(std::move(myData)),
      registry_(std::move(registry)) {}

const std::string& SubsystemServicesProvider::getMyId() const { return id_; }
const mxprops::PTree::ConstRef& SubsystemServicesProvider::getMyConfig() const { return myConfig_; }
const mxprops::PTree::ConstRef& SubsystemServicesProvider::getRootConfig() const { return rootConfig_; }
const mxprops::PTree::Ref& SubsystemServicesProvider::getMyData() const { return myData_; }
const mxprops::PTree::Ref& SubsystemServicesProvider::getRootData() const { return rootData_; }

PSubsystemServices SubsystemServicesProvider::getForSubId(const std::string& subId,
                                                          const std::string& configPath) const {
  return std::make_shared<SubsystemServicesProvider>(
      PTree::joinPaths(id_, subId), withSubOrigin(rootConfig_, subId),
      withSubOrigin(myConfig_, subId).getSubtree(configPath), withSubOrigin(rootData_, subId),
      withSubOrigin(myData_, subId).getSubtree(subId), registry_);
}

std::shared_ptr<Object> SubsystemServicesProvider::lookupObject(const std::string& name) const {
  return registry_->lookupObject(name);
}

bool SubsystemServicesProvider::registerObject(const std::string& name, std::shared_ptr<Object> object) const {
  return registry_->registerObject(name, object);
}

bool SubsystemServicesProvider::unregisterObject(const std::string& name) const {
  return registry_->unregisterObject(name);
}

}  // namespace tbf
