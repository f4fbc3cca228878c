// The wheel integrator subsystem: its answers and log lines on every refusal and early branch,
// the wheel buffer's flush bound, and whole passes through the real filters and searches with the
// output service and the alert sink as recording fakes in the registry.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "property-tree/mxprops.h"
#include "qelvpsubsystems/wheel-integrator.h"
#include "rerazud-services/alerts.h"
#include "subsystem-framework/object-registry.h"
#include "subsystem-framework/subsystem-services.h"
#include "test-support/log-capture.h"
#include "test-support/recording-output.h"
#include "test-support/stopwatch-counts.h"
#include "test-support/wheel-passes.h"
#include "wheel-integrator/find-tracks-fht.h"

namespace {

using tro::wi::WheelIntegrator;
using tro::wi::WheelIntegratorResult;

// Stands in for the alert service: the integrator finds it through the registry, and each alert is
// kept as "name|text", so a test can compare the whole list, order included.
class AlertRecorder : public tbf::Object, public tro::IAlertDeliveryService {
 public:
  void pushAlert(const std::string& name, const std::string& text) override { alerts.push_back(name + "|" + text); }
  double getMinAlertPeriod() const override { return 0.0; }
  std::vector<std::string> alerts;
};

// Adds to the base recorder a copy of every JSON object saved and a predictable name for it. The
// inherited `saved` list takes these objects as "name|note" entries too, so one list shows the
// order of all saves.
class SavedNames : public tro_test::RecordingOutput {
 public:
  std::string saveObject(const Json::Value& object, const std::string& name, const std::string& note) override {
    objects.push_back(object);
    saved.push_back(name + "|" + note);
    // The object is stored before the name is made, so numbering starts at "wi-1". Only JSON
    // objects advance it, which lets a test tell from the name how many narratives were saved so
    // far.
    return "wi-" + std::to_string(objects.size());
  }
  std::vector<Json::Value> objects;
};

using Settings = std::vector<std::pair<std::string, std::string>>;

// An initialised integrator with its property tree, registry and recording fakes. The constructor
// body runs after every member has its initial value, so `output` and `alerts` exist when they are
// registered. Members are destroyed in reverse order, so the integrator goes before the services
// and the tree it was given.
struct Rig {
  explicit Rig(const Settings& settings = {}, bool withOutput = true) {
    const mxprops::PTree::Ref root = tree.root("test");
    // Settings go into the tree before init(), and their keys are relative to
    // config.wheel-integrator: "fht.blackout_wing" becomes
    // config.wheel-integrator.fht.blackout_wing.
    for (const auto& [key, value] : settings) root.set("config.wheel-integrator." + key, value);
    services = std::make_shared<tbf::SubsystemServicesProvider>(
                   "", root.getSubtree("config"), root.getSubtree("config"), root.getSubtree("data"),
                   root.getSubtree("data"), std::make_shared<tbf::ObjectRegistry>())
                   ->getForSubId("vp", "")
                   ->getForSubId("wheel-integrator", "wheel-integrator");
    // With this skipped, the registry has no "output-director" at all, the situation that
    // NoOutputServiceGivesEmptyNames needs.
    if (withOutput) {
      EXPECT_TRUE(services->registerObject("output-director", output));
    }
    EXPECT_TRUE(services->registerObject(tro::kAlertDeliveryObjectName, alerts));
    EXPECT_EQ(integrator.init(services), 0);
  }

  // Gives the integrator a blank one-channel image, `width` by 4 pixels, and returns its answer so
  // that the caller can assert on it. A width of 640 takes 2560 bytes. The image header only
  // points into `pixels`, a member, so the buffer outlives this call; the next call refills it.
  int frame(int width) {
    pixels.assign(static_cast<size_t>(width) * 4, 0);
    DizImg image{};
    EXPECT_EQ(WrapSolidBufferWithDizImage(&image, pixels.data(), width, 4, 1, TYP_UINT8), NO_ERRORS);
    return integrator.setFrameGeometry(&image);
  }

  // Builds a pack from pairs of x and rejected flag, with the same y, size, type and score for
  // every wheel.
  static tro::PWheelPack Pack(std::vector<std::pair<int, bool>> xs, int y = 120, int size = 60) {
    auto pack = std::make_shared<tro::WheelPack>();
    // Without detection info the pack would be refused with -1, as RefusalsAndEarlyBranches shows,
    // so it is filled in even where a test has no interest in it.
    pack->detectionInfo = tro::WheelDetectionInfo{{0, 60, 640, 120}, 0};
    for (const auto& [x, rejected] : xs) {
      tro::Wheel wheel;
      wheel.type = 1;
      wheel.x = x;
      wheel.y = y;
      wheel.size = size;
      wheel.score = 1.0;
      wheel.rejected = rejected;
      pack->wheels.push_back(wheel);
    }
    return pack;
  }

  // Reads back what the integrator published. The data lies under data.vp.wheel-integrator while
  // the settings lie under config.wheel-integrator, without "vp". A key that was not written reads
  // as "-", which no expected value equals.
  std::string data(const std::string& key) { return tree.root("test").get<std::string>("data.vp.wheel-integrator." + key, "-"); }

  mxprops::PTree tree;
  tbf::PSubsystemServices services;
  std::shared_ptr<SavedNames> output = std::make_shared<SavedNames>();
  std::shared_ptr<AlertRecorder> alerts = std::make_shared<AlertRecorder>();
  WheelIntegrator integrator;
  std::vector<uint8_t> pixels;
};

TEST(WheelIntegratorSubsystem, RefusalsAndEarlyBranches) {
  {
    Rig rig;
    tro_test::ScopedLogCapture log("WheelIntegrator");
    WheelIntegratorResult result;
    // Asking for a result before the frame geometry is known is an error, not a count of zero.
    EXPECT_EQ(rig.integrator.getResult(result), -4);
    EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Must call setFrameGeometry() before use"});
    EXPECT_EQ(rig.integrator.setFrameGeometry(nullptr), -1);
    EXPECT_EQ(rig.frame(640), 0);
    // A default-made pack has no detection info and is refused just like a null one; neither may
    // add to the buffer.
    EXPECT_EQ(rig.integrator.pushWheels(std::make_shared<tro::WheelPack>(), 5), -1);
    EXPECT_EQ(rig.integrator.pushWheels(nullptr, 5), -1);
    EXPECT_EQ(rig.integrator.accumulatedWheels(), 0u);
    EXPECT_EQ(log.messages(mxlog::ERROR).back(), "Empty WheelDetectionInfo");
    // A fresh result, so that the zero count and the branch below come from this call and are not
    // left over from the refused one.
    result = WheelIntegratorResult();
    EXPECT_EQ(rig.integrator.getResult(result), 0);
    EXPECT_EQ(result.wheelCount, 0);
    EXPECT_EQ(result.logicBranch, tro::wi::WI_BRANCH_NOWHEELS);
    EXPECT_TRUE(rig.output->objects.empty());
    // Four values joined into one string: count "0", branch "0", then "false" and "false". Even a
    // pass without wheels publishes its data, although it saves no narrative.
    EXPECT_EQ(rig.data("wheel-count") + rig.data("logic-branch") + rig.data("tried-fht") + rig.data("last-pass-has-tracks"),
              "00falsefalse");
    // An interval whose ends are equal is refused: the status turns to -1 and the stored frames
    // stay 0 instead of taking the 10.
    rig.integrator.setPassInterval(10, 10);
    EXPECT_EQ(rig.integrator.passIntervalStatus(), -1);
    EXPECT_EQ(rig.integrator.passInfo().frameIn, 0);
    EXPECT_EQ(rig.integrator.passInfo().frameOut, 0);
  }
  {
    Rig rig;  // 50 + 2 x 16 columns are fewer than 95
    EXPECT_EQ(rig.frame(50), 0);
    // One accepted wheel is enough to get past the no-wheels branch, so the answer has to come
    // from the width check: 82 columns against 95.
    EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{10, false}}), 100), 0);
    WheelIntegratorResult result;
    EXPECT_EQ(rig.integrator.getResult(result), 0);
    EXPECT_EQ(result.wheelCount, 0);
    EXPECT_EQ(result.logicBranch, tro::wi::WI_BRANCH_XTWIDTH_ELIMINATION);
    EXPECT_TRUE(rig.output->saved.empty());
  }
  {
    // The limit is compared with the widened interval, so a pass of exactly 1000 frames already
    // exceeds a limit of 1000.
    Rig rig(Settings{{"max_pass_length", "1000"}});
    EXPECT_EQ(rig.frame(640), 0);
    EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{10, false}}), 100), 0);
    rig.integrator.setPassInterval(0, 1000);  // widened by 336 at both ends
    tro_test::ScopedLogCapture log("WheelIntegrator");
    WheelIntegratorResult result;
    EXPECT_EQ(rig.integrator.getResult(result), -4);
    // The number in the message is the distance between the widened ends: 1336 - (-336) = 1672.
    EXPECT_EQ(log.messages(mxlog::ERROR), std::vector<std::string>{"Too many frames to process (1672); afraid of system crash"});
    EXPECT_TRUE(rig.output->saved.empty());
    // The refusal leaves no x-t image behind, so callers must be ready for a null pointer here.
    EXPECT_EQ(rig.integrator.getXTImage(), nullptr);
  }
}

// The bound is tested against the wheels already held, before the new pack is added, and the
// comparison is strict. The buffer may therefore exceed the bound by up to one pack. No frame
// geometry is set, as pushing wheels does not need it.
TEST(WheelIntegratorSubsystem, WheelBufferFlushesOnlyPastItsBound) {
  Rig rig(Settings{{"max_wheel_buffer_size", "4"}});
  tro_test::ScopedLogCapture log("WheelIntegrator");
  EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{1, false}, {2, false}, {3, false}, {4, false}}), 1), 0);
  EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{5, false}}), 2), 0);  // 4 held: not above the bound
  EXPECT_EQ(rig.integrator.accumulatedWheels(), 5u);
  EXPECT_TRUE(log.messages(mxlog::ERROR).empty());
  // Now 5 wheels are held and 5 > 4, so the buffer is emptied first. The new pack is still
  // accepted, which leaves its own 2 wheels rather than 0 or 7.
  EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{6, false}, {7, false}}), 3), 0);
  EXPECT_EQ(rig.integrator.accumulatedWheels(), 2u);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"Too many wheels accumulated (5); flushing to avoid system crash (frame 3)"});
}

TEST(WheelIntegratorSubsystem, DefaultBoundOfTwoMillionWheels) {
  Rig rig;
  std::vector<std::pair<int, bool>> thousand;
  for (int i = 0; i < 1000; ++i) thousand.emplace_back(i, false);
  const tro::PWheelPack pack = Rig::Pack(thousand);
  tro_test::ScopedLogCapture log("WheelIntegrator");
  // 2000 pushes of the same 1000-wheel pack give exactly 2,000,000. The assertion is a fatal one,
  // so a failing push ends the test at once instead of being reported up to 2000 times.
  for (int frame = 0; frame < 2000; ++frame) ASSERT_EQ(rig.integrator.pushWheels(pack, frame), 0);
  ASSERT_EQ(rig.integrator.accumulatedWheels(), 2000000u);
  EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{1, false}}), 2000), 0);  // at the bound: taken
  EXPECT_EQ(rig.integrator.accumulatedWheels(), 2000001u);
  EXPECT_TRUE(log.messages(mxlog::ERROR).empty());
  EXPECT_EQ(rig.integrator.pushWheels(Rig::Pack({{2, false}, {3, false}}), 2001), 0);  // past it: flushed first
  EXPECT_EQ(rig.integrator.accumulatedWheels(), 2u);
  EXPECT_EQ(log.messages(mxlog::ERROR),
            std::vector<std::string>{"Too many wheels accumulated (2000001); flushing to avoid system crash (frame 2001)"});
}

// A setting outside its permitted range must make init() fail. The services are put together by
// hand because Rig's constructor itself expects init() to return 0.
TEST(WheelIntegratorSubsystem, RangeCheckFailsInit) {
  mxprops::PTree tree;
  const mxprops::PTree::Ref root = tree.root("test");
  root.set("config.wheel-integrator.cc.mingap", 0);
  auto services = std::make_shared<tbf::SubsystemServicesProvider>("", root.getSubtree("config"), root.getSubtree("config"),
                                                                   root.getSubtree("data"), root.getSubtree("data"),
                                                                   std::make_shared<tbf::ObjectRegistry>())
                      ->getForSubId("wheel-integrator", "wheel-integrator");
  WheelIntegrator integrator;
  EXPECT_LT(integrator.init(services), 0);
}

// A generated pass of the given kind, pushed frame by frame, with its interval.
tro_test::WheelPass PushPass(Rig& rig, tro_test::WheelPassSpec spec) {
  spec.type = 6;  // weighs 50: the Hough threshold of 200 is met by a few frames of a track
  tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  // The checks in this helper are EXPECT, not ASSERT, because gtest's fatal assertions only work
  // in functions returning void. A refused frame is reported and the pass goes on.
  for (const tro_test::WheelPassFrame& frame : pass.frames)
    EXPECT_EQ(rig.integrator.pushWheels(std::make_shared<tro::WheelPack>(frame.pack), frame.frame), 0);
  // The interval is set once all frames are in, so callers only have to make sure of the frame
  // geometry before they ask for the result.
  rig.integrator.setPassInterval(pass.frameIn, pass.frameOut);
  return pass;
}

// Shorthand for tests that vary only kind, seed and share of rejected candidates; the rest of the
// spec keeps its defaults.
tro_test::WheelPass PushPass(Rig& rig, const std::string& kind, std::uint64_t seed, double rejectedRate = 0.0) {
  tro_test::WheelPassSpec spec;
  spec.kind = kind;
  spec.seed = seed;
  spec.rejectedRate = rejectedRate;
  return PushPass(rig, spec);
}

// Six passes go through one integrator, because the pass counter and the five-row puddle log must
// carry over from pass to pass. A new Rig for each pass would hide the wrap of the log back to row
// 0.
TEST(WheelIntegratorSubsystem, WholePassesThroughTheRealSearches) {
  Rig rig;
  const std::vector<std::string> kinds = {"car", "van", "truck", "car", "bus", "car"};
  std::vector<std::vector<float>> puddleRows;
  for (std::size_t pass = 0; pass < kinds.size(); ++pass) {
    // Called before every pass, the first included. The pass count and the puddle rows checked
    // below must survive it.
    rig.integrator.reset();
    // The geometry is given once. The later passes get a result without giving it again, so
    // reset() must keep it; otherwise getResult would answer -4 from the second pass on.
    if (pass == 0) {
      ASSERT_EQ(rig.frame(tro_test::makeWheelPass({}).frameWidth), 0);
    }
    // The seed changes with the pass, so the three cars are generated with seeds 11, 14 and 16.
    const tro_test::WheelPass generated = PushPass(rig, kinds[pass], 11 + pass);
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << pass;
    EXPECT_EQ(result.wheelCount, generated.truth.axles) << kinds[pass] << rig.output->objects.back().toStyledString();
    // The product is positive only when the measured speed has the same sign as the true
    // direction; a speed of zero fails as well.
    EXPECT_GT(result.speedPxPerFrame * generated.truth.direction, 0.0);
    // This name fits only if each pass saved a single narrative, so it also shows that none of
    // these passes was integrated a second time.
    EXPECT_EQ(result.narrativeName, "wi-" + std::to_string(pass + 1));
    EXPECT_EQ(rig.integrator.passCount(), static_cast<int>(pass) + 1);
    EXPECT_EQ(rig.data("wheel-count"), std::to_string(result.wheelCount));
    EXPECT_EQ(rig.output->objects.back()["what"].asString(), "wheel_integrator_narrative");
    const DizImg& puddles = rig.integrator.puddleLog();
    ASSERT_EQ(puddles.height, 5);
    std::vector<std::vector<float>> rows;
    for (int row = 0; row < 5; ++row) {
      // The stride is counted in bytes, so the row offset is applied before the cast to float.
      // Stepping by `width` floats would go wrong if rows were padded.
      const float* values = reinterpret_cast<const float*>(puddles.data + row * puddles.stride);
      rows.emplace_back(values, values + puddles.width);
      const bool written = std::any_of(values, values + puddles.width, [](float v) { return v != 0.0f; });
      // During the first five passes the rows fill from the top: after pass 2, rows 0 to 2 hold
      // values and rows 3 and 4 are still zero. By the sixth pass all rows are filled, so it is
      // compared with the saved copy instead.
      if (pass < 5) {
        EXPECT_EQ(written, row <= static_cast<int>(pass)) << "row " << row << " after pass " << pass;
      }
    }
    if (pass == 5) {
      // The sixth pass goes back to row 0 and leaves the other four as they were.
      EXPECT_NE(rows[0], puddleRows[0]);
      for (int row = 1; row < 5; ++row) EXPECT_EQ(rows[static_cast<std::size_t>(row)], puddleRows[static_cast<std::size_t>(row)]) << row;
    }
    puddleRows = rows;
    if (pass == 0) {
      // The tracks' first crossings of the frame's middle column, against the truth's.
      const std::vector<int> frames = rig.integrator.findFirstWheelFrameWithX(generated.frameWidth / 2);
      // The sizes must match before the loop below indexes both lists with the same `i`.
      ASSERT_EQ(frames.size(), generated.truth.crossingFrames.size());
      for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_NEAR(frames[i], generated.truth.crossingFrames[i], 1.0);
    }
  }
  // The last three saves belong to the last integration and come in a fixed order, with the
  // narrative "wi" after the images.
  ASSERT_GE(rig.output->saved.size(), 3u);
  EXPECT_EQ(rig.output->saved[rig.output->saved.size() - 3], "wi-raw-xt|");
  EXPECT_EQ(rig.output->saved[rig.output->saved.size() - 2], "x-logger|");
  EXPECT_EQ(rig.output->saved.back(), "wi|");
}

TEST(WheelIntegratorSubsystem, FirstCrossingsOfTheMiddleColumnBothWays) {
  // Pass classification takes the first of these frames as the first axle's arrival under the
  // height shield. A vehicle going backward reaches the middle column before it reaches the
  // x-t image's first column, so its lines fall with the column.
  struct Case {
    const char* kind;
    lane_scene::Direction direction;
    double speedKmh;
  };
  const Case cases[] = {
      {"car", lane_scene::Direction::Forward, 10.0},      {"car", lane_scene::Direction::Backward, 10.0},
      {"truck", lane_scene::Direction::Forward, 25.0},    {"truck", lane_scene::Direction::Backward, 25.0},
      {"truck", lane_scene::Direction::Backward, 12.0},   {"truck-2", lane_scene::Direction::Backward, 18.0},
      {"truck-3", lane_scene::Direction::Forward, 18.0},  {"truck-3", lane_scene::Direction::Backward, 18.0},
      {"bus", lane_scene::Direction::Backward, 30.0},     {"van", lane_scene::Direction::Backward, 40.0},
  };
  for (const Case& c : cases) {
    const std::string label = std::string(c.kind) + (c.direction == lane_scene::Direction::Forward ? " forward " : " backward ") +
                              std::to_string(static_cast<int>(c.speedKmh)) + " km/h";
    Rig rig;
    tro_test::WheelPassSpec spec;
    spec.kind = c.kind;
    spec.direction = c.direction;
    spec.speedKmh = c.speedKmh;
    spec.seed = 7;
    // The wheels are pushed before the geometry is set. That order works too, as long as
    // setFrameGeometry comes before getResult.
    const tro_test::WheelPass pass = PushPass(rig, spec);
    ASSERT_EQ(rig.frame(pass.frameWidth), 0) << label;
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << label;
    // With a wrong count the crossings could not be paired with the true axles, so the case stops
    // here.
    ASSERT_EQ(result.wheelCount, pass.truth.axles) << label;
    const std::vector<int> frames = rig.integrator.findFirstWheelFrameWithX(pass.frameWidth / 2);
    ASSERT_EQ(frames.size(), pass.truth.crossingFrames.size()) << label;
    for (std::size_t i = 0; i < frames.size(); ++i)
      EXPECT_NEAR(frames[i], pass.truth.crossingFrames[i], 1.0) << label << ", axle " << i;
  }
}

TEST(WheelIntegratorSubsystem, LinesCrossingBeforeTheKeptFramesBelongToThePassBefore) {
  // Wheels rolling forward at 10 px a frame on a 640 px frame (middle column 320). The previous
  // vehicle's last axle crossed the middle at frame 104 and its pass ended at 110; it is still in
  // view, right of the middle, in the frames kept before this pass (from 111) and in the pass's
  // first frames. The pass opens at 120 and ends at 170. A small vehicle's first axle may cross
  // the middle a frame or two before its pass opens.
  struct Case {
    const char* name;
    int firstFrame;                  // the first frame pushed: kept frames when below 120
    std::vector<int> crossings;      // the middle-column crossings of the wheels in view
    int expected;
  };
  const Case cases[] = {
      {"the previous vehicle's last axle in the kept frames", 111, {104, 130, 150}, 2},
      {"a first axle crossing after the first kept frame, before the enter", 111, {117, 150}, 2},
      {"a first axle crossing at the first kept frame", 111, {111, 150}, 2},
      {"no kept frames: a first axle crossing before the enter", 120, {117, 150}, 2},
  };
  // In every case a crossing counts from the first frame pushed onward, not from the enter at 120.
  // With frames from 111, a crossing at 104 is dropped while 111 and 117 count. With no frames
  // before 120 there is nothing to tell a previous vehicle by, so 117 counts although it was never
  // seen at the middle.
  for (const Case& c : cases) {
    Rig rig;
    ASSERT_EQ(rig.frame(640), 0) << c.name;
    for (int frame = c.firstFrame; frame <= 170; ++frame) {
      auto pack = std::make_shared<tro::WheelPack>();
      pack->detectionInfo = tro::WheelDetectionInfo{{0, 60, 640, 120}, 0};
      for (const int crossing : c.crossings) {
        tro::Wheel wheel;
        wheel.type = 1;
        // Each wheel is at 320 in its crossing frame. The one with crossing 104 stands at 390 in
        // frame 111 and at 480 when the pass opens, and is last in view at 630 in frame 135, so it
        // leaves a real line inside the pass.
        wheel.x = 320 + 10 * (frame - crossing);
        wheel.y = 120;
        wheel.size = 60;
        wheel.score = 50.0;
        if (wheel.x >= 0 && wheel.x < 640) pack->wheels.push_back(wheel);
      }
      ASSERT_EQ(rig.integrator.pushWheels(pack, frame), 0) << c.name;
    }
    rig.integrator.setPassInterval(120, 170);
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << c.name;
    EXPECT_EQ(result.wheelCount, c.expected) << c.name << rig.output->objects.back().toStyledString();
  }
}

TEST(WheelIntegratorSubsystem, ALineCloserThanAWheelToAStrongerOneIsTheSameAxle) {
  // Two axles rolling forward at 10 px a frame, crossing the middle column (320) at frames 130
  // and 160, candidates 60 px in size. A second detector answers the first axle's tyre, more
  // weakly, `offset` px behind its centre: with one row blacked out beside a line, those answers
  // give a line of their own, `offset` / 10 frames after the tyre's.
  struct Case {
    int offset;
    int expected;
  };
  const Case cases[] = {{0, 2}, {-25, 2}, {-40, 2}};
  for (const Case& c : cases) {
    // Narrows the blackout so that the weaker line is not erased together with the strong one;
    // with a wider one the test might pass without the two lines ever being compared.
    Rig rig(Settings{{"fht.blackout_wing", "1"}});
    ASSERT_EQ(rig.frame(640), 0);
    for (int frame = 100; frame <= 200; ++frame) {
      auto pack = std::make_shared<tro::WheelPack>();
      pack->detectionInfo = tro::WheelDetectionInfo{{0, 60, 640, 120}, 0};
      const auto add = [&](int x, double score) {
        tro::Wheel wheel;
        wheel.type = 1;
        wheel.x = x;
        wheel.y = 120;
        wheel.size = 60;
        wheel.score = score;
        // Positions outside the frame are left out. From frame 192 on both axles are past 640, so
        // the pack holds no wheels, yet it is accepted because its detection info is filled.
        if (x >= 0 && x < 640) pack->wheels.push_back(wheel);
      };
      add(320 + 10 * (frame - 130), 50.0);
      add(320 + 10 * (frame - 160), 50.0);
      if (c.offset != 0) add(320 + 10 * (frame - 130) + c.offset, 20.0);
      ASSERT_EQ(rig.integrator.pushWheels(pack, frame), 0);
    }
    rig.integrator.setPassInterval(120, 190);
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << c.offset;
    EXPECT_EQ(result.wheelCount, c.expected) << c.offset << rig.output->objects.back().toStyledString();
    // The extra line has to vanish from the tracks and the published data too, not just from the
    // returned count.
    EXPECT_EQ(rig.integrator.getWheelTracks().size(), static_cast<std::size_t>(c.expected)) << c.offset;
    EXPECT_EQ(rig.data("wheel-count"), std::to_string(c.expected)) << c.offset;
  }
}

TEST(WheelIntegratorSubsystem, NoOutputServiceGivesEmptyNames) {
  // The alert service is still registered; only the output service is absent. The result must
  // succeed all the same, with both names left empty.
  Rig rig(Settings{}, false);
  ASSERT_EQ(rig.frame(tro_test::makeWheelPass({}).frameWidth), 0);
  PushPass(rig, "car", 3);
  WheelIntegratorResult result;
  ASSERT_EQ(rig.integrator.getResult(result), 0);
  EXPECT_EQ(result.narrativeName, "");
  EXPECT_EQ(result.rawXTImageName, "");
}

TEST(WheelIntegratorSubsystem, OneWheelWithRejectedCandidatesIsIntegratedAgain) {
  // A car whose second axle's candidates all carry the rejected flag: the first integration
  // counts 1, the second, ignoring the flags, counts both axles and is the answer.
  Rig rig;
  tro_test::WheelPassSpec spec;
  spec.type = 6;
  spec.seed = 5;
  const tro_test::WheelPass pass = tro_test::makeWheelPass(spec);
  // The flagging below uses crossing frames 0 and 1 only, so it relies on the default vehicle
  // having exactly two axles.
  ASSERT_EQ(pass.truth.axles, 2);
  ASSERT_EQ(rig.frame(pass.frameWidth), 0);
  const double mid = pass.frameWidth / 2, v = pass.truth.speedPxPerFrame;
  for (const tro_test::WheelPassFrame& frame : pass.frames) {
    // A copy, so that the flags do not alter the generated pass.
    auto pack = std::make_shared<tro::WheelPack>(frame.pack);
    for (tro::Wheel& wheel : pack->wheels) {
      // Each axle's expected place is the middle plus speed times the frames since its crossing,
      // and a candidate goes to the nearer one. With middle 320, speed 10 and crossings 130 and
      // 160, frame 140 puts the axles at 420 and 120, so a candidate at 400 is the first axle's
      // and keeps its flag off. A tie also goes to the first axle.
      const double first = mid + v * (frame.frame - pass.truth.crossingFrames[0]);
      const double second = mid + v * (frame.frame - pass.truth.crossingFrames[1]);
      wheel.rejected = std::abs(wheel.x - second) < std::abs(wheel.x - first);
    }
    ASSERT_EQ(rig.integrator.pushWheels(pack, frame.frame), 0);
  }
  rig.integrator.setPassInterval(pass.frameIn, pass.frameOut);
  tro_test::ScopedLogCapture log("WheelIntegrator");
  WheelIntegratorResult result;
  ASSERT_EQ(rig.integrator.getResult(result), 0);
  EXPECT_EQ(log.messages(mxlog::WARNING),
            std::vector<std::string>{"wheelCount==1 ==> re-running integrateWheels with ignoreRejectionFlag=true"});
  // Both integrations save a narrative, the first with its count of 1. The result carries the name
  // of the second, since that one is the answer.
  ASSERT_EQ(rig.output->objects.size(), 2u);
  EXPECT_EQ(rig.output->objects[0]["find_tracks"]["wheel_count"].asInt(), 1);
  EXPECT_EQ(result.narrativeName, "wi-2");
  EXPECT_EQ(result.wheelCount, 2);
  // The second integration belongs to the same pass and must not advance the counter.
  EXPECT_EQ(rig.integrator.passCount(), 1);
  // Both integrations wrote row 0 of the puddle log; the other rows are untouched.
  const DizImg& puddles = rig.integrator.puddleLog();
  for (int row = 0; row < 5; ++row) {
    const float* values = reinterpret_cast<const float*>(puddles.data + row * puddles.stride);
    EXPECT_EQ(std::any_of(values, values + puddles.width, [](float value) { return value != 0.0f; }), row == 0) << row;
  }
}

// Searches with scripted answers: the Hough search answers from `fht` in turn and reports a
// puddle when asked; the other two answer their count and direction.
struct ScriptedSearches {
  std::vector<int> fht;
  bool puddle = false;
  int cc = 0, corr = 0;
  double ccDirection = 0.0, corrDirection = 0.0;
  int fhtCalls = 0;

  // The functions capture `this`, so the script object must stay alive and in place while the
  // integrator may call them. A copy made afterwards would not be the one they read.
  tro::wi::TrackSearches searches() {
    tro::wi::TrackSearches s;
    s.fht = [this](const DizImg*, const DizImg*, double* speed, bool* directionError, tro::wi::WheelTracks&,
                   const tro::wi::GeneralWiParams&, const tro::wi::FhtWiParams&, const tro::wi::CorrWiParams&,
                   const tro::wi::RelPassInfo&, int, Json::Value& narrative, double* axleDistance, DizImg*) {
      *speed = 3.0;
      *directionError = false;
      *axleDistance = 100.0;
      // The integrator learns of a puddle through this narrative entry, which is what leads to the
      // "Puddle" alert.
      narrative["puddle"] = puddle;
      // at() throws when the Hough search is called more often than scripted, so an unexpected
      // extra integration cannot go unnoticed.
      return fht.at(static_cast<std::size_t>(fhtCalls++));
    };
    s.cc = [this](const DizImg*, double& direction, tro::wi::WheelTracks&, bool& found, const tro::wi::GeneralWiParams&,
                  const tro::wi::CcWiParams&, std::int32_t) {
      direction = ccDirection;
      // The cc search counts as successful only with a positive answer, so the default script of 0
      // means nothing found.
      found = cc > 0;
      return cc;
    };
    s.corr = [this](const DizImg*, double* direction, tro::wi::WheelTracks&, bool& inappropriate, bool& tooLarge,
                    const tro::wi::GeneralWiParams&, const tro::wi::CorrWiParams&, DizImg*, DizImg*) {
      *direction = corrDirection;
      // Neither reason for rejecting the corr answer is raised, so its scripted count stands.
      inappropriate = tooLarge = false;
      return corr;
    };
    return s;
  }
};

TEST(WheelIntegratorSubsystem, AlertsOfMismatchAndPuddle) {
  struct Case {
    const char* name;
    ScriptedSearches script;
    std::vector<std::string> alerts;
  };
  // INAPPROPRIATE_METHOD from the Hough search hands the decision to the cc and corr searches. In
  // the first case both count 2 and only their speeds differ, so agreement on the count alone does
  // not prevent the alert. The text gives speeds to six significant digits: 1234567 appears as
  // 1.23457e+06.
  const std::vector<Case> cases = {
      {"cc and corr disagree",
       {{tro::wi::INAPPROPRIATE_METHOD}, false, 2, 2, 1234567.0, -1.0 / 3.0},
       {"AlgorithmResultMismatch|Cc and corr results mismatch: cc result = 2, speed = 1.23457e+06, corr result = 2, "
        "speed = -0.333333"}},
      {"cc and corr agree", {{tro::wi::INAPPROPRIATE_METHOD}, false, 2, 2, 1.5, 1.5}, {}},
      {"puddle", {{2}, true}, {"InterestingData|Puddle"}},
      {"no puddle", {{2}, false}, {}},
  };
  // Taken by value because searches() is not const and the call counter changes. The copy is
  // declared outside the loop body, so it outlives the Rig whose integrator points into it.
  for (Case c : cases) {
    Rig rig;
    rig.integrator.setTrackSearches(c.script.searches());
    ASSERT_EQ(rig.frame(tro_test::makeWheelPass({}).frameWidth), 0);
    PushPass(rig, "car", 7);
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << c.name;
    // An alert is only a side message: the count is 2 and the call succeeds in all four cases.
    EXPECT_EQ(result.wheelCount, 2) << c.name;
    EXPECT_EQ(rig.alerts->alerts, c.alerts) << c.name;
  }
}

TEST(WheelIntegratorSubsystem, StopwatchesCountEveryIntegration) {
  // Each case is one getResult; the rejected case counts 1 first and is integrated again.
  struct Case {
    const char* name;
    bool xyFilter;
    double rejectedRate;
    std::vector<int> fht;
    int integrations;
    std::vector<std::string> saved;  // of the last integration
  };
  // The Hough filter saves one image more, "wi-xy", ahead of the others. In the re-run case the
  // script answers 1 and then 2, and half the candidates are asked to be rejected so that there
  // are flags for the second integration to ignore.
  const std::vector<Case> cases = {
      {"Hough filter", true, 0.0, {2}, 1, {"wi-xy|", "wi-raw-xt|", "x-logger|", "wi|"}},
      {"median filter", false, 0.0, {2}, 1, {"wi-raw-xt|", "x-logger|", "wi|"}},
      {"re-run", false, 0.5, {1, 2}, 2, {"wi-raw-xt|", "x-logger|", "wi|"}},
  };
  const std::vector<std::string> names = {"gsw_WheelIntegrator", "gsw_WheelIntegrator_filterWheels_hough",
                                          "gsw_WheelIntegrator_filterWheels_median",
                                          "gsw_WheelIntegrator_prepareImage", "gsw_WheelIntegrator_integrate"};
  for (const Case& c : cases) {
    Rig rig(Settings{{"xyfilter.enabled", c.xyFilter ? "true" : "false"}});
    ScriptedSearches script;
    script.fht = c.fht;
    rig.integrator.setTrackSearches(script.searches());
    ASSERT_EQ(rig.frame(tro_test::makeWheelPass({}).frameWidth), 0);
    PushPass(rig, "car", 9, c.rejectedRate);
    // The counts may already include earlier activations, so readings are taken before getResult
    // and only the differences are compared.
    std::vector<std::int64_t> before;
    for (const std::string& name : names) before.push_back(tro_test::stopwatchActivations(name.c_str()));
    WheelIntegratorResult result;
    ASSERT_EQ(rig.integrator.getResult(result), 0) << c.name;
    EXPECT_EQ(result.wheelCount, 2) << c.name;
    const int n = c.integrations;
    // In the order of `names`. Just one of the two filters runs, and each stopwatch counts
    // integrations rather than getResult calls: the re-run case expects 2, 0, 2, 2, 2.
    const std::vector<std::int64_t> expected = {n, c.xyFilter ? n : 0, c.xyFilter ? 0 : n, n, n};
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(tro_test::stopwatchActivations(names[i].c_str()) - before[i], expected[i]) << c.name << " " << names[i];
    // Guards the iterator arithmetic below, which would step before the beginning of a shorter
    // list.
    ASSERT_GE(rig.output->saved.size(), c.saved.size());
    EXPECT_EQ(std::vector<std::string>(rig.output->saved.end() - static_cast<std::ptrdiff_t>(c.saved.size()),
                                       rig.output->saved.end()),
              c.saved)
        << c.name;
    // Every integration saves its full set, so the re-run case gives 3 x 2 = 6 entries.
    EXPECT_EQ(rig.output->saved.size(), c.saved.size() * static_cast<std::size_t>(n)) << c.name;
    EXPECT_EQ(script.fhtCalls, n) << c.name;
  }
}

}  // namespace
