// States and comments change on several threads while reports are built. Run under the
// sanitizers as well: data races show up there even when the checks below pass.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "capture-listener.h"
#include "monitoring/monitoring.h"

namespace monitoring {
namespace {

constexpr int kEntities = 3;
constexpr int kWriters = 4;
constexpr int kChangesPerWriter = 1500;
constexpr int kReports = 150;

// The empty string clears a comment; the others hold a space and characters that XML must escape,
// so each has to survive both writing and parsing.
const char* const kComments[] = {"", "1 MB", "a & <b>", "\"quoted\""};

// Keeps the flood of state-change lines off the console; the listeners still see them.
class QuietConsole {
public:
  QuietConsole() { mxlog::setConsoleLogEnabled(false); }
  ~QuietConsole() { mxlog::setConsoleLogEnabled(true); }
  QuietConsole(const QuietConsole&) = delete;
  QuietConsole& operator=(const QuietConsole&) = delete;
};

// Checks one report against what any moment could have shown: each entity's state and
// importance belong together, its comment is one that was set, and the root carries the
// highest importance of its entities.
void expect_consistent_report(const std::string& text, const std::map<std::string, int>& importanceOfState) {
  pugi::xml_document document;
  // A failed ASSERT leaves only this function, so the caller still goes on to its next report.
  ASSERT_TRUE(document.load_string(text.c_str())) << text;
  const pugi::xml_node root = document.child("entity");
  int highest = 0;
  int count = 0;
  for (const pugi::xml_node entity : root.children("entity")) {
    ++count;
    const auto found = importanceOfState.find(entity.attribute("state").value());
    ASSERT_NE(found, importanceOfState.end()) << text;
    EXPECT_EQ(entity.attribute("importance").as_int(), found->second) << text;
    EXPECT_STREQ(entity.attribute("importance_text").value(), importance_name(Importance(found->second)));
    const pugi::xml_attribute comment = entity.attribute("comment");
    if (comment) {
      // The search starts after the empty string because an empty comment is left out of the
      // report: an attribute that is present must hold one of the other three.
      EXPECT_NE(std::find(std::begin(kComments) + 1, std::end(kComments), std::string(comment.value())),
                std::end(kComments))
          << comment.value();
    }
    highest = std::max(highest, found->second);
  }
  EXPECT_EQ(count, kEntities);
  // The root takes its maximum from the child elements already written, not from the entities
  // again, so the two agree even if a state changes halfway through the report.
  EXPECT_EQ(root.attribute("importance").as_int(), highest) << text;
}

TEST(MonitorConcurrency, StateChangesWhileReportsAreBuilt) {
  QuietConsole quiet;
  // Registered before any entity exists, so that the first transition of each one is captured and
  // its chain can be followed from the start.
  test::ScopedCapture capture;
  Monitor monitor("main");
  std::vector<IEntity*> entities;
  std::vector<state_t> stateChoices;
  std::map<std::string, int> importanceOfState = {{"undefined", 0}, {"normal", 0}, {"unknown_state", 3}};
  for (int e = 0; e < kEntities; ++e) {
    IEntity* entity = monitor.create_entity(("e" + std::to_string(e)).c_str());
    ASSERT_NE(entity, nullptr);
    // Each entity numbers its own states from 1000, so the two registrations return 1000 and 1001
    // for all entities and one list of choices serves them all. State 7 is left unregistered to
    // bring unknown_state into the reports.
    stateChoices = {0, 1, 7, entity->register_state("low", IMPORTANCE_WARNING),
                    entity->register_state("failed", IMPORTANCE_MALFUNCTION)};
    entities.push_back(entity);
  }
  importanceOfState["low"] = 1;
  importanceOfState["failed"] = 2;

  std::vector<std::thread> threads;
  for (int w = 0; w < kWriters; ++w) {
    threads.emplace_back([&, w] {
      for (int i = 0; i < kChangesPerWriter; ++i) {
        // The writers start at different entities and move on with each step, so they keep meeting
        // on the same ones.
        IEntity* entity = entities[static_cast<size_t>((i + w) % kEntities)];
        // For one writer and one entity i grows by 3, so the index grows by 21, which is 1 modulo
        // 5: writer 0 gives e0 the choices 0, 1, 2 at i = 0, 3, 6. Each visit therefore asks for a
        // different state than that writer's last one.
        entity->set_state(stateChoices[static_cast<size_t>((i * 7 + w) % stateChoices.size())]);
        if (i % 5 == 0) {
          entity->set_comment(kComments[(i / 5 + w) % std::size(kComments)]);
        }
      }
    });
  }
  // Reports are only stored while the writers run; parsing them here would slow the loop and let
  // fewer reports overlap with changes.
  std::vector<std::string> reports;
  for (int r = 0; r < kReports; ++r) {
    reports.push_back(monitor_to_string(&monitor));
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (const std::string& report : reports) {
    expect_consistent_report(report, importanceOfState);
  }

  // The log call is made under the entity's state lock, so each entity's logged transitions
  // form one chain: every change starts where the one before it ended.
  std::map<std::string, std::string> lastTarget;
  for (const mxlog::LogRecord& record : capture.taken()) {
    const std::string& message = record.message;
    const size_t colon = message.find(": state changed from ");
    const size_t to = message.find(" to ");
    ASSERT_NE(colon, std::string::npos) << message;
    ASSERT_NE(to, std::string::npos) << message;
    const std::string entity = message.substr(0, colon);
    // 21 is the length of ": state changed from ". In "e0: state changed from none:normal to
    // warning:low" the colon is at 2 and " to " at 34, so the old state starts at 23 and is 34 - 2
    // - 21 = 11 characters long; the new one starts at 34 + 4 = 38.
    const std::string from = message.substr(colon + 21, to - colon - 21);
    // An entity begins as undefined with importance none, so its first logged change must start
    // there; for later messages the stored target is kept and compared.
    const auto [previous, first] = lastTarget.try_emplace(entity, "none:undefined");
    EXPECT_EQ(from, previous->second) << message;
    previous->second = message.substr(to + 4);
    // Setting the state an entity already has logs nothing, and the five choices all have
    // different texts, so equal ends would mean a needless line.
    EXPECT_NE(from, previous->second) << message;
  }
  ASSERT_EQ(lastTarget.size(), static_cast<size_t>(kEntities));
  // With the writers joined, the end of each chain must be the state the entity holds now, which
  // shows that no last transition went missing.
  for (IEntity* entity : entities) {
    const state_t state = entity->get_state();
    EXPECT_EQ(lastTarget[entity->get_name()],
              std::string(importance_name(entity->get_state_importance(state))) + ":" +
                  entity->get_state_name(state));
  }
}

TEST(MonitorConcurrency, EntitiesCreatedWhileReportsAreBuilt) {
  constexpr int kCreators = 4;
  constexpr int kPerCreator = 50;
  Monitor monitor("main");
  std::vector<std::thread> creators;
  for (int c = 0; c < kCreators; ++c) {
    creators.emplace_back([&monitor, c] {
      for (int i = 0; i < kPerCreator; ++i) {
        // Every name is tried by two creators; exactly one of them gets the entity.
        const std::string entityName = "e" + std::to_string(c / 2) + "_" + std::to_string(i);
        if (IEntity* entity = monitor.create_entity(entityName.c_str())) {
          // This happens after create_entity has released the monitor's lock, so a report may
          // catch the new entity still undefined. That is why only the final report is checked for
          // "normal".
          entity->set_state_normal();
        }
      }
    });
  }
  size_t previousCount = 0;
  for (int r = 0; r < kReports; ++r) {
    pugi::xml_document document;
    ASSERT_TRUE(document.load_string(monitor_to_string(&monitor).c_str()));
    const pugi::xml_node root = document.child("entity");
    const auto children = root.children("entity");
    const size_t count = static_cast<size_t>(std::distance(children.begin(), children.end()));
    // Entities are added but not removed while the monitor lives, and each report sees the list
    // under the monitor's lock, so the count may stand still but not fall.
    EXPECT_GE(count, previousCount);
    previousCount = count;
  }
  for (std::thread& creator : creators) {
    creator.join();
  }

  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(monitor_to_string(&monitor).c_str()));
  std::set<std::string> names;
  for (const pugi::xml_node entity : document.child("entity").children("entity")) {
    EXPECT_TRUE(names.insert(entity.attribute("name").value()).second) << entity.attribute("name").value();
    EXPECT_STREQ(entity.attribute("state").value(), "normal");
  }
  // Creators 0 and 1 share the prefix e0, creators 2 and 3 share e1, which makes 4 / 2 * 50 = 100
  // different names.
  EXPECT_EQ(names.size(), static_cast<size_t>(kCreators / 2 * kPerCreator));
}

// The main monitor is a function-local static, which C++ initializes once even when several
// threads arrive together; the rest have to wait and then get the same address.
TEST(MonitorConcurrency, MainMonitorIsCreatedOnceForAllThreads) {
  constexpr int kThreads = 8;
  std::vector<IMonitor*> seen(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    // The vector has its full size beforehand and each thread writes only its own slot, so no lock
    // is needed; the join makes the values visible to the checks.
    threads.emplace_back([&seen, t] { seen[static_cast<size_t>(t)] = get_main_monitor(); });
  }
  for (std::thread& thread : threads) {
    thread.join();
  }
  for (IMonitor* monitor : seen) {
    EXPECT_EQ(monitor, get_main_monitor());
  }
}

}  // namespace
}  // namespace monitoring
