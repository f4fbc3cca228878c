// Collectors build the monitoring report: each one appends one element under a parent
// element. The report format is shared with the lane dispatcher, which builds its own
// report with these classes and embeds the cores' reports in it.
//
// Every element is an "entity" carrying "name", "importance" (the number) and
// "importance_text"; a composite raises its own importance to the highest of its children.
#pragma once

#include <string>
#include <vector>

#include <pugixml.hpp>

#include "monitoring/importance.h"

namespace monitoring::xml_data_collector {

class BaseCollector {
public:
  explicit BaseCollector(std::string name);
  virtual ~BaseCollector() = default;

  // Appends this collector's element under `parent` and returns it. The base appends the
  // plain entity element (see append_my_entity) and nothing else.
  virtual pugi::xml_node collect(pugi::xml_node parent) const;

  // Appends an "entity" element named after this collector, with importance 0.
  pugi::xml_node append_my_entity(pugi::xml_node parent) const;

  // Sets "importance" and "importance_text" in place, appending them (in this order) if missing.
  static void set_importance(pugi::xml_node element, Importance importance);
  // The number in "importance"; an element without it counts as a warning (1), so a child
  // that forgot to rate itself still shows up in its parent's importance.
  static Importance get_importance(pugi::xml_node element);
  static void set_new_name(pugi::xml_node element, const char* name);
  static void set_internal_comment(pugi::xml_node element, const char* text);

protected:
  std::string name;
};

// Collects its children under its own element. Children are not owned and must outlive it;
// the child list must not change while a report is being built.
class CompositeCollector : public BaseCollector {
public:
  // An empty (or null) element name keeps the tag "entity".
  CompositeCollector(const std::string& name, const char* elementName);

  pugi::xml_node collect(pugi::xml_node parent) const override;

  void add_collector(const BaseCollector* child);

private:
  std::vector<const BaseCollector*> children;
  std::string elementName;
};

}  // namespace monitoring::xml_data_collector
