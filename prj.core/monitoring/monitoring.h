// Health monitoring: named entities, each in one state with an importance and a free comment,
// kept by a monitor that renders them as an XML report. One process-wide monitor, "main",
// holds the entities of every module; its report is served to the lane dispatcher.
//
// States: 0 "undefined", 1 "normal", 1000 + i the i-th custom state registered on the entity.
// Any other number is shown as "unknown_state" with importance critical.
//
// Threads: an entity guards its state and its comment with two locks of its own, so states
// may change while a report is built. The monitor's lock guards the entity map and the
// collector list; creating entities and building the report both take it.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "monitoring/importance.h"
#include "monitoring/xml-data-collector.h"

namespace monitoring {

using state_t = int;

class IEntity {
public:
  virtual ~IEntity() = default;

  virtual state_t register_state(const char* name, Importance importance) = 0;
  virtual state_t find_custom_state(const char* name) = 0;
  virtual const std::string& get_name() const = 0;
  virtual void set_state_normal() = 0;
  virtual void set_state_undefined() = 0;
  virtual void set_state(state_t state) = 0;
  virtual state_t get_state() const = 0;
  virtual Importance get_state_importance(state_t state) const = 0;
  virtual std::string get_state_name(state_t state) const = 0;
  virtual void set_comment(const char* comment) = 0;
  virtual void reset_comment() = 0;
};

class Entity : public IEntity, public xml_data_collector::BaseCollector {
public:
  struct StateRecord {
    std::string name;
    Importance importance;
  };

  explicit Entity(const std::string& name);

  // A second registration of a name makes a second state; find_custom_state finds the first.
  state_t register_state(const char* name, Importance importance) override;
  // 0 ("undefined") when no custom state has that exact name.
  state_t find_custom_state(const char* name) override;
  const std::string& get_name() const override;
  void set_state_normal() override;
  void set_state_undefined() override;
  // A change of state is logged at DEBUG with the logger name "monitoring".
  void set_state(state_t state) override;
  state_t get_state() const override;
  Importance get_state_importance(state_t state) const override;
  std::string get_state_name(state_t state) const override;
  void set_comment(const char* comment) override;
  void reset_comment() override;

  // The entity element: "name", "importance", "importance_text", "state", then "comment"
  // only when a comment is set.
  pugi::xml_node collect(pugi::xml_node parent) const override;

private:
  // The caller holds stateLock; the reference stays valid while it does.
  const StateRecord& describe_locked(state_t state) const;

  std::string name;
  mutable std::recursive_mutex stateLock;
  state_t state = 0;
  state_t previousState = 0;
  mutable std::recursive_mutex commentLock;
  std::string comment;
  std::vector<StateRecord> states;
};

class IMonitor {
public:
  virtual ~IMonitor() = default;

  // None when the name is already taken (the existing entity is not handed out again).
  virtual IEntity* create_entity(const char* name) = 0;
  virtual IEntity* find_entity(const char* name) = 0;
  virtual const std::string& get_name() const = 0;
  virtual const xml_data_collector::CompositeCollector& get_xml_data_collector() const = 0;
};

class Monitor : public IMonitor {
public:
  explicit Monitor(const std::string& name);
  ~Monitor() override;
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  // The monitor owns its entities; they live until the monitor is destroyed.
  IEntity* create_entity(const char* name) override;
  IEntity* find_entity(const char* name) override;
  const std::string& get_name() const override;
  const xml_data_collector::CompositeCollector& get_xml_data_collector() const override;

private:
  friend std::string monitor_to_string(const IMonitor* monitor);

  std::map<std::string, std::unique_ptr<IEntity>> entities;
  xml_data_collector::CompositeCollector collector;
  mutable std::recursive_mutex monitorLock;
  std::string name;
};

// The process-wide monitor "main", created on the first call from any thread.
IMonitor* get_main_monitor();

// The monitor's report as UTF-8 XML text: the declaration, then the monitor's element
// ("<name>_monitor") holding one element per entity in creation order, indented by one space.
// `monitor` must not be null.
std::string monitor_to_string(const IMonitor* monitor);

}  // namespace monitoring
