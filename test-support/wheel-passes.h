// Ground-truth passes for the axle-counting tests: per frame the wheel pack a detector of a given
// type would give for a lane-scene vehicle, computed from the vehicle model without drawing, with
// the pass interval and the truth; and synthetic x-t images of bands.
//
// Wheel packs: the true wheels (centre and diameter from the model, jittered by the seed), each
// missed at `missRate`, duplicated at `duplicateRate`, flagged rejected at `rejectedRate`; false
// candidates: one static spot (the same place on every frame it shows), random ones anywhere in
// the wheel band, and ones on the vehicle's body above its wheels, each kind at its own rate per
// frame, flagged rejected at `falseRejectedRate`. A false candidate lies only where the detector
// of `type` could answer: the cascade (6) and the network (7) answer windows wholly inside the
// band, the edge detector (1) and the tracker (5) circles centred in it; a kind with no such place
// (a body wholly above the band) gives none. A whole frame's wheels go missing at
// `frameMissRate`. Everything is drawn from the seed: the same spec gives the same pass.
//
// Truth: axle count, direction (+1 towards larger x, -1 towards smaller x), speed at entry in
// pixels per frame (signed by the direction), the frames at which each axle's centre crosses the
// frame's centre column (in axle order; -1 when it never does), and the distance between the first
// two axles in pixels (-1 with one axle).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include <opencv2/core.hpp>

#include "lane-scene/motion-law.h"
#include "lane-scene/scenario.h"
#include "rerazud-services/wheel-records.h"

namespace tro_test {

struct WheelPassSpec {
  std::string kind = "car";  // a lane-scene vehicle kind
  lane_scene::Direction direction = lane_scene::Direction::Forward;
  double speedKmh = 20.0;
  lane_scene::SpeedLaw::Kind law = lane_scene::SpeedLaw::Kind::Constant;
  int type = 1;                    // the detector kind: 1, 5, 6 or 7
  double centreJitterPx = 2.0;     // uniform in [-j, j] for x and y
  double sizeJitter = 0.1;         // relative, uniform in [-s, s]
  double missRate = 0.0;           // per true wheel and frame
  double frameMissRate = 0.0;      // per frame: no wheel at all
  double duplicateRate = 0.0;      // per true wheel and frame
  double rejectedRate = 0.0;       // per true wheel
  double staticSpotRate = 0.0;     // per frame
  double randomFalseRate = 0.0;    // per frame
  double bodyFalseRate = 0.0;      // per frame
  double falseRejectedRate = 0.5;  // per false candidate
  std::uint64_t seed = 1;
};

struct WheelPassTruth {
  int axles = 0;
  int direction = 1;
  double speedPxPerFrame = 0.0;
  std::vector<int> crossingFrames;
  double firstAxleDistancePx = -1.0;
};

struct WheelPassFrame {
  int frame = 0;
  tro::WheelPack pack;
};

struct WheelPass {
  int frameWidth = 0;
  int frameIn = 0;   // the first frame on which the vehicle is visible
  int frameOut = 0;  // the last one
  std::vector<WheelPassFrame> frames;  // frameIn .. frameOut, one pack each
  WheelPassTruth truth;
};

WheelPass makeWheelPass(const WheelPassSpec& spec);

// A bright band of an x-t image: starts at column x0 in row t0 and moves by `slope` columns per
// row up to row t1 (excluded); `width` columns wide, every element adding `weight`. It leaves the
// rows of `gaps` ([from, to) pairs) empty, stands still for `stopRows` rows from row `stopAt`, and
// moves the other way from row `reverseAt` on.
struct XtBand {
  double x0 = 0.0;
  int t0 = 0, t1 = 0;
  double slope = 1.0;
  double width = 5.0;
  float weight = 1.0f;
  std::vector<std::pair<int, int>> gaps;
  int stopAt = -1, stopRows = 0;
  int reverseAt = -1;
};

// A one-channel float image of the bands (summed where they overlap) plus uniform noise in
// [0, noise) on every element, drawn from the seed.
cv::Mat makeXtImage(int width, int height, const std::vector<XtBand>& bands, double noise = 0.0,
                    std::uint64_t seed = 1);

}  // namespace tro_test
