// Pass events the dispatcher did not take: kept on file across a restart of the adapter and sent
// first, in order; a damaged file; the bound and its loss report; a pass cut by a stop, or found
// open in the file at start (the program was killed in it), reported aborted.
#include <chrono>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "rerazud-networking/pending-events.h"
#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/recording-dispatcher.h"
#include "test-support/log-capture.h"
#include "test-support/recording-sender.h"
#include "variable-protocol/vehicle-text.h"

namespace adapter_test {
namespace {

using tro_test::RecordingDispatcher;

template <class Condition>
bool waitUntil(Condition condition, int timeoutMs = 30000) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

class PendingTest : public AdapterTest {
 protected:
  void useDispatcherPort(int port) {
    set("core.encp.dispatcher-encp-address", "127.0.0.1");
    set("core.encp.dispatcher-encp-port", std::to_string(port));
  }
  // A second adapter in the same test starts on a clean server.
  int restartAdapter() {
    adapter_.reset();
    encp::encpServerResetForTests();
    return initAdapter();
  }
  std::string queueFile() const { return pendingDir_.file("pending-events.queue"); }

  void enter(const std::string& uuid) { adapter_->processVehicleEnter(uuid); }
  void pass(const std::string& uuid) {
    enter(uuid);
    tro::DizVehicle exit;
    exit.uuid = uuid;
    exit.enterDir = tro::kDirectionForward;
    exit.exitDir = tro::kDirectionForward;
    adapter_->processVehicleExit(exit);
    tro::Vehicle vehicle;
    vehicle.uuid = uuid;
    vehicle.type = 2;
    vehicle.wheels = 2;
    vehicle.enterDir = tro::kDirectionForward;
    vehicle.exitDir = tro::kDirectionForward;
    adapter_->processVehicleResult({vehicle});
  }

  // "variable uuid" of each set, in arrival order.
  static std::vector<std::string> named(const std::vector<RecordingDispatcher::Set>& sets) {
    std::vector<std::string> out;
    for (const RecordingDispatcher::Set& set : sets) {
      tro::Vehicle vehicle;
      std::vector<tro::Vehicle> merged;
      encp::qelEncpDeserializeVehicle(&vehicle, &merged, set.value.c_str());
      out.push_back(set.variable + " " + vehicle.uuid);
    }
    return out;
  }
};

// Nothing listens at the dispatcher's port while two passes are made; the adapter stops with them
// on file. The next adapter, with the dispatcher up, sends them first, then its own, in order.
TEST_F(PendingTest, EventsTheDispatcherMissedSurviveARestartAndGoOutFirst) {
  useDispatcherPort(tro_test::freePort());
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  pass("a");
  pass("b");
  ASSERT_TRUE(waitUntil([&] { return log.contains(mxlog::ERROR, "Failed to transmit variable 'preEnterEvent'"); }));
  EXPECT_EQ(adapter_->pendingPassEvents(), 6u);
  RecordingDispatcher dispatcher;
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(restartAdapter(), 0);
  pass("c");
  const auto sets = dispatcher.waitForSets(9);
  EXPECT_EQ(named(sets), (std::vector<std::string>{"preEnterEvent a", "preExitEvent a", "newVehiclePre a",
                                                   "preEnterEvent b", "preExitEvent b", "newVehiclePre b",
                                                   "preEnterEvent c", "preExitEvent c", "newVehiclePre c"}));
  EXPECT_TRUE(waitUntil([&] { return adapter_->pendingPassEvents() == 0; }));
  EXPECT_EQ(adapter_->lostPassEvents(), 0u);
  EXPECT_TRUE(log.contains(mxlog::WARNING, "6 pass events of an earlier run wait for the dispatcher"));
}

// A file cut short or overwritten is read up to its damage; the adapter starts and reports on.
struct DamagedFile {
  const char* name;
  std::string text;
  std::vector<std::string> sent;
};

class PendingDamaged : public PendingTest, public testing::WithParamInterface<DamagedFile> {};

TEST_P(PendingDamaged, StartsAndSendsWhatIsWhole) {
  {
    std::ofstream out(queueFile(), std::ios::binary);
    out << GetParam().text;
  }
  RecordingDispatcher dispatcher;
  useDispatcherPort(dispatcher.port());
  tro_test::ScopedLogCapture log("PendingEvents");
  ASSERT_EQ(initAdapter(), 0);
  pass("new");
  std::vector<std::string> expected = GetParam().sent;
  for (const char* v : {"preEnterEvent new", "preExitEvent new", "newVehiclePre new"}) expected.push_back(v);
  EXPECT_EQ(named(dispatcher.waitForSets(expected.size())), expected);
  EXPECT_TRUE(log.contains(mxlog::WARNING, "is damaged after"));
}

std::string record(const std::string& variable, const std::string& uuid) {
  tro::Vehicle vehicle;
  vehicle.uuid = uuid;
  std::string text;
  encp::qelEncpSerializeVehicle(&text, &vehicle, nullptr, 0);
  return "event " + std::to_string(variable.size()) + " " + std::to_string(text.size()) + "\n" + variable + text + "\n";
}

INSTANTIATE_TEST_SUITE_P(
    Files, PendingDamaged,
    testing::Values(DamagedFile{"Garbage", "\x01\x02 not a queue at all\n", {}},
                    DamagedFile{"TruncatedSecond",
                                "pending-events 1\n" + record("preExitEvent", "old") +
                                    record("newVehiclePre", "old").substr(0, 20),
                                {"preExitEvent old"}}),
    [](const testing::TestParamInfo<DamagedFile>& p) { return std::string(p.param.name); });

// Past core.encp.pending-events-max the oldest event is lost: counted, logged and raised as an
// alert; the rest still goes out in order.
TEST_F(PendingTest, BeyondTheBoundTheOldestIsLostAndReported) {
  set("core.encp.pending-events-max", "4");
  useDispatcherPort(tro_test::freePort());
  ASSERT_EQ(initAdapter(), 0);
  auto sender = std::make_shared<tro_test::RecordingSender>();
  ASSERT_TRUE(services_->registerObject(tro::kSendingServiceObjectName, sender));
  tro_test::ScopedLogCapture log("EncpAdapter");
  pass("a");
  pass("b");
  EXPECT_EQ(adapter_->lostPassEvents(), 2u);
  EXPECT_EQ(adapter_->pendingPassEvents(), 4u);
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Pass event preEnterEvent lost: 4 events wait for the dispatcher (1 lost so far)"));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Pass event preExitEvent lost: 4 events wait for the dispatcher (2 lost so far)"));
  const auto alerts = sender->eventsOf("alert");
  ASSERT_EQ(alerts.size(), 2u);
  EXPECT_EQ(alerts[0]["category"].asString(), "PassEventsLost");

  RecordingDispatcher dispatcher;
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(restartAdapter(), 0);
  EXPECT_EQ(named(dispatcher.waitForSets(4)),
            (std::vector<std::string>{"newVehiclePre a", "preEnterEvent b", "preExitEvent b", "newVehiclePre b"}));
}

// Stopped between a pass's enter and its result, the adapter reports the pass aborted after its
// enter; a pass that ended is not.
TEST_F(PendingTest, AStopInAPassReportsItAborted) {
  RecordingDispatcher dispatcher;
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(initAdapter(), 0);
  pass("done");
  enter("cut");
  adapter_.reset();
  EXPECT_EQ(named(dispatcher.waitForSets(5)),
            (std::vector<std::string>{"preEnterEvent done", "preExitEvent done", "newVehiclePre done",
                                      "preEnterEvent cut", "preAbortEvent cut"}));
}

// A file that says a pass was open (the program was killed in it) makes the next start report it
// aborted before anything else, once: the start after that has nothing open.
TEST_F(PendingTest, APassOpenInTheFileIsReportedAbortedAtStart) {
  {
    tro::PendingEvents left(queueFile(), 10);
    left.push({"preEnterEvent", "x"}, "killed");
    left.pop(left.front()->sequence);  // the enter had gone out
    left.save();
  }
  RecordingDispatcher dispatcher;
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(initAdapter(), 0);
  pass("next");
  EXPECT_EQ(named(dispatcher.waitForSets(4)), (std::vector<std::string>{"preAbortEvent killed", "preEnterEvent next",
                                                                        "preExitEvent next", "newVehiclePre next"}));
  ASSERT_EQ(restartAdapter(), 0);
  adapter_.reset();
  EXPECT_EQ(dispatcher.waitForSets(5, std::chrono::seconds(0)).size(), 4u);
}

// What the queue's file says is open when the dispatcher hears of a set, the events made one at a
// time: the pass an enter opens is on file before the enter arrives, and the pass a result or an
// abort closes is off it, so that a core killed right after either set reports a pass aborted at its
// next start exactly when the lane has it open. An exit leaves the file's open pass as it was.
TEST_F(PendingTest, TheFileHasThePassOpenAsTheDispatcherHearsOfIt) {
  RecordingDispatcher dispatcher;
  std::mutex mutex;
  std::vector<std::string> seen;
  dispatcher.beforeAnswer([&](const RecordingDispatcher::Set&) {
    tro::PendingEvents onFile(queueFile(), 100);
    onFile.load();
    const std::lock_guard<std::mutex> lock(mutex);
    seen.push_back("open '" + onFile.openPass() + "'");
  });
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(initAdapter(), 0);
  tro::DizVehicle exit;
  exit.uuid = "a";
  tro::Vehicle result;
  result.uuid = "a";
  result.type = 2;
  result.wheels = 2;
  const std::vector<std::function<void()>> events{[&] { enter("a"); }, [&] { adapter_->processVehicleExit(exit); },
                                                  [&] { adapter_->processVehicleResult({result}); },
                                                  [&] { enter("b"); }};
  for (std::size_t i = 0; i < events.size(); ++i) {
    events[i]();
    ASSERT_EQ(dispatcher.waitForSets(i + 1).size(), i + 1);
  }
  adapter_.reset();  // b is cut by the stop
  EXPECT_EQ(named(dispatcher.waitForSets(5)), (std::vector<std::string>{"preEnterEvent a", "preExitEvent a",
                                                                        "newVehiclePre a", "preEnterEvent b",
                                                                        "preAbortEvent b"}));
  const std::lock_guard<std::mutex> lock(mutex);
  EXPECT_EQ(seen, (std::vector<std::string>{"open 'a'", "open 'a'", "open ''", "open 'b'", "open ''"}));
}

// Answers held back (well within the core's wait for them) lose no event and double none: each
// goes out once and in order; the acknowledged events leave the file while the adapter runs, and
// a restart sends none of them again.
TEST_F(PendingTest, LateAnswersNeitherLoseNorDoubleAnEvent) {
  RecordingDispatcher dispatcher;
  dispatcher.beforeAnswer([](const RecordingDispatcher::Set&) { std::this_thread::sleep_for(std::chrono::milliseconds(150)); });
  useDispatcherPort(dispatcher.port());
  ASSERT_EQ(initAdapter(), 0);
  pass("a");
  pass("b");
  const std::vector<std::string> expected{"preEnterEvent a", "preExitEvent a", "newVehiclePre a",
                                          "preEnterEvent b", "preExitEvent b", "newVehiclePre b"};
  EXPECT_EQ(named(dispatcher.waitForSets(6)), expected);
  EXPECT_TRUE(waitUntil([&] { return adapter_->pendingPassEvents() == 0; }));
  EXPECT_TRUE(waitUntil([&] {
    tro::PendingEvents onFile(queueFile(), 100);
    return onFile.load() == 0 && onFile.openPass().empty();
  }));
  EXPECT_EQ(adapter_->lostPassEvents(), 0u);
  ASSERT_EQ(restartAdapter(), 0);
  adapter_.reset();
  EXPECT_EQ(named(dispatcher.waitForSets(7, std::chrono::seconds(0))), expected);
}

}  // namespace
}  // namespace adapter_test
