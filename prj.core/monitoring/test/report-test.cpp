// The report text is read back by the lane dispatcher, so these tests pin its bytes.
#include <gtest/gtest.h>

#include <string>

#include "monitoring/monitoring.h"

namespace monitoring {
namespace {

// Every expected report below starts with these bytes, including the newline. Being a std::string,
// it lets the literals be joined to it with +, which two plain literals would not allow.
const std::string kDeclaration = "<?xml version=\"1.0\"?>\n";

// The root carries the monitor's name with "_monitor" added and takes the highest importance among
// its children: fps has 2 and loop has 0, so the root shows 2.
TEST(MonitorReport, WorkedExampleByteForByte) {
  Monitor monitor("main");
  IEntity* fps = monitor.create_entity("fps");
  IEntity* loop = monitor.create_entity("loop");
  // These are ASSERTs because both pointers are dereferenced right after; a failed EXPECT would
  // carry on into a null pointer.
  ASSERT_NE(fps, nullptr);
  ASSERT_NE(loop, nullptr);
  // register_state returns the number that set_state takes, so the state is registered and entered
  // in one step.
  fps->set_state(fps->register_state("too_low", IMPORTANCE_MALFUNCTION));
  loop->set_state_normal();

  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration +
                "<entity name=\"main_monitor\" importance=\"2\" importance_text=\"malfunction\">\n"
                " <entity name=\"fps\" importance=\"2\" importance_text=\"malfunction\" state=\"too_low\" />\n"
                " <entity name=\"loop\" importance=\"0\" importance_text=\"none\" state=\"normal\" />\n"
                "</entity>\n");
}

// With no children the root closes itself instead of getting an end tag, and its importance is 0.
TEST(MonitorReport, EmptyMonitorIsOneEmptyRootElement) {
  Monitor monitor("lane");
  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration + "<entity name=\"lane_monitor\" importance=\"0\" importance_text=\"none\" />\n");
}

// The names are picked so that sorting would show: alphabetical order would be alpha, mid, zeta.
// No state is ever set here, which also pins "undefined" with importance 0.
TEST(MonitorReport, EntitiesInCreationOrderNotNameOrder) {
  Monitor monitor("m");
  for (const char* entityName : {"zeta", "alpha", "mid"}) {
    monitor.create_entity(entityName);
  }
  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration +
                "<entity name=\"m_monitor\" importance=\"0\" importance_text=\"none\">\n"
                " <entity name=\"zeta\" importance=\"0\" importance_text=\"none\" state=\"undefined\" />\n"
                " <entity name=\"alpha\" importance=\"0\" importance_text=\"none\" state=\"undefined\" />\n"
                " <entity name=\"mid\" importance=\"0\" importance_text=\"none\" state=\"undefined\" />\n"
                "</entity>\n");
}

TEST(MonitorReport, UnknownStateIsCriticalAndRaisesTheRoot) {
  Monitor monitor("main");
  IEntity* camera = monitor.create_entity("camera");
  monitor.create_entity("loop")->set_state_normal();
  // No state was registered on camera, so 5 matches nothing it knows. It is reported as
  // "unknown_state" with importance 3, and the root rises to the larger of 3 and 0.
  camera->set_state(5);

  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration +
                "<entity name=\"main_monitor\" importance=\"3\" importance_text=\"critical\">\n"
                " <entity name=\"camera\" importance=\"3\" importance_text=\"critical\" state=\"unknown_state\" />\n"
                " <entity name=\"loop\" importance=\"0\" importance_text=\"none\" state=\"normal\" />\n"
                "</entity>\n");
}

TEST(MonitorReport, CommentAppearsAfterStateAndGoesAwayOnReset) {
  Monitor monitor("main");
  IEntity* disk = monitor.create_entity("disk");
  disk->set_state(disk->register_state("low_space", IMPORTANCE_WARNING));
  disk->set_comment("512 MB");
  // Both reports below share this opening, since the comment has no effect on the importance of
  // the root.
  const std::string root =
      kDeclaration + "<entity name=\"main_monitor\" importance=\"1\" importance_text=\"warning\">\n";

  EXPECT_EQ(monitor_to_string(&monitor),
            root + " <entity name=\"disk\" importance=\"1\" importance_text=\"warning\" state=\"low_space\" "
                   "comment=\"512 MB\" />\n</entity>\n");

  // After the reset the attribute must be gone altogether; an empty comment="" would fail the
  // comparison.
  disk->reset_comment();
  EXPECT_EQ(monitor_to_string(&monitor),
            root + " <entity name=\"disk\" importance=\"1\" importance_text=\"warning\" state=\"low_space\" />\n"
                   "</entity>\n");
}

// In the literals, \xA4 ends before "hler" only because h is no hexadecimal digit. A letter from a
// to f in that place would be read as part of the escape.
TEST(MonitorReport, AttributesAreEscapedAndUtf8PassesThrough) {
  Monitor monitor("a&b");
  IEntity* entity = monitor.create_entity("x<y>");
  // "Zähler" in UTF-8 passes as it is; '&', '<', '"' and the newline must not appear raw in an
  // attribute, while '>' is legal there and stays as it is.
  entity->set_comment("Z\xC3\xA4hler: \"1\" & <2>\nnext");

  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration +
                "<entity name=\"a&amp;b_monitor\" importance=\"0\" importance_text=\"none\">\n"
                " <entity name=\"x&lt;y>\" importance=\"0\" importance_text=\"none\" state=\"undefined\" "
                "comment=\"Z\xC3\xA4hler: &quot;1&quot; &amp; &lt;2>&#10;next\" />\n"
                "</entity>\n");
}

// XML parsers turn a raw tab or line break inside an attribute into a space, so the tab and "\r\n"
// come back intact only if they were written as character references.
TEST(MonitorReport, ReportParsesBackToTheSameValues) {
  Monitor monitor("main");
  IEntity* entity = monitor.create_entity("odd \"name\"");
  const std::string comment = "tab\there & 'quotes' <x>\r\nline";
  entity->set_comment(comment.c_str());

  pugi::xml_document parsed;
  const std::string text = monitor_to_string(&monitor);
  ASSERT_TRUE(parsed.load_string(text.c_str()));
  // The first child is the root, the second its entity. In pugixml a missing node yields empty
  // attribute values, so a wrong structure fails the comparisons below instead of crashing.
  const pugi::xml_node child = parsed.child("entity").child("entity");
  EXPECT_STREQ(child.attribute("name").value(), "odd \"name\"");
  EXPECT_EQ(child.attribute("comment").value(), comment);
}

TEST(MonitorReport, DuplicateEntityNameIsRefusedAndReportedOnce) {
  Monitor monitor("main");
  IEntity* first = monitor.create_entity("fps");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(monitor.create_entity("fps"), nullptr);
  // The refused second call must leave the first entity in place. The lookup of "FPS" below shows
  // that names are case-sensitive.
  EXPECT_EQ(monitor.find_entity("fps"), first);
  EXPECT_EQ(monitor.find_entity("FPS"), nullptr);
  EXPECT_EQ(monitor.find_entity("nothing"), nullptr);

  // A single fps element shows that the refused creation left nothing behind in the report.
  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration +
                "<entity name=\"main_monitor\" importance=\"0\" importance_text=\"none\">\n"
                " <entity name=\"fps\" importance=\"0\" importance_text=\"none\" state=\"undefined\" />\n"
                "</entity>\n");
}

// A null name gives a null result, and the report stays the same as that of a monitor without
// entities.
TEST(MonitorReport, NullNamesCreateAndFindNothing) {
  Monitor monitor("main");
  EXPECT_EQ(monitor.create_entity(nullptr), nullptr);
  EXPECT_EQ(monitor.find_entity(nullptr), nullptr);
  EXPECT_EQ(monitor_to_string(&monitor),
            kDeclaration + "<entity name=\"main_monitor\" importance=\"0\" importance_text=\"none\" />\n");
}

TEST(MainMonitor, IsOneMonitorNamedMain) {
  IMonitor* monitor = get_main_monitor();
  ASSERT_NE(monitor, nullptr);
  EXPECT_EQ(monitor, get_main_monitor());
  EXPECT_EQ(monitor->get_name(), "main");
  // rfind with position 0 can match only at the start, so this is a prefix test. The rest is left
  // open because this monitor is shared by the whole process and its content depends on what else
  // has used it.
  EXPECT_EQ(monitor_to_string(monitor).rfind(kDeclaration + "<entity name=\"main_monitor\"", 0), 0u);
}

TEST(ImportanceName, AllValuesAndOutOfRange) {
  // The values just outside the range, -1 and 4, are both included, so a check that covers only
  // one end would be caught.
  const struct {
    int value;
    const char* text;
  } cases[] = {{0, "none"}, {1, "warning"}, {2, "malfunction"}, {3, "critical"}, {4, "critical"},
               {-1, "critical"}, {1000, "critical"}};
  // The streamed number tells which row failed, as all rows share one EXPECT line.
  for (const auto& c : cases) {
    EXPECT_STREQ(importance_name(static_cast<Importance>(c.value)), c.text) << c.value;
  }
}

}  // namespace
}  // namespace monitoring
