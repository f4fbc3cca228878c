// The base service, identifiers, timestamps, the logging null service and the log adapter.
#include <gtest/gtest.h>
#include <json/json.h>

#include <atomic>
#include <mutex>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <boost/date_time/posix_time/posix_time.hpp>

#include "sendobject/json-line.h"
#include "sendobject/sendobject.h"
#include "test-support/log-capture.h"
#include "state-spy.h"

namespace {

using namespace tro::sendobject;
namespace pt = boost::posix_time;

// Checks the sendobject library from outside: identifiers, timestamps, state notifications, log
// forwarding and trace lines. Exact expectations depend on process-wide state, so tests that
// compare full timestamps or event identifiers first install a fixed clock and, for identifiers,
// set g_eventIdCounter. Service behaviour is observed through a state spy, a subclass that records
// events, or a log capture. Tables of cases build a new service per row, so no row inherits state
// from the one before.
pt::ptime g_fixedTime;
pt::ptime fixedClock() { return g_fixedTime; }

// Installs a clock that answers `time` for the scope.
class ScopedFixedClock {
 public:
  // The time is stored before the clock is installed, so the clock cannot answer with an earlier
  // scope's value.
  explicit ScopedFixedClock(pt::ptime time) {
    g_fixedTime = time;
    setLocalClock(&fixedClock);
  }
  // Clears the clock instead of restoring a previous one, so these scopes must not be nested.
  ~ScopedFixedClock() { setLocalClock(nullptr); }
};

TEST(SendobjectTimestamp, WithAndWithoutFraction) {
  struct Case {
    const char* time;
    const char* timestamp;
  };
  // A whole second has no fraction part; any other time carries six digits, so .5 becomes .500000.
  const Case cases[] = {{"2026-12-15 03:04:05", "20261215T030405"},
                        {"2026-12-15 03:04:05.000123", "20261215T030405.000123"},
                        {"2027-01-01 00:00:00.5", "20270101T000000.500000"}};
  for (const Case& c : cases) {
    ScopedFixedClock clock(pt::time_from_string(c.time));
    EXPECT_EQ(getTimestamp(), c.timestamp);
  }
  // The last microsecond of a day must not be rounded up into the next second.
  EXPECT_EQ(formatTimestamp(pt::time_from_string("2026-12-15 23:59:59.999999")), "20261215T235959.999999");
}

TEST(SendobjectEventId, CounterPartsOfTheFirstIdentifiers) {
  ScopedFixedClock clock(pt::time_from_string("2026-12-15 03:04:05.250000"));
  // The counter is shared by the whole process; from zero, the first identifier ends in 0001.
  g_eventIdCounter = 0;
  std::vector<std::string> ids;
  for (int i = 1; i <= 1001; ++i) ids.push_back(newEventId("LOC_01_A_L"));
  struct Case {
    int nth;
    const char* id;
  };
  // The counter part is the running count modulo 1000, printed with four digits: 1000 gives 0000
  // and 1001 gives 0001. Under the fixed clock the 1st and 1001st identifiers are therefore equal.
  // The quarter second of the clock does not appear.
  const Case cases[] = {{1, "LOC_01_A_L_20261215030405_0001"},
                        {999, "LOC_01_A_L_20261215030405_0999"},
                        {1000, "LOC_01_A_L_20261215030405_0000"},
                        {1001, "LOC_01_A_L_20261215030405_0001"}};
  for (const Case& c : cases) EXPECT_EQ(ids[static_cast<std::size_t>(c.nth - 1)], c.id) << c.nth;
}

TEST(SendobjectEventId, EightThreadsCarryEveryCounterValueEquallyOften) {
  constexpr int kThreads = 8;
  // 8 * 12500 = 100000 identifiers, exactly 100 rounds of 1000 values. A consecutive run of that
  // length hits each value 100 times from whatever count it starts, so the counter needs no reset
  // here.
  constexpr int kPerThread = 12500;
  std::vector<std::vector<std::string>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&ids, t] {
      // Each thread appends only to its own list, and the outer vector is already full size, so no
      // lock is needed.
      for (int i = 0; i < kPerThread; ++i) ids[static_cast<std::size_t>(t)].push_back(newEventId("app"));
    });
  for (auto& thread : threads) thread.join();
  const std::regex form("app_[0-9]{14}_([0-9]{4})");
  std::vector<int> counts(1000, 0);
  for (const auto& list : ids)
    for (const auto& id : list) {
      std::smatch match;
      // A mismatch ends the test here, before the capture group is read.
      ASSERT_TRUE(std::regex_match(id, match, form)) << id;
      counts[static_cast<std::size_t>(std::stoi(match[1].str()))]++;
    }
  for (int value = 0; value < 1000; ++value) EXPECT_EQ(counts[static_cast<std::size_t>(value)], 100) << value;
}

TEST(SendobjectObjectId, VersionFourFormAndDistinct) {
  BaseSendingService service("app");
  // The fixed 4 is the version digit, and 8, 9, a or b the variant digit, of a random UUID.
  const std::regex form("[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}");
  std::set<std::string> seen;
  for (int i = 0; i < 100000; ++i) {
    const std::string id = service.newObjectId();
    // The form is matched on every hundredth identifier, 1000 in all, while uniqueness covers all
    // 100000.
    if (i % 100 == 0) {
      ASSERT_TRUE(std::regex_match(id, form)) << id;
    }
    seen.insert(id);
  }
  EXPECT_EQ(seen.size(), 100000u);
}

TEST(SendobjectState, MonitorNotificationsTable) {
  struct Case {
    const char* name;
    std::vector<int> steps;  // 1/0: setServiceState(true/false); 2: install the spy; 3: clear the monitor
    std::vector<bool> heard;
  };
  // In "back to true", installing reports true, step 0 reports false, the first 1 reports true and
  // the second 1 changes nothing, so it is silent.
  const Case cases[] = {
      {"monitor on a fresh service hears true once", {2}, {true}},
      {"empty monitor calls nothing", {3, 0}, {}},
      {"true on a fresh service notifies nobody", {2, 1}, {true}},
      {"false twice notifies once", {2, 0, 0}, {true, false}},
      {"back to true", {2, 0, 1, 1}, {true, false, true}},
      {"installed after a change hears the current state", {0, 2}, {false}},
      {"cleared monitor hears nothing more", {2, 3, 0, 1}, {true}},
  };
  for (const Case& c : cases) {
    BaseSendingService service("app");
    // The test keeps its own reference, so the spy can still be read after the service's monitor
    // is cleared.
    const auto spy = std::make_shared<sendobject_test::StateSpy>();
    for (int step : c.steps) {
      if (step == 2) service.setStateMonitor(spy);
      else if (step == 3) service.setStateMonitor(nullptr);
      else service.setServiceState(step == 1);
    }
    EXPECT_EQ(spy->heard(), c.heard) << c.name;
  }
}

class RecordingService : public BaseSendingService {
 public:
  RecordingService() : BaseSendingService("app") {}
  // Stores events in arrival order under the lock; the tests read the list directly once the
  // logging calls have returned.
  void sendEvent(const Json::Value& event) override {
    const std::lock_guard<std::mutex> lock(mutex_);
    events.push_back(event);
  }
  std::mutex mutex_;
  std::vector<Json::Value> events;
};

TEST(SendobjectLogAdapter, ForwardingTable) {
  struct Case {
    const char* message;
    mxlog::Priority priority;
    bool forwarded;
  };
  // The marker outranks the priority: even FATAL is held back. Otherwise ERROR and the more severe
  // FATAL pass an ERROR threshold.
  const Case cases[] = {
      {"_disable_sendobject_ ", mxlog::FATAL, false},
      {"_disable_sendobject_ disk full", mxlog::ERROR, false},
      {"_disable_sendobject_", mxlog::ERROR, true},  // the marker without its blank
      {"plain", mxlog::ERROR, true},                 // equal to the threshold
      {"plain", mxlog::WARNING, false},              // one above
      {"plain", mxlog::FATAL, true},
  };
  for (const Case& c : cases) {
    const auto service = std::make_shared<RecordingService>();
    const auto adapter = createMxLogAdapter(service, mxlog::ERROR);
    mxlog::LogRecord record;
    record.time = pt::time_from_string("2026-12-15 03:04:05.000042");
    record.priority = c.priority;
    record.message = c.message;
    record.logger = "module-x";
    adapter->processLogRecord(record);
    ASSERT_EQ(service->events.size(), c.forwarded ? 1u : 0u) << c.message << " " << c.priority;
    if (!c.forwarded) continue;
    Json::Value expected(Json::objectValue);
    expected["what"] = "log";
    expected["t"] = "20261215T030405.000042";
    expected["priority"] = static_cast<int>(c.priority);
    expected["msg"] = c.message;
    expected["comp"] = "module-x";
    // Comparing whole JSON lines also catches a surplus or missing member.
    EXPECT_EQ(toJsonLine(service->events[0]), toJsonLine(expected));
  }
  // Without a service there is no adapter to create.
  EXPECT_EQ(createMxLogAdapter(nullptr, mxlog::ERROR), nullptr);
}

TEST(SendobjectLogAdapter, RegisteredAdapterSeesLoggedRecordsAndNotTheMarkedOnes) {
  const auto service = std::make_shared<RecordingService>();
  const std::shared_ptr<mxlog::ILogListener> adapter = createMxLogAdapter(service, mxlog::ERROR);
  mxlog::registerListener(adapter);
  MXLOG(mxlog::ERROR, "adapter-test", "count %d", 7);
  MXLOG(mxlog::ERROR, "adapter-test", "%sdropped", kDisableSendobjectMarker);
  MXLOG(mxlog::INFO, "adapter-test", "not an error");
  // Unregistering comes before the assertions, because a failed ASSERT_EQ returns at once and
  // would leave the adapter registered for later tests.
  mxlog::unregisterListener(adapter);
  ASSERT_EQ(service->events.size(), 1u);
  EXPECT_EQ(service->events[0]["msg"].asString(), "count 7");
  EXPECT_EQ(service->events[0]["comp"].asString(), "adapter-test");
}

TEST(SendobjectNullService, LoggingNullServiceTraceLines) {
  tro_test::ScopedLogCapture log("sendobject");
  ScopedFixedClock clock(pt::time_from_string("2026-12-15 03:04:05"));
  // The counter advances before it is printed, so 41 yields 0042.
  g_eventIdCounter = 41;
  LoggingNullSendingService service("app");
  Json::Value event(Json::objectValue);
  event["what"] = "x";
  event["n"] = 1.5;
  service.sendEvent(event);
  service.sendObject("vehicle", event);
  const std::string id = service.newObjectId();
  const auto lines = log.messages(mxlog::TRACE);
  ASSERT_EQ(lines.size(), 3u);
  // Members come out sorted by key, not in insertion order, and the JSON line's own newline lands
  // inside the parentheses.
  EXPECT_EQ(lines[0], "sendEvent({\"n\":1.5,\"what\":\"x\"}\n) => app_20261215030405_0042");
  EXPECT_EQ(lines[1], "sendObject(vehicle, {\"n\":1.5,\"what\":\"x\"}\n)");
  // The identifier is random, so the trace is compared with the value returned.
  EXPECT_EQ(lines[2], "newObjectId() => " + id);
}

TEST(SendobjectNullService, SilentServiceLogsNothing) {
  tro_test::ScopedLogCapture log("sendobject");
  BaseSendingService service("app");
  service.sendEvent(Json::Value("x"));
  service.sendObject("n", Json::Value(1));
  // 32 hexadecimal digits and 4 hyphens.
  EXPECT_EQ(service.newObjectId().size(), 36u);
  EXPECT_TRUE(log.records().empty());
}

}  // namespace
