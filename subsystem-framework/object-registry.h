// The program-wide registry of shared objects, published by name. The registry never owns what it
// publishes: it keeps weak references, so an object lives as long as its owners hold it, and a dead
// object's entry stays (expired) until it is unregistered. Lookups run in parallel under the shared
// side of a reader/writer lock; registration and unregistration take the exclusive side.
#pragma once

#include "subsystem-framework/object.h"

#include <boost/thread/shared_mutex.hpp>

#include <map>
#include <memory>
#include <string>

namespace tbf {

class ObjectRegistry : public Object {
public:
  // Publishes a weak reference to object under name. False when name is already present, alive
  // or not; the earlier entry then stays. An empty pointer may be published.
  bool registerObject(const std::string& name, const std::shared_ptr<Object>& object);

  // A strong reference to the object published under name; empty when absent or dead.
  std::shared_ptr<Object> lookupObject(const std::string& name) const;

  // Removes the entry of name, whether its object lives or not; false when there was none.
  bool unregisterObject(const std::string& name);

private:
  mutable boost::shared_mutex mutex_;
  std::map<std::string, std::weak_ptr<Object>> objects_;
};

}  // namespace tbf
