// Reply documents as bytes: the golden forms, the blank before "/>", and agreement with pugixml's
// raw writer on everything else.
#include "efc/server.h"
#include "test-support/process.h"
#include "test-support/temp-dir.h"

#include <gtest/gtest.h>

#include <sstream>

namespace {

std::string pugixmlRaw(const pugi::xml_document& doc) {
  std::ostringstream out;
  doc.save(out, "\t", pugi::format_raw, pugi::encoding_utf8);
  return out.str();
}

TEST(ReplyDocuments, SimpleResponseIsGolden) {
  std::string reply;
  efc::Server::createSimpleResponse(reply, "Shutdown", "");
  EXPECT_EQ(reply, R"(<?xml version="1.0"?><Shutdown version="1"><Status code="0">OK</Status></Shutdown>)");
}

TEST(ReplyDocuments, StandardHeaderCarriesCodeTextAndDetail) {
  pugi::xml_document doc;
  pugi::xml_node root = efc::Server::createStandardHeader(doc, "GetStatus", 100001, "disk");
  root.append_child("Lane").text().set("a<b&c>\"d\"");
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, R"(<?xml version="1.0"?><GetStatus version="1"><Status code="100001">internal error: disk</Status>)"
                   R"(<Lane>a&lt;b&amp;c&gt;"d"</Lane></GetStatus>)");
}

TEST(ReplyDocuments, ElementWithOnlyAnAttributeHasBlankBeforeSlash) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Settings");
  root.append_child("lane_controller").append_attribute("address") = "127.0.0.1:5753";
  root.append_child("Empty");
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, R"(<?xml version="1.0"?><Settings><lane_controller address="127.0.0.1:5753" /><Empty /></Settings>)");
}

TEST(ReplyDocuments, TextSetToEmptyKeepsStartAndEndTag) {
  pugi::xml_document doc;
  doc.append_child("Service").append_child("Name").text().set("");
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, R"(<?xml version="1.0"?><Service><Name></Name></Service>)");
}

TEST(ReplyDocuments, EmptyDocumentIsTheDeclarationAlone) {
  pugi::xml_document doc;
  std::string reply = "old";
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, R"(<?xml version="1.0"?>)");
}

// Every character XML carries (tab, line feed, carriage return, the printable ones, multi-byte
// UTF-8) in texts and attribute values, nameless nodes and the other node kinds: without empty
// elements the bytes must be pugixml's own.
TEST(ReplyDocuments, AgreesWithPugixmlRawWhereNoElementIsEmpty) {
  std::string allBytes = "\t\n\r";
  for (int c = 32; c < 128; ++c) allBytes.push_back(static_cast<char>(c));
  allBytes += "\xc3\xa9\xe2\x82\xac\xf0\x9f\x9a\x97\xef\xbf\xbd";  // é € 🚗 U+FFFD
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  root.append_attribute("all") = allBytes.c_str();
  root.append_attribute("") = "nameless";
  root.append_child(pugi::node_pcdata).set_value(allBytes.c_str());
  root.append_child(pugi::node_cdata).set_value("x<y]]z");
  root.append_child(pugi::node_comment).set_value(" note ");
  pugi::xml_node pi = root.append_child(pugi::node_pi);
  pi.set_name("target");
  pi.set_value("data");
  root.append_child("").text().set("anonymous");
  root.append_child("Nested").append_child("Deeper").text().set(0);
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, pugixmlRaw(doc));
}

// What XML cannot carry, not even as a character reference, is written as the text \xNN of each
// byte, so that a reply echoing a peer's bytes stays well formed.
TEST(ReplyDocuments, WhatXmlCannotCarryBecomesByteText) {
  struct Case {
    const char* label;
    std::string value;
    std::string text;       // as element text
    std::string attribute;  // as attribute value
  };
  const Case cases[] = {
      {"control byte", "a\x01" "b\x1f", "a\\x01b\\x1f", "a\\x01b\\x1f"},
      {"line end and tab", "a\tb\r\n", "a\tb\r\n", "a&#09;b&#13;&#10;"},
      {"lone continuation byte", "\x80x", "\\x80x", "\\x80x"},
      {"cut sequence", "\xe2\x82", "\\xe2\\x82", "\\xe2\\x82"},
      {"overlong slash", "\xc0\xaf", "\\xc0\\xaf", "\\xc0\\xaf"},
      {"surrogate", "\xed\xa0\x80", "\\xed\\xa0\\x80", "\\xed\\xa0\\x80"},
      {"U+FFFE", "\xef\xbf\xbe", "\\xef\\xbf\\xbe", "\\xef\\xbf\\xbe"},
      {"past U+10FFFF", "\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80", "\\xf4\\x90\\x80\\x80"},
      {"valid kept", "\xc3\xa9\xf4\x8f\xbf\xbf", "\xc3\xa9\xf4\x8f\xbf\xbf", "\xc3\xa9\xf4\x8f\xbf\xbf"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    pugi::xml_document doc;
    pugi::xml_node root = doc.append_child("R");
    root.append_attribute("a") = c.value.c_str();
    root.text().set(c.value.c_str());
    std::string reply;
    efc::Server::xmlToString(doc, reply);
    EXPECT_EQ(reply, "<?xml version=\"1.0\"?><R a=\"" + c.attribute + "\">" + c.text + "</R>");
  }
}

// Every byte 1..255 in a text and an attribute: a strict parser (Python's expat) reads the reply.
TEST(ReplyDocuments, EveryByteGivesAWellFormedDocument) {
  std::string allBytes;
  for (int c = 1; c < 256; ++c) allBytes.push_back(static_cast<char>(c));
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  root.append_attribute("all") = allBytes.c_str();
  root.text().set(allBytes.c_str());
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  tro_test::TempDir dir;
  dir.write("reply.xml", reply);
  tro_test::ChildProcess parser({"/usr/bin/python3", "-c",
                                 "import sys, xml.dom.minidom\n"
                                 "xml.dom.minidom.parse(sys.argv[1])\n"
                                 "print('well-formed')",
                                 dir.file("reply.xml")});
  EXPECT_EQ(parser.readLine(), "well-formed") << reply;
}

TEST(ReplyDocuments, OwnDeclarationIsNotDoubled) {
  pugi::xml_document doc;
  pugi::xml_node declaration = doc.append_child(pugi::node_declaration);
  declaration.append_attribute("version") = "1.0";
  declaration.append_attribute("encoding") = "UTF-8";
  doc.append_child("Root").text().set("x");
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, pugixmlRaw(doc));
  EXPECT_EQ(reply, R"(<?xml version="1.0" encoding="UTF-8"?><Root>x</Root>)");
}

// What pugixml's raw format leaves out and the protocol wants: exactly one blank per empty element.
TEST(ReplyDocuments, EmptyElementsDifferFromPugixmlRawOnlyByTheBlank) {
  pugi::xml_document doc;
  pugi::xml_node root = doc.append_child("Root");
  root.append_child("A").append_attribute("v") = "1/>";
  root.append_child("B").append_child("C");
  std::string expected = pugixmlRaw(doc);
  for (std::size_t at = expected.find("\"/>"); at != std::string::npos; at = expected.find("\"/>", at + 3)) {
    expected.insert(at + 1, " ");
  }
  for (std::size_t at = expected.find("C/>"); at != std::string::npos; at = expected.find("C/>", at + 3)) {
    expected.insert(at + 1, " ");
  }
  std::string reply;
  efc::Server::xmlToString(doc, reply);
  EXPECT_EQ(reply, expected);
  EXPECT_EQ(reply, R"(<?xml version="1.0"?><Root><A v="1/>" /><B><C /></B></Root>)");
}

}  // namespace
