/*
 * Builds a random but repeatable traffic scenario and turns it into frame parts. The constructor
 * walks the simulated world once, deriving the passes from the vehicles' visible spans and the
 * loop, sensor and top-row values from each frame's truth. Drawing a frame later renders its
 * pixels and looks those values up by frame number, so the truth and the picture come from the
 * same world.
 */
#include "test-support/recording-movie.h"

#include <algorithm>
#include <cmath>
#include <random>
#include <stdexcept>

#include "rovadezazada/json-forms.h"

namespace tro_test {

lane_scene::Scenario recordingTraffic(int seconds, std::uint64_t seed, int shrink) {
  lane_scene::Scenario s;
  // The scene's defaults are the camera's; a smaller picture shows the same lane, so the traffic
  // and its passes stay what they are at the camera's size.
  if (shrink < 1 || s.width % shrink != 0 || s.height % shrink != 0)
    throw std::invalid_argument("the lane movie shrinks by a divisor of its size");
  // Only pixel measures are divided; the loop's ends and the vehicles are in metres and seconds
  // and stay as they are.
  s.width /= shrink;
  s.height /= shrink;
  s.scalePxPerM /= shrink;
  s.groundRow /= shrink;
  s.shield.xPx /= shrink;
  s.shield.yPx /= shrink;
  s.shield.cellPx /= shrink;
  s.loop.fromM = 3.5;
  s.loop.toM = 5.5;
  s.frames = seconds * s.fps;
  s.seed = seed;
  s.noiseSigma = 1;
  std::mt19937_64 random(seed);
  const char* const kinds[] = {"car", "van", "car-trailer", "car", "bus"};
  double t = 1.0;
  for (int k = 0;; ++k) {
    lane_scene::VehicleDescription leader;
    // Group 1 is fixed and draws no random number for its kind. Adding, dropping or reordering a
    // draw changes all the traffic that follows for the same seed.
    leader.shape = lane_scene::vehicleShape(k == 1 ? "truck-trailer" : kinds[random() % 5]);
    // 20 to 40 km/h in whole steps, converted to m/s: 36 km/h gives 10.
    leader.law.speedMps = double(20 + random() % 21) / 3.6;
    leader.enterS = t;
    leader.colour = {std::uint8_t(60 + random() % 160), std::uint8_t(60 + random() % 160), 90};
    std::vector<lane_scene::VehicleDescription> group = {leader};
    if (k % 3 == 2) {
      // a tailgater at the leader's speed, a metre behind: one pass for the pipeline
      lane_scene::VehicleDescription follower = leader;
      follower.shape = lane_scene::vehicleShape("car");
      // Behind a 4 m leader at 10 m/s the follower enters (4 + 1) / 10 = 0.5 s later.
      follower.enterS = leader.enterS + (leader.shape.lengthM + 1.0) / leader.law.speedMps;
      follower.colour = {30, 30, 200};
      group.push_back(follower);
    }
    const auto& last = group.back();
    // The last vehicle has to cross the view and its own length: 15 m of view and a 5 m car at 10
    // m/s take 2 s.
    const double leaves = last.enterS + (s.widthM() + last.shape.lengthM) / last.law.speedMps;
    // A group that would leave less than 4 s before the end is dropped whole, so a short movie may
    // hold no vehicles.
    if (leaves + 4 > seconds) break;
    s.vehicles.insert(s.vehicles.end(), group.begin(), group.end());
    // the next group comes 3.5 to 7.5 s later: a pass-triggered file of the defaults' scale closes
    t = leaves + 3.5 + double(random() % 41) / 10.0;
  }
  return s;
}

// The renderer is built from the member world_, which is declared before it; the parameter has
// been moved from by then.
RecordingMovie::RecordingMovie(lane_scene::Scenario scenario, boost::posix_time::ptime start)
    : world_(std::move(scenario)), renderer_(world_), start_(start) {
  if (renderer_.status() != 0) throw std::runtime_error("the lane movie's background cannot be drawn");
  std::vector<lane_scene::VehicleTruth> seen;
  for (const auto& v : world_.vehicles())
    if (v.visible.first >= 0) seen.push_back(v);
  // The merging below compares a vehicle with the latest pass only, so it needs them in order of
  // appearance.
  std::sort(seen.begin(), seen.end(), [](const auto& a, const auto& b) { return a.visible.first < b.visible.first; });
  const auto& kinds = lane_scene::vehicleKinds();
  for (const auto& v : seen) {
    // The exit is one past the last visible frame. After a pass over frames 10 to 49 (exit 50), a
    // vehicle first seen on 50 joins it, while one first seen on 51 starts a new pass. The maximum
    // keeps the exit of a vehicle that outlasts a later one.
    if (!passes_.empty() && v.visible.first <= passes_.back().exit) {
      passes_.back().exit = std::max(passes_.back().exit, v.visible.last + 1);
      continue;
    }
    ScriptedPass pass;
    pass.uuid = "pass-" + std::to_string(passes_.size());
    pass.enter = v.visible.first;
    pass.exit = v.visible.last + 1;
    const auto& shape = world_.scenario().vehicles.at(static_cast<std::size_t>(v.id)).shape;
    pass.result.type = int(std::find(kinds.begin(), kinds.end(), shape.kind) - kinds.begin()) + 1;
    pass.result.wheels = int(shape.axles.size());
    pass.result.uuid = pass.uuid;
    passes_.push_back(pass);
  }
  for (int k = 0; k < world_.frameCount(); ++k) {
    const lane_scene::FrameTruth truth = world_.frame(k);
    bool visible = false, overLoop = false;
    // Rows count downwards, so the smallest top row belongs to the highest vehicle; -1 is stored
    // below when none is visible.
    double top = world_.scenario().height;
    for (const auto& v : truth.vehicles) {
      visible = visible || v.visible;
      overLoop = overLoop || v.onLoop;
      if (v.visible) top = std::min(top, v.topRow);
    }
    loops_.push_back(truth.loop);
    tro::BiPassDetectorSensors sensors;
    sensors.left = tro::PassDetectorSensors{truth.loop, !truth.hiddenCells.empty(), overLoop, overLoop, visible};
    sensors_.push_back(sensors);
    tops_.push_back(visible ? static_cast<int>(std::lround(top)) : -1);
  }
}

boost::posix_time::ptime RecordingMovie::captureTime(int k) const {
  // Multiplied in 64 bits, as k * 1000000 passes a 32-bit int from frame 2148. Dividing last keeps
  // rounding from adding up: at 40 fps frame 3 is at 75000 µs.
  return start_ + boost::posix_time::microseconds(std::int64_t{k} * 1000000 / world_.scenario().fps);
}

Json::Value RecordingMovie::metadata(int k) const {
  // The pipeline sets its values while it works on a frame; the next frame carries them.
  Json::Value meta(Json::objectValue);
  // Later passes overwrite earlier ones, so each key holds the latest event before k. With enter
  // 10 and exit 50, "last_enter" appears from frame 11 and the exit and result from frame 51.
  for (const ScriptedPass& p : passes_) {
    if (p.enter < k) meta["last_enter"] = p.enter;
    if (p.exit < k) {
      Json::Value exit(Json::objectValue);
      exit["uuid"] = p.uuid;
      exit["f"] = p.exit;
      meta["last_v_exit"] = exit;
      meta["last_v_result"] = asJsonValue(p.result);
      meta["last_v_result"]["f"] = p.exit;
    }
  }
  return meta;
}

tbf::PFramePart RecordingMovie::frame(int k, const std::function<void(DizImg&)>& stamp) {
  DizImg grey{};
  if (NewDizImagePrototype(&grey, world_.scenario().width, world_.scenario().height, 1, TYP_UINT8) != NO_ERRORS)
    return {};
  if (renderer_.renderGrey(k, &grey) != 0) {
    FreeDizImage(&grey);
    return {};
  }
  // Stamped after rendering, so that the drawing does not cover the mark.
  if (stamp) stamp(grey);
  HeightMeterPoint top;
  top.frameNo = k;
  top.yTop = tops_.at(static_cast<std::size_t>(k));
  CameraControllerState camera;
  camera.gain = k / 100;
  camera.exposure = 2000.0 + k;
  camera.iris = 0.5;
  const ruvo::TRect<int> rect{0, 0, grey.width, grey.height};
  tbf::PFramePart part = tbf::FramePart::createByOwning(grey, k, rect, loop(k), sensors(k), top, top, camera,
                                                        metadata(k), captureTime(k));
  // Without a part nothing has taken over the pixels, so they are released here.
  if (!part) FreeDizImage(&grey);
  return part;
}

}  // namespace tro_test
