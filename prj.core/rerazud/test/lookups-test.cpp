/*
 * Checks how the look-up helpers find a service by name through the service tree, and what they
 * log when they can't. Each table case builds a fresh tree, publishes an object in one of four
 * states, starts a log capture and then calls the helper, so the result and the messages belong to
 * that case alone. The sendEvent and logImage tests go one step further and check that a failed
 * look-up leaves the event undelivered or the returned path empty.
 */
#include <gtest/gtest.h>

#include "rerazud-services/core-monitoring.h"
#include "rerazud-services/frame-buffer.h"
#include "rerazud-services/output.h"
#include "rerazud-services/sendobject.h"
#include "core-services-test-support.h"
#include "test-support/log-capture.h"
#include "test-support/recording-core-monitor.h"

namespace {

using namespace core_services_test;

// Expired is a name whose object has already been destroyed; the tests expect it to behave exactly
// like Absent.
enum class Registered { Absent, Expired, WrongType, RightType };

struct LookupCase {
  Registered registered;
  bool found;
  std::vector<std::string> warnings;
  std::vector<std::string> errors;
};

// Publishes under `name` what the case asks for; the returned owner keeps it alive.
std::shared_ptr<tbf::Object> publish(const Tree& tree, const std::string& name, Registered registered,
                                     const std::shared_ptr<tbf::Object>& right) {
  // Stays null for Absent and Expired, where there is nothing for the caller to keep alive.
  std::shared_ptr<tbf::Object> owner;
  switch (registered) {
    case Registered::Absent:
      break;
    case Registered::Expired:
      // The temporary is the only owner on this side and goes away with the statement, so the
      // registration succeeds but no live object is left behind the name.
      EXPECT_TRUE(tree.root()->registerObject(name, std::make_shared<Unrelated>()));
      break;
    case Registered::WrongType:
      owner = std::make_shared<Unrelated>();
      EXPECT_TRUE(tree.root()->registerObject(name, owner));
      break;
    case Registered::RightType:
      owner = right;
      EXPECT_TRUE(tree.root()->registerObject(name, owner));
      break;
  }
  return owner;
}

// Messages are compared as whole strings, so a changed id or wording in the look-up code fails
// these tests.
const std::string kNoOutput = "Unable to lookup IOutputService by id=output-director using SubsystemServices with id=core-monitoring-service";
const std::string kNotOutput =
    "The object with id=output-director obtained from SubsystemServices id=core-monitoring-service is not an IOutputService";
const std::string kNoSender = "Unable to lookup SendingService by id=sending-service using SubsystemServices with id=core-monitoring-service";

TEST(LookupOutputService, AnswersByWhatIsRegistered) {
  const std::vector<LookupCase> cases = {
      {Registered::Absent, false, {kNoOutput}, {}},
      {Registered::Expired, false, {kNoOutput}, {}},
      {Registered::WrongType, false, {}, {kNotOutput}},
      {Registered::RightType, true, {}, {}},
  };
  for (const LookupCase& c : cases) {
    Tree tree;
    const auto output = std::make_shared<RecordingOutput>();
    // Not read again, but it must live to the end of the loop body: without it the WrongType
    // object would die at once and the case would turn into Expired.
    const auto owner = publish(tree, "output-director", c.registered, output);
    tro_test::ScopedLogCapture log("rerazud-services");
    const tro::POutputService found = tro::lookupOutputService(*tree.monitoring());
    EXPECT_EQ(found != nullptr, c.found) << static_cast<int>(c.registered);
    if (c.found) {
      // The look-up must return the registered recorder itself, so the address of its
      // IOutputService part is compared, not just non-null.
      EXPECT_EQ(found.get(), static_cast<tro::IOutputService*>(output.get()));
    }
    EXPECT_EQ(log.messages(mxlog::WARNING), c.warnings);
    EXPECT_EQ(log.messages(mxlog::ERROR), c.errors);
  }
}

TEST(LookupSendingService, AnswersByWhatIsRegisteredAndSendEventFollows) {
  // An object of another type gives nothing, without a message.
  const std::vector<LookupCase> cases = {
      {Registered::Absent, false, {kNoSender}, {}},
      {Registered::Expired, false, {kNoSender}, {}},
      {Registered::WrongType, false, {}, {}},
      {Registered::RightType, true, {}, {}},
  };
  for (const LookupCase& c : cases) {
    Tree tree;
    const auto sender = std::make_shared<RecordingSender>();
    const auto owner = publish(tree, "sending-service", c.registered, sender);
    tro_test::ScopedLogCapture log("rerazud-services");
    EXPECT_EQ(tro::lookupSendingService(*tree.monitoring()) != nullptr, c.found);
    Json::Value event;
    event["what"] = "run-started";
    event["src"] = "";
    tro::sendEvent(*tree.monitoring(), event);
    // The sender exists in every case but is reachable only in RightType; in the other cases the
    // event must be dropped and the recorder stay empty.
    const std::vector<Json::Value> expected = c.found ? std::vector<Json::Value>{event} : std::vector<Json::Value>{};
    EXPECT_EQ(sender->events(), expected);
    // One look-up message for the look-up and one for the event's.
    std::vector<std::string> warnings = c.warnings;
    // Absent turns one kNoSender into two, while WrongType stays at none. The source is the case's
    // own list, not the vector being grown.
    warnings.insert(warnings.end(), c.warnings.begin(), c.warnings.end());
    EXPECT_EQ(log.messages(mxlog::WARNING), warnings);
    EXPECT_EQ(log.messages(mxlog::ERROR), c.errors);
  }
}

TEST(LookupCoreMonitoringService, IsSilentWhateverIsRegistered) {
  using Monitor = tro_test::RecordingCoreMonitor;
  for (const Registered registered : {Registered::Absent, Registered::Expired, Registered::WrongType, Registered::RightType}) {
    Tree tree;
    const auto monitor = std::make_shared<Monitor>();
    const auto owner = publish(tree, "core-monitoring-service", registered, monitor);
    tro_test::ScopedLogCapture log("rerazud-services");
    const tro::PCoreMonitoringService found = tro::lookupCoreMonitoringService(*tree.core());
    EXPECT_EQ(found != nullptr, registered == Registered::RightType);
    // Checks records of every level, so even a debug message captured here would fail the test.
    EXPECT_TRUE(log.records().empty());
  }
}

TEST(LogImage, SavesThroughTheOutputServiceOrNowhere) {
  Tree tree;
  const tbf::PImage image;  // the output service only passes it on
  {
    // The capture is confined to this block, so it covers only the call made before an output
    // service is registered.
    tro_test::ScopedLogCapture log("rerazud-services");
    EXPECT_EQ(tro::logImage(*tree.monitoring(), image, "raw", "loop on"), "");
    EXPECT_EQ(log.messages(mxlog::WARNING), std::vector<std::string>{kNoOutput});
  }
  const auto output = std::make_shared<RecordingOutput>();
  // Registered in the same tree after a failed look-up, so the next call passes only if that
  // failure was not remembered.
  ASSERT_TRUE(tree.root()->registerObject("output-director", output));
  EXPECT_EQ(tro::logImage(*tree.monitoring(), image, "raw", "loop on"), "out/0001.png");
  EXPECT_EQ(output->saved, std::vector<std::string>{"raw|loop on"});
  output->answer = "";
  // An empty path from the output service comes back unchanged, so callers get the same answer as
  // when no service is registered.
  EXPECT_EQ(tro::logImage(*tree.monitoring(), image, "raw", "again"), "");
}

}  // namespace

namespace {

TEST(LookupFrameBufferTable, AnswersByWhatIsRegisteredWithOneErrorPerCall) {
  // Needs both bases: tbf::Object so that it can be registered, and IFrameBuffer so that the
  // look-up accepts it. The frame methods are mere stubs, as only the look-up's result is tested.
  struct Buffer : tbf::Object, tro::IFrameBuffer {
    tbf::PFramePart findFrame(int) const override { return nullptr; }
    tbf::PFramePart getRecentFrame() const override { return nullptr; }
  };
  const std::string wrong =
      "The object with id=frame-buffer obtained from SubsystemServices id=core-monitoring-service is not an IFrameBuffer";
  for (const Registered registered : {Registered::Absent, Registered::Expired, Registered::WrongType, Registered::RightType}) {
    Tree tree;
    const auto buffer = std::make_shared<Buffer>();
    const auto owner = publish(tree, "frame-buffer", registered, buffer);
    tro_test::ScopedLogCapture log("rerazud-services");
    // Both calls share one capture, which shows that the error is repeated: WrongType gives two
    // equal messages.
    for (int call = 0; call < 2; ++call)
      EXPECT_EQ(tro::lookupFrameBuffer(*tree.monitoring()) != nullptr, registered == Registered::RightType);
    const std::vector<std::string> errors =
        registered == Registered::WrongType ? std::vector<std::string>{wrong, wrong} : std::vector<std::string>{};
    EXPECT_EQ(log.messages(mxlog::ERROR), errors);
    // Unlike the output service's look-up, a missing or expired frame buffer gives no warning.
    EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
  }
}

}  // namespace
