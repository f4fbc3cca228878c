// Attribute order matters to the report's text form: "name" first, then "importance" and
// "importance_text"; later attributes of a subclass follow them. set_importance rewrites
// the two importance attributes in place so that the order stays as it was first built.
#include "monitoring/xml-data-collector.h"

#include <algorithm>
#include <utility>

namespace monitoring::xml_data_collector {

namespace {

// An absent attribute comes back as an empty handle that tests false, and only then is one
// appended. An existing one keeps its place in the element.
pugi::xml_attribute attribute_or_append(pugi::xml_node element, const char* attributeName) {
  pugi::xml_attribute attribute = element.attribute(attributeName);
  return attribute ? attribute : element.append_attribute(attributeName);
}

}  // namespace

BaseCollector::BaseCollector(std::string collectorName) : name(std::move(collectorName)) {}

pugi::xml_node BaseCollector::collect(pugi::xml_node parent) const {
  return append_my_entity(parent);
}

// Importance starts at none so that both importance attributes already sit right after the name
// when a subclass raises the value or adds its own attributes.
pugi::xml_node BaseCollector::append_my_entity(pugi::xml_node parent) const {
  pugi::xml_node element = parent.append_child("entity");
  element.append_attribute("name").set_value(name.c_str());
  set_importance(element, IMPORTANCE_NONE);
  return element;
}

void BaseCollector::set_importance(pugi::xml_node element, Importance importance) {
  attribute_or_append(element, "importance").set_value(static_cast<int>(importance));
  attribute_or_append(element, "importance_text").set_value(importance_name(importance));
}

// An element without the attribute counts as warning, so a child that reports no importance still
// lifts its parent from 0 to 1.
Importance BaseCollector::get_importance(pugi::xml_node element) {
  const pugi::xml_attribute attribute = element.attribute("importance");
  return static_cast<Importance>(attribute ? attribute.as_int() : IMPORTANCE_WARNING);
}

void BaseCollector::set_new_name(pugi::xml_node element, const char* newName) {
  attribute_or_append(element, "name").set_value(newName ? newName : "");
}

void BaseCollector::set_internal_comment(pugi::xml_node element, const char* text) {
  element.append_attribute("internal_comment").set_value(text ? text : "");
}

CompositeCollector::CompositeCollector(const std::string& collectorName, const char* elementTag)
    : BaseCollector(collectorName), elementName(elementTag ? elementTag : "") {}

// The composite's own importance is written twice: first as none, to fix the attribute's place,
// then as the maximum once the children are in. Children with importance 0, 2 and no attribute
// give max(0, 2, 1) = 2; no children leave 0.
pugi::xml_node CompositeCollector::collect(pugi::xml_node parent) const {
  pugi::xml_node element = append_my_entity(parent);
  if (!elementName.empty()) {
    element.set_name(elementName.c_str());
  }
  Importance highest = IMPORTANCE_NONE;
  for (const BaseCollector* child : children) {
    highest = std::max(highest, get_importance(child->collect(element)));
  }
  set_importance(element, highest);
  return element;
}

// Only the pointer is kept, so the child must outlive each later collect and must not be null.
void CompositeCollector::add_collector(const BaseCollector* child) {
  children.push_back(child);
}

}  // namespace monitoring::xml_data_collector
