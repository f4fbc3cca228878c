// The properties' XML text, written and read with pugixml.
#include "rovadezazadavis/visualizer-params.h"

#include <cstdio>
#include <sstream>

#include <pugixml.hpp>

namespace tro {

// Converts the item visibility map and the main scale to XML text and back. Writing builds a
// visProps root with one entry per item, followed by the scale. Reading parses the text and checks
// the root before clearing the target, then fills it entry by entry.
void VisualizerParams::reset() {
  visItems.clear();
  scale = 0.0;
}

void VisualizerParams::serialize(std::string& text, const VisualizerParams& params) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("visProps");
  pugi::xml_node items = root.append_child("visItems");
  for (const auto& [name, visible] : params.visItems) {
    pugi::xml_node entry = items.append_child("i");
    entry.append_attribute("n") = name.c_str();
    entry.append_attribute("v") = visible ? "true" : "false";
  }
  char scaleText[64];
  // %g keeps six significant digits, so 0.33333333 comes back as 0.333333.
  std::snprintf(scaleText, sizeof scaleText, "%g", params.scale);
  root.append_child("scale").text().set(scaleText);
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_indent | pugi::format_no_declaration, pugi::encoding_utf8);
  text = out.str();
}

bool VisualizerParams::deserialize(VisualizerParams& params, const std::string& text) {
  pugi::xml_document doc;
  if (!doc.load_buffer(text.data(), text.size())) return false;
  const pugi::xml_node root = doc.document_element();
  if (std::string(root.name()) != "visProps") return false;
  // From here on a false return leaves params cleared or partly filled, so callers must not use
  // it.
  params.reset();
  const pugi::xml_node items = root.child("visItems");
  if (!items) return false;
  for (const pugi::xml_node entry : items.children()) {
    const pugi::xml_attribute name = entry.attribute("n");
    const pugi::xml_attribute visible = entry.attribute("v");
    if (entry.type() != pugi::node_element || std::string(entry.name()) != "i" || !name || !visible) return false;
    // A repeated name overwrites the earlier entry.
    params.visItems[name.value()] = visible.as_bool();
  }
  const pugi::xml_node scaleNode = root.child("scale");
  if (!scaleNode) return false;
  // Text that is not a number reads as 0 and still returns true.
  params.scale = scaleNode.text().as_double();
  return true;
}

}  // namespace tro
