// The renderer's drawing steps beyond the vehicles' parts: detailed and seeded wheels, the
// weather's shadows, shade, wet road and reflection. Coordinates reach OpenCV in 1/16 pixel; the
// steps work on the 8-bit RGB frame before light and noise, in integer or double arithmetic
// whose results depend only on their inputs, so the same scene gives the same bytes.
#pragma once

#include <cmath>
#include <vector>

#include <opencv2/core.hpp>
#include <opencv2/imgproc.hpp>

#include "lane-scene/lane-world.h"

namespace lane_scene::drawing {

constexpr int kShift = 4;
constexpr double kOne = 1 << kShift;

inline int fixed(double v) { return static_cast<int>(std::lround(v * kOne)); }
inline cv::Point fixedPoint(double x, double y) { return {fixed(x), fixed(y)}; }

inline void fillPolygon(cv::Mat& m, const PolygonPx& polygon, const cv::Scalar& colour) {
  std::vector<cv::Point> points;
  for (const PointPx& p : polygon) points.push_back(fixedPoint(p.x, p.y));
  const cv::Point* first = points.data();
  const int count = static_cast<int>(points.size());
  cv::fillPoly(m, &first, &count, 1, colour, cv::LINE_AA, kShift);
}

inline void fillDisc(cv::Mat& m, double x, double y, double r, const cv::Scalar& colour) {
  cv::circle(m, fixedPoint(x, y), fixed(r), colour, cv::FILLED, cv::LINE_AA, kShift);
}

// A wheel of the tyre look turned by `angle` (radians, clockwise on the picture): the tyre, a
// lighter tread band round it when worn, the rim of its kind and shade (set deeper and darker on
// twin tyres, with the inner tyre's ring inside it), the hub and its nuts.
void drawTyreLook(cv::Mat& m, const WheelPx& w, double angle, const TyreLook& look);

// The road towards the camera seen below the ground row: rows per metre of depth, for a camera
// about 1.5 m up and 5 m from the vehicle's side.
double depthRowsPerM(const Scenario& s);
// How high the gap under a vehicle's body reaches (metres): the highest of its parts' lowest
// points, where the floor of the highest-built unit is; between the tyres the picture shows that
// gap, the underside with the road under it from the near side to the far side.
double undersideM(const VehicleShape& shape);
// How wide a vehicle is across the lane: a motorbike 0.8 m, cars 1.8 m, vans and minibuses 2.0 m,
// taller vehicles 2.55 m.
double vehicleWidthM(const VehicleShape& shape);

// The vehicles' pixels (parts, under-body parts, wheels) as coverage 0 .. 255, anti-aliased as drawn.
void vehicleMask(cv::Mat& mask, const FrameTruth& truth);

// The wet road band: every element below the ground row times 1 - (1 - roadFactor) x wetness.
void wetRoad(cv::Mat& m, const Scenario& s, const WeatherAt& weather);
// The sun's shadows (and without a sun the contact shadows) of every vehicle whose shadow can reach
// the frame, on the road band and in the gap under each vehicle's body within its columns (its
// depth from the near side to the far side spread over the gap's height), never on the shield
// board; `scratch` is reused from frame to frame.
void castShadows(cv::Mat& m, const LaneWorld& world, int k, const LightPreset& light, cv::Mat& scratch, cv::Mat& allowed);
// With the sun behind the vehicles, their sides in shade: the lower body and tyres keep `sideShade`
// of their light (scaled by how far behind the sun stands), the body above 1.7 m half the loss.
void shadeSides(cv::Mat& m, const cv::Mat& mask, const FrameTruth& truth, const Scenario& s, const LightPreset& light);
// The wet road's mirror of the vehicles' lower parts below the ground row, fading over 0.75 m.
void reflect(cv::Mat& m, const cv::Mat& mask, const Scenario& s, const WeatherAt& weather);

}  // namespace lane_scene::drawing
