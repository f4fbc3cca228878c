// Reply documents as text: pugixml's raw format (declaration, no line breaks, UTF-8, no byte-order
// mark, the same character entities), except that an element without children is written with a
// blank before "/>", which pugixml's raw format leaves out. Elements and texts are written here;
// every other kind of node is written by pugixml itself.
#include "efc/server.h"

#include <sstream>

namespace efc {

namespace {

// pugixml's escaping: texts escape & < > and control bytes other than tab, line feed and carriage
// return; attribute values escape & < " and every control byte.
void appendEscaped(std::string& out, const char* text, bool attribute) {
  for (const char* p = text; *p != '\0'; ++p) {
    const auto byte = static_cast<unsigned char>(*p);
    switch (byte) {
      case '&': out += "&amp;"; continue;
      case '<': out += "&lt;"; continue;
      case '>':
        if (attribute) break;
        out += "&gt;";
        continue;
      case '"':
        if (!attribute) break;
        out += "&quot;";
        continue;
      case '\t':
      case '\n':
      case '\r':
        if (!attribute) break;
        [[fallthrough]];
      default:
        if (byte >= 32) break;
        out += "&#";
        out += static_cast<char>('0' + byte / 10);
        out += static_cast<char>('0' + byte % 10);
        out += ';';
        continue;
    }
    out += *p;
  }
}

const char* nameOrAnonymous(const char* name) { return *name != '\0' ? name : ":anonymous"; }

void appendNode(std::string& out, const pugi::xml_node& node) {
  switch (node.type()) {
    case pugi::node_element: {
      out += '<';
      out += nameOrAnonymous(node.name());
      for (const pugi::xml_attribute attribute : node.attributes()) {
        out += ' ';
        out += nameOrAnonymous(attribute.name());
        out += "=\"";
        appendEscaped(out, attribute.value(), true);
        out += '"';
      }
      if (!node.first_child()) {
        out += " />";
        return;
      }
      out += '>';
      for (const pugi::xml_node child : node.children()) appendNode(out, child);
      out += "</";
      out += nameOrAnonymous(node.name());
      out += '>';
      return;
    }
    case pugi::node_pcdata:
      appendEscaped(out, node.value(), false);
      return;
    default: {
      std::ostringstream text;
      node.print(text, "", pugi::format_raw, pugi::encoding_utf8);
      out += text.str();
      return;
    }
  }
}

}  // namespace

void Server::xmlToString(const pugi::xml_document& doc, std::string& reply) {
  reply.clear();
  bool declared = false;
  for (const pugi::xml_node child : doc.children()) declared = declared || child.type() == pugi::node_declaration;
  if (!declared) reply += "<?xml version=\"1.0\"?>";
  for (const pugi::xml_node child : doc.children()) appendNode(reply, child);
}

}  // namespace efc
