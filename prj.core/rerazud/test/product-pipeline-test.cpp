// The pipeline built from the product's modules: every creator of the binding gives the real
// module, the pipeline initialises from a lane's settings (as a demo lane gives them, with the
// lane's class table), setting up the frame size before any frame, and a generated van passes
// through it.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "camera-controller/camera-controller.h"
#include "direction-analyzer/direction-analyzer.h"
#include "mxlog/mxlog.h"
#include "pass-detector/pass-detector-assembly.h"
#include "property-tree/mxprops.h"
#include "qelvpsubsystems/classification-subsystem.h"
#include "qelvpsubsystems/slit-recorder.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "qelvpsubsystems/wheel-module.h"
#include "rerazud-output/buffered-videorecorder.h"
#include "rerazud-output/empty-videorecorder.h"
#include "rerazud-output/videorecorder.h"
#include "rerazud/core-monitoring-service.h"
#include "rerazud/product-modules.h"
#include "shield-controller/shield-controller.h"
#include "subsystem-framework/frame-part.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/lane-kit.h"
#include "rovadezazadavis/async-ocv-visualizer.h"
#include "test-support/log-capture.h"
#include "videosources/base-video-source.h"
#include "wheel-detectors/delayed-bike-detector.h"

namespace {

// The settings tree of a program: configuration and data below one root, the pipeline's services
// as the core hands them out ("vp" with the core's own configuration).
class Lane {
 public:
  explicit Lane(const tro_test::LaneKit& kit) {
    kit.writeSettings(config());
    const auto& s = kit.scenario();
    set("core.intrinsic-camera-params.radial-alpha", "0");
    set("core.intrinsic-camera-params.radial-beta", "0");
    set("core.intrinsic-camera-params.radial-gamma", "0");
    set("core.intrinsic-camera-params.f", "1000");
    set("core.intrinsic-camera-params.x0", std::to_string(s.width / 2));
    set("core.intrinsic-camera-params.y0", std::to_string(s.height / 2));
    set("core.instance.axis", "pre");
    // A short setup mode after the stream starts, so that a pass can follow it soon.
    set("core.setup-duration-frames", "50");
    set("core.raw-frame-width", std::to_string(s.width));
    set("core.raw-frame-height", std::to_string(s.height));
    set("core.corrected-frame-height", std::to_string(s.height));
    set("core.wheel-camera-frame-normalizer.brightness-distorsion-enabled", "false");
    set("core.camera-controller.SUK_ZONE", "-1 -1 -1 -1");
    set("core.camera-controller.SUK_ENABLED", "false");
    set("core.classifier.path", std::string(RERAZUD_TEST_DATA_DIR) + "/classes.xml");
    set("core.classifier.id", "demo-lane");
    root = std::make_shared<tbf::SubsystemServicesProvider>("", config(), config(), data(), data(),
                                                            std::make_shared<tbf::ObjectRegistry>());
    const tbf::PSubsystemServices core = root->getForSubId("", "core");
    vp = core->getForSubId("vp", "");
    // The core's health service, through which the shield controller's findings reach the pass
    // detector.
    monitoring = std::make_shared<tro::CoreMonitoringServiceImpl>();
    EXPECT_EQ(monitoring->init(core->getForSubId("core-monitoring-service", "monitoring")), 0);
    root->registerObject(tro::kCoreMonitoringObjectName, monitoring);
  }
  void set(const std::string& key, const std::string& value) { config().set(key, value); }

  mxprops::PTree tree;
  tbf::PSubsystemServices root;
  tbf::PSubsystemServices vp;
  std::shared_ptr<tro::CoreMonitoringServiceImpl> monitoring;

 private:
  mxprops::PTree::Ref config() { return tree.root("").getSubtree("config"); }
  mxprops::PTree::Ref data() { return tree.root("").getSubtree("data"); }
};

// Delivers nothing by itself: the test hands the frames to the pipeline, which stores its
// per-frame states here as it would in the camera's source.
class HandSource : public BaseVideoSource {
 public:
  int run() override { return 0; }
  int stop() override { return 0; }
};

// The order of the vehicle events, with the class and axles of each result.
class VehicleTrace : public tro::IVehicleEventListener {
 public:
  void processVehicleEnter(const std::string&) override { events.push_back("enter"); }
  void processVehicleExit(const tro::DizVehicle&) override { events.push_back("exit"); }
  void processVehicleResult(const std::vector<tro::Vehicle>& vehicles) override {
    events.push_back("result");
    results.insert(results.end(), vehicles.begin(), vehicles.end());
  }
  std::vector<std::string> events;
  std::vector<tro::Vehicle> results;
};

template <class Module, class Created>
bool isA(const Created& created) {
  return dynamic_cast<const Module*>(created.get()) != nullptr;
}

TEST(ProductModules, EveryCreatorGivesTheRealModule) {
  const tro::RovadezazadaModules m = tro::rerazud::productPipelineModules();
  EXPECT_TRUE(isA<tro::shieldcontroller::ShieldController>(m.createShieldController()));
  EXPECT_TRUE(isA<tro::CameraController>(m.createCameraController()));
  EXPECT_TRUE(isA<tro::WheelModule>(m.createWheelModule()));
  EXPECT_TRUE(isA<tro::wi::WheelIntegrator>(m.createWheelIntegrator()));
  EXPECT_TRUE(isA<ClassificationSubsystem>(m.createClassificationSubsystem()));
  EXPECT_TRUE(isA<SlitRecorder>(m.createSlitRecorder()));
  EXPECT_TRUE(isA<tro::passdetector::PassDetectorAssembly>(m.createPassDetectorAssembly()));
  EXPECT_TRUE(isA<tro::diranalyzer::DirectionAnalyzer>(m.createDirectionAnalyzer()));
  EXPECT_TRUE(isA<tro::DelayedBikeDetector>(m.createBikeDetector()));
  // Each call makes a module of its own.
  EXPECT_NE(m.createWheelModule(), m.createWheelModule());
  for (const char* type : {"CORR", "OLD", "NEW", "THRESHOLDED"}) EXPECT_NE(m.createHeightMeter(type), nullptr) << type;
  EXPECT_EQ(m.createHeightMeter("corr"), nullptr);
}

TEST(ProductModules, TheCoreGetsTheRealModules) {
  const tro::rerazud::CoreModules m = tro::rerazud::productCoreModules();
  EXPECT_TRUE(isA<tro::shieldcontroller::ShieldController>(m.pipeline.createShieldController()));
  EXPECT_NE(m.createOutputDirector(), nullptr);
  EXPECT_NE(m.createEncpAdapter(), nullptr);
  EXPECT_TRUE(isA<tro::EmptyVideoRecorder>(m.createVideoRecorder(tro::rerazud::RecorderKind::empty)));
  EXPECT_TRUE(isA<tro::VideoRecorder>(m.createVideoRecorder(tro::rerazud::RecorderKind::plain)));
  EXPECT_TRUE(isA<tro::BufferedVideoRecorder>(m.createVideoRecorder(tro::rerazud::RecorderKind::buffered)));
  ASSERT_TRUE(m.createVisualizer);
  EXPECT_TRUE(isA<tro::AsyncOCVRovadezazadaVisualizer>(m.createVisualizer()));
  const auto provider = m.createVideoSourceProvider();
  ASSERT_NE(provider, nullptr);
  EXPECT_EQ(provider->getVideoSource(), nullptr);  // none before init
  // The core's own reconnect wait, which a terminate request cuts short.
  EXPECT_FALSE(m.sleep);
}

TEST(ProductPipeline, InitialisesFromTheLaneSettingsAndTakesAPass) {
  lane_scene::Scenario scene = tro_test::LaneKit::sideView(11, 200);
  scene.vehicles.push_back(tro_test::LaneKit::vehicle(scene, "van", 100, 36));
  tro_test::LaneKit kit(scene);
  Lane lane(kit);

  tro_test::ScopedLogCapture log("rovadezazada");
  tro::RovadezazadaModules modules = tro::rerazud::productPipelineModules();
  std::shared_ptr<tro::wi::WheelIntegrator> integrator;
  const auto createIntegrator = modules.createWheelIntegrator;
  modules.createWheelIntegrator = [&integrator, createIntegrator] {
    const tro::wi::PWheelIntegrator made = createIntegrator();
    integrator = std::dynamic_pointer_cast<tro::wi::WheelIntegrator>(made);
    return made;
  };
  tro::Rovadezazada pipeline(modules);
  ASSERT_TRUE(integrator);
  EXPECT_EQ(integrator->passInfo().frameWidth, -1);
  ASSERT_EQ(pipeline.init(lane.vp, nullptr, nullptr, nullptr), 0)
      << (log.messages(mxlog::CRITICAL).empty() ? std::string("no CRITICAL") : log.messages(mxlog::CRITICAL).front());
  // What depends only on the configured frame size is set up by init, before any frame: the
  // wheel integrator has the corrected frame's width (the raw one here).
  EXPECT_EQ(integrator->passInfo().frameWidth, scene.width);

  VehicleTrace trace;
  ASSERT_TRUE(pipeline.addVehicleEventListener(&trace));
  HandSource source;
  pipeline.streamStarted();
  for (int k = 0; k < scene.frames; ++k) {
    cv::Mat frame = kit.frame(k);
    ASSERT_FALSE(frame.empty());
    DizImg header{frame.cols, frame.rows, static_cast<int32_t>(frame.step[0]), 1, TYP_UINT8, 0, frame.data, nullptr};
    ASSERT_EQ(pipeline.pushFrame(&source, tbf::FramePart::createByCopy(&header, k, {0, 0, frame.cols, frame.rows})), 0)
        << "frame " << k;
  }
  pipeline.streamStopped();
  // One pass, its events in order, the pass over the frames on which the van hides the shield.
  // Its class and axles are the end-to-end tests' concern, on the lane's tuned settings.
  EXPECT_EQ(trace.events, (std::vector<std::string>{"enter", "exit", "result"}));
  ASSERT_EQ(trace.results.size(), 1u);
  const lane_scene::VehicleTruth& van = kit.world().vehicles().at(0);
  ASSERT_GE(van.shield.first, 0);
  EXPECT_LE(trace.results[0].frameIn, van.shield.first);
  EXPECT_GE(trace.results[0].frameIn, van.shield.first - 25);
  EXPECT_GT(trace.results[0].frameOut, van.shield.last);
  EXPECT_FALSE(pipeline.isPassInProgress());
  EXPECT_EQ(integrator->passInfo().frameWidth, scene.width);
}

}  // namespace
