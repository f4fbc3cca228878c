// One vehicle of a kind driven across the kit lane at a constant speed, with the wheel detectors'
// settings for it: the kit's wheel band, the cascade on a ring model tuned to the kit's wheels, the
// network and the edge family. The kit tests of the wheel detectors and of the wheel integrator run
// their passes through it, so both judge the same scene with the same detectors.
#pragma once

#include <cmath>
#include <string>

#include "lane-scene/scenario.h"
#include "test-support/lane-kit.h"
#include "test-support/temp-dir.h"
#include "wheel-detectors/test/nn/wheel-network.h"
#include "wheel-detectors/test/wheel-models.h"
#include "wheel-detectors/test/wheel-test-support.h"

namespace wd_test {

// The kit's wheels sit under a dark arch (86) on a road of 108: the samples outside the tyre are
// only brighter than the tyre (28), not bright. With the ring at 9 of 12 pixels a wheel fills about
// 22 of the 24-pixel window, so the levels step by 1.05 to keep a window within a fifth of every
// wheel size.
inline RingShape kitShape() {
  RingShape shape;
  shape.darkBelow = 60;
  shape.brightAbove = 70;
  return shape;
}

inline lane_scene::Scenario kitPassScene(int seed, const std::string& kind, double pxPerFrame) {
  lane_scene::Scenario scene = tro_test::LaneKit::wheelScene(seed, 1);
  const lane_scene::VehicleShape shape = lane_scene::vehicleShape(kind);
  scene.frames =
      static_cast<int>(std::ceil((scene.width + shape.lengthM * scene.scalePxPerM) / std::fabs(pxPerFrame))) + 2;
  scene.vehicles.push_back(tro_test::LaneKit::wheelVehicle(scene, kind, 0, {{1, pxPerFrame}}));
  return scene;
}

struct KitPass {
  KitPass(int seed, const std::string& kind, double pxPerFrame)
      : scene(kitPassScene(seed, kind, pxPerFrame)), kit(scene) {
    kit.writeWheelSettings(settings.configRoot());
    modelWritten = writeModel(dir.file("wheel.json"), wheelModelJson(kitShape()));
    settings.set("core.wheels-frame-scaler.scale", "0.5")
        .set("core.vesko-wheels-enabled", "true")
        .set("core.nn-wheels-enabled", "true")
        .set("core.edge-wheels-enabled", "true")
        .set("core.vesko-wheel-detector.classifiers.wheel.path", dir.file("wheel.json"))
        .set("core.nn-wheel-detector.nn-path", dir.write("wheel.pb", nn_wheel_test::wheelModel().Bytes()))
        .set("core.nn-wheel-detector.max-nn-evals-per-frame", "8")
        .set("core.vesko-wheel-detector.scale-step", "1.05")
        .set("core.vesko-wheel-detector.max-scale", "4.5");
  }

  lane_scene::Scenario scene;
  tro_test::LaneKit kit;
  tro_test::TempDir dir;
  Settings settings;
  bool modelWritten = false;
};

}  // namespace wd_test
