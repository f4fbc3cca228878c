// LaneWorld: the geometry of a scenario at every frame, and with it the ground truth.
//
// Everything here is computed in doubles from the scenario and the motion laws (frame k is at
// time k / fps); nothing is ever read back from rendered pixels, so the truth holds whatever the
// rasteriser, the light or the noise do to the picture. Pixel coordinates put pixel centres on
// integers: the frame spans x in [-0.5, width - 0.5] and y in [-0.5, height - 0.5].
//
// Per frame: each vehicle's front position and speed, its parts and wheels in pixels, its box,
// the top row of its part inside the frame, whether it is visible and over the induction loop;
// the loop's state; the shield cells that a vehicle covers (a cell is hidden when a part, an
// under-body part or a wheel, lifted or not, covers some of its area). Per vehicle: the frames
// from the first to the last on which it is visible, over the loop and hiding a shield cell (-1
// when never). The weather's changes fall between vehicles in each camera's own frames.
#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <utility>
#include <vector>

#include "lane-scene/motion-law.h"
#include "lane-scene/scenario.h"

namespace lane_scene {

struct PointPx {
  double x, y;
};
using PolygonPx = std::vector<PointPx>;

struct WheelPx {
  double x, y, radius;
  bool dual = false;  // twin tyres: the axle's AxleShape::dual
};

struct BoxPx {
  double x0, y0, x1, y1;  // left, top, right, bottom (the road under the tyres)
};

// A mark painted on a body: a polygon and its grey shade.
struct MarkPx {
  PolygonPx polygon;
  double shade = 0;
};

struct PlacedVehicle {
  int id = 0;
  double distanceM = 0;  // travelled since its front crossed the entering edge
  double frontM = 0;     // world x of the front bumper
  double speedMps = 0;   // along its direction of travel, negative while reversing
  std::vector<PolygonPx> parts, windows;
  std::vector<WheelPx> wheels;  // front to rear, the axles on the road
  std::vector<WheelPx> liftedWheels;  // lifted axles, front to rear: not counted, not in `wheels`
  std::vector<MarkPx> underParts;     // under-body parts, drawn dark; vehicle pixels like the parts
  std::vector<WheelPx> logos;   // round logos (WheelLook::roundLogo), not wheels
  std::vector<MarkPx> marks;    // textured bodies: panels, sill and bumpers, inside the parts
  PointPx headlight{};          // the front lamp, at the glare's height
  BoxPx box{};
  double topRow = 0;  // the highest point of the vehicle within the frame's columns
  bool visible = false;
  bool onLoop = false;
};

struct ShieldCell {
  int row, col;
  double x, y, size;  // top left corner, side without skew
  bool black;
  char kind;          // 'W', 'B' or 'U'
  PolygonPx corners;  // top left, top right, bottom right, bottom left
};

struct FrameTruth {
  int frame = 0;
  double timeS = 0;
  double light = 1;
  bool loop = false;
  std::vector<std::array<int, 2>> hiddenCells;  // [row, col], row by row
  std::vector<PlacedVehicle> vehicles;          // the visible ones
};

// The weather of a frame (Scenario::weather): the light, blended within a ramp, and how wet the
// road is (0 dry .. 1 wet, with the factors of the wet side).
struct WeatherAt {
  LightPreset light;
  double wetness = 0;
  WetRoad wet;
  int segment = 0;  // in force; within a ramp the one ramped to
};

// A segment's change in this camera's frames: the ramp takes the frames [fromFrame, toFrame),
// the segment holds fully from toFrame on. The first segment's is empty at frame 0.
struct WeatherRamp {
  int fromFrame = 0, toFrame = 0;
};

struct FrameSpan {
  int first = -1, last = -1;
};

struct VehicleTruth {
  int id = 0;
  double topRow = 0;  // of the whole vehicle: ground row - height x scale, negative above the frame
  FrameSpan visible, loop, shield;
  // The first frame with its whole length inside the view (the rear has come in; a vehicle
  // longer than the view has its front out by then) and the first frame after it was last visible;
  // -1 when never within the movie.
  int enterFrame = -1, exitFrame = -1;
};

class LaneWorld {
 public:
  explicit LaneWorld(Scenario scenario);

  const Scenario& scenario() const { return scenario_; }
  int frameCount() const { return scenario_.frames; }
  const std::vector<ShieldCell>& shieldCells() const { return cells_; }
  // The board's four corners: top left, top right, bottom right, bottom left.
  const std::array<PointPx, 4>& shieldVertices() const { return vertices_; }
  const std::vector<VehicleTruth>& vehicles() const { return summaries_; }
  // The loop's span in pixel columns.
  double loopFromPx() const { return scenario_.loop.fromM * scenario_.scalePxPerM; }
  double loopToPx() const { return scenario_.loop.toM * scenario_.scalePxPerM; }

  // Vehicle `index` of the scenario at frame k (any k, also outside the movie).
  PlacedVehicle place(std::size_t index, int k) const;
  FrameTruth frame(int k) const;

  // One ramp per segment of the scenario's weather; none without weather. The constructor raises
  // ScenarioError when a segment's vehicle comes into this camera's view before the vehicles
  // ahead of it have all left it: no frame is free for the change.
  const std::vector<WeatherRamp>& weatherRamps() const { return ramps_; }
  // With weather only.
  WeatherAt weatherAt(int k) const;
  // The segment vehicle `index` is filmed in: the last whose fromVehicle is at most the index.
  int weatherSegmentOf(std::size_t index) const;

 private:
  bool hides(const PlacedVehicle& v, const ShieldCell& cell) const;
  void resolveWeather();

  Scenario scenario_;
  std::vector<MotionLaw> motions_;
  std::vector<ShieldCell> cells_;
  std::array<PointPx, 4> vertices_{};
  std::vector<std::vector<std::pair<OutlineM, double>>> marks_;  // per vehicle, in its own frame
  std::vector<std::vector<std::pair<OutlineM, double>>> under_;  // per vehicle, in its own frame
  std::vector<WeatherRamp> ramps_;
  std::vector<VehicleTruth> summaries_;
};

// The share (0 .. 1) of the pixels of the zone [x, x + width) x [y, y + height) whose centres lie
// on a vehicle of the frame (a part or a wheel).
double coveredShare(const FrameTruth& truth, int x, int y, int width, int height);
// The highest row of the vehicles of the frame at the column; none when no vehicle is there.
std::optional<double> topRowAt(const FrameTruth& truth, double column);

// The area of the polygon inside the rectangle [x0, x1] x [y0, y1].
double clippedArea(const PolygonPx& polygon, double x0, double y0, double x1, double y1);

}  // namespace lane_scene
