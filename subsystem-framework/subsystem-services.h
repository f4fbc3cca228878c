// The services object that a parent module hands to each child: the child's identifier, read access
// to the configuration part of the property tree (whole and own subtree), write access to the data
// part (whole and own subtree) and the registry shared by the whole program. Services objects never
// change after construction, so any thread may use them without a lock.
#pragma once

#include "property-tree/mxprops.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/object.h"

#include <memory>
#include <string>

namespace tbf {

class ISubsystemServices;
using PSubsystemServices = std::shared_ptr<ISubsystemServices>;

class ISubsystemServices : public Object {
public:
  ~ISubsystemServices() override = default;

  virtual const std::string& getMyId() const = 0;
  virtual const mxprops::PTree::ConstRef& getMyConfig() const = 0;
  virtual const mxprops::PTree::ConstRef& getRootConfig() const = 0;
  virtual const mxprops::PTree::Ref& getMyData() const = 0;
  virtual const mxprops::PTree::Ref& getRootData() const = 0;

  // Services of a child module: its identifier and data subtree follow subId, its configuration
  // subtree follows configPath (relative to this module's own configuration). The registry is shared.
  virtual PSubsystemServices getForSubId(const std::string& subId, const std::string& configPath) const = 0;

  virtual std::shared_ptr<Object> lookupObject(const std::string& name) const = 0;
  virtual bool registerObject(const std::string& name, std::shared_ptr<Object> object) const = 0;
  virtual bool unregisterObject(const std::string& name) const = 0;
};

class SubsystemServicesProvider : public ISubsystemServices {
public:
  // Start-up builds the root services with this constructor (identifier "", configuration handles on
  // "config", data handles on "data", a new registry); every other provider comes from getForSubId.
  SubsystemServicesProvider(std::string id, mxprops::PTree::ConstRef rootConfig, mxprops::PTree::ConstRef myConfig,
                            mxprops::PTree::Ref rootData, mxprops::PTree::Ref myData,
                            std::shared_ptr<ObjectRegistry> registry);

  const std::string& getMyId() const override;
  const mxprops::PTree::ConstRef& getMyConfig() const override;
  const mxprops::PTree::ConstRef& getRootConfig() const override;
  const mxprops::PTree::Ref& getMyData() const override;
  const mxprops::PTree::Ref& getRootData() const override;

  PSubsystemServices getForSubId(const std::string& subId, const std::string& configPath) const override;

  std::shared_ptr<Object> lookupObject(const std::string& name) const override;
  bool registerObject(const std::string& name, std::shared_ptr<Object> object) const override;
  bool unregisterObject(const std::string& name) const override;

private:
  const std::string id_;
  const mxprops::PTree::ConstRef rootConfig_;
  const mxprops::PTree::ConstRef myConfig_;
  const mxprops::PTree::Ref rootData_;
  const mxprops::PTree::Ref myData_;
  const std::shared_ptr<ObjectRegistry> registry_;
};

}  // namespace tbf
