// Scenes that other tests and the tuned recognition program were made on keep their bytes: a
// scene file of every key the reader knew before the weather, the wheel and the underside looks,
// and scenes whose older effects (detailed wheels, round logos, the wall disc, textured bodies, the
// moving shadow, rain, glare, a camera shift) are set in code, each against the MD5 of frames the
// renderer gave before those looks existed.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <memory>
#include <string>

#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/movies.h"

namespace {

using namespace lane_scene;

// Every key of the reader before the new looks, with seeded traffic behind two given vehicles.
const char kOldSceneFile[] = R"({
  "frames": 240, "seed": 23, "noise": 2.5, "ground-row": 410,
  "shield": {"x": 300, "y": 250, "cell-px": 12, "skew-px": 2, "topology": "WBWBW BWBUB WWBBW"},
  "loop": {"from-m": 3.5, "to-m": 5.5},
  "light": {"law": "ramp-step", "from": 0.8, "to": 1.1, "to-frame": 150, "after": 0.9, "at-frame": 200},
  "vehicles": [
    {"kind": "truck-trailer", "speed-kmh": 30, "enter-frame": 2, "colour": [40, 80, 190]},
    {"kind": "custom", "parts": [[[0, 0.3], [0, 1.3], [3, 1.3], [3, 0.3]]],
     "axles": [{"from-front-m": 0.6, "diameter-m": 0.6}, {"from-front-m": 2.4, "diameter-m": 0.7, "dual": true}],
     "gap-m": 1.5, "speed-kmh": 25, "law": {"type": "stop-and-go", "stop-at-m": 14, "wait-s": 0.5}},
    {"kind": "car", "direction": "backward", "enter-s": 1.5, "speed-mps": 6, "law": "accelerating"}],
  "traffic": {"count": 3, "seed": 4, "speed-kmh": [25, 40], "gap-m": [1, 4]}
})";

Scenario oldSceneFile() {
  Json::Value document;
  Json::CharReaderBuilder builder;
  std::string errors;
  const std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  EXPECT_TRUE(reader->parse(kOldSceneFile, kOldSceneFile + sizeof kOldSceneFile - 1, &document, &errors)) << errors;
  return readScenario(document);
}

VehicleDescription codeVehicle(const std::string& kind, double enterS, double speedMps, bool textured) {
  VehicleDescription v;
  v.shape = vehicleShape(kind);
  v.enterS = enterS;
  v.law.speedMps = speedMps;
  v.colour = {150, 120, 90};
  v.textured = textured;
  return v;
}

// The looks the detector and shield tests set in code.
Scenario codeEffects() {
  Scenario s;
  s.frames = 120;
  s.fps = 25;
  s.seed = 9;
  s.noiseSigma = 1.5;
  s.shield = {300, 230, 4, 4, 22, 0, {}};
  s.wheelLook.detailed = true;
  s.wheelLook.roundLogo = true;
  s.wheelLook.wallDiscXPx = 650;
  s.wheelLook.wallDiscYPx = 200;
  s.wheelLook.wallDiscDiameterPx = 70;
  s.effects.shadow = {true, 6, 4, 360, 0, 480, 0.6};
  s.effects.glare = {true, 12, 0.7};
  s.effects.rain = {40, 3};
  s.effects.shift = {40, 3, -2};
  s.vehicles.push_back(codeVehicle("truck-3", 0, 8, true));
  s.vehicles.push_back(codeVehicle("van", 1.0, 12, false));
  return s;
}

// The plain look with the kinds that have twin tyres and the textured bodies alone.
Scenario codePlain() {
  Scenario s = codeEffects();
  s.wheelLook = WheelLook{};
  s.effects = SceneEffects{};
  s.vehicles[1] = codeVehicle("truck-trailer-dual", 0.8, -9, false);
  s.vehicles[1].direction = Direction::Backward;
  s.vehicles[1].law.speedMps = 9;
  return s;
}

struct Pin {
  const char* scene;
  int frame;
  const char* md5;
};

const Pin kPins[] = {
    {"file", 0, "ba4eb36118d65dd7135cb9a748e75fc9"},
    {"file", 60, "115dc847c09d9e8dde6b5936c6594b3d"},
    {"file", 130, "d6e0318d956e886fea5f00537a399d87"},
    {"file", 220, "87f61937284bdd1de800655b1ca549e0"},
    {"effects", 20, "103b1bd45b3b3da46bc0fc6a8c5ab32e"},
    {"effects", 35, "6f1cee42b2bfe8ced07032576b232019"},
    {"effects", 50, "e6e79286ed4a2c616f8c640f0a06d1e1"},
    {"plain", 40, "9a992852ee8a1deceaccbcf2896354d5"},
    {"plain", 80, "87d55ff15de2724f133817115f9d7670"},
};

TEST(PinnedLooks, OldScenesKeepTheirBytes) {
  const Scenario file = oldSceneFile(), effects = codeEffects(), plain = codePlain();
  Scoped_DizImg rgb;
  ASSERT_EQ(NewDizImagePrototype(rgb.get(), 752, 480, 3, TYP_UINT8), 0);
  for (const Pin& pin : kPins) {
    SCOPED_TRACE(std::string(pin.scene) + " frame " + std::to_string(pin.frame));
    const Scenario& s = std::string(pin.scene) == "file" ? file : std::string(pin.scene) == "effects" ? effects : plain;
    const LaneWorld world(s);
    // Something is in view on every pinned frame but the file's first.
    EXPECT_EQ(world.frame(pin.frame).vehicles.empty(), pin.frame == 0);
    Renderer renderer(world);
    ASSERT_EQ(renderer.render(pin.frame, rgb.get()), 0);
    EXPECT_EQ(movie_test::md5Of(rgb.get()), pin.md5);
  }
}

}  // namespace
