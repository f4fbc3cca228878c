// The monitor's lock is held while the report is built as well as while entities are
// created, so a late create_entity can never change the collector list under a report.
#include <mutex>

#include "monitoring/monitoring.h"

namespace monitoring {

namespace {

// Collects the report into a string; the report is small, so no streaming is needed.
class StringWriter : public pugi::xml_writer {
public:
  explicit StringWriter(std::string& output) : target(output) {}
  void write(const void* data, size_t size) override {
    target.append(static_cast<const char*>(data), size);
  }

private:
  std::string& target;
};

}  // namespace

Monitor::Monitor(const std::string& monitorName)
    : collector(monitorName + "_monitor", ""), name(monitorName) {}

Monitor::~Monitor() {
  std::lock_guard lock(monitorLock);
  entities.clear();
}

IEntity* Monitor::create_entity(const char* entityName) {
  if (!entityName) {
    return nullptr;
  }
  std::lock_guard lock(monitorLock);
  if (find_entity(entityName)) {
    return nullptr;
  }
  auto entity = std::make_unique<Entity>(entityName);
  Entity* created = entity.get();
  entities.emplace(entityName, std::move(entity));
  collector.add_collector(created);
  return created;
}

IEntity* Monitor::find_entity(const char* entityName) {
  if (!entityName) {
    return nullptr;
  }
  std::lock_guard lock(monitorLock);
  const auto found = entities.find(entityName);
  return found == entities.end() ? nullptr : found->second.get();
}

const std::string& Monitor::get_name() const {
  return name;
}

const xml_data_collector::CompositeCollector& Monitor::get_xml_data_collector() const {
  return collector;
}

IMonitor* get_main_monitor() {
  static Monitor mainMonitor("main");
  return &mainMonitor;
}

std::string monitor_to_string(const IMonitor* monitor) {
  pugi::xml_document document;
  {
    std::unique_lock<std::recursive_mutex> lock;
    if (const auto* own = dynamic_cast<const Monitor*>(monitor)) {
      lock = std::unique_lock(own->monitorLock);
    }
    monitor->get_xml_data_collector().collect(document);
  }
  std::string text;
  StringWriter writer(text);
  document.save(writer, " ", pugi::format_indent, pugi::encoding_utf8);
  return text;
}

}  // namespace monitoring
