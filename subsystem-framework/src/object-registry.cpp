// Each lock is taken with thread interruption disabled, so that an interruption pending on a
// Boost-managed thread cannot abort a lookup or registration half-way.
#include "subsystem-framework/object-registry.h"

#include <boost/thread/locks.hpp>
#include <boost/thread/thread.hpp>

namespace tbf {

bool ObjectRegistry::registerObject(const std::string& name, const std::shared_ptr<Object>& object) {
  boost::this_thread::disable_interruption noInterruption;
  boost::unique_lock<boost::shared_mutex> lock(mutex_);
  return objects_.emplace(name, object).second;
}

std::shared_ptr<Object> ObjectRegistry::lookupObject(const std::string& name) const {
  boost::this_thread::disable_interruption noInterruption;
  boost::shared_lock<boost::shared_mutex> lock(mutex_);
  const auto found = objects_.find(name);
  if (found == objects_.end()) return {};
  // Upgraded while the shared lock is held, so an unregistration cannot interleave.
  return found->second.lock();
}

bool ObjectRegistry::unregisterObject(const std::string& name) {
  boost::this_thread::disable_interruption noInterruption;
  boost::unique_lock<boost::shared_mutex> lock(mutex_);
  return objects_.erase(name) != 0;
}

}  // namespace tbf
