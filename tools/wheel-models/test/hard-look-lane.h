// The lane of the trainer's tests: the demo lane (its shield, geometry and settings) with a van and a
// bus in the hard look: detailed wheels (dark tyre, rim, hub, bolts) under dark arches, dark
// bodies over the tyres, round logos, a moving hard shadow and a dim light. Frames on which every
// wheel of the vehicle in view is whole are taken once and shared by the tests of one process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test-support/temp-dir.h"
#include "wheel-models/lane-frames.h"
#include "wheel-models/wheel-samples.h"

namespace wheel_models_test {

// The files of this test process (shards of the test program run side by side), removed at exit.
inline const tro_test::TempDir& scratch() {
  static const tro_test::TempDir dir;
  return dir;
}

inline lane_scene::Scenario hardLookScenario() {
  lane_scene::Scenario s = wheel_models::LaneFrames::namedScenario("demo", 301, 0, "pre");
  s.frames = 150;
  s.wheelLook.detailed = true;
  s.wheelLook.roundLogo = true;
  s.light.value = 0.85;
  s.effects.shadow.on = true;
  s.effects.shadow.fromXPx = -200;
  s.effects.shadow.speedPxPerFrame = 6;
  s.effects.shadow.widthPx = 160;
  s.effects.shadow.topPx = 300;
  s.effects.shadow.bottomPx = 480;
  s.effects.shadow.factor = 0.5;
  for (const char* kind : {"van", "bus"}) {
    lane_scene::VehicleDescription v;
    v.shape = lane_scene::vehicleShape(kind);
    v.enterS = s.vehicles.empty() ? 0.1 : 1.6;
    v.law.speedMps = 10.0;
    v.colour = {45, 45, 50};
    s.vehicles.push_back(v);
  }
  return s;
}

struct HardLookLane {
  std::unique_ptr<wheel_models::LaneFrames> lane;
  std::vector<wheel_models::TrainingFrame> frames;  // every wheel in view whole, two or more
};

// Built on first use; frames 0 .. 149 every second.
inline HardLookLane& hardLookLane() {
  static HardLookLane shared = [] {
    HardLookLane l;
    const std::string work = scratch().file("lane");
    l.lane = std::make_unique<wheel_models::LaneFrames>(hardLookScenario(), "pre", CONFIG_DIR, work);
    for (int k = 0; k < l.lane->frameCount(); k += 2) {
      const std::vector<lane_scene::WheelTruth> wheels = l.lane->wheels(k);
      bool whole = wheels.size() >= 2;
      for (const auto& w : wheels) whole = whole && w.whole;
      if (!whole) continue;
      const DizImg* image = nullptr;
      if (l.lane->corrected(k, &image) != 0) continue;
      wheel_models::TrainingFrame f;
      f.scenario = "hard-look";
      f.frameNo = k;
      f.light = l.lane->light(k);
      f.width = image->width;
      f.height = image->height;
      f.pixels.resize(static_cast<std::size_t>(f.width * f.height));
      for (int r = 0; r < f.height; ++r)
        std::copy(image->data + static_cast<std::ptrdiff_t>(r) * image->stride,
                  image->data + static_cast<std::ptrdiff_t>(r) * image->stride + f.width,
                  f.pixels.begin() + static_cast<std::ptrdiff_t>(r) * f.width);
      f.wheels = wheels;
      l.frames.push_back(std::move(f));
    }
    return l;
  }();
  return shared;
}

}  // namespace wheel_models_test
