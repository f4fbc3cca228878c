// One scene for the lane's two cameras: the post camera sees the pre camera's vehicles (same ids)
// later by its distance over each vehicle's own speed law and never sees them run into each other;
// lane-movie's directory read back by the real readers (FFmpeg, the property tree's XML reader,
// the class table reader) and its refusals.
#include <gtest/gtest.h>

#include <sched.h>

#include <json/reader.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "classifier/vehicle-classifier.h"
#include "lane-scene/lane-settings.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/motion-law.h"
#include "lane-scene/renderer.h"
#include "lane-scene/two-axes.h"
#include "mxprops_xmlio/xmlio.h"
#include "property-tree/mxprops.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"
#include "test-support/video-files.h"

namespace {

using lane_scene::LaneWorld;
using lane_scene::Scenario;

// Not an ASSERT, since gtest allows those only in functions returning void: a file that is absent
// or is not JSON is reported with the parser's message and the caller goes on with whatever doc
// holds. Callers therefore check sizes before they rely on the entries.
Json::Value readSceneJson(const std::string& path) {
  std::ifstream in(path);
  Json::Value doc;
  Json::CharReaderBuilder builder;
  std::string errors;
  EXPECT_TRUE(in && Json::parseFromStream(builder, in, &doc, &errors)) << path << ": " << errors;
  return doc;
}

// Takes the arguments by value so that the program's own path can be put in front of them, where
// runProgram expects it.
tro_test::ProgramRun laneMovieAxes(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), LANE_MOVIE);
  return tro_test::runProgram(arguments, true);
}

// The first frame on which the vehicle's rear has passed the entering edge of a view that begins
// `offsetM` along the lane, from its speed law alone.
int wholeInViewFrom(const Scenario& s, std::size_t i, double offsetM) {
  const lane_scene::VehicleDescription& v = s.vehicles[i];
  const lane_scene::MotionLaw law(v.law);
  // Walks the frames in order, so the first hit is the earliest. The rear is the front's distance
  // less the length, and it may still be half a pixel short: at 80 pixels per metre a rear 0.006 m
  // short gives -0.48 and counts, one 0.007 m short gives -0.56 and does not.
  for (int k = 0; k < s.frames; ++k)
    if ((law.distance(k / static_cast<double>(s.fps) - v.enterS) - v.shape.lengthM - offsetM) * s.scalePxPerM >= -0.5) return k;
  // No frame of the movie has the whole vehicle past the edge; -1 cannot be mistaken for a real
  // frame number.
  return -1;
}

// The expected frames come from each vehicle's motion law through wholeInViewFrom, apart from
// LaneWorld's own spans, so an error in how the post camera is shifted shows up here.
TEST(TwoAxes, PostSeesTheSameVehiclesLaterByItsDistanceOverTheirSpeedLaws) {
  for (const char* name : {"demo", "hard", "weather"}) {
    const Scenario scene = lane_scene::namedScenario(name, 5, 6);
    const LaneWorld pre(lane_scene::axisScenario(scene, "pre"));
    const LaneWorld post(lane_scene::axisScenario(scene, "post"));
    ASSERT_EQ(pre.vehicles().size(), 6u);
    ASSERT_EQ(post.vehicles().size(), 6u);
    for (std::size_t i = 0; i < scene.vehicles.size(); ++i) {
      SCOPED_TRACE(std::string(name) + " vehicle " + std::to_string(i) + " " + scene.vehicles[i].shape.kind);
      EXPECT_EQ(pre.vehicles()[i].id, post.vehicles()[i].id);
      // The movie lasts until the road is empty beyond the post camera.
      ASSERT_GE(post.vehicles()[i].exitFrame, 0);
      EXPECT_EQ(pre.vehicles()[i].enterFrame, wholeInViewFrom(scene, i, 0));
      EXPECT_EQ(post.vehicles()[i].enterFrame, wholeInViewFrom(scene, i, lane_scene::kPostDistanceM));
      if (scene.vehicles[i].law.kind == lane_scene::SpeedLaw::Kind::Constant) {
        // The delay in frames is distance over speed times the frame rate: 10 m at 5 m/s and 40
        // frames a second would be 80 frames. It holds only at constant speed; a stop on the way
        // delays the post camera further.
        const double later = lane_scene::kPostDistanceM / scene.vehicles[i].law.speedMps * scene.fps;
        // Both frames are rounded to whole numbers, so their difference may miss the exact delay
        // by up to one: entering at 10.2 and 90.1 gives frames 11 and 91, which is 80 against an
        // exact 79.9.
        EXPECT_LE(std::fabs(post.vehicles()[i].enterFrame - pre.vehicles()[i].enterFrame - later), 1.0);
        EXPECT_LE(std::fabs(post.vehicles()[i].exitFrame - pre.vehicles()[i].exitFrame - later), 1.0);
      }
    }
    // Followers keep their gap all the way through the post camera's view.
    const double tailgateM = std::string(name) == "hard" ? 0.3 : std::string(name) == "weather" ? 2.0 : 8.0;
    // Every second frame is enough to catch an overlap and halves the work.
    for (int k = 0; k < scene.frames; k += 2)
      for (std::size_t i = 1; i < scene.vehicles.size(); ++i) {
        const lane_scene::PlacedVehicle leader = post.place(i - 1, k), follower = post.place(i, k);
        if (!leader.visible) continue;  // what the camera sees
        // Vehicle i - 1 drives ahead of vehicle i, and its rear is its front less its length. A
        // leader of 4 m with its front at 14 m and a follower at 2 m leave 8 m, just the least
        // allowed in the demo scene.
        const double gapM = leader.frontM - scene.vehicles[i - 1].shape.lengthM - follower.frontM;
        ASSERT_GE(gapM, tailgateM - 1e-6) << name << " frame " << k << " vehicles " << i - 1 << ", " << i;
      }
  }
}

// The weather scene draws what loses tyres: heavy vehicles, every light, wet roads, under-body parts
// and varied tyres on every vehicle, lifted axles kept apart, stop-and-go and tailgating no closer
// than 2 m, the light changing only while both cameras' views are empty.
TEST(TwoAxes, WeatherSceneComposition) {
  // These two sets and lifted gather over all the seeds, because a single seed need not draw every
  // heavy kind or a lifted axle; the counters inside the loop start again for each seed.
  std::set<std::string> presetsAcrossSeeds, heavySeen;
  int lifted = 0;
  for (const std::uint64_t seed : {1, 2, 3, 4}) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    // A count of -1 leaves the number of vehicles to the scenario, which is 40 as the next check
    // pins.
    const Scenario scene = lane_scene::namedScenario("weather", seed, -1);
    ASSERT_EQ(scene.vehicles.size(), 40u);
    int heavy = 0, stopping = 0;
    for (std::size_t i = 0; i < scene.vehicles.size(); ++i) {
      const lane_scene::VehicleDescription& v = scene.vehicles[i];
      if (v.shape.axles.size() >= 3) {
        ++heavy;
        heavySeen.insert(v.shape.kind);
      }
      stopping += v.law.kind == lane_scene::SpeedLaw::Kind::StopAndGo;
      EXPECT_TRUE(v.law.kind == lane_scene::SpeedLaw::Kind::StopAndGo || v.law.kind == lane_scene::SpeedLaw::Kind::Constant);
      // Speeds are held in metres per second and checked in km/h: 5 to 50 km/h is about 1.39 to
      // 13.9 m/s.
      EXPECT_GE(v.law.speedMps * 3.6, 5.0);
      EXPECT_LE(v.law.speedMps * 3.6, 50.0);
      EXPECT_TRUE(v.underBody.rails && v.underBody.skirts && v.underBody.mudguards && v.underBody.tanks && v.underBody.underrunBars);
      EXPECT_TRUE(v.tyre.on);
      // The axles list holds only wheels that stand on the road; raised ones are in liftedAxles.
      // Anything that counts axles, such as the class table, relies on that split.
      for (const lane_scene::AxleShape& a : v.shape.axles) EXPECT_EQ(a.liftM, 0.0);
      lifted += static_cast<int>(v.shape.liftedAxles.size());
    }
    // At least 40% heavy in whole numbers, with no rounding: 16 vehicles give 160 and pass, 15
    // give 150 and fail.
    EXPECT_GE(heavy * 10, 4 * 40);
    // Exactly one vehicle in five, for each seed, so the number is fixed by the scenario and only
    // the choice of vehicles may vary.
    EXPECT_EQ(stopping, 8);
    // Every preset within the 40 vehicles, at least three within the first 20; some segments wet, some dry.
    std::set<std::string> within40, within20;
    int wet = 0, dry = 0;
    for (const lane_scene::WeatherSegment& segment : scene.weather.schedule) {
      within40.insert(segment.light.name);
      // A segment counts for the first 20 vehicles if it begins before the vehicle with index 20,
      // even if it runs on past it.
      if (segment.fromVehicle < 20) within20.insert(segment.light.name);
      (segment.wet.on ? wet : dry) += 1;
    }
    EXPECT_EQ(within40.size(), 5u);
    EXPECT_GE(within20.size(), 3u);
    EXPECT_GT(wet, 0);
    EXPECT_GT(dry, 0);
    presetsAcrossSeeds.insert(within40.begin(), within40.end());
  }
  // Each seed has already shown five presets, so five in the union means that all four seeds draw
  // from the same five.
  EXPECT_EQ(presetsAcrossSeeds.size(), 5u);
  EXPECT_GE(heavySeen.size(), 12u);
  EXPECT_GT(lifted, 0);

  // Both cameras of a seed: every change between vehicles has its ramp, and no one comes closer
  // than 2 m to the vehicle ahead; some do tailgate, and the others keep 4 m.
  const Scenario scene = lane_scene::namedScenario("weather", 2, 24);
  // 1e9 marks a vehicle never measured against the one ahead. Entry 0 keeps it, having no leader,
  // and so does a follower that is never in view together with its leader.
  std::vector<double> closest(scene.vehicles.size(), 1e9);
  for (const char* axis : {"pre", "post"}) {
    SCOPED_TRACE(axis);
    const LaneWorld world(lane_scene::axisScenario(scene, axis));
    for (std::size_t j = 1; j < scene.weather.schedule.size(); ++j) {
      // Ramps share the schedule's index. Segment 0 has no light before it to change from, so the
      // check starts at 1.
      const lane_scene::WeatherRamp ramp = world.weatherRamps()[j];
      EXPECT_GT(ramp.toFrame, ramp.fromFrame) << j;
      // The ramp covers fromFrame up to but not including toFrame; a vehicle in any of these
      // frames would be filmed while the light changes.
      for (int k = ramp.fromFrame; k < ramp.toFrame; ++k) EXPECT_TRUE(world.frame(k).vehicles.empty()) << k;
    }
    for (std::size_t i = 1; i < scene.vehicles.size(); ++i) {
      // Only frames in which both vehicles are visible are measured: from the later first frame to
      // the earlier last one. Spans that do not overlap give no pass through the loop, and k >= 0
      // keeps a negative first frame away from place.
      const lane_scene::FrameSpan a = world.vehicles()[i - 1].visible, b = world.vehicles()[i].visible;
      for (int k = std::max(a.first, b.first); k >= 0 && k <= std::min(a.last, b.last); ++k) {
        const lane_scene::PlacedVehicle leader = world.place(i - 1, k), follower = world.place(i, k);
        // The minimum runs over both cameras, since the gap may be smallest in either view.
        closest[i] = std::min(closest[i], leader.distanceM - scene.vehicles[i - 1].shape.lengthM - follower.distanceM);
      }
    }
  }
  int tailgating = 0;
  for (std::size_t i = 1; i < closest.size(); ++i) {
    EXPECT_GE(closest[i], 2.0 - 1e-6) << i;
    tailgating += closest[i] < 3.05;
    // Gaps fall into two groups with nothing between: 2.6 m counts as tailgating, 4.2 m as
    // ordinary following, while 3.4 m fails. Pairs still at 1e9 were never measured and are left
    // out.
    if (closest[i] >= 3.05 && closest[i] < 1e9) {
      EXPECT_GE(closest[i], 4.0 - 1e-6) << i;
    }
  }
  EXPECT_GT(tailgating, 0);
}

// Classifies every kind from its ideal shape: the axles on the road, the overall height and the
// outline's height above the first axle. A kind with a lifted axle is classed without it, so
// semi-3-3-lift goes in with five axles.
TEST(TwoAxes, TheDemoClassTableGivesEachKindItsClass) {
  tro::VehicleClassifier table;
  ASSERT_EQ(table.loadFromFile(std::string(CONFIG_DIR) + "/classification_tables/demo-lane-classes.xml"), 0);
  const struct {
    const char* kind;
    int vehicleClass;
  } cases[] = {{"car", 1},     {"motorbike", 1},     {"van", 2},         {"minibus", 2},
               {"bus", 2},     {"truck-2", 2},       {"car-trailer", 3}, {"car-caravan", 3},
               {"truck", 3},   {"truck-3", 3},       {"truck-drawbar", 3}, {"truck-trailer", 4},
               {"truck-trailer-dual", 4},
               {"truck-4", 3}, {"semi-2-1", 3},      {"semi-2-2", 3},    {"semi-2-3-lift", 3},
               {"semi-3-2", 4}, {"semi-3-3", 4},     {"semi-3-3-lift", 4}, {"drawbar-3-2", 4},
               {"bus-3", 3},   {"van-trailer", 3}};
  // Every kind has its row.
  ASSERT_EQ(std::size(cases), lane_scene::vehicleKinds().size() + lane_scene::heavyKinds().size());
  for (const auto& c : cases) {
    const lane_scene::VehicleShape shape = lane_scene::vehicleShape(c.kind);
    // -1 is no class in the table above, so a classify call that returned 0 without setting the
    // class would still fail.
    int vehicleClass = -1, marginal = -1;
    bool faMarginal = false, topMarginal = false;
    ASSERT_EQ(table.classify(vehicleClass, marginal, faMarginal, topMarginal, static_cast<int>(shape.axles.size()),
                             shape.heightM, lane_scene::outlineTopAt(shape, shape.axles[0].fromFrontM), 0, 0, 0, 0, 0, 0,
                             0.025),
              0);
    EXPECT_EQ(vehicleClass, c.vehicleClass) << c.kind;
  }
}

TEST(TwoAxes, LaneMovieWritesTheSceneForBothAxes) {
  tro_test::TempDir dir;
  const tro_test::ProgramRun run =
      laneMovieAxes({"--scenario", "demo", "--seed", "4", "--vehicles", "3", "--frames", "12", "--axes", "pre,post", "--out", dir.file("scene")});
  ASSERT_EQ(run.exitStatus, 0) << run.out;

  const Json::Value manifest = readSceneJson(dir.file("scene/scene.json"));
  EXPECT_EQ(manifest["scenario"].asString(), "demo");
  EXPECT_EQ(manifest["seed"].asInt(), 4);
  EXPECT_EQ(manifest["vehicles"].asInt(), 3);
  EXPECT_EQ(manifest["width"].asInt(), 752);
  EXPECT_EQ(manifest["height"].asInt(), 480);
  EXPECT_EQ(manifest["fps"].asInt(), 40);
  EXPECT_EQ(manifest["frames"].asInt(), 12);
  // Compared without a tolerance, so the distance has to be written with enough digits to read
  // back as the same double.
  EXPECT_EQ(manifest["post-distance-m"].asDouble(), lane_scene::kPostDistanceM);
  ASSERT_EQ(manifest["axes"].size(), 2u);

  Scenario scene = lane_scene::namedScenario("demo", 4, 3);
  // The scene is built at full length and then cut, matching --frames 12. All three vehicles stay
  // in the truth even if they would come into view after the cut.
  scene.frames = 12;
  std::vector<Json::Value> truths;
  for (const Json::Value& entry : manifest["axes"]) {
    const std::string axis = entry["axis"].asString();
    SCOPED_TRACE(axis);
    EXPECT_EQ(entry["movie"].asString(), axis + ".avi");
    EXPECT_EQ(entry["truth"].asString(), axis + "-truth.json");
    EXPECT_EQ(entry["settings"].asString(), axis + "-settings.xml");
    const std::string movie = dir.file("scene/" + entry["movie"].asString());

    // Lossless: FFmpeg's decode is the rendered grey frame to the bit.
    const auto stream = tro_test::probe(movie, "stream=codec_name,pix_fmt,width,height,r_frame_rate");
    EXPECT_EQ(stream.at("codec_name"), "ffv1");
    // The format matters as much as the codec: a movie stored in colour would pass through a
    // conversion, and the grey values could no longer be compared to the bit.
    EXPECT_EQ(stream.at("pix_fmt"), "gray");
    EXPECT_EQ(stream.at("r_frame_rate"), "40/1");
    const LaneWorld world(lane_scene::axisScenario(scene, axis));
    lane_scene::Renderer renderer(world);
    Scoped_DizImg grey;
    ASSERT_EQ(NewDizImagePrototype(grey.get(), 752, 480, 1, TYP_UINT8), 0);
    const auto decoded = tro_test::decodeGrey(movie, 752, 480);
    ASSERT_EQ(decoded.size(), 12u);
    // A step of 11 takes frames 0 and 11, the first and the last of the twelve.
    for (int k = 0; k < 12; k += 11) {
      ASSERT_EQ(renderer.renderGrey(k, grey.get()), 0);
      // Compared row by row because the decoded frame is packed at 752 bytes a row, while the
      // rendered image advances by its stride, which may be larger.
      for (int y = 0; y < 480; ++y)
        ASSERT_TRUE(std::equal(decoded[k].begin() + y * 752, decoded[k].begin() + (y + 1) * 752,
                               grey.get()->data + static_cast<std::ptrdiff_t>(y) * grey.get()->stride))
            << "frame " << k << " row " << y;
    }

    truths.push_back(readSceneJson(dir.file("scene/" + entry["truth"].asString())));
    ASSERT_EQ(truths.back()["vehicles"].size(), 3u);
    for (const Json::Value& v : truths.back()["vehicles"])
      for (const char* key : {"first-axle-height-m", "enter-frame", "exit-frame"}) EXPECT_TRUE(v.isMember(key)) << key;

    // The settings as rerazud reads them.
    mxprops::PTree tree;
    const mxprops::PTree::Ref root = tree.root("test");
    ASSERT_EQ(mxprops::loadFromXml(root, dir.file("scene/" + entry["settings"].asString())), 0);
    // The defaults given to get are values that no check expects, so a key absent from the file
    // fails like a wrong one.
    EXPECT_EQ(root.get<std::string>("core.instance.axis", ""), axis);
    EXPECT_EQ(root.get<std::string>("core.instance.side", ""), "left") << "kept from config/tro-run-demo.xml";
    EXPECT_EQ(root.get<std::string>("core.source.wheel-camera-name", ""), movie);
    EXPECT_EQ(root.get<std::string>("core.classifier.id", ""), "demo-lane-classes");
    EXPECT_EQ(root.get<int>("core.raw-frame-width", 0), 752);
    for (const auto& [key, value] : lane_scene::laneGeometrySettings(world)) EXPECT_EQ(root.get<std::string>(key, ""), value) << key;
    // The shield file it names is the scene's shield.
    mxprops::PTree shieldTree;
    const mxprops::PTree::Ref shield = shieldTree.root("test");
    ASSERT_EQ(mxprops::loadFromXml(shield, std::string(CONFIG_DIR) + "/shields/" + root.get<std::string>("core.shield-id", "") + ".xml"), 0);
    for (const auto& [key, value] : lane_scene::laneSettings(world)) {
      // rfind from position 0 tests whether the key starts with the prefix. The other lane
      // settings do not belong to the shield file and are passed over.
      if (key.rfind("core.shield-controller.", 0) != 0) continue;
      EXPECT_EQ(shield.get<std::string>(key, ""), value) << key;
    }
  }
  for (Json::ArrayIndex i = 0; i < 3; ++i) {
    EXPECT_EQ(truths[0]["vehicles"][i]["id"], truths[1]["vehicles"][i]["id"]);
    EXPECT_EQ(truths[0]["vehicles"][i]["kind"], truths[1]["vehicles"][i]["kind"]);
    // The time of entry belongs to the scene and not to a camera, so it is equal in both truths,
    // unlike the enter and exit frames.
    EXPECT_EQ(truths[0]["vehicles"][i]["enter-s"], truths[1]["vehicles"][i]["enter-s"]);
  }
}

// The weather scene through the program: its truth names the light each vehicle was filmed in and
// the schedule, and the movie is the renderer's frames.
TEST(TwoAxes, LaneMovieWritesTheWeatherScene) {
  tro_test::TempDir dir;
  const tro_test::ProgramRun run = laneMovieAxes(
      {"--scenario", "weather", "--seed", "6", "--vehicles", "3", "--frames", "200", "--axes", "pre", "--out", dir.file("scene")});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(readSceneJson(dir.file("scene/scene.json"))["scenario"].asString(), "weather");
  const Json::Value truth = readSceneJson(dir.file("scene/pre-truth.json"));
  Scenario scene = lane_scene::namedScenario("weather", 6, 3);
  scene.frames = 200;
  ASSERT_EQ(truth["light-schedule"].size(), scene.weather.schedule.size());
  EXPECT_EQ(truth["light-schedule"][0]["preset"].asString(), scene.weather.schedule[0].light.name);
  ASSERT_EQ(truth["vehicles"].size(), 3u);
  for (const Json::Value& v : truth["vehicles"]) {
    // Holds while all three vehicles fall in the schedule's first segment; with more vehicles each
    // would have to be compared with its own segment.
    EXPECT_EQ(v["light"].asString(), scene.weather.schedule[0].light.name);
    EXPECT_TRUE(v["lifted-axles"].isArray());
  }
  const LaneWorld world(lane_scene::axisScenario(scene, "pre"));
  lane_scene::Renderer renderer(world);
  Scoped_DizImg grey;
  ASSERT_EQ(NewDizImagePrototype(grey.get(), 752, 480, 1, TYP_UINT8), 0);
  const auto decoded = tro_test::decodeGrey(dir.file("scene/pre.avi"), 752, 480);
  ASSERT_EQ(decoded.size(), 200u);
  // Twenty frames after the first vehicle comes into sight, so the picture holds a vehicle as well
  // as the weather. It must stay below the 200 frames decoded: another seed or a shorter movie
  // could put it past the end.
  const int k = world.vehicles()[0].visible.first + 20;
  ASSERT_EQ(renderer.renderGrey(k, grey.get()), 0);
  for (int y = 0; y < 480; ++y)
    ASSERT_TRUE(std::equal(decoded[k].begin() + y * 752, decoded[k].begin() + (y + 1) * 752,
                           grey.get()->data + static_cast<std::ptrdiff_t>(y) * grey.get()->stride))
        << "row " << y;
}

// The axes' movies are made side by side, or on one core one after the other: each is the
// movie of its axis made alone.
TEST(TwoAxes, BothAxesTogetherAreEachAxisAlone) {
  tro_test::TempDir dir;
  // An ASSERT in here leaves only the lambda, so a failed run is reported and the test carries on
  // with the next one.
  const auto make = [&](const std::string& axes, const std::string& out) {
    const tro_test::ProgramRun run = laneMovieAxes(
        {"--scenario", "hard", "--seed", "5", "--vehicles", "2", "--frames", "100", "--axes", axes, "--out", dir.file(out)});
    ASSERT_EQ(run.exitStatus, 0) << run.out;
  };
  make("pre,post", "both");
  // The directories of the single runs are named after their axis, which lets the loop below find
  // them as axis/axis.avi.
  make("post", "post");
  make("pre", "pre");
  // On one core the axes are made one after the other.
  cpu_set_t cores;
  // The process may be confined to some of the machine's cores, and core 0 need not be among them.
  // Taking the lowest permitted one keeps taskset from asking for a core it cannot have.
  ASSERT_EQ(sched_getaffinity(0, sizeof cores, &cores), 0);
  int core = 0;
  while (!CPU_ISSET(core, &cores)) ++core;
  const tro_test::ProgramRun oneCore =
      tro_test::runProgram({"taskset", "-c", std::to_string(core), LANE_MOVIE, "--scenario", "hard", "--seed", "5", "--vehicles",
                            "2", "--frames", "100", "--axes", "pre,post", "--out", dir.file("one-core")},
                           true);
  ASSERT_EQ(oneCore.exitStatus, 0) << oneCore.out;
  for (const std::string axis : {"pre", "post"}) {
    SCOPED_TRACE(axis);
    const std::string movie = dir.read(dir.file("both/" + axis + ".avi"));
    // At least a quarter of a byte per pixel, 9,024,000 bytes for the 100 frames, so that two
    // empty or cut-off files cannot pass as equal.
    EXPECT_GT(movie.size(), 100u * 752 * 480 / 4);
    // EXPECT_TRUE on the comparison keeps a mismatch from printing megabytes of movie; the truth
    // files are text, and there EXPECT_EQ shows the difference.
    EXPECT_TRUE(movie == dir.read(dir.file(axis + "/" + axis + ".avi")));
    EXPECT_TRUE(movie == dir.read(dir.file("one-core/" + axis + ".avi")));
    EXPECT_EQ(dir.read(dir.file("both/" + axis + "-truth.json")), dir.read(dir.file(axis + "/" + axis + "-truth.json")));
  }
  // The first vehicle is in the pre camera's view from frame 80, downstream later.
  EXPECT_FALSE(dir.read(dir.file("both/pre.avi")) == dir.read(dir.file("both/post.avi")));
}

TEST(TwoAxes, Refusals) {
  tro_test::TempDir dir;
  // A regular file used as the parent directory makes creating file/scene fail whatever rights the
  // test runs with.
  const std::string file = dir.write("file", "not a directory");
  // A movie that cannot be created stops the other axis too and is named.
  std::filesystem::create_directories(dir.file("blocked/post.avi"));
  // Status 2 is for a command line the program rejects, status 1 for output it could not write.
  const struct {
    std::vector<std::string> arguments;
    int status;
    std::string message;
  } cases[] = {
      {{"--scenario", "rush-hour", "--axes", "pre,post", "--out", dir.file("a")}, 2, "unknown scenario \"rush-hour\""},
      {{"--scenario", "demo", "--axes", "pre,side", "--out", dir.file("a")}, 2, "--axes takes pre, post or pre,post"},
      {{"--scenario", "demo", "--vehicles", "many"}, 2, "--vehicles needs a whole number"},
      {{"--scenario", "demo", "--axes", "pre"}, 2, "--axes and --out go together"},
      {{"--scenario", "demo", "--frames", "2", "--axes", "pre", "--out", file + "/scene"}, 1, "cannot write the directory " + file + "/scene"},
      {{"--scenario", "demo", "--frames", "2", "--axes", "pre,post", "--out", dir.file("blocked")}, 1,
       dir.file("blocked") + "/post.avi: cannot create the file"},
  };
  for (const auto& c : cases) {
    const tro_test::ProgramRun run = laneMovieAxes(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status) << c.message << "\n" << run.out;
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    // Both sides are truth values: the usage text must appear with status 2 and must not appear
    // with status 1, where the command line was right.
    EXPECT_EQ(run.out.find("usage: lane-movie") != std::string::npos, c.status == 2) << run.out;
  }
}

}  // namespace
