// A monitor report received as text (a core's "mainMonitor") placed into this process's report:
// the text is parsed once, at construction, and every collect appends a copy of its root element
// renamed to the collector's name. A text that is not XML, or has no root element, collects as
// an entity of that name with importance warning and the internal comment
// "failed to parse serialized node", so a core whose report is unreadable still shows up.
#pragma once

#include <string>

#include <pugixml.hpp>

#include "monitoring/xml-data-collector.h"

namespace monitoring::xml_data_collector {

class SerializedCollector : public BaseCollector {
public:
  SerializedCollector(const std::string& name, const std::string& serialized);

  pugi::xml_node collect(pugi::xml_node parent) const override;

private:
  pugi::xml_document document;
  bool parsedOk = false;
};

}  // namespace monitoring::xml_data_collector
