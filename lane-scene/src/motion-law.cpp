/*
 * Breaks a speed law into stretches of constant acceleration and tells from them how far a vehicle
 * has gone and how fast it moves at a time t. The constructor checks the law's numbers, throws
 * std::invalid_argument on a bad one, and appends the segments in order of start time. Distance
 * and speed then look up the segment in force and evaluate its formula. Position carries over from
 * segment to segment, while speed may jump at a piecewise step.
 */
#include "lane-scene/motion-law.h"

#include <cmath>
#include <stdexcept>

namespace lane_scene {

namespace {

constexpr struct {
  SpeedLaw::Kind kind;
  const char* name;
} kLawNames[] = {{SpeedLaw::Kind::Constant, "constant"},
                 {SpeedLaw::Kind::Accelerating, "accelerating"},
                 {SpeedLaw::Kind::StopAndGo, "stop-and-go"},
                 {SpeedLaw::Kind::Reversing, "reversing"},
                 {SpeedLaw::Kind::Piecewise, "piecewise"}};

bool positiveFinite(double v) { return std::isfinite(v) && v > 0; }

void require(bool holds, const char* reason) {
  if (!holds) throw std::invalid_argument(reason);
}

}  // namespace

const char* speedLawName(SpeedLaw::Kind kind) {
  for (const auto& entry : kLawNames)
    if (entry.kind == kind) return entry.name;
  return "?";
}

// An unknown name returns false and leaves kind as it was.
bool speedLawKind(const std::string& name, SpeedLaw::Kind& kind) {
  for (const auto& entry : kLawNames)
    if (name == entry.name) {
      kind = entry.kind;
      return true;
    }
  return false;
}

// The new segment starts where the previous one has got to by t0, so calls must come in order of
// time: after 10 m/s from 0, a segment at t0 = 2 gets s0 = 20.
void MotionLaw::add(double t0, double v0, double a) {
  double s0 = 0;
  if (!segments_.empty()) {
    const Segment& last = segments_.back();
    const double dt = t0 - last.t0;
    s0 = last.s0 + last.v0 * dt + 0.5 * last.a * dt * dt;
  }
  segments_.push_back({t0, s0, v0, a});
}

MotionLaw::MotionLaw(const SpeedLaw& law) : law_(law) {
  require(positiveFinite(law.speedMps), "the entry speed must be above 0");
  const double v = law.speedMps;
  switch (law.kind) {
    case SpeedLaw::Kind::Constant:
      add(0, v, 0);
      break;
    case SpeedLaw::Kind::Accelerating:
      require(std::isfinite(law.accelMps2), "the acceleration must be a number");
      add(0, v, law.accelMps2);
      // A braking vehicle comes to stand and stays there.
      if (law.accelMps2 < 0) add(v / -law.accelMps2, 0, 0);
      break;
    case SpeedLaw::Kind::StopAndGo:
    case SpeedLaw::Kind::Reversing: {
      require(positiveFinite(law.decelMps2), "the braking deceleration must be above 0");
      require(positiveFinite(law.accelMps2), "the restart acceleration must be above 0");
      require(std::isfinite(law.waitS) && law.waitS >= 0, "the wait must not be negative");
      // With v = 10, a deceleration of 5 and a stop at 30 m, braking takes 10 m, so it begins
      // after 20 m at 2 s and the vehicle stands at 4 s. A stop at exactly 10 m brakes from time
      // 0.
      const double brakingM = v * v / (2 * law.decelMps2);
      require(std::isfinite(law.stopAtM) && law.stopAtM >= brakingM,
              "the stop is closer than the braking distance");
      const double brakeAt = (law.stopAtM - brakingM) / v;
      const double standAt = brakeAt + v / law.decelMps2;
      const double goAt = standAt + law.waitS;
      add(0, v, 0);
      add(brakeAt, v, -law.decelMps2);
      add(standAt, 0, 0);
      if (law.kind == SpeedLaw::Kind::StopAndGo) {
        add(goAt, 0, law.accelMps2);
        add(goAt + v / law.accelMps2, v, 0);
      } else {
        require(positiveFinite(law.reverseSpeedMps), "the reverse speed must be above 0");
        add(goAt, 0, -law.accelMps2);
        add(goAt + law.reverseSpeedMps / law.accelMps2, -law.reverseSpeedMps, 0);
      }
      break;
    }
    case SpeedLaw::Kind::Piecewise: {
      require(!law.steps.empty() && law.steps[0].speedMps == v, "the first step must hold the entry speed");
      double t0 = 0;
      // The last step's speed holds for ever, as no segment follows to end it.
      for (const SpeedStep& step : law.steps) {
        require(std::isfinite(step.speedMps), "a step's speed must be a number");
        require(std::isfinite(step.durationS) && step.durationS >= 0, "a step's duration must not be negative");
        add(t0, step.speedMps, 0);
        t0 += step.durationS;
      }
      break;
    }
  }
}

// Needs at least one segment. A boundary belongs to the later segment, so a step of zero duration
// is passed over.
const MotionLaw::Segment& MotionLaw::segmentAt(double t) const {
  std::size_t i = 0;
  while (i + 1 < segments_.size() && t >= segments_[i + 1].t0) ++i;
  return segments_[i];
}

double MotionLaw::distance(double t) const {
  // Before entry the vehicle approaches at its entry speed.
  if (t < 0) return law_.speedMps * t;
  const Segment& s = segmentAt(t);
  const double dt = t - s.t0;
  return s.s0 + s.v0 * dt + 0.5 * s.a * dt * dt;
}

double MotionLaw::speed(double t) const {
  if (t < 0) return law_.speedMps;
  const Segment& s = segmentAt(t);
  return s.v0 + s.a * (t - s.t0);
}

}  // namespace lane_scene
