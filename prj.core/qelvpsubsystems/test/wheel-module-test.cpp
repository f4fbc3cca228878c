// The wheel module: settings and tracker kinds, the pass gate, the frame step with its failures and
// stopwatches, the hand-over of detections to the tracker (scaled band both ways), and the
// foreground check against a direct computation.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "qelvpsubsystems/corr-wheel-tracker.h"
#include "qelvpsubsystems/symm-wheel-tracker.h"
#include "stopwatch/dizstopwatch.h"
#include "test-support/log-capture.h"
#include "wheel-module-test-support.h"
#include "wheel-tracker-test-support.h"

namespace {

using tro::Wheel;
using wheel_module_test::Detection;
using wheel_module_test::DetectorScript;
using wheel_module_test::ScriptedWheelDetectors;
using wheel_module_test::StillTrackerModule;
using wheel_tracker_test::FlatFrame;

constexpr const char* kLogger = "WheelModule";

// Looks a stopwatch up by name among all the enumerated ones and returns its activation count, or
// -1 when the name does not turn up. The tests compare the counts before and after a push instead
// of absolute numbers, because earlier cases in the same process have already counted.
std::int64_t Activations(const char* name) {
  struct Wanted {
    std::string name;
    std::int64_t activations = -1;
  } wanted{name};
  // The enumerator takes a plain callback, so the lambda captures nothing and reaches the wanted
  // name and the result through the data pointer.
  _enumerateDizStopwatchStats(
      [](const char* n, const char*, int, const char*, std::int64_t activations, std::int64_t, double, void* data) {
        auto* w = static_cast<Wanted*>(data);
        if (w->name == n) w->activations = activations;
      },
      &wanted);
  return wanted.activations;
}

// A module over scripted detectors (and, when asked, the still tracker), with its settings.
using Keys = std::vector<std::pair<std::string, std::string>>;

// The keys go into the settings before the module exists and are read when init runs. The script
// is shared with the detectors the module owns, so a test can change it between pushes and the
// next call sees the change. Since the module is declared after the script and the settings, it is
// destroyed before them.
struct Rig {
  explicit Rig(const Keys& keys = {}) {
    for (const auto& [key, value] : keys) settings.set(key, value);
    module = std::make_unique<StillTrackerModule>(std::make_unique<ScriptedWheelDetectors>(script));
  }
  int init() { return module->init(settings.services()); }
  // Pushes whatever frame the rig holds at that moment; a test that needs another size replaces
  // the frame member first. The default indicator is a null pointer, which leaves the foreground
  // check without input.
  int push(int frameNo = 0, const tbf::PFramePart& indicator = {}) {
    return module->pushFrame(frame->get(), frameNo, indicator);
  }
  std::shared_ptr<DetectorScript> script = std::make_shared<DetectorScript>();
  qelvp_test::ModuleSettings settings = wheel_module_test::ModuleSettings();
  std::unique_ptr<StillTrackerModule> module;
  std::unique_ptr<Scoped_DizImg> frame = FlatFrame(200, 200, 90);
};

// Each row gives only the keys that differ from the defaults. The second row shows that choosing
// the correlation tracker does not switch tracking on, and the fourth that the first-frame variant
// is the default once correlation is chosen.
TEST(WheelModuleInit, TrackerKindFromSettings) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> keys;
    const char* kind;  // "none", "symm", "first", "previous"
  } cases[] = {
      {{}, "none"},
      {{{"use-corr-wheel-tracker", "true"}}, "none"},
      {{{"wheel-tracker-enabled", "true"}}, "symm"},
      {{{"wheel-tracker-enabled", "true"}, {"use-corr-wheel-tracker", "true"}}, "first"},
      {{{"wheel-tracker-enabled", "true"}, {"use-corr-wheel-tracker", "true"}, {"use-first-frame-corr-wheel-tracker", "false"}},
       "previous"},
      {{{"wheel-tracker-enabled", "yes"}}, "none"},  // does not parse: the default
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.kind);
    qelvp_test::ModuleSettings settings = wheel_module_test::ModuleSettings();
    for (const auto& [key, value] : c.keys) settings.set(key, value);
    tro::WheelModule module(std::make_unique<ScriptedWheelDetectors>(std::make_shared<DetectorScript>()));
    tro_test::ScopedLogCapture log(kLogger);
    ASSERT_EQ(module.init(settings.services()), 0);
    const tro::WheelTracker* tracker = module.tracker().get();
    // A tracker of an unexpected class becomes "other", so the comparison below fails with a
    // readable name.
    const std::string kind = tracker == nullptr                                                       ? "none"
                             : dynamic_cast<const tro::SymmWheelTracker*>(tracker) != nullptr           ? "symm"
                             : dynamic_cast<const tro::FirstFrameCorrWheelTracker*>(tracker) != nullptr ? "first"
                             : dynamic_cast<const tro::PreviousFrameCorrWheelTracker*>(tracker) != nullptr
                                 ? "previous"
                                 : "other";
    EXPECT_EQ(kind, c.kind);
    // The frame scaler exists exactly when a tracker does.
    EXPECT_EQ(module.trackerFrameScaler() != nullptr, tracker != nullptr);
    // The log shows the value in effect, not the text of the setting: with "yes" there is no
    // tracker and the line must say false.
    EXPECT_TRUE(log.contains(mxlog::TRACE, std::string("wheel-tracker-enabled: ") + (tracker ? "true" : "false")));
  }
}

// The detectors are given the sub id "wheel-detectors" but an empty configuration path, so they
// read "probe" from the module's own keys. The scaler and the tracker read theirs below a prefix
// of their own.
TEST(WheelModuleInit, ChildrenGetTheirSubtrees) {
  Rig rig(Keys{{"wheel-tracker-enabled", "true"},
           {"probe", "module subtree"},
           {"wheel-tracker-frame-scaler.scale", "0.25"},
           {"symm-wheel-tracker.min-cluster-size", "5"},
           {"simulate-permanent-pass", "true"}});
  tro_test::ScopedLogCapture log(kLogger);
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.script->initCalls, 1);
  EXPECT_EQ(rig.script->probe, "module subtree");
  EXPECT_EQ(rig.script->initId, "wheelmodule.wheel-detectors");
  EXPECT_EQ(rig.module->trackerFrameScaler()->factor(), 0.25);
  EXPECT_EQ(rig.module->tracker()->getMinClusterSize(), 5);
  EXPECT_TRUE(log.contains(mxlog::DEBUG, "Permanent pass mode"));

  // A second init is refused by the base class before any child is touched, so the detectors' call
  // count stays at 1.
  EXPECT_EQ(rig.init(), -4);
  EXPECT_TRUE(log.contains(mxlog::CRITICAL, "QEL_LOGGED_GUARDED_CALL(tbf::AbstractSubsystem::init(ss)) => -4"));
  EXPECT_EQ(rig.script->initCalls, 1);
}

// The expected log texts are pieces of the guarded calls as they are written in the module, member
// names included. Renaming trackerScaler_ or tracker_ there needs the same change in this table.
TEST(WheelModuleInit, FailuresReturnMinus4AndMayBeRetried) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> keys;
    int detectorsStatus;
    const char* guardedText;
  } cases[] = {
      {"scale 0", {{"wheel-tracker-enabled", "true"}, {"wheel-tracker-frame-scaler.scale", "0"}}, 0, "trackerScaler_->init("},
      {"symmetric step 0", {{"wheel-tracker-enabled", "true"}, {"symm-wheel-tracker.step", "0"}}, 0, "tracker_->init("},
      {"correlation scale -1",
       {{"wheel-tracker-enabled", "true"}, {"use-corr-wheel-tracker", "true"}, {"corr-wheel-tracker.scale", "-1"}}, 0,
       "tracker_->init("},
      {"detectors", {}, -4, "wheelDetectors.init(services().getForSubId(\"wheel-detectors\", \"\"))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tro_test::ScopedLogCapture log(kLogger);
    auto script = std::make_shared<DetectorScript>();
    script->initStatus = c.detectorsStatus;
    qelvp_test::ModuleSettings settings = wheel_module_test::ModuleSettings();
    for (const auto& [key, value] : c.keys) settings.set(key, value);
    tro::WheelModule failing(std::make_unique<ScriptedWheelDetectors>(script));
    EXPECT_EQ(failing.init(settings.services()), -4);
    EXPECT_TRUE(log.contains(mxlog::CRITICAL, c.guardedText));
    // Mended settings: the same module initialises.
    for (const auto& [key, value] : c.keys) settings.set(key, key == "wheel-tracker-enabled" ? "true" : "1");
    // The "detectors" row has no keys to mend: its failure comes from the scripted status alone,
    // which the detectors read again at each init.
    script->initStatus = 0;
    EXPECT_EQ(failing.init(settings.services()), 0);
  }
}

TEST(WheelModulePass, Gate) {
  // With simulate-permanent-pass the gate lets frames through before openPass and after closePass.
  // In the normal mode such a push still returns 0, but the detectors are not called.
  for (const bool permanent : {false, true}) {
    SCOPED_TRACE(permanent ? "permanent" : "normal");
    Rig rig(Keys{{"wheel-tracker-enabled", "true"}, {"simulate-permanent-pass", permanent ? "true" : "false"}});
    ASSERT_EQ(rig.init(), 0);
    tro_test::ScopedLogCapture log(kLogger);

    rig.script->wheels = {Detection(1, 50, 140, 30)};
    EXPECT_EQ(rig.push(1), 0);
    EXPECT_EQ(rig.script->frameCalls, permanent ? 1 : 0);  // a closed pass changes nothing
    EXPECT_EQ(rig.module->getWheels() != nullptr, permanent);

    rig.module->openPass();
    rig.module->openPass();
    // In the normal mode the first openPass is silent and the second one warns. In the permanent
    // mode neither does.
    EXPECT_EQ(log.messages(mxlog::WARNING).size(), permanent ? 0u : 1u);
    EXPECT_TRUE(permanent || log.contains(mxlog::WARNING, "duplicate openPass call"));
    EXPECT_EQ(rig.push(2), 0);
    const tro::PWheelPack pack = rig.module->getWheels();
    ASSERT_NE(pack, nullptr);

    rig.module->closePass();
    // Exactly one reset so far means that init, the pushes and both openPass calls left the
    // tracker alone; clearing the state is the work of closePass.
    EXPECT_EQ(rig.module->still->resets, 1);
    EXPECT_EQ(rig.script->cascadeResets, 1);
    rig.module->closePass();  // warned, and still resetting
    EXPECT_TRUE(log.contains(mxlog::WARNING, "duplicate closePass call"));
    EXPECT_EQ(rig.module->still->resets, 2);
    EXPECT_EQ(rig.script->cascadeResets, 2);
    EXPECT_EQ(rig.module->getWheels(), pack);  // the pack outlives the close

    const int calls = rig.script->frameCalls;
    EXPECT_EQ(rig.push(3), 0);
    // In the permanent mode this push is processed and makes a new pack, which is why the
    // comparison with the old pack below is limited to the normal mode.
    EXPECT_EQ(rig.script->frameCalls, calls + (permanent ? 1 : 0));
    if (!permanent) {
      EXPECT_EQ(rig.module->getWheels(), pack);
    }
  }
}

TEST(WheelModulePass, ResetEmptiesTheListWithoutWarning) {
  Rig rig(Keys{{"wheel-tracker-enabled", "true"}});
  ASSERT_EQ(rig.init(), 0);
  // The list is filled directly, without a pass or a frame, so that reset is the only step that
  // can empty it. The detection is of type 0 because other types may not be listed.
  rig.module->fillWheelList(std::make_shared<const tro::WheelPack>(tro::WheelPack{{}, {Detection(0, 5, 5, 5)}}));
  ASSERT_EQ(rig.module->wheelList().size(), 1u);
  tro_test::ScopedLogCapture log(kLogger);
  // The pass was never opened, yet reset does not complain as a duplicate closePass would, though
  // it clears the tracker and the cascade in the same way.
  rig.module->reset();
  EXPECT_TRUE(rig.module->wheelList().empty());
  EXPECT_TRUE(log.messages(mxlog::WARNING).empty());
  EXPECT_EQ(rig.module->still->resets, 1);
  EXPECT_EQ(rig.script->cascadeResets, 1);
  EXPECT_FALSE(rig.module->passOpen());
}

TEST(WheelModuleFrame, PackHoldsDetectionsAndInfo) {
  Rig rig;
  ASSERT_EQ(rig.init(), 0);
  rig.module->openPass();
  // Each detection has its own x, so comparing x alone below proves that none was dropped or
  // reordered.
  rig.script->wheels = {Detection(1, 50, 140, 30), Detection(0, 60, 140, 30), Detection(6, 70, 140, 30),
                        Detection(4, 80, 140, 30), Detection(7, 90, 140, 30), Detection(5, 99, 140, 30)};
  ASSERT_EQ(rig.push(), 0);
  const tro::PWheelPack pack = rig.module->getWheels();
  ASSERT_NE(pack, nullptr);
  ASSERT_TRUE(pack->detectionInfo.has_value());
  EXPECT_EQ(pack->detectionInfo->rect, rig.script->roi);
  EXPECT_EQ(pack->detectionInfo->minWheelBottomY, 150);
  ASSERT_EQ(pack->wheels.size(), 6u);
  for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(pack->wheels[i].x, rig.script->wheels[i].x);
  // Only types 0 and 4 are offered to a tracker.
  std::vector<int> listed;
  for (const Wheel& w : rig.module->wheelList()) listed.push_back(w.type);
  EXPECT_EQ(listed, (std::vector<int>{0, 4}));

  const auto& zones = rig.module->getZones();
  // Two calls must return the same object, since callers may hold on to the reference.
  EXPECT_EQ(&rig.module->getZones(), &zones);
  ASSERT_EQ(zones.size(), 1u);
  EXPECT_EQ(zones[0], rig.script->roi);
}

// Each case first pushes a good frame, which fixes the tracker's image size and leaves a pack to
// fall back on, and then pushes one frame with a single thing changed. An empty guarded text means
// that no CRITICAL message may appear, even if the push fails, as it does for the band that ends
// at row 150 + 80 = 230 of a 200 row frame.
TEST(WheelModuleFrame, FailuresKeepThePreviousPackAndCloseTheStopwatches) {
  struct Case {
    const char* name;
    int detectorsStatus;
    ruvo::TRect<int> roi;
    int trackStatus;
    int frameWidth;  // of the failing frame
    int expected;
    bool trackerTimed;
    const char* guarded;  // CRITICAL text, or empty
  } cases[] = {
      {"succeeds", 0, {0, 100, 200, 80}, 0, 200, 0, true, ""},
      {"detectors", -31, {0, 100, 200, 80}, 0, 200, -4, false,
       "QEL_LOGGED_GUARDED_CALL(wheelDetectors.pushFrame(normalizedFrame, frameNo)) => -31"},
      {"band outside the frame", 0, {0, 150, 200, 80}, 0, 200, -4, false, ""},
      {"tracker", 0, {0, 100, 200, 80}, -7, 200, -4, true, "QEL_LOGGED_GUARDED_CALL(ret) => -7"},
      {"frame of another size", 0, {0, 100, 100, 80}, 0, 100, -4, true, "QEL_LOGGED_GUARDED_CALL(ret) => -1"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(Keys{{"wheel-tracker-enabled", "true"}, {"wheel-tracker-frame-scaler.scale", "0.5"}});
    ASSERT_EQ(rig.init(), 0);
    rig.module->openPass();
    rig.script->wheels = {Detection(1, 50, 140, 30)};
    ASSERT_EQ(rig.push(1), 0);
    const tro::PWheelPack first = rig.module->getWheels();
    // The detection of type 1 is not offered to the tracker, so without this wheel trackWheel
    // would not run and the scripted tracking failure would have no effect.
    rig.module->still->addWheel(wheel_tracker_test::MakeWheel(0, 20, 20, 10));  // something to track

    rig.script->frameStatus = c.detectorsStatus;
    rig.script->roi = c.roi;
    rig.script->wheels = {Detection(1, 60, 140, 30)};
    rig.module->still->trackStatus = c.trackStatus;
    // The band of that case is narrowed to 100 as well, so it fits the frame and gets past the
    // band check. What fails is the tracker, whose images were made for a band of 200 * 0.5 = 100
    // pixels and now get 50.
    if (c.frameWidth != 200) rig.frame = FlatFrame(c.frameWidth, 200, 90);
    const std::int64_t whole = Activations("gsw_FindWheels");
    const std::int64_t tracking = Activations("gsw_FindWheelsTracker");
    tro_test::ScopedLogCapture log(kLogger);
    EXPECT_EQ(rig.push(2), c.expected);
    // The stopwatch of the whole step must count the failing frame too. The tracker's own one
    // counts only if the step got as far as tracking, which a detector failure or a bad band
    // prevents.
    EXPECT_EQ(Activations("gsw_FindWheels"), whole + 1);
    EXPECT_EQ(Activations("gsw_FindWheelsTracker"), tracking + (c.trackerTimed ? 1 : 0));
    if (c.expected == 0) {
      EXPECT_NE(rig.module->getWheels(), first);
    } else {
      // The same pointer, not just equal content: a failed frame must not publish a partly built
      // pack.
      EXPECT_EQ(rig.module->getWheels(), first);
    }
    if (*c.guarded != '\0') {
      EXPECT_TRUE(log.contains(mxlog::CRITICAL, c.guarded));
    } else {
      EXPECT_TRUE(log.messages(mxlog::CRITICAL).empty());
    }
  }
}

TEST(WheelModuleFrame, NullFrame) {
  Rig rig;
  ASSERT_EQ(rig.init(), 0);
  rig.module->openPass();
  const std::int64_t whole = Activations("gsw_FindWheels");
  // A null frame gives -1 directly, not the -4 of a guarded failure, and is refused after the
  // stopwatch has started but before the detectors are called.
  EXPECT_EQ(rig.module->pushFrame(nullptr, 0, {}), -1);
  EXPECT_EQ(Activations("gsw_FindWheels"), whole + 1);
  EXPECT_EQ(rig.script->frameCalls, 0);
}

// prepare reaches the detectors once initialised, with their answer, and pushes no frame.
TEST(WheelModuleFrame, PrepareReachesTheDetectors) {
  Rig rig;
  // Before init the module answers -7 by itself and the detectors see nothing.
  EXPECT_EQ(rig.module->prepare(rig.frame->get()), -7);
  EXPECT_TRUE(rig.script->preparedWidths.empty());
  ASSERT_EQ(rig.init(), 0);
  EXPECT_EQ(rig.module->prepare(rig.frame->get()), 0);
  rig.script->prepareStatus = -4;
  // This rig has no tracker, so a repeated prepare does not fail over a fixed image size; the -4
  // is the detectors' own answer passed on.
  EXPECT_EQ(rig.module->prepare(rig.frame->get()), -4);
  EXPECT_EQ(rig.script->preparedWidths, (std::vector<int>{200, 200}));
  EXPECT_EQ(rig.script->frameCalls, 0);
}

// With the tracker on, prepare also sizes its scaler and makes its images for the band, once; a
// module prepared so and one set up by its first vehicle frame give the same packs frame after
// frame. A failed preparation of the detectors leaves the tracker to the first frame.
TEST(WheelModuleFrame, PrepareSetsTheTrackerUpAhead) {
  const Keys keys{{"wheel-tracker-enabled", "true"}, {"wheel-tracker-frame-scaler.scale", "0.5"}};
  Rig ahead(keys);
  Rig atFirst(keys);
  ASSERT_EQ(ahead.init(), 0);
  ASSERT_EQ(atFirst.init(), 0);
  ASSERT_EQ(ahead.module->prepare(ahead.frame->get()), 0);
  EXPECT_TRUE(ahead.module->still->imagesMade());
  EXPECT_FALSE(atFirst.module->still->imagesMade());
  // A second preparation finds the size fixed.
  EXPECT_EQ(ahead.module->prepare(ahead.frame->get()), -4);
  // The first frame has the four overlapping detections that start a wheel. The later frames have
  // nothing for it, so they compare a wheel carried only by the tracker. The lone detection at
  // (150, 150) is (75, 25) in the tracker, too far away to move it and too few to start another.
  const std::vector<std::vector<Wheel>> detections = {
      {Detection(0, 101, 161, 41), Detection(4, 103, 163, 41), Detection(0, 105, 161, 45), Detection(0, 107, 165, 41)},
      {},
      {Detection(1, 10, 110, 10), Detection(0, 150, 150, 30)},
      {}};
  for (Rig* rig : {&ahead, &atFirst}) rig->module->openPass();
  for (std::size_t k = 0; k < detections.size(); ++k) {
    SCOPED_TRACE(k);
    for (Rig* rig : {&ahead, &atFirst}) {
      rig->script->wheels = detections[k];
      ASSERT_EQ(rig->push(static_cast<int>(k) + 1), 0);
    }
    // The references outlive the temporary pointers because the module itself holds the pack until
    // the next push replaces it.
    const std::vector<Wheel>& a = ahead.module->getWheels()->wheels;
    const std::vector<Wheel>& b = atFirst.module->getWheels()->wheels;
    ASSERT_EQ(a.size(), b.size());
    for (std::size_t i = 0; i < a.size(); ++i) {
      EXPECT_EQ(std::tie(a[i].type, a[i].id, a[i].x, a[i].y, a[i].size), std::tie(b[i].type, b[i].id, b[i].x, b[i].y, b[i].size));
    }
  }
  // Guards against an empty comparison: two modules that track nothing would also give equal
  // packs.
  EXPECT_GT(ahead.module->still->getWheels().size(), 0u);

  Rig failed(keys);
  ASSERT_EQ(failed.init(), 0);
  failed.script->prepareStatus = -4;
  EXPECT_EQ(failed.module->prepare(failed.frame->get()), -4);
  EXPECT_FALSE(failed.module->still->imagesMade());
  failed.module->openPass();
  EXPECT_EQ(failed.push(1), 0);
  EXPECT_TRUE(failed.module->still->imagesMade());
}

// Tracking at scale 0.5 on the band from row 100: detections enter the tracker halved and shifted,
// tracked wheels come back doubled.
class WheelModuleTracking : public testing::Test {
 protected:
  // The still tracker is created inside init, so tracker() and tracked() may be used only after
  // this has succeeded. A failed assertion here keeps the test body from running.
  void SetUp() override {
    ASSERT_EQ(rig.init(), 0);
    rig.module->openPass();
  }
  Rig rig{Keys{{"wheel-tracker-enabled", "true"}, {"wheel-tracker-frame-scaler.scale", "0.5"}}};
  wheel_module_test::StillTracker& tracker() { return *rig.module->still; }
  // Returns a copy, so a list taken before a push does not change with it.
  std::vector<Wheel> tracked() const { return rig.module->still->getWheels(); }
  // Filters the last pack by type; the module reports tracked wheels as type 5.
  std::vector<Wheel> packed(int type) const {
    std::vector<Wheel> out;
    for (const Wheel& w : rig.module->getWheels()->wheels)
      if (w.type == type) out.push_back(w);
    return out;
  }
};

TEST_F(WheelModuleTracking, ThreeDetectionsStartNoWheelFourDo) {
  // Frame coordinates (101, 161, 41) are (50, 30, 20) in the tracker.
  rig.script->wheels = {Detection(0, 101, 161, 41), Detection(4, 103, 163, 41), Detection(0, 105, 161, 45)};
  ASSERT_EQ(rig.push(1), 0);
  EXPECT_TRUE(tracker().added.empty());

  rig.script->wheels.push_back(Detection(0, 107, 165, 41));
  ASSERT_EQ(rig.push(2), 0);
  ASSERT_EQ(tracker().added.size(), 1u);
  // A copy, because the next push appends to the vector and may move its elements.
  const Wheel added = tracker().added[0];
  // In the tracker: (50, 30), (51, 31), (52, 30), (53, 32), sizes 20, 20, 22, 20.
  EXPECT_EQ(added.id, 0);
  // The sums are 206 and 123, and integer division gives 51 and 30. The size is the largest of the
  // four; their mean would be 20.
  EXPECT_EQ(added.x, (50 + 51 + 52 + 53) / 4);
  EXPECT_EQ(added.y, (30 + 31 + 30 + 32) / 4);
  EXPECT_EQ(added.size, 22);
  EXPECT_TRUE(packed(5).empty());  // reported from the next frame

  rig.script->wheels = {Detection(1, 10, 110, 10)};  // nothing trackable
  ASSERT_EQ(rig.push(3), 0);
  const std::vector<Wheel> back = packed(5);
  ASSERT_EQ(back.size(), 1u);
  // The way back doubles the already truncated tracker values, so x is 102 although the four
  // detections average 104 in the frame, and the size is 44 although the largest was 45.
  EXPECT_EQ(back[0].x, 51 * 2);
  EXPECT_EQ(back[0].y, 30 * 2 + 100);
  EXPECT_EQ(back[0].size, 44);
  EXPECT_EQ(back[0].id, 0);
  // The tracked wheel without a detection is still handed over, unchanged.
  ASSERT_EQ(tracker().added.size(), 2u);
  EXPECT_EQ(tracker().added[1].x, 51);
  EXPECT_EQ(tracker().added[1].y, 30);
  EXPECT_EQ(tracker().added[1].size, 22);
  EXPECT_EQ(rig.module->getWheels()->wheels.front().type, 1);  // detections first
}

TEST_F(WheelModuleTracking, DetectionsOverlappingATrackedWheelMoveIt) {
  tracker().addWheel(wheel_tracker_test::MakeWheel(0, 50, 30, 20));
  // A push without detections, so that the wheel added by hand passes through one ordinary frame
  // before the detections arrive.
  ASSERT_EQ(rig.push(1), 0);
  ASSERT_EQ(tracked().size(), 1u);
  tracker().added.clear();
  // Tracker coordinates (60, 30) size 20 overlaps (box 50..70 against 40..60); (80, 30) does not.
  rig.script->wheels = {Detection(0, 120, 160, 40), Detection(0, 160, 160, 24)};
  ASSERT_EQ(rig.push(2), 0);
  ASSERT_EQ(tracker().added.size(), 1u);  // the lone far detection starts nothing
  EXPECT_EQ(tracker().added[0].id, 0);
  // The midpoint of the tracked wheel at 50 and the overlapping detection at 60. Had the far
  // detection at 80 been averaged in, x would be 63.
  EXPECT_EQ(tracker().added[0].x, 55);
  EXPECT_EQ(tracker().added[0].y, 30);
  EXPECT_EQ(tracker().added[0].size, 20);
}

TEST_F(WheelModuleTracking, ClusterIdOfATrackedWheelUpdatesIt) {
  // Two clusters start ids 0 and 1; then 0 is lost, so a new cluster is numbered n + 0 = 1.
  auto four = [](int x, int y) {
    // Four detections 2 frame pixels apart are 1 pixel apart in the tracker, close enough to form
    // one cluster and just enough to start a wheel.
    return std::vector<Wheel>{Detection(0, x, y, 40), Detection(0, x + 2, y, 40), Detection(0, x, y + 2, 40),
                              Detection(0, x + 2, y + 2, 40)};
  };
  rig.script->wheels = four(60, 140);
  for (const Wheel& w : four(200, 140)) rig.script->wheels.push_back(w);
  // The wide frame and band must be in place before the first push, since that push fixes the size
  // of the tracker's images. The clusters at x 200 and 340 would not fit the default 200 pixels.
  rig.frame = FlatFrame(400, 200, 90);
  rig.script->roi = {0, 100, 400, 80};
  ASSERT_EQ(rig.push(1), 0);
  ASSERT_EQ(tracker().added.size(), 2u);
  EXPECT_EQ(tracker().added[1].id, 1);
  ASSERT_EQ(rig.push(2), 0);
  ASSERT_EQ(tracked().size(), 2u);

  // The still tracker sets the size of a listed id to 0, and the wheel is gone after the next
  // push. Only id 1 is left, at (100, 20) in the tracker.
  tracker().lose = {0};
  rig.script->wheels = {};
  ASSERT_EQ(rig.push(3), 0);
  ASSERT_EQ(tracked().size(), 1u);
  tracker().added.clear();
  rig.script->wheels = four(340, 160);
  ASSERT_EQ(rig.push(4), 0);
  ASSERT_EQ(tracker().added.size(), 2u);  // the tracked wheel, then the cluster
  EXPECT_EQ(tracker().added[1].id, 1);
  Wheel updated;
  ASSERT_EQ(tracker().wheelById(1, updated), 0);
  // The cluster's x values are 170, 171, 170 and 171, whose sum 682 divided by 4 gives 170.
  EXPECT_EQ(updated.x, 170);  // moved: no overlap with its old box
  EXPECT_EQ(updated.y, 30);
  Wheel none;
  // No wheel with id 2 exists: the cluster replaced the position of wheel 1 and did not become a
  // second wheel.
  EXPECT_EQ(tracker().wheelById(2, none), -1);
}

// The foreground check against the mapping computed here, on seeded indicators and wheels.
TEST(WheelModuleForeground, MatchesDirectComputation) {
  // A fixed seed keeps the rounds repeatable. The expected flags are computed from the wheels and
  // pixels actually drawn, so the check does not depend on particular values.
  std::mt19937 random(89);
  for (int round = 0; round < 40; ++round) {
    SCOPED_TRACE(round);
    const int channels = round % 3 == 0 ? 3 : 1;
    const int width = 20 + static_cast<int>(random() % 60), height = 10 + static_cast<int>(random() % 30);
    // The source rectangle is at least 100 by 40 and the indicator at most 79 by 39, so each
    // indicator pixel stands for more than one frame pixel. A negative left edge can occur too.
    const ruvo::TRect<int> source{static_cast<int>(random() % 50) - 10, 100 + static_cast<int>(random() % 40),
                                  100 + static_cast<int>(random() % 150), 40 + static_cast<int>(random() % 60)};
    DizImg proto{};
    ASSERT_EQ(NewDizImagePrototype(&proto, width, height, channels, TYP_UINT8, 0, AO_EMPTY), 0);
    Scoped_DizImg image(&proto, true);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width * channels; ++x) GetDizImageLine(image.get(), y)[x] = random() % 3 == 0 ? 0 : 255;
    const tbf::PFramePart indicator = tbf::FramePart::createByCopy(image.get(), round, source);
    ASSERT_NE(indicator, nullptr);

    Rig rig;
    ASSERT_EQ(rig.init(), 0);
    rig.module->openPass();
    for (int i = 0; i < 16; ++i) {
      // x runs from -40 to 279 and y from 40 to 239, so some wheels can fall outside the source
      // rectangle.
      Wheel w = Detection(1, static_cast<int>(random() % 320) - 40, static_cast<int>(random() % 200) + 40, 20);
      // The flag starts at random to show that the check sets it both ways and does not merely add
      // rejections.
      w.rejected = random() % 2 == 0;
      rig.script->wheels.push_back(w);
    }
    ASSERT_EQ(rig.push(round, indicator), 0);
    const auto& got = rig.module->getWheels()->wheels;
    ASSERT_EQ(got.size(), 16u);
    for (std::size_t i = 0; i < got.size(); ++i) {
      const Wheel& w = rig.script->wheels[i];
      // With a source starting at 10, 100 wide, and an indicator 20 wide, x = 60 gives 50 * 0.2 =
      // 10. Truncation goes towards zero, so x = 7 gives -0.6 and still lands in column 0;
      // rounding down would put that wheel outside.
      const long u = std::lround(std::trunc((w.x - source.x) * (static_cast<double>(width) / source.width)));
      const long v = std::lround(std::trunc((w.y - source.y) * (static_cast<double>(height) / source.height)));
      bool rejected = true;
      // A wheel that maps outside the indicator stays rejected. Inside, only the first channel of
      // the pixel decides, and zero means background.
      if (u >= 0 && u < width && v >= 0 && v < height) rejected = GetDizImageLine(image.get(), static_cast<int>(v))[u * channels] == 0;
      EXPECT_EQ(got[i].rejected, rejected) << "wheel " << i << " at " << w.x << "," << w.y;
    }
  }
}

TEST(WheelModuleForeground, WithoutUsableIndicatorFlagsStay) {
  Rig rig;
  ASSERT_EQ(rig.init(), 0);
  rig.module->openPass();
  Wheel kept = Detection(1, 50, 140, 20);
  kept.rejected = true;
  rig.script->wheels = {kept, Detection(1, 60, 140, 20)};
  // An all-zero indicator would reject both wheels if it were used, so the second wheel's flag
  // staying false shows that the check was skipped.
  const auto zeros = FlatFrame(10, 10, 0);
  // The source rectangle has width 0, which leaves no scale to map a wheel's x with.
  const tbf::PFramePart emptyRect = tbf::FramePart::createByCopy(zeros->get(), 1, ruvo::TRect<int>{0, 100, 0, 80});
  ASSERT_NE(emptyRect, nullptr);
  tro_test::ScopedLogCapture log(kLogger);
  for (const tbf::PFramePart& indicator : {tbf::PFramePart{}, emptyRect, emptyRect}) {
    ASSERT_EQ(rig.push(1, indicator), 0);
    const auto& got = rig.module->getWheels()->wheels;
    EXPECT_TRUE(got[0].rejected);
    EXPECT_FALSE(got[1].rejected);
  }
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 1u);  // once per pass
  rig.module->closePass();
  rig.module->openPass();
  ASSERT_EQ(rig.push(2, emptyRect), 0);
  // Closing and reopening the pass arms the warning again, so the same empty rectangle is reported
  // a second time.
  EXPECT_EQ(log.messages(mxlog::WARNING).size(), 2u);
}

TEST(WheelModuleForeground, TrackedWheelsAreCheckedToo) {
  Rig rig(Keys{{"wheel-tracker-enabled", "true"}});
  ASSERT_EQ(rig.init(), 0);
  rig.module->openPass();
  rig.module->still->addWheel(wheel_tracker_test::MakeWheel(0, 150, 40, 20));  // frame (150, 140)
  // The indicator has the size of the band, so the mapping is one to one: the wheel at (150, 140)
  // reads pixel (150, 40), which is background.
  const auto zeros = FlatFrame(200, 80, 0);
  const tbf::PFramePart indicator = tbf::FramePart::createByCopy(zeros->get(), 1, rig.script->roi);
  ASSERT_EQ(rig.push(1, indicator), 0);
  const auto& got = rig.module->getWheels()->wheels;
  // The script has no detections, so the only wheel in the pack comes from the tracker, with the
  // band's top row 100 added back to its y.
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].type, 5);
  EXPECT_EQ(got[0].x, 150);
  EXPECT_EQ(got[0].y, 140);
  EXPECT_TRUE(got[0].rejected);
}

}  // namespace
