// core-sim as a process: the variables it serves, the reports it sends to a dispatcher (a small
// ENCP server in this test process), its generated traffic and its ways to end.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <atomic>
#include <chrono>
#include <map>
#include <mutex>
#include <pugixml.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core-sim/sim-control.h"
#include "test-support/loopback.h"
#include "test-support/core-sim-process.h"
#include "test-support/process.h"
#include "utils/iddefs.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"
#include "variable-protocol/vehicle-text.h"

namespace {

// The variables a simulated core may report to, for both axes; the core check has one name for the
// two.
const char* const kEventVariables[] = {"newVehiclePre", "newVehiclePost", "preEnterEvent", "postEnterEvent",
                                       "preExitEvent",  "postExitEvent",  "forceCoreCheck"};

// The dispatcher's side: every set of an event variable is recorded; it may be refused or slowed.
class Dispatcher {
 public:
  // Holds copies of the texts, so a set can be read after the callback has returned.
  struct Set {
    std::string variable;
    std::string value;
  };

  // The server's state belongs to the process, not to this object, so it is reset first and only
  // one Dispatcher may live at a time. If no attempt starts the server, `port` ends as 0.
  Dispatcher() {
    encp::encpServerResetForTests();
    for (const char* name : kEventVariables) encp::encpRegisterVar(name, "", 0, &Dispatcher::record, this);
    encp::encpSetBindAddress("127.0.0.1");
    // Another process may take a free port before the server binds it, so each failed start tries
    // a newly chosen one.
    for (int attempt = 0; attempt < 20; ++attempt) {
      port = tro_test::freePort();
      if (encp::encpStartServer(static_cast<std::uint16_t>(port)) == 0) return;
    }
    port = 0;
  }
  // The registered callback holds `this`, so the server is reset before the mutex and the list it
  // uses are destroyed.
  ~Dispatcher() { encp::encpServerResetForTests(); }
  // A copy would not be the object the callback was registered with, and would record nothing.
  Dispatcher(const Dispatcher&) = delete;
  Dispatcher& operator=(const Dispatcher&) = delete;

  std::string address() const { return "127.0.0.1:" + std::to_string(port); }

  // Returns a copy made under the lock, since record() may add to the list while a test reads it.
  std::vector<Set> sets() {
    std::lock_guard<std::mutex> lock(mutex_);
    return sets_;
  }
  // The sets once there are at least `count`, or what there is after 10 s.
  std::vector<Set> waitFor(std::size_t count) {
    // Gives no sign of a timeout, so callers must check the size of what they get. The steady
    // clock keeps the limit free of changes to the system time.
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      std::vector<Set> now = sets();
      if (now.size() >= count || std::chrono::steady_clock::now() > end) return now;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }

  int port = 0;
  // Tests change these two while the server runs and record() reads them, hence the atomics.
  std::atomic<bool> refuse{false};
  std::atomic<int> delayMs{0};

 private:
  // The context pointer leads from the plain callback back to the object. A refused set is
  // recorded as well, and the return value 1 makes the client see result -7 with resCode -4, as
  // FailedSetsAreReportedWithTheirCodes checks.
  static int record(const char* name, const char* value, void* context) {
    auto* self = static_cast<Dispatcher*>(context);
    // Sleeps before taking the lock, so a slow answer does not hold up sets(); the set is recorded
    // only after the delay.
    if (const int delay = self->delayMs.load(); delay > 0)
      std::this_thread::sleep_for(std::chrono::milliseconds(delay));
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      self->sets_.push_back({name, value});
    }
    return self->refuse ? 1 : 0;
  }

  std::mutex mutex_;
  std::vector<Set> sets_;
};

// The sets as "variable=value" lines, for a failure message.
std::string describe(const std::vector<Dispatcher::Set>& sets) {
  std::string text;
  // Vehicle texts can be long, so 60 characters of each value have to do.
  for (const Dispatcher::Set& set : sets) text += set.variable + "=" + set.value.substr(0, 60) + "\n";
  return text;
}

// `port` is an output: the tests pass 0 and afterwards talk to the simulator on the port they find
// there.
std::unique_ptr<tro_test::ChildProcess> startCoreSim(int& port, const std::vector<std::string>& extra = {}) {
  return tro_test::startCoreSim(CORE_SIM_PROGRAM, port, extra);
}

// One member of a report line, as its raw JSON text (strings keep their quotes).
std::string member(const std::string& line, const std::string& name) {
  // The opening quote is part of the key, so a search for "ns" does not stop within "startNs".
  const std::string key = "\"" + name + "\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "<missing>";
  const std::size_t begin = at + key.size();
  std::size_t end = begin;
  // A string runs to the next quote, so the value must not contain an escaped one. Numbers and
  // null end at the next comma or brace instead.
  if (line[begin] == '"') {
    end = line.find('"', begin + 1) + 1;
  } else {
    while (end < line.size() && line[end] != ',' && line[end] != '}') ++end;
  }
  return line.substr(begin, end - begin);
}
// Drops the first and last character without looking at them, so it is meant for string members
// only: "\"u-1\"" becomes "u-1", but the number 123 would become 2.
std::string unquoted(const std::string& text) { return text.size() >= 2 ? text.substr(1, text.size() - 2) : text; }

using Reply = tro_test::EncpReply;
using tro_test::encpGet;
using tro_test::encpSet;
using tro_test::encpSetInSession;

// False also when the process is still running after 10 s or was ended by a signal, so a crash
// does not count as an exit with the wanted code.
bool exitedWith(tro_test::ChildProcess& sim, int code) {
  const std::optional<int> status = sim.waitExit(10000);
  return status && WIFEXITED(*status) && WEXITSTATUS(*status) == code;
}

// The first and the last report of a run are core checks. They belong to no pass, so their uuid is
// empty, and their value is the core's id.
TEST(CoreSim, StartsAndEndsWithACoreCheck) {
  Dispatcher dispatcher;
  ASSERT_NE(dispatcher.port, 0);
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address()});
  ASSERT_TRUE(sim);
  const std::string first = sim->readLine();
  EXPECT_EQ(member(first, "variable"), "\"forceCoreCheck\"") << first;
  EXPECT_EQ(member(first, "uuid"), "\"\"");
  EXPECT_EQ(member(first, "result"), "0");
  EXPECT_EQ(member(first, "resCode"), "0");

  const Reply terminate = encpSetInSession(port, "terminate", "true");
  EXPECT_EQ(terminate.result, 0);
  const std::string last = sim->readLine();
  EXPECT_EQ(member(last, "variable"), "\"forceCoreCheck\"") << last;
  EXPECT_TRUE(exitedWith(*sim, 0));
  // An empty line within the short wait shows that nothing follows the closing check.
  EXPECT_EQ(sim->readLine(100), "");

  const std::string id = tro::utils::getCoreId("sim", 1, boost::none, "pre", "left");
  const std::vector<Dispatcher::Set> sets = dispatcher.sets();
  // Counts on the dispatcher's side too, so that a set sent but not logged would be noticed.
  ASSERT_EQ(sets.size(), 2u);
  for (const Dispatcher::Set& s : sets) {
    EXPECT_EQ(s.variable, "forceCoreCheck");
    EXPECT_EQ(s.value, id);
  }
}

// The simulator has to catch the signal: dying from it would make WIFEXITED false and the closing
// check would be missing.
TEST(CoreSim, EndSignalsEndItLikeTerminate) {
  for (const int number : {SIGTERM, SIGINT}) {
    Dispatcher dispatcher;
    int port = 0;
    auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address()});
    ASSERT_TRUE(sim);
    // Waiting for the opening check makes sure that the signal meets a simulator that is already
    // up.
    EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
    sim->signal(number);
    EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
    EXPECT_TRUE(exitedWith(*sim, 0)) << number;
  }
}

TEST(CoreSim, APassIsReportedInOrderWithItsUuid) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address()});
  ASSERT_TRUE(sim);
  // Takes the opening core check off the output, so that the next line read belongs to the pass.
  sim->readLine();
  ASSERT_EQ(encpSet(port, "simPass", "uuid=u-1&class=3&wheels=4&merged=1:2").result, 0);
  const char* const expected[] = {"preEnterEvent", "preExitEvent", "newVehiclePre"};
  for (const char* variable : expected) {
    const std::string line = sim->readLine();
    EXPECT_EQ(unquoted(member(line, "variable")), variable) << line;
    EXPECT_EQ(member(line, "uuid"), "\"u-1\"");
    EXPECT_EQ(member(line, "result"), "0");
    EXPECT_LE(std::stoll(member(line, "startNs")), std::stoll(member(line, "ns")));
  }
  // Reading simPass gives the uuid of the latest pass, which is how a caller learns a number the
  // simulator chose.
  EXPECT_EQ(encpGet(port, "simPass").value, "u-1");

  // Four sets are the opening core check and the three of the pass, so the check at index 0 is
  // skipped and newVehiclePre is at index 3.
  const std::vector<Dispatcher::Set> sets = dispatcher.waitFor(4);
  ASSERT_EQ(sets.size(), 4u) << describe(sets);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(sets[static_cast<std::size_t>(i) + 1].variable, expected[i]);
  tro::Vehicle vehicle;
  std::vector<tro::Vehicle> merged;
  // Only the result text carries class, wheels and merged vehicles, so this is the one to decode;
  // "merged=1:2" must come back as one vehicle of class 1.
  ASSERT_EQ(encp::qelEncpDeserializeVehicle(&vehicle, &merged, sets[3].value.c_str()), 0);
  EXPECT_EQ(vehicle.uuid, "u-1");
  EXPECT_EQ(vehicle.type, 3);
  EXPECT_EQ(vehicle.wheels, 4);
  EXPECT_EQ(vehicle.coreSide, "left");
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].type, 1);

  // Without a uuid the simulator numbers the pass; a refused text reports nothing.
  ASSERT_EQ(encpSet(port, "simPass", "").result, 0);
  const std::string numbered = encpGet(port, "simPass").value;
  EXPECT_NE(numbered, "u-1");
  // The pass that brought its own uuid has used up number 1, so the first generated uuid ends in
  // "-2".
  EXPECT_EQ(numbered.substr(numbered.rfind('-')), "-2");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(unquoted(member(sim->readLine(), "uuid")), numbered);
  const Reply refused = encpSet(port, "simPass", "class=two");
  // -7 is the client's result for a set the server refused, and resCode gives the server's reason.
  // The next line read being the closing check shows that the refused pass reported nothing.
  EXPECT_EQ(refused.result, -7);
  EXPECT_EQ(refused.resCode, -4);
  ASSERT_EQ(encpSetInSession(port, "terminate", "true").result, 0);
  EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
  EXPECT_TRUE(exitedWith(*sim, 0));
}

// The variables a dispatcher reads and sets, by the recognition program's rules; each row runs
// after the ones above it.
TEST(CoreSim, VariablesFollowTheCoresRules) {
  // The rows share one simulator and build on each other: "yes" is refused and reads back "TRUE"
  // only because the row before set it.
  int port = 0;
  auto sim = startCoreSim(port, {"--version", "9.9-sim"});
  ASSERT_TRUE(sim);
  // `enabled` reads back as it was written, while recognitionEnabled answers in lower case. In
  // resCode, -4 stands for a refused value, -5 for a variable that may not be set and -3 for an
  // unknown name. A null readBack skips the read.
  const struct {
    const char* variable;
    const char* value;
    int result;
    int resCode;
    const char* readBack;
  } rows[] = {
      {"enabled", "TRUE", 0, 0, "TRUE"},
      {"enabled", "yes", -7, -4, "TRUE"},
      {"enabled", "false", 0, 0, "false"},
      {"recognitionEnabled", "False", 0, 0, "false"},
      {"recognitionEnabled", "on", -7, -4, "false"},
      {"recognitionEnabled", "TRUE", 0, 0, "true"},
      {"coreReady", "false", -7, -5, "true"},
      {"passInProgress", "true", -7, -5, "false"},
      {"cameraSerialNumber", "x", -7, -5, "SIM-pre-left"},
      {"version", "1.0", -7, -5, "9.9-sim"},
      {"inductionLoop", "1abc", 0, 0, "1abc"},
      {"inductionLoop", "", 0, 0, ""},
      {"terminate", "false", 0, 0, "false"},
      {"terminate", "maybe", -7, -4, "false"},
      {"noSuchVariable", "1", -7, -3, nullptr},
  };
  for (const auto& row : rows) {
    const Reply written = encpSetInSession(port, row.variable, row.value);
    EXPECT_EQ(written.result, row.result) << row.variable << "=" << row.value;
    EXPECT_EQ(written.resCode, row.resCode) << row.variable << "=" << row.value;
    if (row.readBack == nullptr) continue;
    const Reply read = encpGet(port, row.variable);
    EXPECT_EQ(read.result, 0) << row.variable;
    EXPECT_EQ(read.value, row.readBack) << row.variable << "=" << row.value;
  }
  // The value changes with the clock, so it is only checked to be a positive number.
  EXPECT_GT(std::stol(encpGet(port, "time_t").value), 0);
  EXPECT_EQ(sim->readLine(200), "");  // no dispatcher, no reports
}

// The switches, the loop and the termination come only from a session of the core account: an
// anonymous set, or one in a session whose password is wrong, changes nothing and the core runs on.
TEST(CoreSim, StateSetsNeedTheCoreAccount) {
  int port = 0;
  // Standby starts with enabled true and recognitionEnabled false, so each row below tries to set
  // something other than the value in `kept`, and a set that got through would show.
  auto sim = startCoreSim(port, {"--login", "ruvo:lane-pw", "--mode", "standby"});
  ASSERT_TRUE(sim);
  const struct {
    const char* variable;
    const char* value;
    const char* kept;
  } rows[] = {{"enabled", "false", "true"},
              {"recognitionEnabled", "true", "false"},
              {"inductionLoop", "1", "0"},
              {"terminate", "true", "false"}};
  for (const auto& row : rows) {
    // Reading needs no session, so the state can be checked after each failed attempt. For the
    // wrong password only the failure counts, not its code.
    const Reply anonymous = encpSet(port, row.variable, row.value);
    EXPECT_EQ(anonymous.result, -7) << row.variable;
    EXPECT_EQ(anonymous.resCode, -5) << row.variable;
    EXPECT_NE(encpSetInSession(port, row.variable, row.value, "ruvo", "wexo").result, 0) << row.variable;
    EXPECT_EQ(encpGet(port, row.variable).value, row.kept) << row.variable;
  }
  // The same kind of set works with the right password, which shows that the rows above failed
  // because of the account and not because of their values.
  EXPECT_EQ(encpSetInSession(port, "enabled", "false", "ruvo", "lane-pw").result, 0);
  EXPECT_EQ(encpGet(port, "enabled").value, "false");
  ASSERT_EQ(encpSetInSession(port, "terminate", "true", "ruvo", "lane-pw").result, 0);
  EXPECT_TRUE(exitedWith(*sim, 0));
}

// The mode is a command line option, so each one needs a process of its own. coreReady is true in
// all three, even in sleep with both switches off.
TEST(CoreSim, ModeSetsTheTwoSwitches) {
  const struct {
    const char* mode;
    const char* enabled;
    const char* recognition;
  } modes[] = {{"sleep", "false", "false"}, {"standby", "true", "false"}, {"active", "true", "true"}};
  for (const auto& m : modes) {
    int port = 0;
    auto sim = startCoreSim(port, {"--mode", m.mode});
    ASSERT_TRUE(sim) << m.mode;
    EXPECT_EQ(encpGet(port, "enabled").value, m.enabled) << m.mode;
    EXPECT_EQ(encpGet(port, "recognitionEnabled").value, m.recognition) << m.mode;
    EXPECT_EQ(encpGet(port, "coreReady").value, "true");
    EXPECT_EQ(encpGet(port, "passInProgress").value, "false");
  }
}

// A check follows a change of the switch, not every set of it. From standby, where it is on:
// "true" changes nothing, "false" reports, the second "false" changes nothing and "True" reports.
// With the opening and closing checks that makes four.
TEST(CoreSim, SwitchingEnabledAsksForACoreCheck) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address(), "--mode", "standby"});
  ASSERT_TRUE(sim);
  sim->readLine();
  ASSERT_EQ(encpSetInSession(port, "enabled", "true").result, 0);  // no change: no check
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);
  EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);
  // The other letter case shows that the switch is compared by its meaning, not by its text.
  ASSERT_EQ(encpSetInSession(port, "enabled", "True").result, 0);
  EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
  ASSERT_EQ(encpSetInSession(port, "terminate", "true").result, 0);
  EXPECT_EQ(member(sim->readLine(), "variable"), "\"forceCoreCheck\"");
  EXPECT_TRUE(exitedWith(*sim, 0));
  // The simulator reported these four and nothing more; the dispatcher counts at least them (a
  // simulator of a test running beside this one may still report to a port this one was handed).
  EXPECT_EQ(sim->readLine(200), "");
  EXPECT_GE(dispatcher.sets().size(), 4u);
}

// simState forces what a read answers, without the rules of the variables themselves: "0" is no
// word the core would use for passInProgress, and coreReady cannot be set directly at all. This
// lets a test show a dispatcher odd answers.
TEST(CoreSim, SimStateSetsTheExactTextsAnswered) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  ASSERT_EQ(encpSet(port, "simState", "passInProgress=0&recognitionEnabled=TRUE&cameraSerialNumber=B-2").result, 0);
  EXPECT_EQ(encpGet(port, "passInProgress").value, "0");
  EXPECT_EQ(encpGet(port, "recognitionEnabled").value, "TRUE");
  EXPECT_EQ(encpGet(port, "cameraSerialNumber").value, "B-2");
  // A refused text changes nothing, not even the fields before the bad one.
  for (const char* bad : {"coreReady=false&colour=red", "coreReady", ""}) {
    // The three texts have an unknown name, an item without "=" and no item at all. The first
    // begins with a valid coreReady=false, so coreReady still being "true" afterwards shows that
    // fields are applied only once all are accepted.
    const Reply refused = encpSet(port, "simState", bad);
    EXPECT_EQ(refused.result, -7) << bad;
    EXPECT_EQ(refused.resCode, -4) << bad;
  }
  EXPECT_EQ(encpGet(port, "coreReady").value, "true");
  // An empty value is allowed and is answered as such. The read lists all four fields, including
  // the two set earlier, so a set changes only the fields it names.
  ASSERT_EQ(encpSet(port, "simState", "coreReady=false&passInProgress=").result, 0);
  EXPECT_EQ(encpGet(port, "simState").value,
            "coreReady=false&passInProgress=&recognitionEnabled=TRUE&cameraSerialNumber=B-2");
  // A set of the switch replaces the forced text with the core's own word.
  ASSERT_EQ(encpSetInSession(port, "recognitionEnabled", "FALSE").result, 0);
  EXPECT_EQ(encpGet(port, "recognitionEnabled").value, "false");
}

// Reads the report as XML instead of comparing text, so spacing and attribute order do not matter.
// What counts is the root entity main_monitor and, directly below it, the entity core-sim in state
// normal.
TEST(CoreSim, MainMonitorIsTheMonitoringReport) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  const Reply monitor = encpGet(port, "mainMonitor");
  ASSERT_EQ(monitor.result, 0);
  pugi::xml_document document;
  ASSERT_TRUE(document.load_string(monitor.value.c_str())) << monitor.value;
  const pugi::xml_node root = document.document_element();
  EXPECT_STREQ(root.name(), "entity");
  EXPECT_STREQ(root.attribute("name").value(), "main_monitor");
  const pugi::xml_node entity = root.find_child_by_attribute("entity", "name", "core-sim");
  ASSERT_TRUE(entity) << monitor.value;
  EXPECT_STREQ(entity.attribute("state").value(), "normal");
}

TEST(CoreSim, TrafficPassesAreNumberedAndKeptInOrder) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address(), "--axis", "post"});
  ASSERT_TRUE(sim);
  // Skips the opening core check, whose empty uuid would otherwise add a key to the map.
  sim->readLine();
  constexpr int kCount = 40;
  // At 2000 passes a second they start 0.5 ms apart, so the 40 are due within about 20 ms and
  // reports have to wait in turn.
  ASSERT_EQ(encpSet(port, "simTraffic", "count=40&rate=2000").result, 0);
  // Grouped by uuid, the lines show the order within each pass; the order between passes is
  // checked further down, from the dispatcher's sets.
  std::map<std::string, std::vector<std::string>> byUuid;
  for (int i = 0; i < 3 * kCount; ++i) {
    const std::string line = sim->readLine();
    ASSERT_EQ(member(line, "result"), "0") << line;
    byUuid[unquoted(member(line, "uuid"))].push_back(unquoted(member(line, "variable")));
  }
  EXPECT_EQ(byUuid.size(), static_cast<std::size_t>(kCount));
  for (const auto& [uuid, variables] : byUuid)
    EXPECT_EQ(variables, (std::vector<std::string>{"postEnterEvent", "postExitEvent", "newVehiclePost"})) << uuid;
  EXPECT_EQ(encpGet(port, "simTraffic").value, "queued=40&count=40");

  // On the wire each pass is enter, exit, result, and pass n has class and wheels of its number.
  const std::vector<Dispatcher::Set> sets = dispatcher.waitFor(1 + 3 * kCount);
  ASSERT_EQ(sets.size(), static_cast<std::size_t>(1 + 3 * kCount));
  for (int pass = 0; pass < kCount; ++pass) {
    // Each pass takes three places after the check at index 0: the first starts at 1, the second
    // at 4, the third at 7.
    const std::size_t at = 1 + 3 * static_cast<std::size_t>(pass);
    EXPECT_EQ(sets[at].variable, "postEnterEvent");
    EXPECT_EQ(sets[at + 1].variable, "postExitEvent");
    ASSERT_EQ(sets[at + 2].variable, "newVehiclePost");
    tro::Vehicle vehicle;
    std::vector<tro::Vehicle> merged;
    ASSERT_EQ(encp::qelEncpDeserializeVehicle(&vehicle, &merged, sets[at + 2].value.c_str()), 0);
    // The digits after the last "-" are the pass number, counted from 1 while the loop counts from
    // 0. For the first pass that means class 1 + 1 = 2 and wheels 2 + 1 = 3.
    const long n = std::stol(vehicle.uuid.substr(vehicle.uuid.rfind('-') + 1));
    EXPECT_EQ(n, pass + 1);
    EXPECT_EQ(vehicle.type, core_sim::trafficClass(n));
    EXPECT_EQ(vehicle.wheels, core_sim::trafficWheels(n));
    EXPECT_EQ(vehicle.enterDir, tro::kDirectionForward);
    EXPECT_EQ(vehicle.exitDir, tro::kDirectionForward);
  }
}

// Each process is at its first pass here, so the numbers at the end do not tell the uuids apart;
// the part before them has to.
TEST(CoreSim, UuidsDifferBetweenProcesses) {
  std::set<std::string> uuids;
  for (int i = 0; i < 2; ++i) {
    int port = 0;
    auto sim = startCoreSim(port);
    ASSERT_TRUE(sim);
    ASSERT_EQ(encpSet(port, "simPass", "").result, 0);
    uuids.insert(encpGet(port, "simPass").value);
  }
  EXPECT_EQ(uuids.size(), 2u);
}

TEST(CoreSim, ASecondTrafficRunIsRefusedWhileOneIsGoingOn) {
  int port = 0;
  auto sim = startCoreSim(port);
  ASSERT_TRUE(sim);
  // At 0.1 passes a second the second pass is due after 10 s, so this run is still going on when
  // the next one is asked for.
  ASSERT_EQ(encpSet(port, "simTraffic", "count=2&rate=0.1").result, 0);
  const Reply second = encpSet(port, "simTraffic", "count=1&rate=10");
  EXPECT_EQ(second.result, -7);
  EXPECT_EQ(second.resCode, -4);
  // Refused for its count, which must be at least 1; the code is the same as for a run that comes
  // too early.
  EXPECT_EQ(encpSet(port, "simTraffic", "count=0&rate=10").resCode, -4);
  // The first pass goes at once, the second would after ten seconds; terminate does not wait.
  for (int i = 0; i < 500 && encpGet(port, "simTraffic").value != "queued=1&count=2"; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  // The loop above polls because the set may be answered before the first pass is queued; this
  // check decides if polling ran out.
  EXPECT_EQ(encpGet(port, "simTraffic").value, "queued=1&count=2");
  ASSERT_EQ(encpSetInSession(port, "terminate", "true").result, 0);
  EXPECT_TRUE(exitedWith(*sim, 0));
}

// Goes through the ways a report can fail. `result` is the client's view and resCode the
// dispatcher's answer, so -4 means different things in the two: no answer in `result`, a refused
// value in resCode.
TEST(CoreSim, FailedSetsAreReportedWithTheirCodes) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address()});
  ASSERT_TRUE(sim);
  sim->readLine();

  dispatcher.refuse = true;
  // All three reports are still sent, so a refused one does not stop the rest of its pass.
  ASSERT_EQ(encpSet(port, "simPass", "uuid=r").result, 0);
  for (int i = 0; i < 3; ++i) {
    const std::string line = sim->readLine();
    EXPECT_EQ(member(line, "result"), "-7") << line;
    EXPECT_EQ(member(line, "resCode"), "-4") << line;
  }

  // A dispatcher that answers after 1.5 s is waited for: a core waits longer than a dispatcher
  // takes to answer an event.
  dispatcher.refuse = false;
  dispatcher.delayMs = 1500;
  // Switching `enabled` serves as the trigger, as each change sends exactly one report. The value
  // must alternate from step to step, or no report would come.
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);
  const std::string late = sim->readLine();
  EXPECT_EQ(member(late, "result"), "0") << late;
  EXPECT_EQ(member(late, "resCode"), "0") << late;

  // One that answers after the core's wait: the set fails without a resCode.
  dispatcher.delayMs = encp::kEventReplyWaitMs + 300;
  ASSERT_EQ(encpSetInSession(port, "enabled", "true").result, 0);
  // The test has to wait longer than the core does, because the line is written only once the core
  // has given up.
  const std::string slow = sim->readLine(encp::kEventReplyWaitMs + 3000);
  EXPECT_EQ(member(slow, "result"), "-4") << slow;
  EXPECT_EQ(member(slow, "resCode"), "null") << slow;
  // The log is in nanoseconds and the constant in milliseconds, hence the factor of one million.
  // The check shows that the core used its full wait and did not fail early.
  EXPECT_GE(std::stoll(member(slow, "ns")) - std::stoll(member(slow, "startNs")),
            static_cast<long long>(encp::kEventReplyWaitMs) * 1000000LL)
      << slow;

  // No dispatcher at all.
  dispatcher.delayMs = 0;
  encp::encpStopServer();
  ASSERT_EQ(encpSetInSession(port, "enabled", "false").result, 0);
  const std::string gone = sim->readLine();
  // Without a server the line looks the same as after a timeout: no answer was read in either
  // case.
  EXPECT_EQ(member(gone, "result"), "-4") << gone;
  EXPECT_EQ(member(gone, "resCode"), "null") << gone;
}

TEST(CoreSim, ReportsGoToTheLogFileWhenOneIsGiven) {
  Dispatcher dispatcher;
  // The process id keeps test runs side by side from sharing a file, and the removal keeps lines
  // of an earlier run out of the count.
  const std::string path = ::testing::TempDir() + "core-sim-log-" + std::to_string(::getpid()) + ".jsonl";
  std::remove(path.c_str());
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address(), "--log", path});
  ASSERT_TRUE(sim);
  ASSERT_EQ(encpSet(port, "simPass", "uuid=f").result, 0);
  ASSERT_EQ(encpSetInSession(port, "terminate", "true").result, 0);
  // The file is read only after the simulator has ended, when it can no longer add lines.
  EXPECT_TRUE(exitedWith(*sim, 0));
  EXPECT_EQ(sim->readLine(100), "");
  FILE* file = std::fopen(path.c_str(), "r");
  ASSERT_NE(file, nullptr);
  std::vector<std::string> variables;
  char line[4096];
  while (std::fgets(line, sizeof(line), file) != nullptr) variables.push_back(unquoted(member(line, "variable")));
  std::fclose(file);
  std::remove(path.c_str());
  // The pass stands complete before the closing check although terminate came right after it, so
  // reports already queued are sent before the simulator ends.
  EXPECT_EQ(variables, (std::vector<std::string>{"forceCoreCheck", "preEnterEvent", "preExitEvent", "newVehiclePre",
                                                 "forceCoreCheck"}));
}

// simEvent takes a variable name, then a space, then any text as the value, so a receiver can be
// given texts that no pass would produce.
TEST(CoreSim, SimEventSendsAnyTextInTurnWithThePasses) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", dispatcher.address()});
  ASSERT_TRUE(sim);
  sim->readLine();
  ASSERT_EQ(encpSet(port, "simEvent", "newVehiclePost not a vehicle <x").result, 0);
  ASSERT_EQ(encpSet(port, "simPass", "uuid=after").result, 0);
  // Without a space the whole text is the name and the value is empty. A leading space leaves no
  // name, so the next text is refused.
  ASSERT_EQ(encpSet(port, "simEvent", "forceCoreCheck").result, 0);
  EXPECT_EQ(encpSet(port, "simEvent", " no variable").resCode, -4);
  // The six sets are the opening check, the first event, the three of the pass and the last event,
  // in the order they were asked for.
  const std::vector<Dispatcher::Set> sets = dispatcher.waitFor(6);
  ASSERT_EQ(sets.size(), 6u);
  EXPECT_EQ(sets[1].variable, "newVehiclePost");
  EXPECT_EQ(sets[1].value, "not a vehicle <x");
  EXPECT_EQ(sets[2].variable, "preEnterEvent");
  EXPECT_EQ(sets[5].variable, "forceCoreCheck");
  EXPECT_EQ(sets[5].value, "");
  // A free event belongs to no pass, so its line has an empty uuid.
  const std::string line = sim->readLine();
  EXPECT_EQ(member(line, "variable"), "\"newVehiclePost\"") << line;
  EXPECT_EQ(member(line, "uuid"), "\"\"") << line;
}

// The port is that of a running dispatcher, so a report sent in spite of the zero host could have
// arrived. The pass itself is still accepted; it leaves neither a set nor a log line.
TEST(CoreSim, DispatcherHostZeroSwitchesTheReportsOff) {
  Dispatcher dispatcher;
  int port = 0;
  auto sim = startCoreSim(port, {"--dispatcher", "0:" + std::to_string(dispatcher.port)});
  ASSERT_TRUE(sim);
  ASSERT_EQ(encpSet(port, "simPass", "uuid=z").result, 0);
  ASSERT_EQ(encpSetInSession(port, "terminate", "true").result, 0);
  EXPECT_TRUE(exitedWith(*sim, 0));
  EXPECT_EQ(sim->readLine(100), "");
  EXPECT_TRUE(dispatcher.sets().empty());
}

// Covers missing, unknown and valueless options as well as values out of range. Each must end with
// exit code 2 and nothing on the output.
TEST(CoreSim, RefusesBadCommandLines) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--port", "0", "--axis", "pre", "--side", "left"},
      {"--port", "70000", "--axis", "pre", "--side", "left"},
      {"--port", "7000", "--axis", "left", "--side", "left"},
      {"--port", "7000", "--axis", "pre"},
      {"--port", "7000", "--axis", "pre", "--side", "left", "--mode", "on"},
      {"--port", "7000", "--axis", "pre", "--side", "left", "--dispatcher", "127.0.0.1"},
      {"--port", "7000", "--axis", "pre", "--side", "left", "--dispatcher", "127.0.0.1:0"},
      {"--port", "7000", "--axis", "pre", "--side", "left", "--colour", "red"},
      {"--port", "7000", "--axis", "pre", "--side"},
  };
  for (const auto& args : bad) {
    // Started without the helper, so that the listed arguments are the whole command line.
    std::vector<std::string> argv{CORE_SIM_PROGRAM};
    argv.insert(argv.end(), args.begin(), args.end());
    tro_test::ChildProcess sim(argv);
    EXPECT_EQ(sim.readLine(), "") << ::testing::PrintToString(args);
    EXPECT_TRUE(exitedWith(sim, 2)) << ::testing::PrintToString(args);
  }
}

// Here the command line is good and the start itself fails, so the exit code is 1, not 2, and
// "failed" is printed for a waiting parent. The socket stays open until the process has ended, or
// the port could become free in between.
TEST(CoreSim, ATakenPortFails) {
  const int taken = tro_test::listeningSocket();
  tro_test::ChildProcess sim(
      {CORE_SIM_PROGRAM, "--port", std::to_string(tro_test::portOf(taken)), "--axis", "pre", "--side", "left"});
  EXPECT_EQ(sim.readLine(), "failed");
  EXPECT_TRUE(exitedWith(sim, 1));
  ::close(taken);
}

}  // namespace
