// The control and state variables over loopback, as the dispatcher and the operators' tools use
// them, and the turn-on wait of the core's run loop.
#include <chrono>
#include <future>
#include <thread>

#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/log-capture.h"
#include "variable-protocol/server.h"
#include "variable-protocol/message.h"

namespace adapter_test {
namespace {

// A subsystem that takes one variable, to be reached through "coreVar".
class Settable : public tbf::AbstractSubsystem {
 public:
  // Every name but "gain" answers -1 and leaves last alone. The table's "output-director/volume=1"
  // row relies on this to get RES_INVALID_VALUE.
  int setVariable(const std::string& name, const std::string& value) override {
    if (name != "gain") return -1;
    last = value;
    return 0;
  }
  // Holds the value exactly as it arrived, so the test can tell where the adapter split the
  // coreVar string.
  std::string last;
};

// The three levels of access the table tries: no session at all, a session opened with an empty
// password, and one opened with the core account's password.
enum class Who { anonymous, passwordless, password };

// One set and what must come of it. The rows run in order on one adapter, so a readBack may depend
// on the rows above it.
struct Row {
  Who who;
  std::string variable;
  std::string value;
  int resCode;
  // The text "<unchanged>" is a marker and not a literal answer: the variable must then read as it
  // did just before the set.
  std::string readBack = "";  // when not empty: what a get of the variable answers afterwards
};

std::string whoText(Who who) {
  return who == Who::anonymous ? "anonymous" : who == Who::passwordless ? "lanetech" : "ruvo";
}

class ControlTest : public AdapterTest {
 protected:
  // Makes one set at the given level of access and returns the resCode of the answer. A failed
  // login returns 1000 plus its own resCode, so it cannot pass for the result of a set.
  int setAs(Who who, const std::string& name, const std::string& value) {
    if (who == Who::anonymous) return setAnonymous(name, value);
    encp::ClientSession* session = nullptr;
    int resCode = 1;
    const bool withPassword = who == Who::password;
    if (encp::encpOpenSession(&session, "127.0.0.1", port(), withPassword ? "ruvo" : "lanetech",
                              withPassword ? "wexo" : "", &resCode) != 0)
      return 1000 + resCode;
    // Back to a non-zero value before the set, so that a call which never fills it in does not
    // read as success with the login's code.
    resCode = 1;
    encp::encpClientSet(session, name.c_str(), value.c_str(), &resCode);
    encp::encpCloseSession(&session, nullptr);
    return resCode;
  }
};

// Runs one long table against a single adapter, then checks that the accepted sets reached the
// doubles and the log. Moving a row can change what later rows read: "terminate" can be set to
// "false" before it was set to "true", but not afterwards.
TEST_F(ControlTest, SetsAndReadsAsATable) {
  auto subsystem = std::make_shared<Settable>();
  // The adapter finds the target of a coreVar by this registered name, the part before the slash.
  // "nosuch" is not registered, hence the lookup error expected in the log below.
  ASSERT_TRUE(services_->registerObject("output-director", subsystem));
  // Has class 4 only, which the fixture's table lacks, so the old and the new table can be told
  // apart by asking for classes 4 and 3.
  const std::string otherTable = "<classifier><class id=\"4\" axles-from=\"2\"/></classifier>";
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");

  const Row rows[] = {
      // The sets that can change a toll, refused without a password session.
      {Who::anonymous, "auxControl", "A", encp::RES_FORBIDDEN, ""},
      {Who::anonymous, "testVehicle", "3", encp::RES_FORBIDDEN},
      {Who::anonymous, "classificationTable", otherTable, encp::RES_FORBIDDEN},
      {Who::anonymous, "coreVar", "output-director/gain=5", encp::RES_FORBIDDEN},
      {Who::passwordless, "auxControl", "A", encp::RES_FORBIDDEN},
      {Who::passwordless, "coreVar", "output-director/gain=5", encp::RES_FORBIDDEN},
      {Who::password, "auxControl", "A", 0, "A"},
      {Who::password, "testVehicle", "-3", 0},
      {Who::password, "testVehicle", "9", encp::RES_INVALID_VALUE},
      {Who::password, "testVehicle", "3x", encp::RES_INVALID_VALUE},
      {Who::password, "classificationTable", "<classifier", encp::RES_INVALID_VALUE, "<unchanged>"},
      {Who::password, "classificationTable", otherTable, 0, otherTable},
      {Who::password, "coreVar", "abc", encp::RES_INVALID_VALUE, "unsupported"},
      {Who::password, "coreVar", "x=1/y", encp::RES_INVALID_VALUE},
      {Who::password, "coreVar", "nosuch/gain=1", encp::RES_INVALID_VALUE},
      {Who::password, "coreVar", "output-director/volume=1", encp::RES_INVALID_VALUE},
      {Who::password, "coreVar", "output-director/gain=a/b=c", 0, "unsupported"},
      // The sets that change the lane's state, refused without a password session too.
      {Who::anonymous, "enabled", "false", encp::RES_FORBIDDEN, "true"},
      {Who::anonymous, "recognitionEnabled", "true", encp::RES_FORBIDDEN, "false"},
      {Who::anonymous, "inductionLoop", "1", encp::RES_FORBIDDEN, "0"},
      {Who::anonymous, "terminate", "true", encp::RES_FORBIDDEN, "false"},
      {Who::passwordless, "enabled", "false", encp::RES_FORBIDDEN, "true"},
      {Who::passwordless, "terminate", "true", encp::RES_FORBIDDEN, "false"},
      {Who::password, "enabled", "TRUE", 0},
      {Who::password, "enabled", "yes", encp::RES_INVALID_VALUE, "<unchanged>"},
      {Who::password, "enabled", "false", 0, "false"},
      {Who::password, "terminate", "false", 0, "false"},
      {Who::anonymous, "heartbeat", "1000", encp::RES_INVALID_VALUE, "0"},
      {Who::anonymous, "heartbeat", "12abc", encp::RES_INVALID_VALUE, "0"},
      {Who::anonymous, "heartbeat", "-1", encp::RES_INVALID_VALUE, "0"},
      {Who::anonymous, "heartbeat", "12", 0, "12"},
      {Who::anonymous, "visualizerJpegQuality", "0", encp::RES_INVALID_VALUE, "90"},
      {Who::anonymous, "visualizerJpegQuality", "101", encp::RES_INVALID_VALUE, "90"},
      {Who::anonymous, "visualizerJpegQuality", "9x", encp::RES_INVALID_VALUE, "90"},
      {Who::anonymous, "visualizerJpegQuality", "75", 0, "75"},
      {Who::password, "recognitionEnabled", "True", 0, "true"},
      {Who::password, "recognitionEnabled", "on", encp::RES_INVALID_VALUE, "true"},
      // No recorder is published, so recording reads as off whatever the output service does.
      {Who::anonymous, "recordingEnabled", "true", 0, "false"},
      {Who::anonymous, "recordingEnabled", "1", encp::RES_INVALID_VALUE, "false"},
      {Who::anonymous, "visualizerProps", "<visProps/>", encp::RES_INVALID_VALUE, ""},
      {Who::anonymous, "frame2", "x", encp::RES_FORBIDDEN, ""},
      {Who::password, "inductionLoop", "1abc", 0, "1abc"},
      {Who::password, "terminate", "true", 0, "true"},
      {Who::password, "terminate", "false", encp::RES_INVALID_VALUE, "true"},
  };
  // Each set is checked at once, before the next row can change the variable again.
  for (const Row& row : rows) {
    SCOPED_TRACE(whoText(row.who) + " sets " + row.variable + "=" + row.value);
    // Read before the set, since "<unchanged>" compares against it. For "enabled" set to "yes" it
    // holds what the accepted "TRUE" of the row before left behind.
    const std::string before = get(row.variable);
    EXPECT_EQ(setAs(row.who, row.variable, row.value), row.resCode);
    if (row.readBack == "<unchanged>") {
      EXPECT_EQ(get(row.variable), before);
    } else if (!row.readBack.empty()) {
      EXPECT_EQ(get(row.variable), row.readBack);
    }
  }

  // The anonymous and the passwordless attempt sent "A" too, but their rows demand RES_FORBIDDEN;
  // the value here comes from the password session.
  EXPECT_EQ(recognizer_->aux(), "A");
  // From "output-director/gain=a/b=c" the first slash ends the subsystem and the first equals sign
  // after it ends the name. The rest is passed on whole, further separators included.
  EXPECT_EQ(subsystem->last, "a/b=c");
  // The new table is in force: class 4 exists now, class 3 no longer.
  int axles = -1;
  double height = 0;
  double faHeight = 0;
  EXPECT_EQ(classifier_->makeValidSample(axles, height, faHeight, 4), 0);
  EXPECT_EQ(classifier_->makeValidSample(axles, height, faHeight, 3), -1);
  // The output service did get the switch, although "recordingEnabled" itself went on reading
  // "false" in the table.
  EXPECT_TRUE(output_->recording);
  EXPECT_TRUE(recognizer_->recognition);
  EXPECT_TRUE(adapter_->terminateRequested());
  EXPECT_FALSE(adapter_->classifierIsEnabled());
  // The last accepted value was "1abc", and its leading 1 counts as occupied.
  EXPECT_TRUE(adapter_->getInductionLoopValue(0));
  // The whole list is compared, in order, so a refused row that interrupted the recognizer would
  // show up here as an extra entry.
  EXPECT_EQ(recognizer_->interrupts(), (std::vector<int>{-20, -23}));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Invalid coreVar string: 'abc'"));
  // In "x=1/y" the equals sign comes before the slash, so no subsystem and variable name can be
  // taken from it. It is reported like "abc", which has neither.
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Invalid coreVar string: 'x=1/y'"));
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Unable to lookup subsystem nosuch while setting 'coreVar=nosuch/gain=1'"));
  // Class 9 is in neither table. The "-3" row succeeded because it ran while the fixture's table,
  // which has class 3, was still in force.
  EXPECT_TRUE(log.contains(mxlog::ERROR, "Failed to generate test vehicle with class 9"));
  EXPECT_TRUE(log.contains(mxlog::INFO, "Generated test vehicle with class 3 and backward direction"));
  EXPECT_TRUE(log.contains(mxlog::INFO, "'terminate' is set to 'true'"));
}

TEST_F(ControlTest, TestModeOpensTheGuardedSets) {
  set("core.encp.test-mode", "true");
  ASSERT_EQ(initAdapter(), 0);
  // These four sets answer RES_FORBIDDEN to an anonymous client in the table test; with the test
  // mode on they are accepted and take effect.
  EXPECT_EQ(setAnonymous("auxControl", "B"), 0);
  EXPECT_EQ(setAnonymous("testVehicle", "2"), 0);
  EXPECT_EQ(setAnonymous("inductionLoop", "1"), 0);
  EXPECT_EQ(setAnonymous("enabled", "false"), 0);
  EXPECT_EQ(recognizer_->aux(), "B");
  EXPECT_TRUE(adapter_->getInductionLoopValue(0));
  EXPECT_FALSE(adapter_->classifierIsEnabled());
}

// The log line of a switch or termination names the session it came in, by the tag its client
// can tell it apart by.
TEST_F(ControlTest, SwitchesAreLoggedWithTheirSession) {
  ASSERT_EQ(initAdapter(), 0);
  tro_test::ScopedLogCapture log("EncpAdapter");
  encp::ClientSession* session = nullptr;
  int resCode = 1;
  ASSERT_EQ(encp::encpOpenSession(&session, "127.0.0.1", port(), "ruvo", "wexo", &resCode), 0);
  // Taken while the session is open, because the session is closed before the log is searched.
  const std::string tag = encp::sessionTag(encp::encpSessionId(session));
  ASSERT_EQ(tag.size(), 6u);
  EXPECT_EQ(encp::encpClientSet(session, "enabled", "false", &resCode), 0);
  EXPECT_EQ(encp::encpClientSet(session, "recognitionEnabled", "true", &resCode), 0);
  EXPECT_EQ(encp::encpClientSet(session, "terminate", "true", &resCode), 0);
  encp::encpCloseSession(&session, nullptr);
  const std::string by = " by session " + tag + " of 'ruvo' from 127.0.0.1";
  EXPECT_TRUE(log.contains(mxlog::INFO, "'enabled' is set to 'false'" + by));
  EXPECT_TRUE(log.contains(mxlog::INFO, "'recognitionEnabled' is set to 'true'" + by));
  EXPECT_TRUE(log.contains(mxlog::INFO, "Termination requested" + by));
}

TEST_F(ControlTest, WithoutARecognizerStateReadsFalseAndRecognitionIsRefused) {
  // Built by hand instead of through initAdapter(), which would attach the recognizer double.
  adapter_ = std::make_shared<tro::EncpAdapter>();
  set("core.encp.test-mode", "true");
  ASSERT_EQ(adapter_->init(services_, classifier_, output_), 0);
  for (const char* name : {"coreReady", "recognitionEnabled", "passInProgress"}) EXPECT_EQ(get(name), "false") << name;
  // The test mode lets the anonymous set past the access check, so this refusal comes from having
  // no recognizer to switch. The three sets after it succeed without one.
  EXPECT_EQ(setAnonymous("recognitionEnabled", "true"), encp::RES_INVALID_VALUE);
  EXPECT_EQ(setAnonymous("auxControl", "A"), 0);
  EXPECT_EQ(setAnonymous("enabled", "false"), 0);
  EXPECT_EQ(setAnonymous("terminate", "true"), 0);
}

TEST_F(ControlTest, CoreStatusIsStyledJson) {
  ASSERT_EQ(initAdapter(), 0);
  // The text is compared whole: three spaces of indent, spaces around the colons, keys in
  // alphabetical order and a final line break are all part of what clients get.
  EXPECT_EQ(get("coreStatus"),
            "{\n"
            "   \"core_status\" : {\n"
            "      \"enabled\" : true,\n"
            "      \"pass_in_progress\" : false,\n"
            "      \"recognition_enabled\" : false,\n"
            "      \"recording_enabled\" : false,\n"
            "      \"setup_mode\" : false\n"
            "   }\n"
            "}\n");
  // The doubles are changed directly, with no set in between, so the reads below show that the
  // status is gathered anew for each get.
  recognizer_->inPass = true;
  recognizer_->ready = true;
  output_->recording = true;
  EXPECT_NE(get("coreStatus").find("\"pass_in_progress\" : true"), std::string::npos);
  EXPECT_NE(get("coreStatus").find("\"recording_enabled\" : true"), std::string::npos);
  // "coreStatus" takes recording from the output service, while this variable still reads "false"
  // at the same moment.
  EXPECT_EQ(get("recordingEnabled"), "false");
  EXPECT_EQ(get("coreReady"), "true");
  EXPECT_EQ(get("passInProgress"), "true");
}

// With "wait-turn-on" off the first turn-on is immediate even when switched off; later ones wait
// until the core is switched on again.
TEST_F(ControlTest, WaitTurnOnLetsTheFirstRunGo) {
  ASSERT_EQ(initAdapter(), 0);
  ASSERT_EQ(setAsCore("enabled", "false"), 0);
  // Uses up the one turn-on that does not wait. Without this call the waiting thread below would
  // return at once and the timeout check would fail.
  EXPECT_EQ(adapter_->waitTurnOn(), 0);
  // The wait blocks its caller, so it runs on a thread of its own. The future's destructor joins
  // that thread, so the test cannot end before waitTurnOn() returns.
  auto waiting = std::async(std::launch::async, [&] { return adapter_->waitTurnOn(); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  ASSERT_EQ(setAsCore("enabled", "true"), 0);
  // Thirty seconds is only a ceiling for a slow machine; the check ends as soon as the wait does.
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

TEST_F(ControlTest, WaitTurnOnWaitsFromTheStartAndEndsOnTerminate) {
  set("core.encp.wait-turn-on", "true");
  ASSERT_EQ(initAdapter(), 0);
  auto waiting = std::async(std::launch::async, [&] { return adapter_->waitTurnOn(); });
  // Nobody switched the core off here: with "wait-turn-on" set, even the first turn-on waits.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(1500)), std::future_status::timeout);
  ASSERT_EQ(setAsCore("terminate", "true"), 0);
  EXPECT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
  // The wait ended because of the termination, not because the core was switched on, so a caller
  // must not take its return as a sign that the core is enabled.
  EXPECT_FALSE(adapter_->classifierIsEnabled());
}

TEST_F(ControlTest, WithEncpDisabledTheWaitNeverBlocks) {
  set("core.encp.enabled", "false");
  set("core.encp.wait-turn-on", "true");
  ASSERT_EQ(initAdapter(), 0);
  // The setting that made the first call block in the test above has no effect here. Both calls
  // run on the test's own thread, where a wait would hang the test.
  EXPECT_EQ(adapter_->waitTurnOn(), 0);
  EXPECT_EQ(adapter_->waitTurnOn(), 0);
}

}  // namespace
}  // namespace adapter_test
