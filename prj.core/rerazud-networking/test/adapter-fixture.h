// What the network adapter's tests share: settings in a property tree, a real class table, the
// output-service double, a recognizer double that records what it is told, and the process's
// ENCP server brought back to its start state around every test.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "classifier/vehicle-classifier.h"
#include "rerazud-networking/encp-adapter.h"
#include "rerazud-services/vehicle-recognizer.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/loopback.h"
#include "test-support/recognizer-double.h"
#include "test-support/recording-output.h"
#include "test-support/temp-dir.h"
#include "variable-protocol/client.h"
#include "variable-protocol/server.h"

namespace adapter_test {

// Classes 2 (two axles), 3 (three or four) and 5 (five or more).
inline const char* const kClassTable =
    "<classifier><class id=\"2\" axles-from=\"2\" axles-to=\"3\"/><class id=\"3\" axles-from=\"3\" axles-to=\"5\"/>"
    "<class id=\"5\" axles-from=\"5\"/></classifier>";

using RecordingRecognizer = tro_test::RecognizerDouble;

class AdapterTest : public ::testing::Test {
 protected:
  AdapterTest()
      : root_(std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(),
                                                               std::make_shared<tbf::ObjectRegistry>())),
        // The core's services, and the adapter's under them, as the program makes them.
        services_(root_->getForSubId("", "core")->getForSubId("encp-adapter", "")),
        classifier_(std::make_shared<tro::VehicleClassifier>()),
        output_(std::make_shared<tro_test::OutputServiceDouble>()),
        recognizer_(std::make_shared<RecordingRecognizer>()) {
    encp::encpServerResetForTests();
    EXPECT_EQ(classifier_->loadFromXmlString(kClassTable), 0);
    output_->recording = false;
    set("core.encp.enabled", "true");
    set("core.encp.port", std::to_string(port_));
    set("core.encp.dispatcher-encp-address", "0");
    // Each test's pending events in a file of its own, gone with the test.
    set("core.encp.pending-events-file", pendingDir_.file("pending-events.queue"));
    set("lane.location-id", "loc");
    set("lane.lane-id", "7");
    set("core.instance.axis", "pre");
    set("core.instance.side", "left");
    // "frame1" images go through the pipeline's normaliser settings: no distortion here.
    for (const char* key : {"radial-alpha", "radial-beta", "radial-gamma"})
      set(std::string("core.intrinsic-camera-params.") + key, "0");
    set("core.intrinsic-camera-params.f", "500");
    set("core.intrinsic-camera-params.x0", "nan");
    set("core.intrinsic-camera-params.y0", "nan");
    set("core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "false");
  }
  ~AdapterTest() override {
    adapter_.reset();
    encp::encpServerResetForTests();
  }

  mxprops::PTree::Ref config() { return tree_.root("").getSubtree("config"); }
  mxprops::PTree::Ref data() { return tree_.root("").getSubtree("data"); }
  void set(const std::string& key, const std::string& value) { config().set(key, value); }

  int initAdapter() {
    adapter_ = std::make_shared<tro::EncpAdapter>();
    adapter_->setVideoProcessor(recognizer_);
    return adapter_->init(services_, classifier_, output_);
  }

  // Anonymous get and set over loopback: the library's code and the response's resCode.
  std::string get(const std::string& name) const {
    std::vector<char> buffer(1 << 20);
    int resCode = 0;
    if (encp::encpClientGetAnonymous("127.0.0.1", port(), name.c_str(), buffer.data(),
                                     static_cast<std::uint32_t>(buffer.size()), &resCode) != 0)
      return "<failed " + std::to_string(resCode) + ">";
    return buffer.data();
  }
  int setAnonymous(const std::string& name, const std::string& value) const {
    int resCode = 1;
    encp::encpClientSetAnonymous("127.0.0.1", port(), name.c_str(), value.c_str(), &resCode);
    return resCode;
  }
  // A set in a session of the core account (its default password), as the dispatcher makes the
  // switches; 1000 + the login's resCode when the login fails.
  int setAsCore(const std::string& name, const std::string& value) const {
    encp::ClientSession* session = nullptr;
    int resCode = 1;
    if (encp::encpOpenSession(&session, "127.0.0.1", port(), "ruvo", "wexo", &resCode) != 0) return 1000 + resCode;
    resCode = 1;
    encp::encpClientSet(session, name.c_str(), value.c_str(), &resCode);
    encp::encpCloseSession(&session, nullptr);
    return resCode;
  }
  std::uint16_t port() const { return static_cast<std::uint16_t>(port_); }

  tro_test::TempDir pendingDir_;
  mxprops::PTree tree_;
  tbf::PSubsystemServices root_;
  tbf::PSubsystemServices services_;
  std::shared_ptr<tro::VehicleClassifier> classifier_;
  std::shared_ptr<tro_test::OutputServiceDouble> output_;
  std::shared_ptr<RecordingRecognizer> recognizer_;
  int port_ = tro_test::freePort();
  std::shared_ptr<tro::EncpAdapter> adapter_;
};

}  // namespace adapter_test
