// MulticastSource and MulticastSourceBase: the fan-out of one kind of event to any number of
// listeners. The base keeps the listeners in registration order, each at most once; it never
// owns them, so a listener is removed before it is destroyed, and destroying a source tells no
// listener. No locking: registration and emission happen on one thread and never overlap.
#pragma once

#include <algorithm>
#include <vector>

template <class Listener>
class MulticastSource {
 public:
  virtual ~MulticastSource() = default;
  // False, and nothing changes, for a null listener or one already registered.
  virtual bool addConsumer(Listener* listener) = 0;
  // False for a null listener or one not registered; the others keep their order.
  virtual bool removeConsumer(Listener* listener) = 0;
};

template <class Listener>
class MulticastSourceBase : public MulticastSource<Listener> {
 public:
  bool addConsumer(Listener* listener) override {
    if (listener == nullptr || std::find(consumers_.begin(), consumers_.end(), listener) != consumers_.end())
      return false;
    consumers_.push_back(listener);
    return true;
  }

  bool removeConsumer(Listener* listener) override {
    if (listener == nullptr) return false;
    const auto found = std::find(consumers_.begin(), consumers_.end(), listener);
    if (found == consumers_.end()) return false;
    consumers_.erase(found);
    return true;
  }

 protected:
  std::vector<Listener*> consumers_;
};
