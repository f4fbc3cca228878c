// Motion laws against hand-worked positions and speeds, continuity at every segment joint, and the
// laws that cannot run.
#include <gtest/gtest.h>

#include <cmath>
#include <stdexcept>

#include "lane-scene/motion-law.h"

namespace {

using lane_scene::MotionLaw;
using lane_scene::SpeedLaw;

// Each speed law is asked for the distance and speed at chosen times, and the answers are held
// against figures worked out by hand. Both laws with a stop are built here from one set of
// numbers, so the table cases, the joint times and the refusals all depend on it: a changed value
// moves the expected figures below. The refusal cases spoil a single value in laws from the same
// helpers.
SpeedLaw stopAndGo(SpeedLaw::Kind kind) {
  SpeedLaw law;
  law.kind = kind;
  law.speedMps = 4;      // braking distance 4 m at 2 m/s^2, braking takes 2 s
  law.decelMps2 = 2;
  law.stopAtM = 10;      // braking starts at 6 m, t = 1.5 s; stands from t = 3.5 s
  law.waitS = 1;         // goes again at t = 4.5 s
  law.accelMps2 = 1;     // back at 4 m/s at t = 8.5 s (8 m later), reversing: -2 m/s at t = 6.5 s
  law.reverseSpeedMps = 2;
  return law;
}

struct LawCase {
  const char* name;
  SpeedLaw law;
  double t, distance, speed;
};

class MotionLawCases : public testing::TestWithParam<LawCase> {};

TEST_P(MotionLawCases, DistanceAndSpeed) {
  const LawCase& e = GetParam();
  const MotionLaw motion(e.law);
  EXPECT_NEAR(motion.distance(e.t), e.distance, 1e-12) << "t = " << e.t;
  EXPECT_NEAR(motion.speed(e.t), e.speed, 1e-12) << "t = " << e.t;
}

// Leaves the kind at its default, so the constant cases also show that a law without a kind keeps
// its speed.
SpeedLaw constant(double v) {
  SpeedLaw law;
  law.speedMps = v;
  return law;
}

SpeedLaw accelerating(double v, double a) {
  SpeedLaw law;
  law.kind = SpeedLaw::Kind::Accelerating;
  law.speedMps = v;
  law.accelMps2 = a;
  return law;
}

// Braking from 6 m/s at 2 m/s^2 ends after 3 s and 9 m, so t = 10 must still give 9 m, not a
// vehicle rolling back. Reversing reaches -2 m/s at 6.5 s, 2 m behind the stop, and covers 4 m
// more by 8.5 s: 10 - 2 - 4 = 4.
INSTANTIATE_TEST_SUITE_P(
    Laws, MotionLawCases,
    testing::Values(LawCase{"constantBefore", constant(5), -2, -10, 5}, LawCase{"constantAt3s", constant(5), 3, 15, 5},
                    LawCase{"acceleratingAt2s", accelerating(2, 1.5), 2, 7, 5},
                    LawCase{"brakingBeforeStand", accelerating(6, -2), 1, 5, 4},
                    LawCase{"brakingStood", accelerating(6, -2), 10, 9, 0},
                    LawCase{"stopGoBraking", stopAndGo(SpeedLaw::Kind::StopAndGo), 2.5, 9, 2},
                    LawCase{"stopGoStanding", stopAndGo(SpeedLaw::Kind::StopAndGo), 4, 10, 0},
                    LawCase{"stopGoStarting", stopAndGo(SpeedLaw::Kind::StopAndGo), 6.5, 12, 2},
                    LawCase{"stopGoBackToSpeed", stopAndGo(SpeedLaw::Kind::StopAndGo), 9.5, 22, 4},
                    LawCase{"reversingStarting", stopAndGo(SpeedLaw::Kind::Reversing), 5.5, 9.5, -1},
                    LawCase{"reversingAtSpeed", stopAndGo(SpeedLaw::Kind::Reversing), 8.5, 4, -2}),
    [](const testing::TestParamInfo<LawCase>& p) { return p.param.name; });

TEST(MotionLaw, ContinuousAcrossSegmentJoints) {
  for (SpeedLaw::Kind kind : {SpeedLaw::Kind::StopAndGo, SpeedLaw::Kind::Reversing}) {
    const MotionLaw motion(stopAndGo(kind));
    // Only reversing has a joint at 6.5 s and only stop-and-go one at 8.5 s; for the other law
    // that time is an ordinary point. In 2e-9 s at 4 m/s the distance changes by 8e-9 m, well
    // inside 1e-7, so only a real jump fails.
    for (double joint : {0.0, 1.5, 3.5, 4.5, 6.5, 8.5}) {
      EXPECT_NEAR(motion.distance(joint - 1e-9), motion.distance(joint + 1e-9), 1e-7) << joint;
      EXPECT_NEAR(motion.speed(joint - 1e-9), motion.speed(joint + 1e-9), 1e-7) << joint;
    }
  }
}

TEST(MotionLaw, RefusesLawsThatCannotRun) {
  SpeedLaw stopped = constant(0);
  SpeedLaw noBrakes = stopAndGo(SpeedLaw::Kind::StopAndGo);
  noBrakes.decelMps2 = 0;
  SpeedLaw tooClose = stopAndGo(SpeedLaw::Kind::Reversing);
  // Just inside the 4 m that braking from 4 m/s needs.
  tooClose.stopAtM = 3.9;
  SpeedLaw noReverse = stopAndGo(SpeedLaw::Kind::Reversing);
  noReverse.reverseSpeedMps = 0;
  // NaN compares false with every number, so a plain test for a value at or below zero would let
  // it through.
  SpeedLaw nanAccel = accelerating(3, std::nan(""));
  for (const SpeedLaw& law : {stopped, noBrakes, tooClose, noReverse, nanAccel})
    EXPECT_THROW(MotionLaw{law}, std::invalid_argument);
}

TEST(MotionLaw, NamesRoundTrip) {
  for (SpeedLaw::Kind kind : {SpeedLaw::Kind::Constant, SpeedLaw::Kind::Accelerating, SpeedLaw::Kind::StopAndGo,
                              SpeedLaw::Kind::Reversing}) {
    SpeedLaw::Kind back{};
    // The result has to be asserted too: back starts at the zero enumerator, so a failed lookup
    // could still compare equal for that kind.
    ASSERT_TRUE(lane_scene::speedLawKind(lane_scene::speedLawName(kind), back));
    EXPECT_EQ(back, kind);
  }
  SpeedLaw::Kind unused{};
  EXPECT_FALSE(lane_scene::speedLawKind("teleporting", unused));
}

}  // namespace
