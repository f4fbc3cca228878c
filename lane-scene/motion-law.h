// MotionLaw: where a vehicle is along the lane at any time, in closed form.
//
// A speed law becomes a chain of segments of constant acceleration; the distance s(t) (metres
// travelled in the direction of travel since the front crossed the entering edge of the frame at
// t = 0) and the speed v(t) (m/s, negative while reversing) are evaluated from the segment that
// holds t, so every frame's position comes from the law itself and never from a previous frame.
// Before t = 0 the vehicle approaches at its entry speed. The laws:
// - constant: the entry speed for ever;
// - accelerating: from t = 0 the acceleration (signed); a braking vehicle stops and stays;
// - stop-and-go: brakes to stand with the front at `stopAtM`, waits, accelerates back to its
//   entry speed and keeps it;
// - reversing: brakes to stand at `stopAtM`, waits, then accelerates backwards up to the reverse
//   speed and keeps it (it leaves the frame on the side it came from);
// - piecewise: constant speeds held for given durations, the last one for ever; a step may stand
//   (0) or reverse (below 0), the first must move forward.
// A law that cannot run (speeds not above 0, no braking, a stop too close to brake for) raises
// std::invalid_argument with the reason.
#pragma once

#include <string>
#include <vector>

namespace lane_scene {

// One step of a piecewise-constant law: the speed (m/s, signed along the direction of travel)
// held for the duration.
struct SpeedStep {
  double durationS = 0;
  double speedMps = 0;
};

struct SpeedLaw {
  enum class Kind { Constant, Accelerating, StopAndGo, Reversing, Piecewise };
  Kind kind = Kind::Constant;
  double speedMps = 5.0;         // at entry, > 0
  double accelMps2 = 0.0;        // accelerating: signed; stop-and-go, reversing: the restart, > 0
  double decelMps2 = 0.0;        // stop-and-go, reversing: braking, > 0
  double stopAtM = 0.0;          // stop-and-go, reversing: distance travelled when standing
  double waitS = 0.0;            // stop-and-go, reversing: time standing, >= 0
  double reverseSpeedMps = 0.0;  // reversing: > 0
  std::vector<SpeedStep> steps;  // piecewise: speedMps is the first step's speed
};

// "constant", "accelerating", "stop-and-go", "reversing", "piecewise"
const char* speedLawName(SpeedLaw::Kind kind);
// false for an unknown name
bool speedLawKind(const std::string& name, SpeedLaw::Kind& kind);

class MotionLaw {
 public:
  explicit MotionLaw(const SpeedLaw& law);

  double distance(double t) const;
  double speed(double t) const;
  const SpeedLaw& law() const { return law_; }

 private:
  struct Segment {
    double t0, s0, v0, a;
  };
  const Segment& segmentAt(double t) const;
  void add(double t0, double v0, double a);

  SpeedLaw law_;
  std::vector<Segment> segments_;  // ascending t0; the first also holds every earlier t
};

}  // namespace lane_scene
