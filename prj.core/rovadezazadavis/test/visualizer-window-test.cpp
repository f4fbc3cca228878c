// The visualizer's real window on an X server of the test's own (Xvfb): the view found in a
// screenshot of the window equals the Python reference render of the same inputs, and keys typed
// with xdotool step, switch to the shield view, drop the mask tint and stop the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <fstream>
#include <functional>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <json/json.h>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "rovadezazadavis/visualizer-item-names.h"
#include "test-support/opencv.h"
#include "test-support/python-oracle.h"
#include "test-support/temp-dir.h"
#include "test-support/xvfb.h"
#include "visualizer-test-support.h"

namespace {

using namespace vis_test;
using namespace std::chrono_literals;

bool haveWindowTools() {
  static const bool have = tro_test::haveXvfbTools() && tro_test::PythonOracleAvailable("cv2,numpy");
  return have;
}

// Frame n of a generated lane movie, grey.
tbf::PFramePart laneFrame(int frameNo, cv::Mat* grey) {
  static const lane_scene::Scenario scenario = [] {
    lane_scene::Scenario s;
    s.seed = 97;
    s.frames = 200;
    return s;
  }();
  static lane_scene::LaneWorld world(scenario);
  static lane_scene::Renderer renderer(world);
  cv::Mat rgb(scenario.height, scenario.width, CV_8UC3);
  DizImg header = tro_test::WrapMat(rgb);
  EXPECT_EQ(renderer.render(frameNo, &header), 0);
  cv::cvtColor(rgb, *grey, cv::COLOR_RGB2GRAY);
  DizImg d = tro_test::WrapMat(*grey);
  return tbf::FramePart::createByCopy(&d, frameNo, {0, 0, grey->cols, grey->rows});
}

// The mask: 0 (background) on the left half of its rectangle and in a band at its top.
const cv::Rect kMaskRect(120, 80, 400, 300);
tbf::PFramePart maskPart(cv::Mat* mask) {
  *mask = cv::Mat(kMaskRect.height, kMaskRect.width, CV_8UC1, cv::Scalar(255));
  (*mask)(cv::Rect(0, 0, kMaskRect.width / 2, kMaskRect.height)).setTo(0);
  (*mask)(cv::Rect(0, 0, kMaskRect.width, 40)).setTo(0);
  DizImg d = tro_test::WrapMat(*mask);
  return tbf::FramePart::createByCopy(&d, 1, {kMaskRect.x, kMaskRect.y, kMaskRect.width, kMaskRect.height});
}

Json::Value parse(const std::string& text) {
  Json::Value v;
  std::istringstream(text) >> v;
  return v;
}

// The items the test shows, described as the reference renderer reads them, with their values;
// in name order, the order the visualizer draws in. "cur-time" is added per candidate second.
struct ShownItem {
  const char* name;
  const char* description;
  Json::Value value;
};
std::vector<ShownItem> shownItems() {
  return {
      {tro::visitems::kDisplayPassInfo,
       R"({"kind":"text","scalable":false,"with":false,"without":true,"origin":[10,70],"fontFace":1,"fontScale":0.8,
           "textColour":[0,0,255],"textThickness":1,"colour":[0,0,0],"thickness":0,"barStart":[0,0],"barEnd":[0,0]})",
       Json::Value("c: 3 >>> >->")},
      {tro::visitems::kLinkRoi, R"({"kind":"rect","scalable":true,"colour":[255,0,0],"thickness":1})",
       parse(R"({"x":60,"y":300,"w":200,"h":90})")},
      {tro::visitems::kShieldSignal,
       R"({"kind":"text","scalable":false,"origin":[-70,80],"fontFace":1,"fontScale":1.2,"textColour":[0,255,0],
           "textThickness":1,"colour":[0,64,0],"thickness":20,"barStart":[-70,73],"barEnd":[-20,73]})",
       Json::Value("SHLD")},
      {tro::visitems::kWheelsRoi, R"({"kind":"rect","scalable":true,"colour":[0,128,128],"thickness":2})",
       parse(R"({"x":200,"y":330,"w":300,"h":120})")},
  };
}
// The shield rectangle the pipeline hands over, and its item as the reference renderer reads it.
const cv::Rect kShieldRect(300, 200, 100, 60);
const char* kShieldRoiItem = R"({"kind":"rect","scalable":true,"colour":[0,128,128],"thickness":1})";
const char* kCurTimeItem =
    R"({"kind":"text","scalable":false,"origin":[10,40],"fontFace":1,"fontScale":0.6,"textColour":[128,0,128],
        "textThickness":1,"colour":[0,0,0],"thickness":0,"barStart":[0,0],"barEnd":[0,0]})";

std::string clockText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[16];
  std::snprintf(text, sizeof text, "%.2d:%.2d:%.2d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}


class XvfbEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    if (haveWindowTools()) display = std::make_unique<tro_test::XvfbDisplay>();
  }
  void TearDown() override { display.reset(); }
  static inline std::unique_ptr<tro_test::XvfbDisplay> display;
};
[[maybe_unused]] const auto* const kXvfb = ::testing::AddGlobalTestEnvironment(new XvfbEnvironment);

bool sameImage(const cv::Mat& a, const cv::Mat& b) {
  return a.size() == b.size() && a.type() == b.type() && cv::norm(a, b, cv::NORM_INF) == 0.0;
}

// Renders seen by the test and checked at the end against the reference renderer in one run:
// each render must equal the reference view of its inputs for one of the seconds the render may
// have read for "cur-time".
class ReferenceCheck {
 public:
  // A main view: the shown items, with "cur-time" for each second from `from` to `to`.
  void add(const cv::Mat& render, const cv::Mat& grey, const cv::Mat* mask, double scale, std::time_t from,
           std::time_t to) {
    Json::Value variants(Json::arrayValue);
    for (std::time_t t = from; t <= to; ++t) {
      Json::Value cases(Json::arrayValue);
      bool timeDrawn = false;
      for (const ShownItem& s : shownItems()) {
        if (!timeDrawn && std::string(s.name) > tro::visitems::kCurTime) {
          cases.append(itemCase(kCurTimeItem, Json::Value(clockText(t)), scale, 0, 0));
          timeDrawn = true;
        }
        cases.append(itemCase(s.description, s.value, scale, 0, 0));
      }
      variants.append(cases);
    }
    addView(render, grey, mask, scale, Json::Value(), variants);
  }

  // A shield view at the default shield-window scale and paddings: the scaled frame cut to the
  // padded shield rectangle, with the rectangle drawn at the region's offset.
  void addShield(const cv::Mat& render, const cv::Mat& grey) {
    const double s = 2.0;
    const int padding = 50;
    Json::Value region(Json::objectValue);
    region["x"] = static_cast<int>(kShieldRect.x * s - padding * s);
    region["y"] = static_cast<int>(kShieldRect.y * s - padding * s);
    region["w"] = static_cast<int>(2 * padding * s + kShieldRect.width * s);
    region["h"] = static_cast<int>(2 * padding * s + kShieldRect.height * s);
    Json::Value cases(Json::arrayValue);
    cases.append(itemCase(kShieldRoiItem, rectValue(kShieldRect), s, kShieldRect.x - padding, kShieldRect.y - padding));
    Json::Value variants(Json::arrayValue);
    variants.append(cases);
    addView(render, grey, nullptr, s, region, variants);
  }

  void expectAllLikeReference() {
    request["outDir"] = dir.file("");
    Json::StreamWriterBuilder writer;
    writer["indentation"] = "";
    const auto lines = tro_test::RunPythonOracle("reference_view.py", Json::writeString(writer, request), "cv2,numpy");
    ASSERT_TRUE(!lines.empty() && lines.back() == "done") << "the reference renderer did not run";
    for (size_t v = 0; v < checks.size(); ++v) {
      bool matched = false;
      for (int i = 0; i < checks[v].variants; ++i) {
        cv::Mat ref(checks[v].render.size(), CV_8UC3);
        std::ifstream(dir.file(std::to_string(v) + "-" + std::to_string(i) + ".bin"), std::ios::binary)
            .read(reinterpret_cast<char*>(ref.data), static_cast<std::streamsize>(ref.total() * 3));
        matched = matched || sameImage(checks[v].render, ref);
      }
      EXPECT_TRUE(matched) << "render " << v << " differs from the reference";
    }
  }

 private:
  static Json::Value itemCase(const char* description, const Json::Value& value, double scale, int dx, int dy) {
    Json::Value c(Json::objectValue);
    c["item"] = parse(description);
    c["value"] = value;
    c["scale"] = scale;
    c["dx"] = dx;
    c["dy"] = dy;
    c["object"] = false;
    return c;
  }

  void addView(const cv::Mat& render, const cv::Mat& grey, const cv::Mat* mask, double scale, const Json::Value& region,
               const Json::Value& variants) {
    const std::string n = std::to_string(checks.size());
    Json::Value view(Json::objectValue);
    view["frame"] = dir.write("frame" + n, std::string(reinterpret_cast<const char*>(grey.data), grey.total()));
    view["rows"] = grey.rows;
    view["cols"] = grey.cols;
    view["scale"] = scale;
    if (mask) {
      Json::Value m(Json::objectValue);
      m["path"] = dir.write("mask" + n, std::string(reinterpret_cast<const char*>(mask->data), mask->total()));
      m["x"] = kMaskRect.x;
      m["y"] = kMaskRect.y;
      m["w"] = kMaskRect.width;
      m["h"] = kMaskRect.height;
      view["mask"] = m;
    }
    if (!region.isNull()) view["region"] = region;
    view["variants"] = variants;
    request["views"].append(view);
    checks.push_back({render.clone(), static_cast<int>(variants.size())});
  }

  struct Check {
    cv::Mat render;
    int variants;
  };
  tro_test::TempDir dir;
  Json::Value request{Json::objectValue};
  std::vector<Check> checks;
};

class VisualizerWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!haveWindowTools()) GTEST_SKIP() << "no Xvfb, xdotool, ImageMagick or /usr/bin/python3 with cv2";
    ASSERT_TRUE(XvfbEnvironment::display && XvfbEnvironment::display->started());
  }

  // The window by its title, focused.
  void focusWindow(const std::string& title) {
    window = std::make_unique<tro_test::XWindow>(title);
    ASSERT_TRUE(window->found()) << "window " << title << " not found";
  }

  // A "shift+" chord goes in as a person types it, Shift held first and the letter once
  // `shiftRead` tells that the loop has read the Shift: typed at once, the window may read the
  // letter alone under load and the run would see a key it was never meant to get.
  void key(const std::string& name, const std::function<bool()>& shiftRead = {}) {
    const std::string shift = "shift+";
    if (name.rfind(shift, 0) == 0)
      window->keyWithModifier("shift", name.substr(shift.size()), shiftRead);
    else
      window->key(name);
  }

  // Whether the window shows `view` exactly, within a generous time.
  bool windowShows(const cv::Mat& view) {
    return window->shows(view, [&](const cv::Mat& seen) { return sameImage(seen, view); });
  }

  std::unique_ptr<tro_test::XWindow> window;
};

// A rig showing the window in synchronous mode at the scale, with the test's items and values and
// every other item hidden, the image item "xt-img" when asked; the location names the window.
std::shared_ptr<tro::AsyncOCVRovadezazadaVisualizer> showingRig(Rig& rig, double scale, const std::string& location,
                                                                bool withImageItem = false) {
  rig.config.set("lane.location-id", location);
  rig.vis.set("show-window", true);
  rig.vis.set("synchronous-mode", true);
  rig.vis.set("scale", scale);
  for (const char* name : tro::visitems::kAll) rig.vis.set(std::string("visibility.") + name, false);
  rig.vis.set(std::string("visibility.") + tro::visitems::kCurTime, true);
  for (const ShownItem& s : shownItems()) rig.vis.set(std::string("visibility.") + s.name, true);
  rig.vis.set(std::string("visibility.") + tro::visitems::kXtImg, withImageItem);
  auto v = rig.make(false);
  EXPECT_EQ(v->init(rig.services()), 0);
  EXPECT_TRUE(v->isShowingWindow());
  for (const ShownItem& s : shownItems())
    if (!s.value.isString()) v->update(s.name, s.value);
  v->update(tro::visitems::kShieldRoi, rectValue(kShieldRect));
  tro::Vehicle vehicle;
  vehicle.type = 3;
  vehicle.enterDir = 2;
  vehicle.exitDir = 2;
  v->setLastVehicle(vehicle);
  return v;
}

TEST_F(VisualizerWindow, ViewLikeReferenceAndKeys) {
  Rig rig;
  auto v = showingRig(rig, 1.0, "DEMO");
  ASSERT_EQ(v->getWindowName(), "DEMO_01_pre_left");
  v->setTROVP(rig.recognizer);
  std::future<int> push2, push3, push4, push5;
  // Declared after the pushes, so ended first: a failed step never leaves a push waiting.
  struct Stopper {
    tro::AsyncOCVRovadezazadaVisualizer& v;
    ~Stopper() { v.stopThread(); }
  } stopper{*v};
  const auto pushed = [&] { return rig.recognizer->pushed().size(); };
  // The Shifts the loop has read: each reaches the recognizer as 225 (left) or 226 (right).
  const auto shifts = [&] {
    const std::vector<int> keys = rig.recognizer->pushed();
    return std::count(keys.begin(), keys.end(), 225) + std::count(keys.begin(), keys.end(), 226);
  };
  const auto shiftRead = [&] {
    const auto had = shifts();
    return std::function<bool()>([&shifts, had] { return shifts() > had; });
  };
  // A key the held loop reads at once, typed again if the window missed it; it reaches the
  // recognizer as `codes` keys.
  const auto heldKey = [&](const std::string& name, size_t codes) {
    const size_t had = pushed();
    for (int attempt = 0; attempt < 3; ++attempt) {
      key(name, shiftRead());
      for (int wait = 0; wait < 100 && pushed() < had + codes; ++wait) std::this_thread::sleep_for(100ms);
      if (pushed() >= had + codes) return;
    }
    ADD_FAILURE() << "key " << name << " not read";
  };
  const auto returned = [](std::future<int>& push) {
    return push.wait_for(60s) == std::future_status::ready ? push.get() : -1000;
  };

  cv::Mat mask;
  ASSERT_EQ(v->pushBgMask(maskPart(&mask)), 0);
  cv::Mat grey1;
  std::time_t before = std::time(nullptr);
  ASSERT_EQ(v->pushWheelCameraFrame(laneFrame(1, &grey1)), 0);
  std::time_t after = std::time(nullptr);
  ASSERT_EQ(rig.observer->count(), 1u);
  focusWindow(v->getWindowName());

  // The shown view is the reference's, byte for byte, for one of the seconds the render may
  // have read.
  ReferenceCheck reference;
  const auto expectLikeReference = [&](const cv::Mat& grey, const cv::Mat* m, size_t render) {
    const cv::Mat seen = rig.observer->seen()[render - 1].main;
    reference.add(seen, grey, m, 1.0, before, after);
    EXPECT_TRUE(windowShows(seen)) << "render " << render << " not in the window";
  };
  expectLikeReference(grey1, &mask, 1);

  // 'n' while running: the next frame renders, then the loop holds and its push waits.
  key("n");
  cv::Mat grey2;
  push2 = std::async(std::launch::async, [&] { return v->pushWheelCameraFrame(laneFrame(2, &grey2)); });
  ASSERT_TRUE(rig.observer->waitFor(2));
  EXPECT_EQ(push2.wait_for(300ms), std::future_status::timeout);
  EXPECT_TRUE(windowShows(rig.observer->seen()[1].main));

  // Each 'n' while held lets one frame through: the window shows the next frame.
  heldKey("n", 1);
  EXPECT_EQ(returned(push2), 0);
  cv::Mat grey3;
  before = std::time(nullptr);
  push3 = std::async(std::launch::async, [&] { return v->pushWheelCameraFrame(laneFrame(3, &grey3)); });
  ASSERT_TRUE(rig.observer->waitFor(3));
  after = std::time(nullptr);
  expectLikeReference(grey3, &mask, 3);

  // 's' while held, then a step: the window shows the shield view.
  heldKey("s", 1);
  heldKey("n", 1);
  EXPECT_EQ(returned(push3), 0);
  cv::Mat grey4;
  push4 = std::async(std::launch::async, [&] { return v->pushWheelCameraFrame(laneFrame(4, &grey4)); });
  ASSERT_TRUE(rig.observer->waitFor(4));
  const cv::Mat shield = rig.observer->seen()[3].shield;
  ASSERT_EQ(shield.size(), cv::Size(400, 320));
  EXPECT_TRUE(windowShows(shield));
  reference.addShield(shield, grey4);

  // Back to the main view and Shift+b (Shift, then the letter): the next frame is shown without
  // the mask's tint.
  heldKey("s", 1);
  heldKey("shift+b", 2);
  heldKey("n", 1);
  EXPECT_EQ(returned(push4), 0);
  cv::Mat grey5;
  before = std::time(nullptr);
  push5 = std::async(std::launch::async, [&] { return v->pushWheelCameraFrame(laneFrame(5, &grey5)); });
  ASSERT_TRUE(rig.observer->waitFor(5));
  after = std::time(nullptr);
  expectLikeReference(grey5, nullptr, 5);

  // Shift+q ends the loop: the held push returns and the next one answers -23.
  key("shift+q", shiftRead());
  EXPECT_EQ(returned(push5), 0);
  cv::Mat grey6;
  EXPECT_EQ(v->pushWheelCameraFrame(laneFrame(6, &grey6)), -23);
  v->stopThread();
  EXPECT_EQ(v->getLoopResult(), -23);
  EXPECT_EQ(rig.recognizer->pushed(), (std::vector<int>{'n', 'n', 's', 'n', 's', 225, 'B', 'n', 225}));
  reference.expectAllLikeReference();
}

// At 0.75 the base view and the mask are scaled by the box rule, re-derived in the reference.
TEST_F(VisualizerWindow, ScaledViewLikeReference) {
  Rig rig;
  auto v = showingRig(rig, 0.75, "SCALED");
  cv::Mat mask, grey;
  ASSERT_EQ(v->pushBgMask(maskPart(&mask)), 0);
  const std::time_t before = std::time(nullptr);
  ASSERT_EQ(v->pushWheelCameraFrame(laneFrame(7, &grey)), 0);
  const std::time_t after = std::time(nullptr);
  ASSERT_EQ(rig.observer->count(), 1u);
  const cv::Mat seen = rig.observer->seen()[0].main;
  ASSERT_EQ(seen.size(), cv::Size(564, 360));
  focusWindow(v->getWindowName());
  EXPECT_TRUE(windowShows(seen));
  v->stopThread();
  ReferenceCheck reference;
  reference.add(seen, grey, &mask, 0.75, before, after);
  reference.expectAllLikeReference();
}

// "xt-img" shows its image, halved, in a window of its own while the main window is shown.
TEST_F(VisualizerWindow, ImageItemInItsOwnWindow) {
  Rig rig;
  auto v = showingRig(rig, 1.0, "XTIMG", true);
  ASSERT_EQ(v->imgItems().size(), 1u);
  cv::Mat image(120, 200, CV_8UC3);
  cv::randu(image, 0, 256);
  const DizImg d{image.cols, image.rows, static_cast<int32_t>(image.step[0]), 3, TYP_UINT8, 0, image.data, nullptr};
  ASSERT_EQ(v->showImage(&d, tro::visitems::kXtImg), 0);
  cv::Mat grey;
  ASSERT_EQ(v->pushWheelCameraFrame(laneFrame(1, &grey)), 0);
  ASSERT_EQ(rig.observer->count(), 1u);
  // Every second pixel of every second row, as the item keeps it.
  cv::Mat half(60, 100, CV_8UC3);
  for (int y = 0; y < half.rows; ++y)
    for (int x = 0; x < half.cols; ++x) half.at<cv::Vec3b>(y, x) = image.at<cv::Vec3b>(2 * y, 2 * x);
  EXPECT_TRUE(sameImage(v->imgItems().at(tro::visitems::kXtImg)->getImage(), half));
  focusWindow(tro::visitems::kXtImg);
  EXPECT_TRUE(windowShows(half));
  v->stopThread();
}

}  // namespace
