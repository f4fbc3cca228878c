/*
 * Turns report text into a subtree of another report, or into a warning element if the text gave
 * no root.
 */
#include "monitoring/serialized-collector.h"

namespace monitoring::xml_data_collector {

SerializedCollector::SerializedCollector(const std::string& collectorName, const std::string& serialized)
    : BaseCollector(collectorName) {
  const pugi::xml_parse_result result = document.load_string(serialized.c_str());
  parsedOk = result && document.document_element();
}

pugi::xml_node SerializedCollector::collect(pugi::xml_node parent) const {
  if (parsedOk) {
    // The stored document is left untouched because the renaming below acts on the copy, so
    // collect can run again.
    pugi::xml_node element = parent.append_copy(document.document_element());
    set_new_name(element, name.c_str());
    return element;
  }
  pugi::xml_node element = append_my_entity(parent);
  set_internal_comment(element, "failed to parse serialized node");
  set_importance(element, IMPORTANCE_WARNING);
  return element;
}

}  // namespace monitoring::xml_data_collector
