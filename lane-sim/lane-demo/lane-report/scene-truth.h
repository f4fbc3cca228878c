// TruthVehicle and readTruth: the vehicles of one axis's truth document (lane-movie's
// AXIS-truth.json) as lane-demo judges the lane's passes against them, each with the class the
// scene's class table gives it.
//
// What a vehicle brings from the document: "id", "kind", the counted axles (the length of "axles"),
// "height-m", "first-axle-height-m" (older documents: the outline top over the first axle of the
// kind's preset shape), "light" (the light preset it was filmed in; absent in documents of a
// single light, read as "constant"), "lifted-axles" (axles raised off the road, never counted: a
// list like "axles" or a whole number; absent: none), the movie frames it enters and leaves the
// view, and its frames on the loop. Nothing here runs a thread or keeps state between calls.
#pragma once

#include <json/value.h>

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace lane_demo {

// Bad input named for the user: exit status 1 before any process starts.
struct InputError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// The JSON object of a file; InputError naming the file as "the WHAT PATH" when it does not read
// or holds no object.
Json::Value readJsonDocument(const std::filesystem::path& path, const std::string& what);

// The light of a vehicle whose truth names none: the scene had one light throughout.
inline constexpr const char* kConstantLight = "constant";

// One vehicle of an axis's truth with the class the class table gives it (-1: none).
struct TruthVehicle {
  int id = -1;
  std::string kind;
  std::string light = kConstantLight;
  int axles = 0;        // counted: on the road
  int liftedAxles = 0;  // raised, not counted
  double heightM = 0, firstAxleHeightM = 0;
  int enterFrame = -1, exitFrame = -1;      // -1: never in the movie
  int loopFirst = -1, loopLast = -1;        // frames on the loop; -1: never
  int vehicleClass = -1;
};

// The vehicles of a truth document in the order of the document; InputError naming the document
// when it does not read or a vehicle's "light" or "lifted-axles" is of another shape, and naming
// the class table when that does not read. `classTable` is the path of the class table XML.
std::vector<TruthVehicle> readTruth(const std::filesystem::path& path, const std::string& classTable);

// The vehicles that enter and leave the movie, in the order they leave (those of one exit frame in
// the document's order): the order the lane reports its passes in, which the pairing keeps.
std::vector<const TruthVehicle*> vehiclesInExitOrder(const std::vector<TruthVehicle>& truth);

}  // namespace lane_demo
