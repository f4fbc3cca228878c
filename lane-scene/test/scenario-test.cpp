// Scenario files and seeded traffic: keys read into the description, every refusal naming its key,
// vehicles entering behind each other with their gap kept at every frame, the same traffic for
// the same seed.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <algorithm>
#include <memory>
#include <set>
#include <cmath>
#include <string>

#include "lane-scene/lane-world.h"
#include "lane-scene/scenario.h"

namespace {

using lane_scene::Scenario;
using lane_scene::ScenarioError;
using lane_scene::SpeedLaw;

// JSON text is turned into a scenario and checked from three sides: the values that arrive, the
// message when a key is refused, and the motion of the vehicles that result. The reading tests go
// through this parser and then readScenario, so they need no file on disk. The traffic tests fill
// a Scenario through addTraffic or read one, build a LaneWorld on it and measure gaps from the
// placed vehicles frame by frame. The world is built after the vehicles are in the scenario, since
// it works from that list.
Json::Value parseJson(const std::string& text) {
  Json::Value v;
  Json::CharReaderBuilder builder;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  // Broken JSON throws a plain runtime_error, which the handlers for ScenarioError below do not
  // catch. A typo in a test's own text therefore fails that test instead of passing as a refusal.
  if (!reader->parse(text.data(), text.data() + text.size(), &v, &errors)) throw std::runtime_error(errors);
  return v;
}

Scenario read(const std::string& text) { return lane_scene::readScenario(parseJson(text)); }

// The four vehicles each take another route through the reader: a kind as it stands, a kind
// stretched to a given size, a custom outline, and a kind with its own axles. Units are mixed on
// purpose of coverage, since the description holds only metres, seconds and metres per second.
TEST(ScenarioFile, ReadsEveryPart) {
  const Scenario s = read(R"({
    "width": 640, "height": 400, "fps": 25, "seconds": 4, "seed": 17, "scale-px-per-m": 60, "ground-row": 350,
    "shield": {"x": 10, "y": 20, "rows": 3, "cols": 5, "cell-px": 16},
    "loop": {"from-m": 2, "to-m": 3.5},
    "light": {"law": "step", "before": 1, "after": 0.6, "at-frame": 30},
    "noise": 1.5,
    "vehicles": [
      {"kind": "bus", "direction": "backward", "enter-frame": 10, "speed-kmh": 36, "colour": [1, 2, 3]},
      {"kind": "car", "length-m": 5.0, "height-m": 1.6, "enter-s": 3,
       "law": {"type": "reversing", "stop-at-m": 6, "decel-mps2": 3, "wait-s": 0.5, "accel-mps2": 1,
               "reverse-speed-kmh": 9}},
      {"kind": "custom", "parts": [[[0, 0.3], [0, 1.2], [2, 1.2], [2, 0.3]]], "axles": [{"from-front-m": 1, "diameter-m": 0.5}],
       "law": "accelerating", "speed-mps": 3},
      {"kind": "truck", "axles": [{"from-front-m": 1.2, "diameter-m": 1}, {"from-front-m": 5, "diameter-m": 1, "dual": true}]}
    ]})");
  EXPECT_EQ(s.width, 640);
  EXPECT_EQ(s.height, 400);
  EXPECT_EQ(s.fps, 25);
  // The length was given in seconds: 4 s at 25 frames per second make 100 frames.
  EXPECT_EQ(s.frames, 100);
  EXPECT_EQ(s.seed, 17u);
  EXPECT_EQ(s.scalePxPerM, 60);
  EXPECT_EQ(s.groundRow, 350);
  EXPECT_EQ(s.shield.rows, 3);
  EXPECT_EQ(s.shield.cellPx, 16);
  EXPECT_EQ(s.loop.toM, 3.5);
  EXPECT_EQ(s.light.kind, lane_scene::LightLaw::Kind::Step);
  // The step's own frame already has the new value, so frame 30 gives 0.6 and not 1.
  EXPECT_EQ(s.light.at(30, s.frames), 0.6);
  EXPECT_EQ(s.noiseSigma, 1.5);
  ASSERT_EQ(s.vehicles.size(), 4u);
  EXPECT_EQ(s.vehicles[0].direction, lane_scene::Direction::Backward);
  // Entry by frame is stored in seconds at the scene's own rate: 10 / 25 = 0.4. At the default 40
  // frames per second it would be 0.25.
  EXPECT_DOUBLE_EQ(s.vehicles[0].enterS, 0.4);
  // 36 km/h divided by 3.6 is 10 m/s.
  EXPECT_DOUBLE_EQ(s.vehicles[0].law.speedMps, 10);
  EXPECT_EQ(s.vehicles[0].colour.b, 3);
  EXPECT_EQ(s.vehicles[0].shape.axles.size(), 2u);
  EXPECT_DOUBLE_EQ(s.vehicles[1].shape.lengthM, 5.0);
  EXPECT_DOUBLE_EQ(s.vehicles[1].shape.heightM, 1.6);
  // A given length stretches the axle positions along with the body: the axle 3.45 m behind the
  // front of a 4.4 m car moves to about 3.92 m on a 5 m one.
  EXPECT_DOUBLE_EQ(s.vehicles[1].shape.axles[1].fromFrontM, 3.45 * 5.0 / 4.4);
  EXPECT_EQ(s.vehicles[1].law.kind, SpeedLaw::Kind::Reversing);
  // The speed inside the law object is converted as well: 9 / 3.6 = 2.5 m/s.
  EXPECT_DOUBLE_EQ(s.vehicles[1].law.reverseSpeedMps, 2.5);
  EXPECT_EQ(s.vehicles[2].shape.kind, "custom");
  // A custom vehicle gives no length or height; both come from its outline, which runs from 0 to 2
  // m along the lane and reaches up to 1.2 m.
  EXPECT_DOUBLE_EQ(s.vehicles[2].shape.lengthM, 2);
  EXPECT_DOUBLE_EQ(s.vehicles[2].shape.heightM, 1.2);
  EXPECT_EQ(s.vehicles[2].law.kind, SpeedLaw::Kind::Accelerating);
  // An axle that does not mention dual has single tyres.
  EXPECT_FALSE(s.vehicles[2].shape.axles[0].dual);
  // The size is asserted before the axles are indexed. The flag belongs to one axle, so setting it
  // on the second must leave the first alone.
  ASSERT_EQ(s.vehicles[3].shape.axles.size(), 2u);
  EXPECT_FALSE(s.vehicles[3].shape.axles[0].dual);
  EXPECT_TRUE(s.vehicles[3].shape.axles[1].dual);
}

// Settings come in layers here: the scene's look applies to all vehicles, a vehicle's own keys
// override it, and a weather entry starts from its preset and replaces only the values it names.
// Each vehicle and each schedule entry covers a different mix of given and inherited values.
TEST(ScenarioFile, ReadsEveryLookEffectAndTheWeather) {
  const Scenario s = read(R"({
    "seed": 5,
    "look": {"wheels": "detailed", "round-logo": true, "wall-disc": {"x-px": 650, "y-px": 200, "diameter-px": 70},
             "textured": true, "under-body": {"rails": true, "mudguards": true}, "tyres": "varied"},
    "effects": {"moving-shadow": {"from-x-px": 6, "speed-px-per-frame": 4, "width-px": 360, "top-px": 10, "bottom-px": 400,
                                  "factor": 0.6},
                "glare": {"radius-px": 30, "height-m": 1.4}, "rain": {"streaks": 40, "extra-noise": 3},
                "camera-shift": {"at-frame": 90, "dx-px": 3, "dy-px": -2}},
    "weather": {"schedule": [
        {"preset": "overcast"},
        {"preset": "sunny", "from-vehicle": 1, "level": 1.3, "contrast": 1.4, "veil": 100,
         "sun": {"elevation-deg": 30, "azimuth-deg": 200}, "shadow": {"factor": 0.3, "soft-px": 2}, "side-shade": 0.4,
         "noise-gain": 1.5, "glare": true, "wet": {"road-factor": 0.6, "reflection": 0.25}},
        {"preset": "hazy", "from-vehicle": 2, "sun": false, "contact-shadow": 0.8, "wet": true}],
      "ramp-frames": 12},
    "vehicles": [
      {"kind": "semi-2-2", "enter-frame": 0},
      {"kind": "truck-4", "gap-m": 15, "textured": false, "under-body": false,
       "tyre": {"shade": 60, "wear": 0.5, "rim": "alloy", "rim-shade": 220, "rim-size": 0.6, "hub-shade": 100, "hub-size": 0.2}},
      {"kind": "car", "gap-m": 15, "under-body": true, "tyre": "plain"}],
    "traffic": {"count": 1, "kinds": ["bus-3"]}})");
  EXPECT_TRUE(s.wheelLook.detailed);
  EXPECT_TRUE(s.wheelLook.roundLogo);
  EXPECT_EQ(s.wheelLook.wallDiscDiameterPx, 70);
  EXPECT_TRUE(s.effects.shadow.on);
  EXPECT_EQ(s.effects.shadow.widthPx, 360);
  EXPECT_EQ(s.effects.shadow.factor, 0.6);
  EXPECT_TRUE(s.effects.glare.on);
  EXPECT_EQ(s.effects.glare.heightM, 1.4);
  EXPECT_EQ(s.effects.rain.streaks, 40);
  EXPECT_EQ(s.effects.shift.atFrame, 90);
  EXPECT_EQ(s.effects.shift.dyPx, -2);
  // Three given vehicles and one from the traffic, which is appended behind them and so has index
  // 3.
  ASSERT_EQ(s.vehicles.size(), 4u);
  // The scene's look on the first vehicle and on the traffic, the vehicles' own over it.
  for (const std::size_t i : {std::size_t{0}, std::size_t{3}}) {
    EXPECT_TRUE(s.vehicles[i].textured) << i;
    EXPECT_TRUE(s.vehicles[i].underBody.rails && s.vehicles[i].underBody.mudguards) << i;
    EXPECT_FALSE(s.vehicles[i].underBody.skirts || s.vehicles[i].underBody.tanks || s.vehicles[i].underBody.underrunBars) << i;
    const lane_scene::TyreLook varied = s.vehicles[i].tyre;
    EXPECT_TRUE(varied.on) << i;
  }
  // Varied tyres are a look per vehicle, not one look shared by the scene, so the first vehicle
  // and the traffic vehicle must not have the same shade.
  EXPECT_NE(s.vehicles[0].tyre.tyreShade, s.vehicles[3].tyre.tyreShade);
  EXPECT_FALSE(s.vehicles[1].textured);
  // A plain false takes away the rails and mudguards that the scene's look would have given this
  // truck.
  EXPECT_FALSE(s.vehicles[1].underBody.any());
  const lane_scene::TyreLook& own = s.vehicles[1].tyre;
  // A tyre object switches the own look on by itself; there is no separate key for it. Its values
  // replace what the scene's varied tyres would have chosen.
  EXPECT_TRUE(own.on);
  EXPECT_EQ(own.tyreShade, 60);
  EXPECT_EQ(own.wear, 0.5);
  EXPECT_EQ(own.rim, lane_scene::RimKind::Alloy);
  EXPECT_EQ(own.rimShade, 220);
  EXPECT_EQ(own.hubSize, 0.2);
  // The scene's look names only rails and mudguards, so the skirts and underrun bars can only come
  // from the vehicle's own true, which stands for more than the inherited set.
  EXPECT_TRUE(s.vehicles[2].underBody.rails && s.vehicles[2].underBody.skirts && s.vehicles[2].underBody.underrunBars);
  // Plain on the vehicle wins over varied in the scene's look.
  EXPECT_FALSE(s.vehicles[2].tyre.on);

  const lane_scene::Weather& w = s.weather;
  EXPECT_EQ(w.rampFrames, 12);
  ASSERT_EQ(w.schedule.size(), 3u);
  EXPECT_EQ(w.schedule[0].light.name, "overcast");
  // With no level of its own the entry keeps that of the preset. Comparing with lightPreset rather
  // than a number lets the preset be tuned without touching this test.
  EXPECT_EQ(w.schedule[0].light.level, lane_scene::lightPreset("overcast").level);
  // The road is dry unless an entry asks for wet.
  EXPECT_FALSE(w.schedule[0].wet.on);
  // Every value given in this entry differs from being merely inherited, so each key is checked
  // for landing in its own field.
  const lane_scene::WeatherSegment& sunny = w.schedule[1];
  EXPECT_EQ(sunny.fromVehicle, 1);
  EXPECT_EQ(sunny.light.level, 1.3);
  EXPECT_EQ(sunny.light.contrast, 1.4);
  EXPECT_EQ(sunny.light.veil, 100);
  EXPECT_TRUE(sunny.light.sun.on);
  EXPECT_EQ(sunny.light.sun.elevationDeg, 30);
  EXPECT_EQ(sunny.light.sun.azimuthDeg, 200);
  EXPECT_EQ(sunny.light.shadowFactor, 0.3);
  EXPECT_EQ(sunny.light.shadowSoftPx, 2);
  EXPECT_EQ(sunny.light.sideShade, 0.4);
  EXPECT_EQ(sunny.light.noiseGain, 1.5);
  EXPECT_TRUE(sunny.light.glare);
  // An object under wet turns it on and sets its values in one go, as the sun object does above.
  EXPECT_TRUE(sunny.wet.on);
  EXPECT_EQ(sunny.wet.roadFactor, 0.6);
  EXPECT_EQ(sunny.wet.reflection, 0.25);
  // False removes the sun from the light, whatever the preset says about it.
  EXPECT_FALSE(w.schedule[2].light.sun.on);
  EXPECT_EQ(w.schedule[2].light.contactShadow, 0.8);
  EXPECT_TRUE(w.schedule[2].wet.on);
  // True instead of an object means a wet road with the default values.
  EXPECT_EQ(w.schedule[2].wet.roadFactor, lane_scene::WetRoad{}.roadFactor);

  // One preset for the whole movie.
  const Scenario one = read(R"({"weather": {"preset": "low-sun", "noise-gain": 2}})");
  // A preset written directly under weather becomes a schedule of one entry, so users of the
  // weather have only the schedule to look at.
  ASSERT_EQ(one.weather.schedule.size(), 1u);
  EXPECT_EQ(one.weather.schedule[0].light.name, "low-sun");
  EXPECT_EQ(one.weather.schedule[0].light.noiseGain, 2);
  // Without the key the weather stays off altogether, which is different from a schedule holding
  // some neutral preset.
  EXPECT_FALSE(read("{}").weather.on());
}

// An empty object is a valid scenario: no key is compulsory at the top level. Scenes elsewhere
// that leave out the rate count on 40 frames per second, as the traffic tests below do.
TEST(ScenarioFile, DefaultsWithoutKeys) {
  const Scenario s = read("{}");
  EXPECT_EQ(s.width, 752);
  EXPECT_EQ(s.height, 480);
  EXPECT_EQ(s.fps, 40);
  EXPECT_TRUE(s.vehicles.empty());
}

// One text that must be refused, with the part of the message that has to appear. The name becomes
// part of the test's name, so it must be unique in the table and hold only letters, digits or
// underscores.
struct Refusal {
  const char* name;
  const char* json;
  const char* message;
};

class ScenarioRefusal : public testing::TestWithParam<Refusal> {};

TEST_P(ScenarioRefusal, NamesTheKey) {
  try {
    // The result is dropped, since only the exception counts. Any exception other than
    // ScenarioError leaves the body uncaught and fails the case.
    read(GetParam().json);
    FAIL() << "accepted";
  } catch (const ScenarioError& e) {
    // Looks for a fragment, so the message may say more around it. The fragment holds the path of
    // the key where possible, such as vehicles[0].axles[0].dual, because that path is what leads a
    // user to the mistake.
    EXPECT_NE(std::string(e.what()).find(GetParam().message), std::string::npos) << e.what();
  }
}

// Many cases sit right on a limit. A hub of 0.4 in a rim of 0.4 shows that equal sizes are
// refused, and with one vehicle a schedule entry from vehicle 1 is already beyond the end, as
// counting starts at 0. StopTooClose starts at 50 km/h, about 13.9 m/s; stopping within 1 m would
// take some 96 m/s^2. ScheduleBesidePreset expects preset to be reported as an unknown key,
// because a schedule leaves no room for it at that level.
INSTANTIATE_TEST_SUITE_P(
    Keys, ScenarioRefusal,
    testing::Values(
        Refusal{"UnknownKey", R"({"widht": 3})", "unknown key widht"},
        Refusal{"NotAnObject", R"([1])", "the scenario must be an object"},
        Refusal{"WrongType", R"({"fps": "fast"})", "fps must be a whole number"},
        Refusal{"BothLengths", R"({"frames": 3, "seconds": 1})", "frames and seconds exclude each other"},
        Refusal{"UnknownKind", R"({"vehicles": [{"kind": "tank"}]})", "unknown vehicle kind \"tank\""},
        Refusal{"UnknownLaw", R"({"vehicles": [{"law": "hover"}]})", "vehicles[0].law must be"},
        Refusal{"StopTooClose", R"({"vehicles": [{"speed-kmh": 50, "law": {"type": "stop-and-go", "stop-at-m": 1}}]})",
                "vehicles[0].law: the stop is closer than the braking distance"},
        Refusal{"CustomWithoutParts", R"({"vehicles": [{"kind": "custom", "axles": [{"diameter-m": 1}]}]})",
                "vehicles[0].parts must be given"},
        Refusal{"NegativeHeight", R"({"vehicles": [{"parts": [[[0, 1], [1, -1], [2, 1]]]}]})", "vehicles[0].parts[0][1]"},
        Refusal{"GapWithoutLeader", R"({"vehicles": [{"gap-m": 1}]})", "needs a vehicle ahead"},
        Refusal{"TwoEntries", R"({"vehicles": [{"enter-s": 1, "enter-frame": 3}]})", "exclude each other"},
        Refusal{"DualNotAFlag", R"({"vehicles": [{"axles": [{"diameter-m": 1, "dual": 1}]}]})",
                "vehicles[0].axles[0].dual must be true or false"},
        Refusal{"BadColour", R"({"vehicles": [{"colour": [1, 2, 300]}]})", "vehicles[0].colour"},
        Refusal{"BadLight", R"({"light": {"law": "flicker"}})", "light.law must be"},
        Refusal{"DarkLight", R"({"light": {"value": 0}})", "light.value must be above 0"},
        Refusal{"LoopBackwards", R"({"loop": {"from-m": 3, "to-m": 2}})", "loop.to-m must be beyond"},
        Refusal{"TrafficRange", R"({"traffic": {"count": 2, "speed-kmh": [30, 10]}})", "traffic.speed-kmh must be"},
        Refusal{"TrafficKind", R"({"traffic": {"count": 2, "kinds": ["sled"]}})", "unknown vehicle kind"},
        Refusal{"LookUnknownKey", R"({"look": {"chrome": true}})", "unknown key look.chrome"},
        Refusal{"LookWheels", R"({"look": {"wheels": "shiny"}})", "look.wheels must be \"plain\" or \"detailed\""},
        Refusal{"LookTyres", R"({"look": {"tyres": 1}})", "look.tyres must be a string"},
        Refusal{"LookUnderBody", R"({"look": {"under-body": "yes"}})", "look.under-body must be true, false or an object"},
        Refusal{"UnderBodyPart", R"({"look": {"under-body": {"spoilers": true}}})", "unknown key look.under-body.spoilers"},
        Refusal{"WallDisc", R"({"look": {"wall-disc": {"diameter-px": -3}}})", "look.wall-disc.diameter-px must be from 0"},
        Refusal{"EffectUnknown", R"({"effects": {"fog": {}}})", "unknown key effects.fog"},
        Refusal{"ShadowFactor", R"({"effects": {"moving-shadow": {"factor": 1.5}}})", "effects.moving-shadow.factor must be from 0 to 1"},
        Refusal{"ShadowBand", R"({"effects": {"moving-shadow": {"top-px": 50, "bottom-px": 20}}})",
                "effects.moving-shadow.bottom-px must be below top-px"},
        Refusal{"GlareRadius", R"({"effects": {"glare": {"radius-px": 0}}})", "effects.glare.radius-px must be above 0"},
        Refusal{"RainStreaks", R"({"effects": {"rain": {"streaks": 2.5}}})", "effects.rain.streaks must be a whole number"},
        Refusal{"ShiftFrame", R"({"effects": {"camera-shift": {"at-frame": -1}}})", "effects.camera-shift.at-frame must be a whole number"},
        Refusal{"VehicleTextured", R"({"vehicles": [{"textured": "yes"}]})", "vehicles[0].textured must be true or false"},
        Refusal{"TyreKind", R"({"vehicles": [{"tyre": "slick"}]})", "vehicles[0].tyre must be \"plain\", \"varied\" or an object"},
        Refusal{"TyreShade", R"({"vehicles": [{"tyre": {"shade": 300}}]})", "vehicles[0].tyre.shade must be from 0 to 255"},
        Refusal{"TyreRim", R"({"vehicles": [{"tyre": {"rim": "wire"}}]})", "vehicles[0].tyre.rim must be"},
        Refusal{"TyreRimSize", R"({"vehicles": [{"tyre": {"rim-size": 0.9}}]})", "vehicles[0].tyre.rim-size must be from 0.35 to 0.8"},
        Refusal{"TyreHubOverRim", R"({"vehicles": [{"tyre": {"rim-size": 0.4, "hub-size": 0.4}}]})",
                "vehicles[0].tyre.hub-size must be below rim-size"},
        Refusal{"TyreUnknown", R"({"vehicles": [{"tyre": {"tread": 1}}]})", "unknown key vehicles[0].tyre.tread"},
        Refusal{"WeatherUnknown", R"({"weather": {"preset": "sunny", "rainbow": 1}})", "unknown key weather.rainbow"},
        Refusal{"WeatherPreset", R"({"weather": {"preset": "storm"}})", "weather.preset: unknown light preset \"storm\""},
        Refusal{"WeatherNoPreset", R"({"weather": {"level": 1}})", "weather.preset must name a light preset"},
        Refusal{"WeatherLevel", R"({"weather": {"preset": "sunny", "level": 0}})", "weather.level must be from 0.01 to 4"},
        Refusal{"WeatherSun", R"({"weather": {"preset": "sunny", "sun": {"elevation-deg": 95}}})",
                "weather.sun.elevation-deg must be from 1 to 90"},
        Refusal{"WeatherSunType", R"({"weather": {"preset": "sunny", "sun": true}})", "weather.sun must be an object"},
        Refusal{"WeatherShadow", R"({"weather": {"preset": "sunny", "shadow": {"factor": -0.1}}})",
                "weather.shadow.factor must be from 0 to 1"},
        Refusal{"WeatherWet", R"({"weather": {"preset": "sunny", "wet": 1}})", "weather.wet must be true, false or an object"},
        Refusal{"WeatherWetFactor", R"({"weather": {"preset": "sunny", "wet": {"reflection": 2}}})",
                "weather.wet.reflection must be from 0 to 1"},
        Refusal{"WeatherRamp", R"({"weather": {"preset": "sunny", "ramp-frames": -1}})", "weather.ramp-frames must be a whole number"},
        Refusal{"ScheduleEmpty", R"({"weather": {"schedule": []}})", "weather.schedule must hold at least one entry"},
        Refusal{"ScheduleBesidePreset", R"({"weather": {"schedule": [{"preset": "dusk"}], "preset": "dusk"}})",
                "unknown key weather.preset"},
        Refusal{"ScheduleFirst", R"({"vehicles": [{}, {}], "weather": {"schedule": [{"preset": "dusk", "from-vehicle": 1}]}})",
                "weather.schedule[0].from-vehicle must be 0"},
        Refusal{"ScheduleOrder",
                R"({"vehicles": [{}, {}, {}], "weather": {"schedule": [{"preset": "dusk"}, {"preset": "hazy", "from-vehicle": 2},
                                                                       {"preset": "sunny", "from-vehicle": 1}]}})",
                "weather.schedule[2].from-vehicle must be above the entry before"},
        Refusal{"ScheduleBeyond", R"({"vehicles": [{}], "weather": {"schedule": [{"preset": "dusk"}, {"preset": "hazy", "from-vehicle": 1}]}})",
                "weather.schedule[1].from-vehicle must name one of the 1 vehicles"},
        Refusal{"ScheduleEntryKey", R"({"weather": {"schedule": [{"preset": "dusk", "when": 3}]}})",
                "unknown key weather.schedule[0].when"}),
    [](const testing::TestParamInfo<Refusal>& p) { return std::string(p.param.name); });

TEST(ScenarioFile, ShieldTopologyAndSkew) {
  const Scenario s = read(R"({"shield": {"x": 300, "y": 230, "cell-px": 20, "skew-px": 3, "topology": " WBU  BWB "}})");
  // Spaces separate the rows, and leading, trailing or doubled ones must not produce empty rows.
  EXPECT_EQ(s.shield.topology, (std::vector<std::string>{"WBU", "BWB"}));
  // No rows or cols are given; both counts follow from the topology, two groups of three letters.
  EXPECT_EQ(s.shield.rowCount(), 2);
  EXPECT_EQ(s.shield.colCount(), 3);
  // Row first, then column: the third letter of the first row. With the two swapped the call would
  // ask for a third row that does not exist.
  EXPECT_EQ(s.shield.cell(0, 2), 'U');
  EXPECT_DOUBLE_EQ(s.shield.skewPx, 3);
  // Rows of unequal length, a letter outside the known set, and a skew as large as the cell
  // itself.
  for (const char* bad : {R"({"shield": {"topology": "WB W"}})", R"({"shield": {"topology": "WBx"}})",
                          R"({"shield": {"rows": 2, "cell-px": 10, "skew-px": 10}})"}) {
    try {
      read(bad);
      ADD_FAILURE() << bad;
    } catch (const ScenarioError& e) {
      // All three share this check, so it asks only that the message points into the shield block.
      EXPECT_NE(std::string(e.what()).find("shield."), std::string::npos) << e.what();
    }
  }
}

TEST(ScenarioFile, LoadNamesTheFile) {
  // A file that cannot be opened gives the same exception type as a bad key, so a caller needs one
  // handler for both.
  EXPECT_THROW(lane_scene::loadScenarioFile("/nonexistent/lane.json"), ScenarioError);
}

// The distance from the leader's rear to the follower's front at frame k, along the lane.
double gapAt(const lane_scene::LaneWorld& world, std::size_t leader, std::size_t follower, int k) {
  const Scenario& s = world.scenario();
  const lane_scene::PlacedVehicle a = world.place(leader, k);
  const lane_scene::PlacedVehicle b = world.place(follower, k);
  // The placed distance belongs to the front, so the leader's length is taken off to get its rear.
  // A leader at 10 m that is 4.4 m long and a follower at 5.1 m leave 0.5 m; a negative result
  // means that they overlap.
  return a.distanceM - s.vehicles[leader].shape.lengthM - b.distanceM;
}

// Checks the promise over the whole movie and not just at entry, because a follower may be faster,
// or its leader may brake, stand or back up later on. At the default rate 2000 frames are 50 s.
TEST(Traffic, GapKeptAtEveryFrameDownToTailgating) {
  Scenario s;
  s.frames = 2000;
  lane_scene::TrafficSpec traffic;
  traffic.count = 12;
  traffic.seed = 4;
  traffic.minGapM = 0.4;
  traffic.maxGapM = 6;
  // All four laws are allowed, including reversing, where the leader comes back towards the
  // vehicle behind it.
  traffic.laws = {SpeedLaw::Kind::Constant, SpeedLaw::Kind::Accelerating, SpeedLaw::Kind::StopAndGo,
                  SpeedLaw::Kind::Reversing};
  lane_scene::addTraffic(s, traffic);
  ASSERT_EQ(s.vehicles.size(), 12u);
  const lane_scene::LaneWorld world(s);
  // Starts far above any real gap. If no pair were ever in view together, it would stay there and
  // fail the check after the loop, so the test cannot pass without having measured something.
  double smallest = 1e9;
  // Neighbours in the list are leader and follower, so comparing each vehicle with the one before
  // it is enough.
  for (std::size_t i = 1; i < s.vehicles.size(); ++i) {
    // Equal entry times are allowed here; the order of the list must be the order on the road.
    EXPECT_GE(s.vehicles[i].enterS, s.vehicles[i - 1].enterS);
    for (int k = 0; k < s.frames; ++k) {
      // Only while both are on the road: the leader may have reversed out of the frame long ago.
      if (!world.place(i - 1, k).visible || !world.place(i, k).visible) continue;
      const double gap = gapAt(world, i - 1, i, k);
      smallest = std::min(smallest, gap);
      // The small allowance covers rounding only. The gap itself may be reached but not undercut.
      EXPECT_GE(gap, traffic.minGapM - 1e-6) << "vehicles " << i - 1 << " and " << i << " at frame " << k;
    }
  }
  // The tightest moment of a pair falls between frames or off the frame: near, not at, the gap.
  EXPECT_LT(smallest, traffic.minGapM + 0.5) << "some vehicle tailgates";
  std::set<SpeedLaw::Kind> laws;
  std::set<std::string> kinds;
  for (const auto& v : s.vehicles) {
    laws.insert(v.law.kind);
    kinds.insert(v.shape.kind);
  }
  // The draws are random, so not every law has to turn up among twelve vehicles. Three laws and
  // four kinds show that the choice really varies.
  EXPECT_GE(laws.size(), 3u);
  EXPECT_GE(kinds.size(), 4u);
}

// Two runs with seed 3 must agree exactly, so the doubles are compared without tolerance. Seed 4
// is there to show that the seed is used at all.
TEST(Traffic, SameSeedSameTraffic) {
  const auto make = [](std::uint64_t seed) {
    Scenario s;
    lane_scene::TrafficSpec traffic;
    traffic.count = 6;
    traffic.seed = seed;
    lane_scene::addTraffic(s, traffic);
    return s;
  };
  const Scenario a = make(3), b = make(3), c = make(4);
  ASSERT_EQ(a.vehicles.size(), b.vehicles.size());
  bool differs = false;
  for (std::size_t i = 0; i < a.vehicles.size(); ++i) {
    EXPECT_EQ(a.vehicles[i].shape.kind, b.vehicles[i].shape.kind);
    EXPECT_EQ(a.vehicles[i].enterS, b.vehicles[i].enterS);
    EXPECT_EQ(a.vehicles[i].law.speedMps, b.vehicles[i].law.speedMps);
    // One difference in entry time or speed anywhere is enough, since single values of two seeds
    // may happen to agree.
    differs = differs || a.vehicles[i].enterS != c.vehicles[i].enterS || a.vehicles[i].law.speedMps != c.vehicles[i].law.speedMps;
  }
  EXPECT_TRUE(differs);
}

// A vehicle given by its gap enters when the leader's rear is that far into the frame; a faster
// follower waits until it can never come closer.
TEST(Traffic, EntryByGap) {
  const Scenario s = read(R"({"frames": 400, "vehicles": [
      {"kind": "car", "speed-mps": 5},
      {"kind": "van", "speed-mps": 5, "gap-m": 0.5},
      {"kind": "car", "speed-mps": 8, "gap-m": 2}]})");
  // The leader enters at 0 and its rear is 0.5 m into the frame once it has gone 4.4 + 0.5 = 4.9
  // m, which takes 0.98 s at 5 m/s.
  EXPECT_DOUBLE_EQ(s.vehicles[1].enterS, (4.4 + 0.5) / 5);
  const lane_scene::LaneWorld world(s);
  int tailgating = 0;
  double closest = 1e9;
  for (int k = 0; k < s.frames; ++k) {
    if (world.place(0, k).visible && world.place(1, k).visible) {
      // Both drive at 5 m/s, so the gap at entry must hold unchanged in every shared frame.
      EXPECT_NEAR(gapAt(world, 0, 1, k), 0.5, 1e-9) << k;
      ++tailgating;
    }
    // Only the van has to be in view here. The faster car closes in all the while, so its nearest
    // moment comes as the van is about to leave the frame.
    if (world.place(1, k).visible) closest = std::min(closest, gapAt(world, 1, 2, k));
  }
  // Guards against an empty check: the pair must share more than 40 frames, a full second at the
  // default rate.
  EXPECT_GT(tailgating, 40);
  // At most a frame of the faster car's gain away from its closest moment.
  EXPECT_NEAR(closest, 2.0, 0.2);
  // The upper side may be loose, but the lower side may not: closer than 2 m would mean that the
  // car entered too early.
  EXPECT_GE(closest, 2.0 - 1e-6);
}

}  // namespace
