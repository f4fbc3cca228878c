/*
 * Checks that a report received as text becomes an element of a larger report tree again. A helper
 * runs one text through a SerializedCollector into a fresh document and returns the new element as
 * compact XML, so the simpler tests compare strings. The last test covers the full path: a Monitor
 * writes its report, a collector wraps that text, and a composite places it in its own tree.
 */
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "monitoring/monitoring.h"
#include "monitoring/serialized-collector.h"

namespace monitoring::xml_data_collector {
namespace {

// Raw format adds no line breaks or indentation, so the expected strings can be written without
// the layout that monitor_to_string produces.
std::string collected_text(pugi::xml_node element) {
  std::ostringstream text;
  element.print(text, "", pugi::format_raw);
  return text.str();
}

// The element must also be the document's first child, so a collector that copied a declaration or
// comment in front of it would fail here.
std::string collected(const std::string& name, const std::string& serialized) {
  pugi::xml_document document;
  const SerializedCollector collector(name, serialized);
  const pugi::xml_node element = collector.collect(document);
  EXPECT_EQ(element, document.first_child());
  return collected_text(element);
}

TEST(SerializedCollector, TheRootIsCopiedUnderTheCollectorsName) {
  EXPECT_EQ(collected("left", "<entity name=\"main_monitor\" importance=\"2\" importance_text=\"malfunction\">"
                              "<entity name=\"camera\" state=\"lost\"/></entity>"),
            "<entity name=\"left\" importance=\"2\" importance_text=\"malfunction\">"
            "<entity name=\"camera\" state=\"lost\"/></entity>");
  // The element keeps its own tag; a root without a name gets one after its attributes.
  EXPECT_EQ(collected("right", "<?xml version=\"1.0\"?>\n<report state=\"x\"><a/></report>"),
            "<report state=\"x\" name=\"right\"><a/></report>");
}

TEST(SerializedCollector, UnreadableTextsCollectAsAWarningEntity) {
  const std::string warning = "<entity name=\"left\" importance=\"1\" importance_text=\"warning\" "
                              "internal_comment=\"failed to parse serialized node\"/>";
  // The declaration alone and the comment alone have no root element, and the fifth text breaks
  // off inside a tag. They must all end in the same warning entity.
  const std::string cases[] = {
      "",
      "not xml",
      "<?xml version=\"1.0\"?>\n",
      "<!-- only a comment -->",
      "<entity name=\"main_monitor\"><entity name=\"camera\"",
      "\xff\xfe\x00\x01garbage",
  };
  for (const std::string& text : cases) EXPECT_EQ(collected("left", text), warning) << text;
}

// A core's real report: the monitor's own text, with an entity in a critical state, placed into
// a dispatcher's tree whose composite takes the core's importance.
TEST(SerializedCollector, AMonitorsReportJoinsTheParentTree) {
  Monitor core("main");
  IEntity* camera = core.create_entity("camera");
  camera->set_state(camera->register_state("lost", IMPORTANCE_CRITICAL));
  core.create_entity("recognition")->set_state_normal();
  const std::string text = monitor_to_string(&core);

  // Declared before the composite, which keeps only a pointer to it, so it is also destroyed after
  // the composite.
  const SerializedCollector left("left", text);
  CompositeCollector cores("cores", nullptr);
  cores.add_collector(&left);
  pugi::xml_document document;
  cores.collect(document);
  cores.collect(document);  // collecting does not use the parsed text up
  const pugi::xml_node tree = document.first_child();
  // The camera's 3 has already raised the root of the core's report, left keeps that number, and
  // cores takes it from left.
  EXPECT_EQ(collected_text(tree),
            "<entity name=\"cores\" importance=\"3\" importance_text=\"critical\">"
            "<entity name=\"left\" importance=\"3\" importance_text=\"critical\">"
            "<entity name=\"camera\" importance=\"3\" importance_text=\"critical\" state=\"lost\"/>"
            "<entity name=\"recognition\" importance=\"0\" importance_text=\"none\" state=\"normal\"/>"
            "</entity></entity>");
  // The second collect appended a sibling, which must match the first tree exactly.
  EXPECT_EQ(collected_text(tree.next_sibling()), collected_text(tree));
}

}  // namespace
}  // namespace monitoring::xml_data_collector
