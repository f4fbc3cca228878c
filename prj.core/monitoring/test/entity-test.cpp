/*
 * Tests an entity on a single thread: how states are numbered and found, which name and importance
 * a state number resolves to, the log line written for a change, and the comment shown in a
 * report. The logging tests register a listener before they create the entity and then compare the
 * exact messages. The comment is checked by parsing a whole monitor report, so that path covers
 * storing, collecting and writing it.
 */
#include <gtest/gtest.h>

#include <climits>
#include <optional>
#include <string>

#include "capture-listener.h"
#include "monitoring/monitoring.h"

namespace monitoring {
namespace {

TEST(Entity, StartsUndefinedWithoutCustomStates) {
  Entity entity("fps");
  EXPECT_EQ(entity.get_name(), "fps");
  EXPECT_EQ(entity.get_state(), 0);
  // Lookups search registered states only. The 0 here is the "not found" answer, which has the
  // same value as the undefined state.
  EXPECT_EQ(entity.find_custom_state("undefined"), 0);
}

TEST(Entity, CustomStatesAreNumberedFrom1000InRegistrationOrder) {
  Entity entity("fps");
  EXPECT_EQ(entity.register_state("low", IMPORTANCE_WARNING), 1000);
  EXPECT_EQ(entity.register_state("too_low", IMPORTANCE_MALFUNCTION), 1001);
  EXPECT_EQ(entity.find_custom_state("too_low"), 1001);
  EXPECT_EQ(entity.find_custom_state("low"), 1000);
  EXPECT_EQ(entity.find_custom_state("high"), 0);
  // A mere prefix of a registered name must not match, since whole names are compared.
  EXPECT_EQ(entity.find_custom_state("too_lo"), 0);
  EXPECT_EQ(entity.find_custom_state(nullptr), 0);

  // A second registration of a name is a second state; lookups find the first.
  EXPECT_EQ(entity.register_state("low", IMPORTANCE_CRITICAL), 1002);
  EXPECT_EQ(entity.find_custom_state("low"), 1000);
  // The second "low" can be reached only through the number that its registration returned, and it
  // keeps its own importance.
  EXPECT_EQ(entity.get_state_importance(1002), IMPORTANCE_CRITICAL);
}

TEST(Entity, StateNamesAndImportances) {
  Entity entity("fps");
  entity.register_state("low", IMPORTANCE_WARNING);
  entity.register_state("too_low", IMPORTANCE_MALFUNCTION);
  const struct {
    state_t state;
    const char* name;
    Importance importance;
  } cases[] = {
      {0, "undefined", IMPORTANCE_NONE},       {1, "normal", IMPORTANCE_NONE},
      {1000, "low", IMPORTANCE_WARNING},       {1001, "too_low", IMPORTANCE_MALFUNCTION},
      {1002, "unknown_state", IMPORTANCE_CRITICAL}, {2, "unknown_state", IMPORTANCE_CRITICAL},
      {999, "unknown_state", IMPORTANCE_CRITICAL},  {-1, "unknown_state", IMPORTANCE_CRITICAL},
      {INT_MIN, "unknown_state", IMPORTANCE_CRITICAL}, {INT_MAX, "unknown_state", IMPORTANCE_CRITICAL},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(entity.get_state_name(c.state), c.name) << c.state;
    EXPECT_EQ(entity.get_state_importance(c.state), c.importance) << c.state;
  }
}

TEST(Entity, StateChangeIsLoggedOnceAtDebug) {
  test::ScopedCapture capture;
  Entity entity("fps");
  entity.register_state("low", IMPORTANCE_WARNING);
  const state_t tooLow = entity.register_state("too_low", IMPORTANCE_MALFUNCTION);

  entity.set_state(tooLow);
  // The state is already set, so set_state returns before the log call and the record count below
  // stays at one.
  entity.set_state(tooLow);
  EXPECT_EQ(entity.get_state(), tooLow);

  const auto records = capture.taken();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].priority, mxlog::DEBUG);
  EXPECT_EQ(records[0].message, "fps: state changed from none:undefined to malfunction:too_low");
  // The record must name set_state as its function, so moving the log call into a helper of
  // another name would fail here.
  EXPECT_NE(records[0].function.find("set_state"), std::string::npos) << records[0].function;
}

TEST(Entity, NormalUndefinedAndUnknownTransitionsAreLogged) {
  test::ScopedCapture capture;
  Entity entity("loop");
  entity.set_state_normal();
  // 42 is stored although it was never registered; only its description falls back to
  // unknown_state and critical.
  entity.set_state(42);
  entity.set_state_undefined();
  entity.set_state_undefined();
  EXPECT_EQ(entity.get_state(), 0);

  const auto records = capture.taken();
  // Four calls but three records, because the last one sets undefined on an entity that is already
  // undefined.
  ASSERT_EQ(records.size(), 3u);
  EXPECT_EQ(records[0].message, "loop: state changed from none:undefined to none:normal");
  EXPECT_EQ(records[1].message, "loop: state changed from none:normal to critical:unknown_state");
  EXPECT_EQ(records[2].message, "loop: state changed from critical:unknown_state to none:undefined");
}

// The shortcuts go through the virtual set_state, so an override sees every change.
TEST(Entity, ShortcutsUseTheVirtualSetState) {
  // Counts calls and then passes them on, so the entity still changes state as usual.
  struct Counting : Entity {
    using Entity::Entity;
    void set_state(state_t newState) override {
      ++calls;
      Entity::set_state(newState);
    }
    int calls = 0;
  } entity("loop");
  entity.set_state_normal();
  entity.set_state_undefined();
  EXPECT_EQ(entity.calls, 2);
}

TEST(Entity, CommentReplacedAndNullMeansEmpty) {
  Monitor monitor("m");
  IEntity* entity = monitor.create_entity("disk");
  // Returns no value when the attribute is missing, which keeps that apart from an attribute with
  // empty text. The outer entity element is the monitor's own, the inner one is the disk.
  const auto comment_of = [&monitor]() -> std::optional<std::string> {
    pugi::xml_document document;
    EXPECT_TRUE(document.load_string(monitor_to_string(&monitor).c_str()));
    const pugi::xml_attribute comment = document.child("entity").child("entity").attribute("comment");
    return comment ? std::optional<std::string>(comment.value()) : std::nullopt;
  };
  entity->set_comment("first");
  entity->set_comment("second");
  EXPECT_EQ(comment_of(), "second");
  // Null is stored as an empty comment, and collect leaves the attribute out for an empty one, so
  // the earlier "second" must be gone from the report.
  entity->set_comment(nullptr);
  EXPECT_EQ(comment_of(), std::nullopt);
}

}  // namespace
}  // namespace monitoring
