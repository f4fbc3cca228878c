// The ground truth as JSON: one document for the movie and one line per frame.
//
// The document: "width", "height", "fps", "frames", "seed", "scale-px-per-m", "ground-row",
// "light" (the law), "noise", "shield" (place, grid and "cells": row, col, x, y, size, black),
// "loop" ("from-m", "to-m", "from-px", "to-px") and "vehicles", each with "id", "kind",
// "direction" ("forward" or "backward"), "length-m", "height-m", "top-row" (of the whole vehicle
// standing on the road; negative above the frame), "above-frame", "axles" ("from-front-m",
// "diameter-m", "dual", "radius-m", "radius-px", "centre-height-m", "centre-row"), "speed" (the law:
// "law", "speed-mps" at entry and the law's own parameters), "enter-s", "colour",
// "first-axle-height-m" (the outline's top over the first axle), "enter-frame" and "exit-frame"
// (the frame its whole length is in view and the frame after it was last seen; null when never
// within the movie), the frame spans "visible-frames", "loop-frames" and "shield-frames"
// ([first, last], null when never), and "lifted-axles": the axles hanging off the road, which are
// not counted and not among "axles" (the keys of an axle, its centre at radius plus "lift-m").
// With a weather schedule each vehicle also has "light" (the name of the preset it was filmed in:
// the schedule changes only between vehicles) and "wet-road", and the document has
// "light-schedule": per entry "preset", "from-vehicle", "ramp-frames" ([first, last] of this
// camera's ramp, null without one), "from-frame" (where it holds fully), and its values "level",
// "contrast", "veil", "sun" ({"elevation-deg", "azimuth-deg"} or false; with a sun "shadow"
// {"factor", "soft-px"} and "side-shade"), "contact-shadow", "noise-gain", "glare" and "wet"
// ({"road-factor", "reflection"} or false).
//
// A frame line: "frame", "time-s", "light", "loop", "hidden-cells" ([row, col] pairs) and
// "vehicles", the visible ones, each with "id", "front-m", "distance-m", "speed-mps", "box"
// ([left, top, right, bottom] in pixels), "wheels" ([x, y, radius] in pixels, front to rear, the
// counted axles), "lifted-wheels" (the same of the lifted axles, only where the vehicle has some),
// "top-row" (of the part inside the frame) and "on-loop". Numbers are written to 17 digits.
#pragma once

#include <string>

#include <json/value.h>

#include "lane-scene/lane-world.h"

namespace lane_scene {

Json::Value truthDocument(const LaneWorld& world);
Json::Value frameLine(const FrameTruth& frame);
// One line of compact JSON, without the line feed.
std::string compactJson(const Json::Value& value);

// Writes the document (indented) and the frame lines (one per frame, in order) to the paths that
// are not empty; std::runtime_error naming the file when one cannot be written.
void writeTruth(const LaneWorld& world, const std::string& documentPath, const std::string& linesPath);

}  // namespace lane_scene
