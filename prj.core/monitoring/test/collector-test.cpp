/*
 * Tests how collectors build report elements with pugixml: the plain element, the helpers that
 * write and read its attributes, and composites that nest children and take over their highest
 * importance. Two small collectors serve as children, one with a chosen importance and one with
 * none at all. The tests work on fresh documents and compare either the exact serialized text or
 * attributes read back, so attribute order and spacing are part of what is checked.
 */
#include <gtest/gtest.h>

#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "monitoring/monitoring.h"
#include "monitoring/xml-data-collector.h"

namespace monitoring::xml_data_collector {
namespace {

// The element's tag and attributes as one line, without the XML declaration.
std::string element_text(pugi::xml_node element) {
  std::ostringstream text;
  element.print(text, "", pugi::format_raw);
  return text.str();
}

// A collector that reports an element without any importance attribute.
class UnratedCollector : public BaseCollector {
public:
  using BaseCollector::BaseCollector;
  // Builds its element by hand instead of through append_my_entity, which would have added
  // importance 0 and hidden the missing-attribute case.
  pugi::xml_node collect(pugi::xml_node parent) const override {
    pugi::xml_node element = parent.append_child("probe");
    element.append_attribute("name").set_value(name.c_str());
    return element;
  }
};

// A collector that reports a fixed importance.
class RatedCollector : public BaseCollector {
public:
  RatedCollector(const std::string& collectorName, Importance importance)
      : BaseCollector(collectorName), rating(importance) {}
  // The inherited element starts at none, and the fixed rating then replaces that value in place.
  pugi::xml_node collect(pugi::xml_node parent) const override {
    pugi::xml_node element = append_my_entity(parent);
    set_importance(element, rating);
    return element;
  }

private:
  Importance rating;
};

TEST(BaseCollector, CollectAppendsThePlainEntityElement) {
  pugi::xml_document document;
  const BaseCollector collector("core");
  const pugi::xml_node element = collector.collect(document);
  EXPECT_EQ(element, document.first_child());
  EXPECT_EQ(element_text(element), "<entity name=\"core\" importance=\"0\" importance_text=\"none\"/>");
}

TEST(BaseCollector, SetImportanceAppendsInOrderThenRewritesInPlace) {
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("entity");
  // An attribute that is there beforehand shows that the importance pair is appended behind it,
  // not put first.
  element.append_attribute("state").set_value("down");

  BaseCollector::set_importance(element, IMPORTANCE_WARNING);
  EXPECT_EQ(element_text(element), "<entity state=\"down\" importance=\"1\" importance_text=\"warning\"/>");

  // The number is written as it is, while its text comes from the default branch of
  // importance_name, so 7 reads as critical. The second call must leave one pair of attributes,
  // not two.
  BaseCollector::set_importance(element, static_cast<Importance>(7));
  EXPECT_EQ(element_text(element), "<entity state=\"down\" importance=\"7\" importance_text=\"critical\"/>");
}

TEST(BaseCollector, GetImportanceReadsTheNumberAndCountsMissingAsWarning) {
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("entity");
  // No importance attribute has been written yet, so this reads the fallback and not a stored 1.
  EXPECT_EQ(BaseCollector::get_importance(element), IMPORTANCE_WARNING);
  element.append_attribute("importance").set_value(3);
  EXPECT_EQ(BaseCollector::get_importance(element), IMPORTANCE_CRITICAL);
  element.attribute("importance").set_value(0);
  EXPECT_EQ(BaseCollector::get_importance(element), IMPORTANCE_NONE);
}

TEST(BaseCollector, NameAndInternalCommentHelpers) {
  pugi::xml_document document;
  pugi::xml_node element = document.append_child("entity");
  BaseCollector::set_new_name(element, "left");
  BaseCollector::set_internal_comment(element, "failed to parse serialized node");
  // The second rename must overwrite the first name where it stands: "right" still comes before
  // the internal comment that was added in between.
  BaseCollector::set_new_name(element, "right");
  EXPECT_EQ(element_text(element),
            "<entity name=\"right\" internal_comment=\"failed to parse serialized node\"/>");
}

TEST(CompositeCollector, TakesTheHighestChildImportanceAndCountsUnratedAsOne) {
  // The composites below hold plain pointers to these collectors, so they are declared first and
  // live until the end of the test.
  const RatedCollector none("quiet", IMPORTANCE_NONE);
  const UnratedCollector unrated("probe");
  const RatedCollector malfunction("broken", IMPORTANCE_MALFUNCTION);

  const struct {
    const char* label;
    std::vector<const BaseCollector*> children;
    Importance expected;
  } cases[] = {
      {"no children", {}, IMPORTANCE_NONE},
      {"only none", {&none}, IMPORTANCE_NONE},
      {"unrated beats none", {&none, &unrated}, IMPORTANCE_WARNING},
      {"malfunction beats unrated", {&unrated, &malfunction, &none}, IMPORTANCE_MALFUNCTION},
  };
  for (const auto& c : cases) {
    // A new composite for each case, since add_collector only ever appends and children of an
    // earlier case would stay in the result.
    CompositeCollector composite("axis", "");
    for (const BaseCollector* child : c.children) {
      composite.add_collector(child);
    }
    pugi::xml_document document;
    const pugi::xml_node element = composite.collect(document);
    EXPECT_EQ(BaseCollector::get_importance(element), c.expected) << c.label;
    EXPECT_STREQ(element.attribute("importance_text").value(), importance_name(c.expected)) << c.label;
    // Counts the direct children, so a child that was rated but not nested under the composite
    // would show up here.
    EXPECT_EQ(static_cast<size_t>(std::distance(element.begin(), element.end())), c.children.size()) << c.label;
  }
}

TEST(CompositeCollector, NestsChildrenInOrderUnderItsElementName) {
  Monitor monitor("main");
  // State 5 was never registered, so it is reported as unknown_state with importance 3. That 3
  // climbs from the entity to main_monitor and on to the root, where it beats the 1 counted for
  // the unrated probe.
  monitor.create_entity("fps")->set_state(5);
  const UnratedCollector probe("probe");

  CompositeCollector root("root", "monitor");
  // The monitor's collector has an empty tag and so stays an "entity", while the root's tag turns
  // its own element into "monitor".
  root.add_collector(&monitor.get_xml_data_collector());
  root.add_collector(&probe);

  pugi::xml_document document;
  root.collect(document);
  std::ostringstream text;
  // Indented output puts a space before "/>", unlike the raw format used by element_text, and the
  // expected text relies on that.
  document.save(text, " ", pugi::format_indent, pugi::encoding_utf8);
  EXPECT_EQ(text.str(),
            "<?xml version=\"1.0\"?>\n"
            "<monitor name=\"root\" importance=\"3\" importance_text=\"critical\">\n"
            " <entity name=\"main_monitor\" importance=\"3\" importance_text=\"critical\">\n"
            "  <entity name=\"fps\" importance=\"3\" importance_text=\"critical\" state=\"unknown_state\" />\n"
            " </entity>\n"
            " <probe name=\"probe\" />\n"
            "</monitor>\n");
}

}  // namespace
}  // namespace monitoring::xml_data_collector
