// tro::VisualizerParams: the debug visualizer's properties that an operator changes remotely —
// which items are shown and how large the main view is — with the XML text carried by the
// network adapter's variable. The text holds the visibility table and the main-view scale only;
// the shield-window scale never leaves the program.
//
// Text form: <visProps><visItems><i n="name" v="true"/>...</visItems><scale>%g</scale></visProps>,
// one tab per level, one element per line, no declaration, names in byte order.
#pragma once

#include <map>
#include <string>

namespace tro {

class VisualizerParams {
 public:
  // An item whose name is absent is visible.
  std::map<std::string, bool> visItems;
  double scale = 0.0;
  double shieldWindowScale = 0.0;

  // Empties the visibility table and the main-view scale; the shield-window scale stays.
  void reset();

  static void serialize(std::string& text, const VisualizerParams& params);
  // False on malformed XML or a root other than "visProps" (params untouched), and on a missing
  // "visItems", a malformed entry or a missing "scale" (params emptied, the entries read so far
  // kept). A scale that is not a number reads as 0.
  static bool deserialize(VisualizerParams& params, const std::string& text);
};

}  // namespace tro
