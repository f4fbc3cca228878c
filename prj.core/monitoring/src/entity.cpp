// An entity's state and comment have separate locks so that a report reads them one at a
// time; the report is not a snapshot of one moment, but each entity's state name and its
// importance are always read together.
#include <mutex>

#include "monitoring/monitoring.h"
#include "mxlog/mxlog.h"

namespace monitoring {

namespace {

constexpr state_t kStateUndefined = 0;
constexpr state_t kStateNormal = 1;
constexpr state_t kFirstCustomState = 1000;

const Entity::StateRecord kUndefinedRecord{"undefined", IMPORTANCE_NONE};
const Entity::StateRecord kNormalRecord{"normal", IMPORTANCE_NONE};
// A number the entity never registered is someone's bug: show it as loudly as possible.
const Entity::StateRecord kUnknownRecord{"unknown_state", IMPORTANCE_CRITICAL};

}  // namespace

Entity::Entity(const std::string& entityName) : BaseCollector(entityName), name(entityName) {}

const Entity::StateRecord& Entity::describe_locked(state_t s) const {
  if (s == kStateUndefined) {
    return kUndefinedRecord;
  }
  if (s == kStateNormal) {
    return kNormalRecord;
  }
  if (s >= kFirstCustomState && static_cast<size_t>(s - kFirstCustomState) < states.size()) {
    return states[static_cast<size_t>(s - kFirstCustomState)];
  }
  return kUnknownRecord;
}

state_t Entity::register_state(const char* stateName, Importance importance) {
  std::lock_guard lock(stateLock);
  states.push_back(StateRecord{stateName ? stateName : "", importance});
  return kFirstCustomState + static_cast<state_t>(states.size() - 1);
}

state_t Entity::find_custom_state(const char* stateName) {
  if (!stateName) {
    return kStateUndefined;
  }
  std::lock_guard lock(stateLock);
  for (size_t i = 0; i < states.size(); ++i) {
    if (states[i].name == stateName) {
      return kFirstCustomState + static_cast<state_t>(i);
    }
  }
  return kStateUndefined;
}

const std::string& Entity::get_name() const {
  return name;
}

void Entity::set_state_normal() {
  set_state(kStateNormal);
}

void Entity::set_state_undefined() {
  set_state(kStateUndefined);
}

void Entity::set_state(state_t newState) {
  // Held across the log call so that the logged transitions of one entity come in the order
  // in which they happened.
  std::lock_guard lock(stateLock);
  previousState = state;
  state = newState;
  if (state == previousState) {
    return;
  }
  const StateRecord& from = describe_locked(previousState);
  const StateRecord& to = describe_locked(state);
  MXLOG(mxlog::DEBUG, "monitoring", "%s: state changed from %s:%s to %s:%s", name.c_str(),
        importance_name(from.importance), from.name.c_str(), importance_name(to.importance),
        to.name.c_str());
}

state_t Entity::get_state() const {
  std::lock_guard lock(stateLock);
  return state;
}

Importance Entity::get_state_importance(state_t s) const {
  std::lock_guard lock(stateLock);
  return describe_locked(s).importance;
}

std::string Entity::get_state_name(state_t s) const {
  std::lock_guard lock(stateLock);
  return describe_locked(s).name;
}

void Entity::set_comment(const char* text) {
  std::lock_guard lock(commentLock);
  comment = text ? text : "";
}

void Entity::reset_comment() {
  set_comment("");
}

pugi::xml_node Entity::collect(pugi::xml_node parent) const {
  pugi::xml_node element = append_my_entity(parent);
  {
    std::lock_guard lock(stateLock);
    const StateRecord& current = describe_locked(state);
    element.append_attribute("state").set_value(current.name.c_str());
    set_importance(element, current.importance);
  }
  {
    std::lock_guard lock(commentLock);
    if (!comment.empty()) {
      element.append_attribute("comment").set_value(comment.c_str());
    }
  }
  return element;
}

}  // namespace monitoring
