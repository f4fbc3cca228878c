// The whole pass-detection step on synthetic lane sequences, replayed in the pipeline's order
// (background modeler, shield controller, assembly) with the loop read back from the sequence's
// JSON-lines truth: one ENTER/EXIT pair per vehicle, or per group where tailgaters follow closer
// than the exit delays, within those delays of the body's frames at the shield; none for a shadow.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "pass-detector-test-support.h"
#include "test-support/lane-kit.h"
#include "test-support/pass-replay.h"
#include "test-support/temp-dir.h"

namespace {

using tro_test::LaneKit;

constexpr double kShieldColumn = 344;  // the middle of the kit's 4 x 4 shield (300 + 2 x 22)
// Every vehicle arrives after 100 frames of empty lane: the correlation zones' background is
// learnt slowly, and a body in the first frames would be learnt with it.
constexpr int kLead = 100;
// The correlation zones reach ahead of the shield column and see a front (or its lamp's glare) a
// few frames early; an ENTER otherwise waits for a second vote to agree. The EXIT comes after the
// two-detector exit delay (20 frames) once the loop and the shield column are free, plus the few
// frames the rear needs to clear the correlation zones beyond them.
constexpr int kEnterEarly = 5, kEnterDelay = 10, kExitDelay = 30;

struct Sequence {
  const char* name;
  lane_scene::Scenario scene;
  bool loop = true;                      // the lane has an induction loop
  std::vector<std::vector<int>> groups;  // the vehicles of each expected pass
  std::vector<std::pair<std::string, std::string>> settings;
};

lane_scene::Scenario car(std::uint64_t seed) {
  lane_scene::Scenario s = LaneKit::sideView(seed, kLead + 100);
  s.vehicles.push_back(LaneKit::vehicle(s, "car", kLead, 30));
  return s;
}

// Two cars at 36 km/h (10 m/s), the follower `gapM` behind the leader's rear.
lane_scene::Scenario tailgaters(std::uint64_t seed, double gapM) {
  lane_scene::Scenario s = LaneKit::sideView(seed, kLead + 140);
  lane_scene::VehicleDescription first = LaneKit::vehicle(s, "car", kLead, 36);
  lane_scene::VehicleDescription second = first;
  second.enterS = first.enterS + (first.shape.lengthM + gapM) / first.law.speedMps;
  s.vehicles = {first, second};
  return s;
}

std::vector<Sequence> sequences() {
  std::vector<Sequence> out;
  out.push_back({"car", car(41), true, {{0}}, {}});
  {
    lane_scene::Scenario s = LaneKit::sideView(42, kLead + 130);
    s.vehicles.push_back(LaneKit::vehicle(s, "truck-drawbar", kLead, 36));
    out.push_back({"truck with trailer gap", s, true, {{0}}, {}});
  }
  // 15 m is 1.3 s of free loop between them, beyond every exit delay; 1 m is less than one.
  out.push_back({"tailgaters apart", tailgaters(43, 15.0), true, {{0}, {1}}, {}});
  out.push_back({"tailgaters close", tailgaters(44, 1.0), true, {{0, 1}}, {}});
  {
    lane_scene::Scenario s = LaneKit::sideView(45, kLead + 100);
    s.effects.shadow.on = true;
    s.effects.shadow.speedPxPerFrame = 8;
    s.effects.shadow.fromXPx = 300 - 8.0 * (kLead + 20);  // over the shield 20 frames after the lead
    out.push_back({"shadow only", s, true, {}, {}});
  }
  {
    lane_scene::Scenario s = car(46);
    s.effects.glare.on = true;
    s.effects.glare.radiusPx = 30;
    s.effects.glare.heightM = 1.4;  // across the shield's lower rows
    out.push_back({"headlight glare", s, true, {{0}}, {}});
  }
  {
    lane_scene::Scenario s = car(47);
    s.effects.rain.streaks = 40;
    s.effects.rain.extraNoise = 4;
    out.push_back({"rain", s, true, {{0}}, {}});
  }
  {
    lane_scene::Scenario s = car(48);
    s.effects.shift = {kLead / 2, 3, 0};
    // Searched often enough that the shift is found before the car arrives.
    out.push_back({"camera shift", s, true, {{0}}, {{"core.shield-controller.search-period", "20"}}});
  }
  out.push_back({"no loop", car(49), false, {{0}}, {}});
  return out;
}

// The frames from `from` to `to` widened by the loop runs that touch them.
lane_scene::FrameSpan withLoop(const std::vector<tro_test::ReplayTruth>& truth, int from, int to) {
  while (from > 0 && truth[from - 1].loop) --from;
  while (to + 1 < static_cast<int>(truth.size()) && truth[to + 1].loop) ++to;
  return {from, to};
}

TEST(PassReplay, TruthLinesAreCheckedAndAnswersPairedInOrder) {
  std::istringstream good(R"({"frame": 0, "loop": false, "vehicle": null, "top": null}

{"frame": 1, "loop": true, "vehicle": 3, "top": 240})");
  EXPECT_EQ(tro_test::readReplayTruth(good),
            (std::vector<tro_test::ReplayTruth>{{0, false, std::nullopt, std::nullopt}, {1, true, 3, 240}}));
  for (const char* bad : {R"({"frame": 0, "loop": false})" "\n" R"({"frame": 1})",
                          "{\"frame\": 0, \"loop\": false}\n[1, 2]",
                          "{\"frame\": 0, \"loop\": false}\n{\"frame\": 1, \"loop\": true, \"top\": \"high\"}",
                          "{\"frame\": 0, \"loop\": false}\n{\"frame\": 1,"}) {
    std::istringstream in(bad);
    try {
      tro_test::readReplayTruth(in);
      ADD_FAILURE() << bad;
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()).rfind("truth line 2: ", 0), 0u) << e.what();
    }
  }
  // Vehicle 1 at frames 2-3, vehicle 2 at 6; an EXIT first and a second ENTER are unpaired.
  std::vector<tro_test::ReplayTruth> truth(8);
  for (int k = 0; k < 8; ++k) truth[k].frame = k;
  truth[2].vehicle = truth[3].vehicle = 1;
  truth[6].vehicle = 2;
  const tro_test::ReplayScore score =
      tro_test::scorePasses({{0, 2}, {1, 1}, {2, 1}, {4, 2}, {5, 1}}, truth);
  EXPECT_EQ(score.unpaired, 2);
  ASSERT_EQ(score.passes.size(), 2u);
  EXPECT_EQ(score.passes[0].exit, 4);
  EXPECT_EQ(score.passes[0].vehicles, std::vector<int>{1});
  EXPECT_EQ(score.passes[1].exit, -1);  // still open: every later frame counts
  EXPECT_EQ(score.passes[1].vehicles, std::vector<int>{2});
  EXPECT_EQ(tro_test::truthSpan(truth, 1).first, 2);
  EXPECT_EQ(tro_test::truthSpan(truth, 1).last, 3);
  EXPECT_EQ(tro_test::truthSpan(truth, 5).first, -1);
}

TEST(PassReplay, OnePassPerVehicleOrTailgaterGroupOnKitSequences) {
  for (Sequence& seq : sequences()) {
    SCOPED_TRACE(seq.name);
    LaneKit kit(seq.scene);
    // The truth goes through its file form and back, as a recorded sequence's would.
    tro_test::TempDir dir;
    std::ifstream in(dir.write("truth.jsonl", tro_test::replayTruthLines(kit.world(), kShieldColumn)));
    std::vector<tro_test::ReplayTruth> truth = tro_test::readReplayTruth(in);
    ASSERT_EQ(static_cast<int>(truth.size()), kit.scenario().frames);
    if (!seq.loop)
      for (tro_test::ReplayTruth& t : truth) t.loop = false;

    std::vector<std::pair<std::string, std::string>> settings = kit.settings();
    settings.emplace_back("core.instance.axis", "pre");
    settings.emplace_back("core.pass-detector.use-induction-loop", seq.loop ? "true" : "false");
    settings.insert(settings.end(), seq.settings.begin(), seq.settings.end());
    tro_test::PassReplay replay(settings);
    ASSERT_EQ(replay.init(), 0);
    for (const tro_test::ReplayTruth& t : truth) ASSERT_GE(replay.pushFrame(kit.frame(t.frame), t), 0) << t.frame;

    const tro_test::ReplayScore score = tro_test::scorePasses(replay.answers(), truth);
    EXPECT_EQ(score.unpaired, 0);
    ASSERT_EQ(score.passes.size(), seq.groups.size());
    for (std::size_t p = 0; p < seq.groups.size(); ++p) {
      const tro_test::ScoredPass& pass = score.passes[p];
      EXPECT_EQ(pass.vehicles, seq.groups[p]) << p;
      const lane_scene::FrameSpan span = withLoop(truth, tro_test::truthSpan(truth, seq.groups[p].front()).first,
                                                  tro_test::truthSpan(truth, seq.groups[p].back()).last);
      ASSERT_GE(span.first, 0) << p;
      EXPECT_GE(pass.enter, span.first - kEnterEarly) << p;
      EXPECT_LE(pass.enter, span.first + kEnterDelay) << p;
      EXPECT_GT(pass.exit, span.last) << p;
      EXPECT_LE(pass.exit, span.last + kExitDelay) << p;
    }
  }
}

}  // namespace
