// Reply documents as text: pugixml's raw format (declaration, no line breaks, UTF-8, no byte-order
// mark, the same character entities), except that an element without children is written with a
// blank before "/>", which pugixml's raw format leaves out. Elements and texts are written here;
// every other kind of node is written by pugixml itself.
#include "efc/server.h"

#include <cstdint>
#include <sstream>
#include <string>

namespace efc {

namespace {

// Length of the valid UTF-8 sequence at `p` of a character XML allows (no surrogates, no
// U+FFFE or U+FFFF, nothing past U+10FFFF), 0 when there is none.
std::size_t validCharacterLength(const unsigned char* p) {
  const unsigned char lead = p[0];
  if (lead < 0x80) return 1;
  std::size_t length = 0;
  std::uint32_t code = 0;
  if (lead >= 0xc2 && lead <= 0xdf) {
    length = 2;
    code = lead & 0x1fu;
  } else if (lead >= 0xe0 && lead <= 0xef) {
    length = 3;
    code = lead & 0x0fu;
  } else if (lead >= 0xf0 && lead <= 0xf4) {
    length = 4;
    code = lead & 0x07u;
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if ((p[i] & 0xc0) != 0x80) return 0;  // also stops at the terminating NUL
    code = (code << 6) | (p[i] & 0x3fu);
  }
  const std::uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < smallest[length] || code > 0x10ffff || (code >= 0xd800 && code <= 0xdfff) || code == 0xfffe ||
      code == 0xffff)
    return 0;
  return length;
}

void appendByteText(std::string& out, unsigned char byte) {
  static constexpr char kHex[] = "0123456789abcdef";
  out += "\\x";
  out += kHex[byte >> 4];
  out += kHex[byte & 15];
}

// pugixml's escaping: texts escape & < > and keep tab, line feed and carriage return; attribute
// values escape & < " and those three as character references. What XML cannot carry at all, even
// as a reference (the other control characters, bytes outside valid UTF-8), becomes the text \xNN
// of each byte, so that an echoed value never makes the reply unreadable.
void appendEscaped(std::string& out, const char* text, bool attribute) {
  const auto* p = reinterpret_cast<const unsigned char*>(text);
  while (*p != '\0') {
    const unsigned char byte = *p;
    if (byte >= 0x80) {
      const std::size_t length = validCharacterLength(p);
      if (length == 0) {
        appendByteText(out, byte);
        ++p;
      } else {
        out.append(reinterpret_cast<const char*>(p), length);
        p += length;
      }
      continue;
    }
    ++p;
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
        out += "&#";
        out += static_cast<char>('0' + byte / 10);
        out += static_cast<char>('0' + byte % 10);
        out += ';';
        continue;
      default:
        if (byte >= 32) break;
        appendByteText(out, byte);
        continue;
    }
    out += static_cast<char>(byte);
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
