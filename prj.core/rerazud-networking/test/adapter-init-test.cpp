// The adapter's start: every way init can end, as one table, and the variable table a client sees.
#include <unistd.h>

#include <optional>

#include "build-info/tro-meta.h"
#include "monitoring/monitoring.h"
#include "utils/iddefs.h"
#include "rerazud-networking/test/adapter-fixture.h"
#include "test-support/log-capture.h"
#include "variable-protocol/message.h"

namespace adapter_test {
namespace {

// A log record a row requires: the priority and the text are looked up together, so the right
// words at another priority do not satisfy the row.
struct Expected {
  mxlog::Priority priority;
  std::string text;
};

// One way for init to end. Rows fill the fields by position, so a new field belongs at the end
// with a default, or every row has to change. Status, listening and registered are separate
// because they do not follow from one another: with port 0 the start fails and nothing listens,
// yet the variables are registered.
struct InitCase {
  // Becomes the last part of the gtest name, so it must be unique and hold only letters, digits
  // and underscores.
  std::string name;
  std::vector<std::pair<std::string, std::string>> settings;
  int status;
  bool listening;               // the server answers on its port afterwards
  bool registered;              // the variables are in the server's table
  // With nullopt the log is not checked at all; it does not mean that the log must be empty.
  std::optional<Expected> log;  // one record that must be there
  bool portTaken = false;       // someone else listens on the port first
};

// gtest prints a failing parameter through this operator; without it the report would show the raw
// bytes of the struct.
std::ostream& operator<<(std::ostream& out, const InitCase& c) { return out << c.name; }

// AdapterTest already brings the gtest base class, so only the parameter interface is added here.
class InitTable : public AdapterTest, public ::testing::WithParamInterface<InitCase> {};

TEST_P(InitTable, EndsAsExpected) {
  const InitCase& c = GetParam();
  for (const auto& [key, value] : c.settings) set(key, value);
  int blocker = -1;
  // The port has to be taken before init runs, otherwise the adapter would get it and the start
  // would succeed.
  if (c.portTaken) blocker = tro_test::listeningSocket(port_);
  tro_test::ScopedLogCapture log("EncpAdapter");
  EXPECT_EQ(initAdapter(), c.status);
  // The blocker goes before the probe below, so that the question whether anyone answers on the
  // port concerns the adapter and not this socket.
  if (blocker >= 0) ::close(blocker);
  if (c.log) {
    EXPECT_TRUE(log.contains(c.log->priority, c.log->text)) << c.log->text;
  }
  // A failed get comes back as text beginning with "<failed". rfind from position 0 looks at the
  // beginning only and yields 0 for such text, so any other result counts as an answer.
  EXPECT_EQ(get("__varlist").rfind("<failed", 0) != 0, c.listening);
  // Nothing is registered before the point of failure, or at all when the link is off.
  char buffer[16];
  // This call names no address or port: it asks the server's table directly, which is how a
  // variable can be found although nothing listens.
  const bool registered = encp::encpServerGet("heartbeat", sizeof(buffer), buffer) == 0;
  EXPECT_EQ(registered, c.registered);
}

// The rows also fix the order of the checks. A bad axis or send mode ends init before
// registration, even with the link off for the axis; a bad port or bind address ends it after. The
// quality rows expect -31 with the server already answering, so a non-zero status does not imply a
// silent port.
const InitCase kInitCases[] = {
    {"disabled", {{"core.encp.enabled", "false"}}, 0, false, false, std::nullopt},
    {"disabled_still_reads_required_keys",
     {{"core.encp.enabled", "false"}, {"lane.location-id", ""}, {"lane.lane-id", "x"}},
     tro::kStatusFailed,
     false,
     false,
     Expected{mxlog::WARNING, "Initialization error: "}},
    {"disabled_still_checks_axis", {{"core.encp.enabled", "false"}, {"core.instance.axis", "up"}}, -31, false, false,
     Expected{mxlog::ERROR, "Unrecognized instance axis: up"}},
    {"axis_left", {{"core.instance.axis", "left"}}, -31, false, false,
     Expected{mxlog::ERROR, "Unrecognized instance axis: left"}},
    {"send_mode_unknown", {{"lane.pass-signals-send-mode", "always"}}, -31, false, false,
     Expected{mxlog::ERROR, "Unrecognized value for setting lane.pass-signals-send-mode: always"}},
    {"port_0", {{"core.encp.port", "0"}}, tro::kStatusFailed, false, true, Expected{mxlog::ERROR, "core.encp.port"}},
    {"port_70000", {{"core.encp.port", "70000"}}, tro::kStatusFailed, false, true,
     Expected{mxlog::ERROR, "core.encp.port"}},
    {"bind_address_a_name", {{"core.encp.bind-address", "localhost"}}, tro::kStatusFailed, false, true,
     Expected{mxlog::ERROR, "core.encp.bind-address must be an IPv4 address or empty, not \"localhost\""}},
    {"bind_address_loopback", {{"core.encp.bind-address", "127.0.0.1"}}, 0, true, true, std::nullopt},
    {"quality_0", {{"core.encp.visualizer-jpeg-quality", "0"}}, -31, true, true, std::nullopt},
    {"quality_101", {{"core.encp.visualizer-jpeg-quality", "101"}}, -31, true, true, std::nullopt},
    {"port_in_use", {}, tro::kStatusFailed, false, true,
     Expected{mxlog::CRITICAL, "Failed to start ENCP server at port"}, true},
    {"enabled", {}, 0, true, true, Expected{mxlog::INFO, "initialized successfully"}},
};

// A row runs under a name such as Adapter/InitTable.EndsAsExpected/port_0, which can be used to
// filter for it.
INSTANTIATE_TEST_SUITE_P(Adapter, InitTable, ::testing::ValuesIn(kInitCases),
                         [](const ::testing::TestParamInfo<InitCase>& row) { return row.param.name; });

TEST_F(AdapterTest, ServerNecessaryEndsTheProcessWithFatal) {
  // In this style the child runs the binary anew up to the death statement instead of continuing
  // from a bare fork, which matters once threads exist. The set-up and the lines before the
  // statement therefore run in the child too. gtest restores the flag after the test.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  set("core.encp.server-necessary", "true");
  const int blocker = tro_test::listeningSocket(port_);
  // The log record is taken in the child, whose end the parent sees as a status only: the child
  // writes what it logged before it exits.
  EXPECT_EXIT(
      {
        struct Echo : mxlog::ILogListener {
          // EXPECT_EXIT matches the child's stderr only, so the record is copied there. The angle
          // brackets mark both ends of the message, so the pattern has to cover all of it.
          void processLogRecord(const mxlog::LogRecord& r) override {
            if (r.priority == mxlog::FATAL) std::fprintf(stderr, "FATAL<%s>\n", r.message.c_str());
          }
        };
        mxlog::registerListener(std::make_shared<Echo>());
        initAdapter();
      },
      ::testing::ExitedWithCode(1),
      "FATAL<Failed to start ENCP server at port [0-9]+: internal error \\(bind: Address already in use\\)>");
  ::close(blocker);
}

TEST_F(AdapterTest, LaneIdAndWaitTurnOnShowInTheVariables) {
  set("lane.lane-id", "-3");
  set("core.encp.wait-turn-on", "true");
  ASSERT_EQ(initAdapter(), 0);
  EXPECT_EQ(get("laneId"), "-3");
  EXPECT_EQ(get("enabled"), "false");
  // The adapter's own state is checked as well as the variable, since a client sees only the
  // latter.
  EXPECT_FALSE(adapter_->classifierIsEnabled());
  EXPECT_EQ(get("instanceId"), tro::utils::getCoreId("loc", -3, boost::none, "pre", "left"));
}

TEST_F(AdapterTest, WithoutWaitTurnOnTheCoreStartsEnabled) {
  ASSERT_EQ(initAdapter(), 0);
  EXPECT_EQ(get("enabled"), "true");
  EXPECT_TRUE(adapter_->classifierIsEnabled());
}

TEST_F(AdapterTest, InitialSubscriptionsSplitAtWhiteSpace) {
  set("core.encp.initial-subscriptions", "heartbeat  terminate");
  ASSERT_EQ(initAdapter(), 0);
  // Subscribed already: a second anonymous subscription is refused as such.
  for (const char* name : {"heartbeat", "terminate"}) {
    int resCode = 0;
    encp::encpSubscribeAnonymous("127.0.0.1", port(), name, &resCode);
    EXPECT_EQ(resCode, encp::RES_ALREADY_SUBSCRIBED) << name;
  }
  // Starts at a value the check rejects, so a call that leaves it untouched cannot pass for
  // success.
  int resCode = 1;
  // A name absent from the setting is the control: it can still be subscribed.
  encp::encpSubscribeAnonymous("127.0.0.1", port(), "enabled", &resCode);
  EXPECT_EQ(resCode, 0);
}

// The variable list is compared as one string, so adding, dropping or reordering a registration in
// the adapter means changing it here.
TEST_F(AdapterTest, VariableTableAsAClientSeesIt) {
  ASSERT_EQ(initAdapter(), 0);
  // Registration prepends, so the list reads the table backwards, then the reserved variables.
  EXPECT_EQ(get("__varlist"),
            "coreStatus, visualizerProps, visualizerJpegQuality, cameraSerialNumber, cameraControllerInfo, mainMonitor, "
            "coreVar, testVehicle, rawFrame, frameShield, frame2, frame1, passInProgress, recordingEnabled, "
            "recognitionEnabled, coreReady, auxControl, testAlert, instanceId, side, axis, laneId, locationId, version, "
            "revision, inductionLoop, classificationTable, terminate, enabled, heartbeat, notifyAddress, currentTime, "
            "time_t, lastProtocolError");

  // Sizes: a virtual value is cut to its buffer size less one. The monitor's text is made longer
  // than its 8192 bytes.
  monitoring::IMonitor* monitor = monitoring::get_main_monitor();
  // The names alone come to 4490 bytes (200 prefixes of 20 characters and 490 digits); the rest of
  // the length comes from what the monitor writes around them.
  for (int i = 0; i < 200; ++i) monitor->create_entity(("adapter-size-entity-" + std::to_string(i)).c_str());
  const std::string whole = monitoring::monitor_to_string(monitor);
  // With a shorter text substr would return it whole, and the comparison below would pass without
  // any cut.
  ASSERT_GT(whole.size(), 8192u);
  EXPECT_EQ(get("mainMonitor"), whole.substr(0, 8191));

  // Flags: read-only ones refuse a set, no-subscribe ones a subscription.
  for (const char* name : {"revision", "version", "locationId", "laneId", "axis", "side", "instanceId"})
    EXPECT_EQ(setAnonymous(name, "x"), encp::RES_FORBIDDEN) << name;
  for (const char* name : {"classificationTable", "revision", "version"}) {
    int resCode = 0;
    encp::encpSubscribeAnonymous("127.0.0.1", port(), name, &resCode);
    EXPECT_EQ(resCode, encp::RES_FORBIDDEN) << name;
  }
  // locationId refuses a set above but takes a subscription here: the two flags are independent.
  for (const char* name : {"locationId", "heartbeat", "inductionLoop"}) {
    int resCode = 1;
    encp::encpSubscribeAnonymous("127.0.0.1", port(), name, &resCode);
    EXPECT_EQ(resCode, 0) << name;
  }

  // Only the version is computed; the other parts are literals, so the build under test must carry
  // exactly these values.
  EXPECT_EQ(get("revision"), "version=" + tro::meta::version_string() + " r0 (20000101000000) modified=false");
  EXPECT_EQ(get("version"), tro::meta::version_string());
  EXPECT_EQ(get("locationId"), "loc");
  EXPECT_EQ(get("axis"), "pre");
  EXPECT_EQ(get("side"), "left");
  EXPECT_EQ(get("heartbeat"), "0");
  EXPECT_EQ(get("inductionLoop"), "0");
  EXPECT_EQ(get("terminate"), "false");
  EXPECT_EQ(get("classificationTable"), classifier_->saveToXmlString());
  EXPECT_EQ(get("coreVar"), "unsupported");
}

TEST_F(AdapterTest, SecondInitIsRefused) {
  ASSERT_EQ(initAdapter(), 0);
  // The arguments are the same valid ones, so the refusal can only come from the earlier init.
  EXPECT_EQ(adapter_->init(services_, classifier_, output_), tro::kStatusFailed);
}

TEST_F(AdapterTest, MissingServicesAreRefused) {
  adapter_ = std::make_shared<tro::EncpAdapter>();
  EXPECT_EQ(adapter_->init(services_, nullptr, output_), tro::kStatusBadArgument);
  // A fresh adapter for the second case keeps the first refused init from influencing it.
  auto other = std::make_shared<tro::EncpAdapter>();
  EXPECT_EQ(other->init(services_, classifier_, nullptr), tro::kStatusBadArgument);
}

// The published passwords stay the defaults; a start with one of them in use says so once.
TEST_F(AdapterTest, PublishedPasswordsAreWarnedAbout) {
  tro_test::ScopedLogCapture log("EncpAdapter");
  ASSERT_EQ(initAdapter(), 0);
  // Both accounts are on their defaults here, yet one warning covers them.
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  encp::ClientSession* session = nullptr;
  int resCode = 0;
  EXPECT_EQ(encp::encpOpenSession(&session, "127.0.0.1", port(), "ruvo", "wexo", &resCode), 0);
  encp::encpCloseSession(&session, nullptr);
}

TEST_F(AdapterTest, ConfiguredPasswordsReplaceThePublishedOnes) {
  set("core.encp.accounts.httpgw.password", "h-secret");
  set("core.encp.accounts.ruvo.password", "r-secret");
  tro_test::ScopedLogCapture log("EncpAdapter");
  ASSERT_EQ(initAdapter(), 0);
  // Holds because both accounts have a password of their own.
  EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
  encp::ClientSession* session = nullptr;
  int resCode = 0;
  EXPECT_NE(encp::encpOpenSession(&session, "127.0.0.1", port(), "ruvo", "wexo", &resCode), 0);
  EXPECT_EQ(encp::encpOpenSession(&session, "127.0.0.1", port(), "ruvo", "r-secret", &resCode), 0);
  encp::encpCloseSession(&session, nullptr);
}

// Peers outside the allowed list get -5, and one line per address however often they try.
TEST_F(AdapterTest, PeersOutsideTheAllowedListAreRefused) {
  ASSERT_EQ(initAdapter(), 0);
  const std::string request = "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"laneId\" />\n";
  // Capture begins after init, whose warning about the default passwords would otherwise be in the
  // list compared below.
  tro_test::ScopedLogCapture log("EncpAdapter");
  for (int i = 0; i < 3; ++i) {
    const int fd = tro_test::connectFrom("127.0.0.2", port_);
    ASSERT_GE(fd, 0);
    // Shutting down the write side next marks the end of the request, while the read side stays
    // open for the answer.
    ASSERT_TRUE(tro_test::sendAll(fd, request));
    ::shutdown(fd, SHUT_WR);
    EXPECT_NE(tro_test::readToEnd(fd).find("resCode=\"-5\""), std::string::npos);
    ::close(fd);
  }
  // Comparing the whole list proves that three refused connections gave exactly one warning.
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"Refused ENCP request from 127.0.0.2: not an allowed peer"});
  EXPECT_EQ(get("laneId"), "7");
}

TEST_F(AdapterTest, AStarOpensTheServer) {
  set("core.encp.allowed-peers", "*");
  ASSERT_EQ(initAdapter(), 0);
  // The same source address that the default list refuses in the test above.
  const int fd = tro_test::connectFrom("127.0.0.2", port_);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(tro_test::sendAll(fd, "<?xml version=\"1.0\"?>\n<request type=\"get\" varName=\"laneId\" />\n"));
  ::shutdown(fd, SHUT_WR);
  EXPECT_NE(tro_test::readToEnd(fd).find("7"), std::string::npos);
  ::close(fd);
}

}  // namespace
}  // namespace adapter_test
