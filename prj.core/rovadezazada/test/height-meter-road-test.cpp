// The correlation height meter in the pipeline: two passes over a textured wall, driven through
// pushFrame with the recording doubles for every other module. A second meter, fed the same frames
// with the same pass flags outside the pipeline, says what the pipeline's meter must hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "height-meter/corr-height-meter.h"
#include "rovadezazada/test/road-rig.h"
#include "test-support/recording-output.h"

namespace height_meter_road_test {

using pass_stage_test::ConfigurePipeline;
using pass_stage_test::Road;
using pass_stage_test::ServicesTree;
using tro::heightmeter::CorrHeightMeter;

constexpr int kWidth = 752;
constexpr int kHeight = 480;

// The camera's frame size, the normaliser's corrected frame of the same size and a zone whose
// windows are those of the defaults.
const std::map<std::string, std::string> kSettings = {{"raw-frame-width", "752"},
                                                      {"raw-frame-height", "480"},
                                                      {"corrected-frame-width", "752"},
                                                      {"intrinsic-camera-params.x0", "376"},
                                                      {"intrinsic-camera-params.y0", "240"}};

// Frame numbers: empty 1-5, a pass 6-11 (enter at 6, exit at 11), empty 12-16, a pass 17-21. The
// body is a flat dark block over the whole width from its top row down.
const std::map<int, int> kPassScript = {{6, 1}, {11, 2}, {17, 1}, {21, 2}};
const std::map<int, int> kBodyTop = {{6, 350}, {7, 300}, {8, 250}, {9, 212}, {10, 212},
                                     {17, 330}, {18, 280}, {19, 240}, {20, 240}};
constexpr int kLastFrame = 21;

// The empty scene: grey noise seeded once, the same on every frame, so the learned background is
// the wall.
std::vector<std::uint8_t> Wall() {
  std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kWidth) * kHeight);
  std::mt19937 random(77);
  std::uniform_int_distribution<int> grey(40, 230);
  for (auto& p : pixels) p = static_cast<std::uint8_t>(grey(random));
  return pixels;
}

std::vector<std::uint8_t> SceneOf(int frameNo) {
  static const std::vector<std::uint8_t> wall = Wall();
  std::vector<std::uint8_t> pixels = wall;
  const auto body = kBodyTop.find(frameNo);
  if (body != kBodyTop.end())
    std::fill(pixels.begin() + static_cast<std::ptrdiff_t>(body->second) * kWidth, pixels.end(), std::uint8_t{20});
  return pixels;
}

// Keeps what the output director is asked to save and, at each save, what `probe` reports then.
class ProbingOutput : public tro_test::RecordingOutput {
 public:
  std::string saveImage(tbf::PImage image, const std::string& name, const std::string& note) override {
    probed.push_back(probe ? probe() : -1);
    return tro_test::RecordingOutput::saveImage(std::move(image), name, note);
  }
  // The images saved under `name`, each with what the probe reported when it was saved.
  std::vector<std::pair<tbf::PImage, int>> named(const std::string& name) const {
    std::vector<std::pair<tbf::PImage, int>> out;
    for (std::size_t i = 0; i < saved.size(); ++i)
      if (saved[i] == name + "|") out.emplace_back(images[i], probed[i]);
    return out;
  }
  std::function<int()> probe;
  std::vector<int> probed;
};

const DizImg* Pixels(const tbf::PImage& image) { return image ? static_cast<const DizImg*>(*image) : nullptr; }

// Same size and the same bits.
void ExpectSameImage(const DizImg* actual, const DizImg* expected) {
  ASSERT_NE(actual, nullptr);
  ASSERT_NE(expected, nullptr);
  ASSERT_EQ(actual->width, expected->width);
  ASSERT_EQ(actual->height, expected->height);
  ASSERT_EQ(actual->element_type, expected->element_type);
  const std::size_t rowBytes = static_cast<std::size_t>(actual->width) * sizeof(float);
  for (int y = 0; y < actual->height; ++y)
    ASSERT_EQ(std::memcmp(actual->data + static_cast<std::ptrdiff_t>(y) * actual->stride,
                          expected->data + static_cast<std::ptrdiff_t>(y) * expected->stride, rowBytes),
              0)
        << "row " << y;
}

void ExpectSamePoint(const HeightMeterPoint& actual, const HeightMeterPoint& expected) {
  EXPECT_EQ(actual, expected) << "frame " << actual.frameNo << " top " << actual.yTop << ", expected frame "
                              << expected.frameNo << " top " << expected.yTop;
}

TEST(HeightMeterThroughTheRoad, EnterStateProfileAndSourceStateComeFromTheRealMeter) {
  const auto meter = std::make_shared<CorrHeightMeter>();
  Road road(kSettings, false, nullptr, meter);
  road.modules.passDetector->script = kPassScript;
  const auto output = std::make_shared<ProbingOutput>();
  output->probe = [&meter] { return static_cast<int>(meter->getProfile().points.size()); };
  ASSERT_TRUE(road.tree.root()->registerObject(tro::kOutputServiceObjectName, output));
  road.pipeline->streamStarted();

  ServicesTree reference;
  ConfigurePipeline(reference, kSettings);
  CorrHeightMeter expected;
  ASSERT_EQ(expected.init(reference.vp()->getForSubId("height-meter", "height-meter")), 0);

  std::vector<tbf::PImage> backgroundsAtEnter;
  std::vector<tbf::PImage> profilesAtExit;
  std::vector<int> exitTops;
  std::optional<HeightMeterPoint> lastExitPoint;
  bool inPass = false;
  for (int n = 1; n <= kLastFrame; ++n) {
    SCOPED_TRACE("frame " + std::to_string(n));
    std::vector<std::uint8_t> pixels = SceneOf(n);
    DizImg header{kWidth, kHeight, kWidth, 1, TYP_UINT8, 0, pixels.data(), nullptr};
    const auto scripted = kPassScript.find(n);
    const VPControl control = scripted == kPassScript.end() ? VPC_NONE : static_cast<VPControl>(scripted->second);
    if (control == VPC_ENTER) {
      inPass = true;
      backgroundsAtEnter.push_back(expected.getEnterSignal());
    }
    if (control == VPC_EXIT) inPass = false;

    ASSERT_EQ(road.pipeline->pushFrame(&road.source, tbf::FramePart::createByCopy(&header, n, {0, 0, kWidth, kHeight})),
              0);
    ASSERT_EQ(expected.pushFrame(&header, n, inPass, control), 0);
    if (control == VPC_EXIT) profilesAtExit.push_back(expected.getTailDiffImg());

    // The pipeline's meter holds what the reference holds, point for point.
    const auto& points = meter->getProfile().points;
    const auto& expectedPoints = expected.getProfile().points;
    ASSERT_EQ(points.size(), expectedPoints.size());
    for (auto a = points.begin(), e = expectedPoints.begin(); a != points.end(); ++a, ++e) {
      EXPECT_EQ(a->first, e->first);
      ExpectSamePoint(a->second, e->second);
    }
    // The source hears the last point after every vehicle frame of a pass that has one; an enter
    // clears the signal, so the source keeps the previous pass's exit point over it.
    if (n < 7) {
      EXPECT_FALSE(road.source.heightMeterPoint.has_value());
    } else if (control == VPC_ENTER || (!inPass && control != VPC_EXIT)) {
      ASSERT_TRUE(road.source.heightMeterPoint.has_value());
      ASSERT_TRUE(lastExitPoint.has_value());
      ExpectSamePoint(*road.source.heightMeterPoint, *lastExitPoint);
    } else {
      ASSERT_TRUE(road.source.heightMeterPoint.has_value());
      ExpectSamePoint(*road.source.heightMeterPoint, expected.getProfile().getLast());
      EXPECT_EQ(road.source.heightMeterPoint->frameNo, n);
    }
    if (control == VPC_EXIT) {
      lastExitPoint = expected.getProfile().getLast();
      exitTops.push_back(lastExitPoint->yTop);
    }
  }
  // The last pass's exit work runs beside the frames: its profile is saved once it is done.
  road.pipeline->waitForExitWork();

  // One background per enter, saved before the enter frame reached the meter: at the second enter
  // the meter still held the first pass's signal (four measured frames and the exit).
  const auto enterStates = output->named("height-meter-enter-state");
  ASSERT_EQ(enterStates.size(), 2u);
  ASSERT_EQ(backgroundsAtEnter.size(), 2u);
  EXPECT_EQ(enterStates[0].second, 0);
  EXPECT_EQ(enterStates[1].second, 5);
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("enter " + std::to_string(i + 1));
    ExpectSameImage(Pixels(enterStates[i].first), Pixels(backgroundsAtEnter[i]));
    EXPECT_EQ(Pixels(enterStates[i].first)->width, 10);
    EXPECT_EQ(Pixels(enterStates[i].first)->height, 235);
  }

  // One profile per exit, with a row of window values per measured frame.
  const auto profiles = output->named("height-meter-profile");
  ASSERT_EQ(profiles.size(), 2u);
  const int measuredFrames[2] = {4, 3};
  for (std::size_t i = 0; i < 2; ++i) {
    SCOPED_TRACE("exit " + std::to_string(i + 1));
    ExpectSameImage(Pixels(profiles[i].first), Pixels(profilesAtExit[i]));
    EXPECT_EQ(Pixels(profiles[i].first)->height, measuredFrames[i]);
    EXPECT_EQ(Pixels(profiles[i].first)->width, 44);
    EXPECT_EQ(profiles[i].second, measuredFrames[i] + 1);  // the exit point was stored before
  }

  // The body's top at the zone reached row 212 in the first pass and 240 in the second.
  ASSERT_EQ(exitTops.size(), 2u);
  EXPECT_NEAR(exitTops[0], 212, 30);
  EXPECT_NEAR(exitTops[1], 240, 30);
}

}  // namespace height_meter_road_test
