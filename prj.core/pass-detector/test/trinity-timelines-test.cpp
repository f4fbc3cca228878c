#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "pass-detector-test-support.h"
#include "pass-detector/trinity-pass-detector.h"

namespace {

using pass_detector_test::Tree;
using tro::passdetector::TrinityPassDetector;

// A lane seen from the side: positions in metres along the direction of travel, 25 frames a second.
constexpr double kFps = 25.0;
struct Zone {
  double from, to;
};
constexpr Zone kLoopZone{10.0, 12.0};
constexpr Zone kCorZone{11.0, 14.0};
constexpr Zone kShieldRows{12.5, 15.0};

struct Vehicle {
  double length;  // metres
  double speed;   // metres per second
  int startFrame; // frame at which the front reaches position 0
};

bool overlaps(const Vehicle& v, int f, Zone z) {
  const double front = (f - v.startFrame) * v.speed / kFps;
  return front - v.length < z.to && front > z.from;
}

struct Noise {
  unsigned seed = 0;
  double rainOnCor = 0.0;       // chance of a lone false cor ON per frame
  double loopDropout = 0.0;     // chance of a lone loop OFF while a vehicle is over it
  bool parkedBeforeShield = false;
  std::vector<std::pair<int, int>> shadowOnCor;  // frames where only the cor sees something
};

struct Votes {
  std::vector<bool> cor, loop, covered;
};

// Each vote is active while some body overlaps its zone, seen `lag` frames late.
Votes makeVotes(const std::vector<Vehicle>& vehicles, const Noise& noise, int frames) {
  std::mt19937 rng(noise.seed);
  std::uniform_int_distribution<int> lagOf(0, 3);
  const int corLag = lagOf(rng), loopLag = lagOf(rng), shieldLag = lagOf(rng);
  std::uniform_real_distribution<double> chance(0.0, 1.0);
  Votes v{std::vector<bool>(frames + 1), std::vector<bool>(frames + 1), std::vector<bool>(frames + 1)};
  for (int f = 1; f <= frames; ++f) {
    const auto any = [&](Zone z, int lag) {
      return std::any_of(vehicles.begin(), vehicles.end(), [&](const Vehicle& x) { return overlaps(x, f - lag, z); });
    };
    v.cor[f] = any(kCorZone, corLag) || chance(rng) < noise.rainOnCor;
    for (const auto& [from, to] : noise.shadowOnCor) v.cor[f] = v.cor[f] || (f >= from && f < to);
    v.loop[f] = any(kLoopZone, loopLag) && !(chance(rng) < noise.loopDropout);
    v.covered[f] = any(kShieldRows, shieldLag) || noise.parkedBeforeShield;
  }
  return v;
}

struct Decision {
  int frame, code;
};

std::vector<Decision> drive(const Votes& v) {
  Tree tree;
  TrinityPassDetector d;
  EXPECT_EQ(d.init(tree.passDetector()), 0);
  std::vector<Decision> out;
  for (int f = 1; f < static_cast<int>(v.cor.size()); ++f) {
    d.setShieldVisible(!v.covered[f], f);
    d.setCorObjSensorValue(v.cor[f], f);
    d.setLinkDetectorValue(false, f);
    d.setInductionLoop(v.loop[f], f);
    if (const int code = d.pushFrame(f); code != 0) out.push_back({f, code});
  }
  return out;
}

// What the rules allow for one vehicle (or a tailgating group) on a clean timeline: it enters on
// the first frame two votes agree (cor and loop together when the shield is held covered), and
// leaves after at least two votes are released and at the latest once the all-detectors delay has
// passed since the last release; with the shield held covered only the cor + loop pair can close,
// at the latest once the two-detector delay has passed.
struct Window {
  int enter, exitFrom, exitTo;
};

Window expectedWindow(const Votes& v, int from, int to, bool shieldStuck) {
  Window w{-1, -1, -1};
  for (int f = from; f < to && w.enter < 0; ++f) {
    const int count = v.cor[f] + v.loop[f] + v.covered[f];
    if (shieldStuck ? (v.cor[f] && v.loop[f]) : count >= 2) w.enter = f;
  }
  int lastCor = -1, lastLoop = -1, lastShield = -1;
  for (int f = from; f < to; ++f) {
    if (v.cor[f]) lastCor = f + 1;
    if (v.loop[f]) lastLoop = f + 1;
    if (v.covered[f]) lastShield = f + 1;
  }
  std::vector<int> releases = {lastCor, lastLoop};
  if (!shieldStuck) releases.push_back(lastShield);
  std::sort(releases.begin(), releases.end());
  w.exitFrom = releases[releases.size() - 2] + 1;
  w.exitTo = releases.back() + (shieldStuck ? 20 : 7) + 1;  // "two-detectors-exit-delay", "exit-delay"
  return w;
}

struct TimelineCase {
  const char* name;
  std::vector<Vehicle> vehicles;
  Noise noise;
  std::vector<std::pair<int, int>> groups;  // frame ranges holding one expected pass each
};

TEST(TrinityTimelines, OnePassPerVehicleFromTheRules) {
  const std::vector<TimelineCase> cases = {
      {"three cars", {{4.5, 12.0, 10}, {5.0, 8.0, 200}, {12.0, 15.0, 400}}, {}, {{1, 190}, {190, 390}, {390, 600}}},
      {"truck, slow", {{18.0, 3.0, 10}}, {}, {{1, 500}}},
      {"tailgater inside the exit delays joins the pass", {{4.5, 10.0, 10}, {4.5, 10.0, 32}}, {},
       {{1, 300}}},
      {"a shadow that sets only the cor opens nothing", {{4.5, 10.0, 200}}, {.shadowOnCor = {{20, 80}}},
       {{100, 400}}},
      {"object parked before the shield", {{4.5, 10.0, 10}, {6.0, 9.0, 200}}, {.parkedBeforeShield = true},
       {{1, 190}, {190, 400}}},
  };
  for (const TimelineCase& c : cases) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
      Noise noise = c.noise;
      noise.seed = seed;
      const int frames = c.groups.back().second;
      const Votes votes = makeVotes(c.vehicles, noise, frames);
      const std::vector<Decision> got = drive(votes);
      ASSERT_EQ(got.size(), 2 * c.groups.size()) << c.name << " seed " << seed;
      for (std::size_t g = 0; g < c.groups.size(); ++g) {
        const Window w = expectedWindow(votes, c.groups[g].first, c.groups[g].second, noise.parkedBeforeShield);
        const Decision enter = got[2 * g], exit = got[2 * g + 1];
        EXPECT_EQ(enter.code, 1) << c.name << " seed " << seed;
        EXPECT_EQ(enter.frame, w.enter) << c.name << " seed " << seed << " group " << g;
        EXPECT_EQ(exit.code, 2) << c.name << " seed " << seed;
        EXPECT_GE(exit.frame, w.exitFrom) << c.name << " seed " << seed << " group " << g;
        EXPECT_LE(exit.frame, w.exitTo) << c.name << " seed " << seed << " group " << g;
      }
    }
  }
}

TEST(TrinityTimelines, RainOnTheCorAndLoopDropoutsKeepOnePairPerVehicle) {
  const std::vector<Vehicle> cars = {{4.5, 12.0, 10}, {5.0, 8.0, 200}, {12.0, 15.0, 400}};
  for (unsigned seed = 1; seed <= 50; ++seed) {
    const Votes votes = makeVotes(cars, {.seed = seed, .rainOnCor = 0.03, .loopDropout = 0.05}, 600);
    const std::vector<Decision> got = drive(votes);
    ASSERT_EQ(got.size(), 6u) << "seed " << seed;
    const std::vector<std::pair<int, int>> groups = {{1, 190}, {190, 390}, {390, 600}};
    for (std::size_t g = 0; g < groups.size(); ++g) {
      EXPECT_EQ(got[2 * g].code, 1) << seed;
      EXPECT_EQ(got[2 * g + 1].code, 2) << seed;
      EXPECT_GE(got[2 * g].frame, groups[g].first) << seed;
      EXPECT_LT(got[2 * g + 1].frame, groups[g].second) << seed;
    }
  }
}

}  // namespace
