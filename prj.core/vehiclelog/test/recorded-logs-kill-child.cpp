// Writes all six per-period logs at every frame, with a value that changes at every frame and a
// pass every few frames, rotating the period every 40 frames, until it is killed. Prints "ready"
// after the first frame. Arguments: the directory, a seed.
#include <cstdio>
#include <random>
#include <string>

#include <json/value.h>

#include "rerazud-output/vehiclelog-builder.h"
#include "rovadezazada/json-forms.h"
#include "test-support/period-writers.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  const std::string dir = argv[1];
  std::mt19937 rng(static_cast<unsigned>(std::stoul(argv[2])));
  tro_test::PeriodWriters writers;
  auto& [loop, height, shield, camera, sensors, vehicles] = writers;
  const auto savers = writers.all();
  for (auto* s : savers) s->begin(dir + "/p0");
  sensors.writeVersionInfo();
  Json::Value meta(Json::objectValue);
  for (int frame = 0;; ++frame) {
    if (frame > 0 && frame % 40 == 0) {
      for (auto* s : savers) s->restart(dir + "/p" + std::to_string(frame / 40));
      sensors.writeVersionInfo();
    }
    loop.push(frame % 2 == 0, frame);
    sensors.push(tro::BiPassDetectorSensors{tro::PassDetectorSensors{frame % 2 == 0, true, false, rng() % 2 == 0, false},
                                            std::nullopt},
                 frame, false);
    vehicles.push(meta, frame);
    height.push(HeightMeterPoint{frame, static_cast<int>(rng() % 480), false, false}, frame);
    shield.push(HeightMeterPoint{frame, static_cast<int>(rng() % 480), rng() % 2 == 0, false}, frame);
    CameraControllerState state;
    state.exposure = frame * 0.1;
    state.adjustment = "nothing (0)";
    camera.push(state, frame);
    if (frame % 7 == 1) meta["last_enter"] = frame;
    if (frame % 7 == 4) {
      Json::Value exit(Json::objectValue);
      exit["f"] = frame;
      meta["last_v_exit"] = exit;
      tro::Vehicle v;
      v.type = 1 + frame % 9;
      v.wheels = 2;
      meta["last_v_result"] = asJsonValue(v);
      meta["last_v_result"]["f"] = frame;
    }
    if (frame == 0) {
      std::printf("ready\n");
      std::fflush(stdout);
    }
  }
}
