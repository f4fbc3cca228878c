// A lane movie for the recorders' end-to-end runs: seeded traffic rendered grey, each frame part
// carrying what the camera side attaches (the truth's loop and pass sensors, the top of the highest
// visible vehicle, a camera-state ramp, capture times one frame period apart) and the metadata a
// scripted first consumer leaves for the vehicle log ("last_enter", "last_v_exit" and
// "last_v_result" with "f", the frame each was set on; a frame carries what was set while the
// frame before it was processed).
//
// Passes come from the truth: a pass spans consecutive frames on which some vehicle is visible, so
// a tailgater shares its leader's pass; its enter is seen on its first frame, its exit and result on
// the frame after its last. The result is the leading vehicle: class = its kind's place among the
// lane scene's kinds plus one, axles = its shape's axles.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include <boost/date_time/posix_time/posix_time_types.hpp>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "rerazud-services/vehicle.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/frame-part.h"

namespace tro_test {

struct ScriptedPass {
  std::string uuid;
  int enter = 0;  // the first frame with a vehicle in view
  int exit = 0;   // the frame after the last one
  tro::Vehicle result;
};

// Seeded traffic for `seconds` at 40 fps: cars, a truck with a trailer, tailgaters at short gaps
// and long enough gaps between the others that the pass-triggered recorder closes its files.
// The picture is the camera's 752x480 divided by `shrink` (a quarter keeps rendering and encoding
// quick); the vehicles do not depend on it.
lane_scene::Scenario recordingTraffic(int seconds, std::uint64_t seed, int shrink = 4);

// Frame number k drawn into the top rows as 16 blocks of 8 x 8 pixels, the most significant bit
// first, white for 1 and black for 0: the block code the video writer's tests read back.
constexpr int kMovieCodeBits = 16;
constexpr int kMovieCodeBlock = 8;
inline void stampCode(DizImg& image, int k) {
  for (int bit = 0; bit < kMovieCodeBits; ++bit) {
    const std::uint8_t value = ((k >> (kMovieCodeBits - 1 - bit)) & 1) ? 255 : 0;
    for (int y = 0; y < kMovieCodeBlock; ++y)
      for (int x = 0; x < kMovieCodeBlock; ++x) image.data[y * image.stride + bit * kMovieCodeBlock + x] = value;
  }
}

class RecordingMovie {
 public:
  RecordingMovie(lane_scene::Scenario scenario, boost::posix_time::ptime start);

  int frames() const { return world_.frameCount(); }
  const lane_scene::LaneWorld& world() const { return world_; }
  const std::vector<ScriptedPass>& passes() const { return passes_; }
  const boost::posix_time::ptime& start() const { return start_; }
  boost::posix_time::ptime captureTime(int k) const;
  // The loop and sensor states frame k carries.
  bool loop(int k) const { return loops_.at(static_cast<std::size_t>(k)); }
  const tro::BiPassDetectorSensors& sensors(int k) const { return sensors_.at(static_cast<std::size_t>(k)); }

  // Frame k, `stamp` drawn into its grey pixels first; empty when it cannot be rendered.
  tbf::PFramePart frame(int k, const std::function<void(DizImg&)>& stamp = {});

 private:
  Json::Value metadata(int k) const;

  lane_scene::LaneWorld world_;
  lane_scene::Renderer renderer_;
  boost::posix_time::ptime start_;
  std::vector<ScriptedPass> passes_;
  std::vector<bool> loops_;
  std::vector<tro::BiPassDetectorSensors> sensors_;
  std::vector<int> tops_;
};

}  // namespace tro_test
