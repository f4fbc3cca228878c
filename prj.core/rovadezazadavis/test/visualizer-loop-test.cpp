// The visualizer at work: set-up, the loop with scripted keys, storing, rendering and the texts
// it composes, the hand-over to "encp-adapter".
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <stdexcept>
#include <thread>
#include <unistd.h>
#include <cstdio>

#include "mxlog/mxlog.h"
#include "rovadezazadavis/shield-item.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "test-support/log-capture.h"
#include "visualizer-test-support.h"

namespace {

using namespace vis_test;
using tro_test::ScopedLogCapture;

constexpr const char* kVisLoggerName = "AsyncOCVRovadezazadaVisualizer";

std::string textOf(const tro::AsyncOCVRovadezazadaVisualizer& v, const char* name) {
  const auto item = v.items().find(name);
  if (item == v.items().end()) return "<missing>";
  const auto* text = dynamic_cast<const tro::TextItem*>(item->second.get());
  return text ? text->getText() : "<not text>";
}

TEST(VisualizerSetup, SettingsTable) {
  struct Case {
    const char* name;
    std::function<void(Rig&)> set;
    int result;
    int periodMs;
    const char* warning;  // part of the WARNING text, "" for none
  };
  const std::vector<Case> cases = {
      {"defaults", [](Rig&) {}, 0, 25, ""},
      {"max-fps 30", [](Rig& r) { r.vis.set("max-fps", 30); }, 0, 33, ""},
      {"max-fps 1000", [](Rig& r) { r.vis.set("max-fps", 1000); }, 0, 1, ""},
      {"max-fps 0", [](Rig& r) { r.vis.set("max-fps", 0); }, -4, 0, "max-fps"},
      {"max-fps 1001", [](Rig& r) { r.vis.set("max-fps", 1001); }, -4, 0, "max-fps"},
      {"no lane id", [](Rig& r) { r.config.set("lane.lane-id", std::string("x")); }, -4, 0, "lane.lane-id"},
      {"bad scale", [](Rig& r) { r.vis.set("scale", 0.0); }, -4, 0, "scale"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    c.set(rig);
    ScopedLogCapture log(kVisLoggerName);
    auto v = rig.make();
    EXPECT_EQ(v->init(rig.services()), c.result);
    if (c.result == 0) {
      EXPECT_EQ(v->getPeriodMs(), c.periodMs);
      EXPECT_EQ(v->getWindowName(), "DEMO_01_pre_left");
      EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
    } else {
      ASSERT_EQ(log.messages(mxlog::WARNING).size(), 1u);
      const std::string message = log.messages(mxlog::WARNING)[0];
      EXPECT_EQ(message.rfind("Visualizer initialization failed: ", 0), 0u) << message;
      EXPECT_NE(message.find(c.warning), std::string::npos) << message;
    }
  }
}

TEST(VisualizerSetup, MissingLaneIdNamesTheKey) {
  mxprops::PTree tree;
  mxprops::PTree::Ref config = tree.root("t").getSubtree("config");
  config.set("core.instance.side", std::string("left"));
  config.set("core.instance.axis", std::string("pre"));
  config.set("lane.location-id", std::string("DEMO"));
  config.set("core.visualizer.show-window", false);
  mxprops::PTree::Ref data = tree.root("t").getSubtree("data");
  auto services = std::make_shared<tbf::SubsystemServicesProvider>("", config, config, data, data,
                                                                   std::make_shared<tbf::ObjectRegistry>())
                      ->getForSubId("visualizer", "core.visualizer");
  ScopedLogCapture log(kVisLoggerName);
  auto v = std::make_shared<tro::AsyncOCVRovadezazadaVisualizer>();
  EXPECT_EQ(v->init(services), -4);
  ASSERT_EQ(log.messages(mxlog::WARNING).size(), 1u);
  EXPECT_NE(log.messages(mxlog::WARNING)[0].find("lane.lane-id"), std::string::npos);
}

TEST(VisualizerSetup, SecondInitRefusedAndRunningOn) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  auto v = rig.make();
  ASSERT_EQ(v->init(rig.services()), 0);
  ScopedLogCapture log(kVisLoggerName);
  EXPECT_EQ(v->init(rig.services()), -4);
  ASSERT_EQ(log.messages(mxlog::CRITICAL).size(), 1u);
  EXPECT_EQ(log.messages(mxlog::CRITICAL)[0], "QEL_LOGGED_GUARDED_CALL(AbstractSubsystem::init(ss)) => -4");
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(7, 50)), 0);
  EXPECT_EQ(rig.observer->count(), 1u);
}

TEST(VisualizerSetup, GeometryValuesSentOnce) {
  Rig rig;
  rig.config.set("core.world-3d-geometry.y-top-px-cutoff", 111);
  rig.config.set("core.min-wheel-bottom-y", 222);
  rig.config.set("core.world-3d-geometry.height-calibration-y-horizon", 333);
  auto v = rig.make();
  ASSERT_EQ(v->init(rig.services()), 0);
  for (const char* name : {tro::visitems::kYTopPxCutoff, tro::visitems::kMinWheelBottomY, tro::visitems::kYHorizon})
    EXPECT_TRUE(v->items().at(name)->isUpdated()) << name;
}

// Nothing asks for a render: pushes answer 0 and store nothing; a frame without pixels is -1.
TEST(VisualizerStore, NothingToRenderFor) {
  Rig rig;
  auto v = rig.make(false);
  ASSERT_EQ(v->init(rig.services()), 0);
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(1, 40)), 0);
  EXPECT_EQ(v->pushBgMask(greyFrame(1, 40)), 0);
  EXPECT_EQ(v->pushWheelCameraFrame(nullptr), -1);
  v->stopThread();
  EXPECT_EQ(rig.observer->count(), 0u);
}

// The grey value of frame k is 10 k, so a view tells which frame it shows.
int frameOf(const cv::Mat& view) { return view.at<cv::Vec3b>(view.rows - 3, view.cols / 2)[0] / 10; }

std::vector<int> framesSeen(ViewObserver& observer) {
  std::vector<int> frames;
  for (const auto& views : observer.seen()) frames.push_back(frameOf(views.main));
  return frames;
}

TEST(VisualizerLoop, PauseStepResumeAndStop) {
  Rig rig;
  rig.vis.set("initially-paused", true);
  auto v = rig.make();
  v->setTROVP(rig.recognizer);
  ASSERT_EQ(v->init(rig.services()), 0);
  // Paused from the start: the first frame is rendered, then the loop holds; also a first frame
  // that comes after the loop has waited for frames and keys a few times.
  ASSERT_TRUE(rig.keys->waitForWaitsAbove(3));
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  ASSERT_TRUE(rig.observer->waitFor(1));
  ASSERT_TRUE(rig.observer->settle());
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 20)), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(framesSeen(*rig.observer), std::vector<int>({1}));
  // Each 'n' lets one pass run.
  rig.keys->press('n');
  ASSERT_TRUE(rig.observer->waitFor(2));
  ASSERT_TRUE(rig.observer->settle());
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(3, 30)), 0);
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(framesSeen(*rig.observer), std::vector<int>({1, 2}));
  rig.keys->press('n');
  ASSERT_TRUE(rig.observer->waitFor(3));
  ASSERT_TRUE(rig.observer->settle());
  // ' ' resumes: every stored frame is rendered without keys.
  rig.keys->press(' ');
  for (int k = 4; k <= 6; ++k) {
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(k, static_cast<uint8_t>(10 * k))), 0);
    ASSERT_TRUE(rig.observer->waitFor(static_cast<size_t>(k)));
    ASSERT_TRUE(rig.observer->settle());
  }
  EXPECT_EQ(framesSeen(*rig.observer), std::vector<int>({1, 2, 3, 4, 5, 6}));
  // Shift then 'q' is the stop key; the keys before it reach the recognizer, it does not.
  rig.keys->press('x');
  rig.keys->press(0x10ffe1);
  rig.keys->press('q');
  for (int i = 0; i < 3000 && v->pushWheelCameraFrame(greyFrame(7, 70)) != -23; ++i) std::this_thread::sleep_for(10ms);
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(8, 80)), -23);
  v->stopThread();
  EXPECT_EQ(v->getLoopResult(), -23);
  EXPECT_EQ(rig.recognizer->pushed(), std::vector<int>({'n', 'n', ' ', 'x', 0xe1}));
}

TEST(VisualizerLoop, KeysTable) {
  struct Case {
    const char* name;
    std::vector<int> keys;
    std::vector<int> passedOn;
    bool mask;
  };
  const std::vector<Case> cases = {
      {"s switches the view", {'s'}, {'s'}, true},
      {"shift b drops the mask", {0xffe2, 'b'}, {0xe2, 'B'}, false},
      {"b alone is the recognizer's", {'b'}, {'b'}, true},
      {"shift then another key", {0xffe1, '1', 'b'}, {0xe1, '1', 'b'}, true},
      {"upper case from the source", {'B', 'x'}, {'B', 'x'}, false},
      {"shift b twice", {0xffe1, 'b', 0xffe1, 'b'}, {0xe1, 'B', 0xe1, 'B'}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.vis.set("synchronous-mode", true);
    auto v = rig.make();
    v->setTROVP(rig.recognizer);
    ASSERT_EQ(v->init(rig.services()), 0);
    // A shield region and a mask over the left half.
    v->update(tro::visitems::kShieldRoi, rectValue({300, 200, 60, 40}));
    for (int key : c.keys) rig.keys->press(key);
    // One pass per key, then one to show the state.
    for (size_t k = 0; k <= c.keys.size(); ++k) ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(static_cast<int>(k + 1), 200)), 0);
    cv::Mat maskImage(480, 752, CV_8UC1, cv::Scalar(255));
    maskImage.colRange(0, 376).setTo(0);
    DizImg d{752, 480, static_cast<int32_t>(maskImage.step[0]), 1, TYP_UINT8, 0, maskImage.data, nullptr};
    ASSERT_EQ(v->pushBgMask(tbf::FramePart::createByCopy(&d, 9, {0, 0, 752, 480})), 0);
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(20, 200)), 0);
    const auto views = rig.observer->seen();
    ASSERT_FALSE(views.empty());
    const cv::Mat main = views.back().main;
    EXPECT_EQ(main.size(), cv::Size(564, 360));
    EXPECT_EQ(views.back().shield.size(), cv::Size(320, 280));
    const cv::Vec3b left = main.at<cv::Vec3b>(350, 100), right = main.at<cv::Vec3b>(350, 500);
    EXPECT_EQ(right, cv::Vec3b(200, 200, 200));
    EXPECT_EQ(left, c.mask ? cv::Vec3b(200, 100, 100) : cv::Vec3b(200, 200, 200));
    v->stopThread();
    EXPECT_EQ(rig.recognizer->pushed(), c.passedOn);
  }
}

TEST(VisualizerLoop, DeadRecognizerIsCleared) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  auto v = rig.make();
  {
    auto recognizer = std::make_shared<KeyRecorder>();
    v->setTROVP(recognizer);
  }
  ASSERT_EQ(v->init(rig.services()), 0);
  rig.keys->press('x');
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(2, 10)), 0);
  EXPECT_EQ(rig.observer->count(), 2u);
}

TEST(VisualizerLoop, DestructionWhilePausedEnds) {
  Rig rig;
  rig.vis.set("initially-paused", true);
  auto v = rig.make(false);
  v->requestUpdate();
  ASSERT_EQ(v->init(rig.services()), 0);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  ASSERT_TRUE(rig.observer->waitFor(1));
  ScopedLogCapture log(kVisLoggerName);
  v.reset();
  EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
}

// The last-vehicle and signal texts of one synchronous render.
TEST(VisualizerRender, ComposedTexts) {
  struct Case {
    const char* name;
    std::function<void(Rig&, tro::Vehicle&)> set;
    std::map<std::string, std::string> texts;
  };
  const auto vehicle = [](int type, int enter, int exit, int branch) {
    return [=](Rig&, tro::Vehicle& v) {
      v.type = type;
      v.enterDir = enter;
      v.exitDir = exit;
      v.wheels = 2;
      v.wiLogicBranch = branch;
      v.heightM = 1.5;
      v.faHeightM = 1.25;
    };
  };
  const std::vector<Case> cases = {
      {"forward", vehicle(3, 2, 2, 0),
       {{"display-pass-info", "c: 3 >>> >->"}, {"last-vehicle-wheels-info", "w: 2 UNK"},
        {"last-vehicle-height-info", "h: 1.50/1.25"}, {"shield-signal", "SHLD"}, {"pass-signal", ""},
        {"cur-fps", "1 [100.0 FPS]"}, {"shield-overexposure", "Sh: ? ?"}}},
      {"turned", vehicle(3, 1, 2, 8), {{"display-pass-info", "c: 3 |-| <.>"}, {"last-vehicle-wheels-info", "w: 2 CRR"}}},
      {"ignored", [](Rig&, tro::Vehicle&) {},
       {{"display-pass-info", "c: -1 ??? ?-?"}, {"last-vehicle-height-info", "h:  nan/ nan"},
        {"last-vehicle-wheels-info", "w: -1 UNK"}}},
      {"branch 9", vehicle(1, 0, 1, 9), {{"display-pass-info", "c: 1 <<< ?.<"}, {"last-vehicle-wheels-info", "w: 2 ?"}}},
      {"branch -1", vehicle(1, 5, 5, -1), {{"display-pass-info", "c: 1 ??? %-%"}, {"last-vehicle-wheels-info", "w: 2 ?"}}},
      {"reversed", [&](Rig& r, tro::Vehicle& v) { vehicle(3, 2, 2, 4)(r, v); r.vis.set("items.display-reversed-dirs", true); },
       {{"display-pass-info", "c: 3 <<< <-<"}}},
      {"strings off",
       [&](Rig& r, tro::Vehicle& v) {
         vehicle(3, 2, 2, 4)(r, v);
         r.vis.set("items.display-pass-info.show-direction-str", false);
         r.vis.set("items.last-vehicle-wheels-info.show-logic-branch-str", false);
       },
       {{"display-pass-info", "c: 3  >->"}, {"last-vehicle-wheels-info", "w: 2 "}}},
      {"signals",
       [](Rig& r, tro::Vehicle&) {
         r.data.set("vp.shield-visible", true);
         r.data.set("vp.induction-loop", true);
         r.data.set("vp.pass-detector.link-detector", true);
         r.data.set("vp.shield-controller.overexposure-value", std::string("0.25"));
       },
       {{"shield-signal", ""}, {"loop-signal", "LOOP"}, {"link-signal", "EDGE"}, {"corr-signal", ""},
        {"shield-overexposure", "Sh: 0.25 ?"}}},
      {"camera texts",
       [](Rig& r, tro::Vehicle&) {
         r.data.set("vp.camera-controller.zone-sum", std::string("77"));
         r.data.set("vp.camera-controller.gain", std::string("3"));
         r.data.set("vp.camera-controller.exposure", 1.5);
       },
       {{"suk-stats", "Cam/V: ? 77 ? ? ?"}, {"suk-gain", "Cam/G: 3 ? 1.500"}, {"suk-iris", "Cam/I: nan nan ?"}}},
      {"no camera texts", [](Rig&, tro::Vehicle&) {}, {{"suk-stats", ""}, {"suk-params", ""}}},
      {"long text cut",
       [](Rig& r, tro::Vehicle&) {
         r.data.set("vp.camera-controller.zone-sum", std::string(300, 'z'));
       },
       {{"suk-stats", "Cam/V: ? " + std::string(118, 'z')}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.vis.set("synchronous-mode", true);
    tro::Vehicle vehicleValue;
    c.set(rig, vehicleValue);
    auto v = rig.make();
    ASSERT_EQ(v->init(rig.services()), 0);
    v->setLastVehicle(vehicleValue);
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(textOf(*v, name.c_str()), text) << name;
  }
}

TEST(VisualizerRender, FrameRateMeter) {
  for (const double alpha : {0.7, 0.2}) {
    for (const std::vector<double>& times :
         {std::vector<double>{0.0, 0.025, 0.05, 0.075, 0.1}, std::vector<double>{0.0, 0.01, 0.5, 0.52, 2.0}}) {
      Rig rig;
      rig.vis.set("synchronous-mode", true);
      rig.vis.set("fps-meter-alpha", alpha);
      auto v = rig.make();
      ASSERT_EQ(v->init(rig.services()), 0);
      // The meter's formula, as the documentation states it.
      bool started = false;
      double last = 0, smoothed = 0, previous = 0;
      for (double t : times) {
        v->pushFrameTimeSeries(0, t);
        const double d = t - previous;
        if (!started) {
          started = true;
          smoothed = d;
        } else {
          const double w = std::pow(1 - alpha, t - last);
          smoothed = w * smoothed + (1 - w) * d;
        }
        last = t;
        previous = t;
      }
      ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(4, 10)), 0);
      char expected[64];
      std::snprintf(expected, sizeof expected, "4 [%2.1f FPS]", 1.0 / smoothed);
      EXPECT_EQ(textOf(*v, "cur-fps"), expected);
    }
  }
}

TEST(VisualizerRender, RecognitionDisabledCrossAndPassRect) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  rig.data.set("vp.has-object", true);
  auto v = rig.make();
  rig.recognizer->recognition = false;
  v->setTROVP(rig.recognizer);
  ASSERT_EQ(v->init(rig.services()), 0);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  const cv::Mat main = rig.observer->seen().back().main;
  EXPECT_EQ(main.at<cv::Vec3b>(180, 282), cv::Vec3b(0, 0, 128));
  EXPECT_EQ(main.at<cv::Vec3b>(320, 100), cv::Vec3b(10, 10, 10));
  // The pass rectangle: dark red, 3 px, one pixel inside the border.
  EXPECT_EQ(main.at<cv::Vec3b>(200, 1), cv::Vec3b(0, 0, 128));
  EXPECT_EQ(textOf(*v, "pass-signal"), "PASS");
}

// A shield near the edge is shown clipped; the render goes on.
TEST(VisualizerRender, ShieldRegionClipped) {
  struct Case {
    int x, y, w, h;
    cv::Size shield;
  };
  for (const Case& c : {Case{10, 10, 60, 40, {240, 200}}, Case{700, 450, 40, 20, {204, 160}},
                        Case{300, 200, 0, 40, {0, 0}}, Case{2000, 2000, 10, 10, {0, 0}}}) {
    Rig rig;
    rig.vis.set("synchronous-mode", true);
    auto v = rig.make();
    ASSERT_EQ(v->init(rig.services()), 0);
    v->update(tro::visitems::kShieldRoi, rectValue({c.x, c.y, c.w, c.h}));
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 10)), 0);
    const auto views = rig.observer->seen();
    ASSERT_EQ(views.size(), 2u);
    EXPECT_EQ(views.back().shield.size(), c.shield) << c.x << "," << c.y;
  }
}

// The shield geometry is read by the render, not by the caller: a given one, a moved one, then one
// the item refuses (the render goes on and keeps the last geometry).
TEST(VisualizerRender, ShieldGeometryReadByTheRender) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  auto v = rig.make();
  ASSERT_EQ(v->init(rig.services()), 0);
  const auto geometry = [](int x) {
    Json::Value g(Json::objectValue);
    g["is_visible"] = true;
    for (int r = 0; r < 2; ++r) {
      Json::Value row(Json::arrayValue);
      for (int c = 0; c < 2; ++c) {
        Json::Value p(Json::objectValue);
        p["x"] = x + 40 * c;
        p["y"] = 300 + 40 * r;
        row.append(p);
      }
      g["points"].append(row);
    }
    g["cells"].append(Json::Value(Json::arrayValue)).append(0);
    return g;
  };
  const auto shield = [&] {
    return dynamic_cast<const tro::ShieldItem&>(*v->items().at(tro::visitems::kShieldFeatures)).getGeometry();
  };
  const Json::Value first = geometry(400);
  v->update(tro::visitems::kShieldFeatures, first);
  EXPECT_TRUE(shield().points.empty());
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  ASSERT_EQ(shield().points.size(), 2u);
  EXPECT_EQ(shield().points[0][0].x, 400);
  // The grid's corner, at the main view's scale 0.75.
  EXPECT_EQ(rig.observer->seen().back().main.at<cv::Vec3b>(225, 300), cv::Vec3b(255, 0, 0));

  Json::Value moved = geometry(480);
  v->update(tro::visitems::kShieldFeatures, std::move(moved));
  EXPECT_NE(moved, geometry(480));
  EXPECT_EQ(shield().points[0][0].x, 400);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 10)), 0);
  EXPECT_EQ(shield().points[0][0].x, 480);
  EXPECT_EQ(rig.observer->seen().back().main.at<cv::Vec3b>(225, 360), cv::Vec3b(255, 0, 0));
  EXPECT_EQ(rig.observer->seen().back().main.at<cv::Vec3b>(225, 300), cv::Vec3b(10, 10, 10));

  // Several geometries handed over between two renders, fewer and more than the render is left to
  // free: the render draws the last one, again and again as the lists of replaced ones are reused.
  int frameNo = 2;
  for (const int handedOver : {2, 4, 5, 9, 1, 6}) {
    SCOPED_TRACE(handedOver);
    const int lastX = 400 + 8 * handedOver;
    for (int k = handedOver - 1; k >= 0; --k) v->update(tro::visitems::kShieldFeatures, geometry(lastX - 8 * k));
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(++frameNo, 10)), 0);
    EXPECT_EQ(shield().points[0][0].x, lastX);
    EXPECT_EQ(rig.observer->seen().back().main.at<cv::Vec3b>(225, static_cast<int>(lastX * 0.75)), cv::Vec3b(255, 0, 0));
  }
  Json::Value last = geometry(480);
  v->update(tro::visitems::kShieldFeatures, std::move(last));
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(++frameNo, 10)), 0);

  ScopedLogCapture log(kVisLoggerName);
  Json::Value refused = geometry(520);
  refused["cells"][0][0] = "b";
  v->update(tro::visitems::kShieldFeatures, refused);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(++frameNo, 10)), 0);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(++frameNo, 10)), 0);
  EXPECT_EQ(rig.observer->count(), static_cast<size_t>(frameNo));
  EXPECT_EQ(shield().points[0][0].x, 480);
  const std::vector<std::string> errors = log.messages(mxlog::ERROR);
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].rfind("Item shield-features refused its value: ", 0), 0u) << errors[0];
}

TEST(VisualizerProps, RemoteScaleAndVisibility) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  auto v = rig.make();
  ASSERT_EQ(v->init(rig.services()), 0);
  tro::VisualizerParams props;
  ASSERT_TRUE(tro::VisualizerParams::deserialize(
      props, "<visProps><visItems><i n=\"cur-fps\" v=\"false\"/></visItems><scale>0.5</scale></visProps>"));
  v->requestSetVisualizerProps(props);
  ScopedLogCapture log(kVisLoggerName);
  for (const double bad : {0.0, -1.0, std::nan("")}) {
    tro::VisualizerParams refused = props;
    refused.scale = bad;
    v->requestSetVisualizerProps(refused);
  }
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 3u);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  const auto views = rig.observer->seen();
  EXPECT_EQ(views.back().main.size(), cv::Size(376, 240));
  const tro::VisualizerParams now = v->getVisualizerProps();
  EXPECT_EQ(now.scale, 0.5);
  EXPECT_EQ(now.shieldWindowScale, 2.0);
  EXPECT_EQ(now.visItems, props.visItems);
}

TEST(VisualizerProps, ObserverOfAnotherType) {
  Rig rig;
  rig.vis.set("synchronous-mode", true);
  auto v = std::make_shared<tro::AsyncOCVRovadezazadaVisualizer>();
  v->setKeySource(rig.keys);
  auto other = std::make_shared<tbf::Object>();
  rig.registry->registerObject("encp-adapter", other);
  ScopedLogCapture log(kVisLoggerName);
  ASSERT_EQ(v->init(rig.services()), 0);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 10)), 0);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>(2, "Subsystem at encp-adapter is not IFrameObserver"));
}

}  // namespace

namespace {

class RenderCounter : public tbf::Object, public tro::IFrameObserver {
 public:
  void observeVisualizerFrame(const tbf::PImage&, const tbf::PImage&) override { ++renders; }
  std::atomic<int> renders{0};
};

// Inputs from three threads while the loop renders and records: nothing is lost that is sent
// once, and the stop ends it. TRO_VIS_THREAD_FRAMES frames (2000; test/run-tsan.sh pushes 10,000
// under ThreadSanitizer).
TEST(VisualizerThreads, InputsFromThreeThreads) {
  const char* framesSetting = std::getenv("TRO_VIS_THREAD_FRAMES");
  const int frames = framesSetting ? std::max(1000, std::atoi(framesSetting)) : 2000;
  Rig rig;
  auto counter = std::make_shared<RenderCounter>();
  const std::string file = ::testing::TempDir() + "vis-threads-" + std::to_string(::getpid()) + ".avi";
  rig.vis.set("record-file-name", file);
  rig.vis.set("max-fps", 1000);
  auto v = std::make_shared<tro::AsyncOCVRovadezazadaVisualizer>();
  rig.registry->registerObject("encp-adapter", counter);
  ASSERT_EQ(v->init(rig.services()), 0);
  std::atomic<bool> done{false};
  std::thread props([&] {
    tro::VisualizerParams p;
    p.scale = 0.5;
    while (!done) {
      p.scale = p.scale == 0.5 ? 0.75 : 0.5;
      v->requestSetVisualizerProps(p);
      const tro::VisualizerParams seen = v->getVisualizerProps();
      EXPECT_TRUE(seen.scale == 0.5 || seen.scale == 0.75);
      std::this_thread::sleep_for(1ms);
    }
  });
  std::thread updates([&] {
    while (!done) {
      v->requestUpdate();
      std::this_thread::sleep_for(1ms);
    }
  });
  const std::vector<const char*> zones = {tro::visitems::kWheelsRoi, tro::visitems::kHorPassRoi,
                                          tro::visitems::kVerPassRoi, tro::visitems::kLinkRoi};
  cv::Mat maskImage(480, 752, CV_8UC1, cv::Scalar(255));
  DizImg d{752, 480, static_cast<int32_t>(maskImage.step[0]), 1, TYP_UINT8, 0, maskImage.data, nullptr};
  const tbf::PFramePart mask = tbf::FramePart::createByCopy(&d, 0, {0, 0, 752, 480});
  for (int k = 0; k < frames; ++k) {
    EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(k, static_cast<uint8_t>(k))), 0);
    if (k % 10 == 0) {
      EXPECT_EQ(v->pushBgMask(mask), 0);
    }
    v->update(tro::visitems::kCurTime, Json::Value("x"));
    if (k % 400 == 7) {
      v->update(zones[static_cast<size_t>(k / 400) % zones.size()], rectValue({10 + k / 400, 20, 30, 40}));
      tro::Vehicle vehicle;
      vehicle.type = k;
      v->setLastVehicle(vehicle);
    }
  }
  done = true;
  props.join();
  updates.join();
  // Two more renders: the second began after the last input, so it applied whatever met a render.
  const int before = counter->renders;
  for (int i = 0; i < 3000 && counter->renders < before + 2; ++i) {
    EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(5000 + i, 1)), 0);
    std::this_thread::sleep_for(10ms);
  }
  v->stopThread();
  EXPECT_EQ(v->getLoopResult(), 0);
  for (const char* zone : zones) EXPECT_TRUE(v->items().at(zone)->isUpdated()) << zone;
  const int lastVehicle = (frames - 8) / 400 * 400 + 7;
  EXPECT_EQ(textOf(*v, tro::visitems::kDisplayPassInfo).rfind("c: " + std::to_string(lastVehicle) + " ", 0), 0u);
  std::remove(file.c_str());
}

}  // namespace

namespace {

// The rig's visualizer in synchronous mode, initialised (null if init fails).
std::shared_ptr<tro::AsyncOCVRovadezazadaVisualizer> synchronousVisualizer(Rig& rig) {
  rig.vis.set("synchronous-mode", true);
  auto v = rig.make();
  return v->init(rig.services()) == 0 ? v : nullptr;
}

// In synchronous mode both pushes wait for a pass of their own: a frame with a mask takes two.
TEST(VisualizerLoop, SynchronousFrameWithMaskTakesTwoPasses) {
  Rig rig;
  auto v = synchronousVisualizer(rig);
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  EXPECT_EQ(rig.observer->count(), 1u);
  EXPECT_EQ(v->pushBgMask(greyFrame(1, 255)), 0);
  EXPECT_EQ(rig.observer->count(), 2u);
}

}  // namespace

namespace {

// A window whose key wait fails, with an exception of the library's kind or of none.
class ThrowingKeys : public tro::VisKeySource {
 public:
  explicit ThrowingKeys(std::function<void()> fail_) : fail(std::move(fail_)) {}
  int waitKey(int) override {
    fail();
    return -1;
  }

 private:
  std::function<void()> fail;
};

// An adapter whose hand-over fails inside the render, with the render's locks held.
class ThrowingObserver : public tbf::Object, public tro::IFrameObserver {
 public:
  void observeVisualizerFrame(const tbf::PImage&, const tbf::PImage&) override {
    ++calls;
    throw std::runtime_error("adapter failed");
  }
  std::atomic<int> calls{0};
};

// An exception that escapes the loop ends the thread with -4 and one FATAL line; the pipeline goes
// on: its pushes answer 0 without waiting and are no longer rendered, its values still reach the
// items, and the stop ends at once.
TEST(VisualizerThread, ExceptionEscapingTheLoop) {
  struct Case {
    const char* name;
    std::function<void()> keyFailure;  // empty: the adapter's hand-over fails
    const char* fatal;
  };
  const std::vector<Case> cases = {
      {"library exception from the key wait", [] { throw std::runtime_error("key wait failed"); },
       "Exception in visThreadProc: key wait failed"},
      {"exception of no class from the key wait", [] { throw 7; }, "Exception in visThreadProc: unknown exception"},
      {"exception from the hand-over in the render", nullptr, "Exception in visThreadProc: adapter failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    rig.vis.set("synchronous-mode", true);
    auto v = std::make_shared<tro::AsyncOCVRovadezazadaVisualizer>();
    auto throwing = std::make_shared<ThrowingObserver>();
    if (c.keyFailure) {
      v->setKeySource(std::make_shared<ThrowingKeys>(c.keyFailure));
      rig.registry->registerObject("encp-adapter", rig.observer);
    } else {
      v->setKeySource(rig.keys);
      rig.registry->registerObject("encp-adapter", throwing);
    }
    ScopedLogCapture log(kVisLoggerName);
    ASSERT_EQ(v->init(rig.services()), 0);
    // The synchronous push that meets the failure returns, the later ones do not wait.
    EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
    const size_t renders = rig.observer->count() + static_cast<size_t>(throwing->calls.load());
    EXPECT_EQ(renders, 1u);
    EXPECT_EQ(v->pushWheelCameraFrame(greyFrame(2, 20)), 0);
    EXPECT_EQ(v->pushBgMask(greyFrame(2, 255)), 0);
    EXPECT_EQ(rig.observer->count() + static_cast<size_t>(throwing->calls.load()), renders);
    // The render's locks were given back.
    v->update(tro::visitems::kWheelsRoi, rectValue({5, 6, 7, 8}));
    EXPECT_EQ(dynamic_cast<const tro::RectItem&>(*v->items().at(tro::visitems::kWheelsRoi)).getRect(),
              cv::Rect(5, 6, 7, 8));
    EXPECT_EQ(v->stopThread(), 0);
    EXPECT_EQ(v->getLoopResult(), -4);
    EXPECT_EQ(log.messages(mxlog::FATAL), std::vector<std::string>{c.fatal});
    EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
    EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
  }
}

// The values held back while a render runs, in view.
class QueueProbe : public tro::AsyncOCVRovadezazadaVisualizer {
 public:
  // "name=value" of an update, "vehicle=type" of a vehicle, in queue order.
  std::vector<std::string> queued() {
    std::lock_guard<std::mutex> lock(queueMutex);
    std::vector<std::string> out;
    for (const QueuedInput& input : queuedInputs) {
      if (input.kind == QueuedInput::kVehicle)
        out.push_back("vehicle=" + std::to_string(input.vehicle->type));
      else
        out.push_back(input.name + "=" + (input.value.isString() ? input.value.asString() : "<object>"));
    }
    return out;
  }
};

// An adapter that holds the first render in its hand-over, and with it the visualizer's state
// lock, until the test lets it go.
class HoldingObserver : public tbf::Object, public tro::IFrameObserver {
 public:
  void observeVisualizerFrame(const tbf::PImage&, const tbf::PImage&) override {
    std::unique_lock<std::mutex> lock(mutex);
    ++calls;
    changed.notify_all();
    changed.wait(lock, [&] { return released; });
  }
  bool waitForCalls(int n) {
    std::unique_lock<std::mutex> lock(mutex);
    return changed.wait_for(lock, 30s, [&] { return calls >= n; });
  }
  int callCount() {
    std::lock_guard<std::mutex> lock(mutex);
    return calls;
  }
  void release() {
    std::lock_guard<std::mutex> lock(mutex);
    released = true;
    changed.notify_all();
  }

 private:
  std::mutex mutex;
  std::condition_variable changed;
  int calls = 0;
  bool released = false;
};

// A value sent while the render holds the state lock: a zone with its x, a text update, or a
// vehicle of a type.
struct HeldInput {
  std::string name;  // empty: a vehicle
  int number;
  std::string value;

  static HeldInput zone(const char* name, int x) { return {name, x, ""}; }
  static HeldInput text(std::string name, std::string text) { return {std::move(name), 0, std::move(text)}; }
  static HeldInput vehicle(int type) { return {"", type, ""}; }

  bool isZone() const { return value.empty() && !name.empty(); }
  void send(tro::AsyncOCVRovadezazadaVisualizer& v) const {
    if (name.empty()) {
      tro::Vehicle vehicle;
      vehicle.type = number;
      v.setLastVehicle(vehicle);
    } else if (isZone()) {
      v.update(name, rectValue({number, 20, 30, 40}));
    } else {
      v.update(name, Json::Value(value));
    }
  }
  std::string queued() const {
    if (name.empty()) return "vehicle=" + std::to_string(number);
    return name + "=" + (isZone() ? "<object>" : value);
  }
};

// At most 1,000 values wait for the next render. The one that makes 1,001 is kept; an older one
// goes, silently: the oldest of the new value's name, else the oldest that a later one of its name
// replaces, else the oldest. The rest are applied in arrival order at the next render.
TEST(VisualizerStore, QueueOfHeldValuesIsCapped) {
  using tro::visitems::kHorPassRoi;
  using tro::visitems::kSetupMode;
  using tro::visitems::kVerPassRoi;
  using tro::visitems::kWheelsRoi;
  struct Case {
    const char* name;
    std::vector<HeldInput> inputs;
    int dropped;  // index into inputs, -1 for none
    std::map<std::string, int> zones;  // x of each zone after the next render, -1 not drawn
    std::string setupMode;
    int vehicleType;
  };
  const auto texts = [](std::vector<HeldInput> inputs, int from, int to) {
    for (int k = from; k < to; ++k) inputs.push_back(HeldInput::text(kSetupMode, std::to_string(k)));
    return inputs;
  };
  const auto then = [](std::vector<HeldInput> inputs, HeldInput last) {
    inputs.push_back(std::move(last));
    return inputs;
  };
  // Names of no item, each sent once: nothing in the queue is replaced.
  std::vector<HeldInput> unknownNames = {HeldInput::zone(kWheelsRoi, 1)};
  for (int k = 0; k < 999; ++k) unknownNames.push_back(HeldInput::text("no-such-item-" + std::to_string(k), "x"));
  const std::vector<Case> cases = {
      {"1,000 all kept", texts({HeldInput::zone(kWheelsRoi, 1)}, 0, 999), -1, {{kWheelsRoi, 1}}, "998", -1},
      {"a replaced value goes first",
       then(texts({HeldInput::zone(kWheelsRoi, 1), HeldInput::zone(kHorPassRoi, 2)}, 0, 998),
            HeldInput::zone(kVerPassRoi, 3)),
       2, {{kWheelsRoi, 1}, {kHorPassRoi, 2}, {kVerPassRoi, 3}}, "997", -1},
      {"the oldest of the new value's name goes first",
       then(texts({HeldInput::vehicle(5)}, 0, 999), HeldInput::vehicle(7)), 0, {}, "998", 7},
      {"nothing replaced: the oldest goes", then(unknownNames, HeldInput::zone(kHorPassRoi, 2)), 0,
       {{kWheelsRoi, -1}, {kHorPassRoi, 2}}, "", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig;
    auto v = std::make_shared<QueueProbe>();
    v->setKeySource(rig.keys);
    auto holder = std::make_shared<HoldingObserver>();
    rig.registry->registerObject("encp-adapter", holder);
    ScopedLogCapture log(kVisLoggerName);
    ASSERT_EQ(v->init(rig.services()), 0);
    ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
    ASSERT_TRUE(holder->waitForCalls(1));
    for (const HeldInput& input : c.inputs) input.send(*v);
    std::vector<std::string> expected;
    for (size_t i = 0; i < c.inputs.size(); ++i)
      if (static_cast<int>(i) != c.dropped) expected.push_back(c.inputs[i].queued());
    EXPECT_EQ(v->queued(), expected);
    holder->release();
    for (int i = 0; i < 3000 && holder->callCount() < 2; ++i) {
      ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 20)), 0);
      std::this_thread::sleep_for(10ms);
    }
    v->stopThread();
    EXPECT_TRUE(v->queued().empty());
    for (const auto& [zone, x] : c.zones) {
      const auto& rect = dynamic_cast<const tro::RectItem&>(*v->items().at(zone));
      EXPECT_EQ(rect.isUpdated() ? rect.getRect().x : -1, x) << zone;
    }
    EXPECT_EQ(textOf(*v, kSetupMode), c.setupMode);
    if (c.vehicleType >= 0) {
      const std::string passInfo = textOf(*v, tro::visitems::kDisplayPassInfo);
      EXPECT_EQ(passInfo.rfind("c: " + std::to_string(c.vehicleType) + " ", 0), 0u) << passInfo;
    }
    for (const mxlog::Priority level : {mxlog::WARNING, mxlog::ERROR, mxlog::CRITICAL})
      EXPECT_TRUE(log.messages(level).empty());
  }
}

}  // namespace

namespace {

// A value the caller gives up is applied at once and left for the render to free, as long as the
// room kept for that lasts; then the caller keeps it (and frees it). A render empties the room
// whole: its own texts take none of it. A value the caller keeps is only read.
TEST(VisualizerStore, ValuesGivenUpAreFreedByTheRender) {
  Rig rig;
  auto v = synchronousVisualizer(rig);
  ASSERT_NE(v, nullptr);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(1, 10)), 0);
  const auto yTop = [&] { return dynamic_cast<const tro::PointDowItem&>(*v->items().at(tro::visitems::kYTop)); };
  const auto point = [](int x) {
    Json::Value p(Json::objectValue);
    p["x"] = x;
    p["y"] = 300;
    return p;
  };
  const auto drawnAt = [&](int x) {
    // The triangle's tip at the main view's scale 0.75, clear of the texts.
    const cv::Mat view = rig.observer->seen().back().main;
    return view.at<cv::Vec3b>(225, static_cast<int>(x * 0.75)) != cv::Vec3b(10, 10, 10);
  };
  // Until a value stays with its caller: how many the room took.
  const auto giveUpUntilKept = [&](int firstX) {
    for (int n = 0; n < 1000; ++n) {
      Json::Value value = point(firstX + n);
      v->update(tro::visitems::kYTop, std::move(value));
      EXPECT_TRUE(yTop().isUpdated());
      if (!value.isNull()) {
        EXPECT_EQ(value, point(firstX + n));
        return n;
      }
    }
    return -1;
  };
  const int room = giveUpUntilKept(100);
  EXPECT_GE(room, 4);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(2, 10)), 0);
  EXPECT_TRUE(drawnAt(100 + room));
  EXPECT_EQ(giveUpUntilKept(300), room);
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(3, 10)), 0);
  EXPECT_TRUE(drawnAt(300 + room));

  // Kept by the caller: applied, untouched; values that hold no memory are not taken either.
  const Json::Value kept = point(500);
  v->update(tro::visitems::kYTop, kept);
  EXPECT_EQ(kept, point(500));
  Json::Value number(222);
  v->update(tro::visitems::kYTopPxCutoff, std::move(number));
  EXPECT_EQ(number, Json::Value(222));
  ASSERT_EQ(v->pushWheelCameraFrame(greyFrame(4, 10)), 0);
  EXPECT_TRUE(drawnAt(500));
  EXPECT_EQ(giveUpUntilKept(600), room);
}

}  // namespace
