// The lane-movie program as a user runs it, its outputs read back by FFmpeg's ffprobe and by our
// image files: codecs, sizes, rate, frame counts, key frames, picture directories, truth files,
// sequence files, the same bytes for the same scenario and seed, and its refusals.
#include <gtest/gtest.h>

#include <json/reader.h>

#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "image-files/image-files.h"
#include "lane-scene/frame-files.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/truth-json.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "test-support/run-program.h"
#include "test-support/temp-dir.h"

namespace {

// Both vehicles drive at 45 km/h, so the motorbike's 0.8 m gap to the car stays the same. The
// scenario names no size, frame rate or shield, so the tests see the program's defaults for these.
const char kScenario[] = R"({"seed": 3, "noise": 2, "light": {"law": "ramp", "from": 0.9, "to": 1.1},
  "vehicles": [{"kind": "car", "speed-kmh": 45}, {"kind": "motorbike", "gap-m": 0.8, "speed-kmh": 45}]})";

// Puts the program's path in front, as the command to run. With collectStderr the messages of both
// streams end up in the run's `out`, which the refusals rely on.
tro_test::ProgramRun laneMovie(std::vector<std::string> arguments, bool collectStderr = true) {
  arguments.insert(arguments.begin(), LANE_MOVIE);
  return tro_test::runProgram(arguments, collectStderr);
}

// key=value lines of ffprobe's default writer for the first video stream.
std::map<std::string, std::string> probeStream(const std::string& path) {
  // -count_frames makes ffprobe decode the whole stream to fill nb_read_frames, while nb_frames is
  // merely what the container claims; comparing both catches a wrong header as well as packets
  // that do not decode. nw=1 leaves out the section lines, so only key=value lines remain.
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-count_frames", "-show_entries",
       "stream=codec_name,width,height,pix_fmt,r_frame_rate,nb_frames,nb_read_frames,has_b_frames", "-of",
       "default=nw=1", path});
  std::map<std::string, std::string> values;
  std::istringstream in(run.out);
  std::string line;
  while (std::getline(in, line))
    if (const auto eq = line.find('='); eq != std::string::npos) values[line.substr(0, eq)] = line.substr(eq + 1);
  return values;
}

// Returns the positions of the key packets, counted from 0 in the file and not by the scene's
// frame numbers; the two differ when a movie starts late. `packets`, if given, receives the total,
// key or not.
std::vector<int> probeKeyFrames(const std::string& path, int* packets = nullptr) {
  const tro_test::ProgramRun run = tro_test::runProgram(
      {"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries", "packet=flags", "-of", "csv=p=0", path});
  std::vector<int> keys;
  std::istringstream in(run.out);
  std::string flags;
  int n = 0;
  for (; std::getline(in, flags); ++n)
    if (flags.find('K') != std::string::npos) keys.push_back(n);
  if (packets) *packets = n;
  return keys;
}

// The multiples of step below count: every(20, 48) gives 0, 20, 40, and a step of 1 gives the
// whole range.
std::vector<int> every(int step, int count) {
  std::vector<int> v;
  for (int k = 0; k < count; k += step) v.push_back(k);
  return v;
}

// One movie option with what ffprobe should say of its file. The values are text because ffprobe
// prints text, and a container without a frame count yields "N/A" where a number would stand.
struct ProbedMovie {
  const char* option;
  const char* file;
  const char* codec;
  const char* pixelFormat;
  const char* recordedFrames;  // nb_frames
  // Distance between key frames: the --gop value for MPEG-4 and FFV1, but 1 for MJPEG, whose
  // pictures are coded independently.
  int keyStep;
};

TEST(LaneMovie, MoviesAsFfprobeSeesThem) {
  tro_test::TempDir dir;
  const std::string scenario = dir.write("lane.json", kScenario);
  const ProbedMovie movies[] = {{"--mpeg4", "lane.avi", "mpeg4", "yuv420p", "48", 20},
                             {"--ffv1", "grey.mkv", "ffv1", "gray", "N/A", 20},
                             {"--mjpeg", "lane-mjpeg.avi", "mjpeg", "yuvj420p", "48", 1}};
  std::vector<std::string> arguments = {"--scenario", scenario, "--frames", "48", "--gop", "20"};
  // One run writes the three movies together, so this also covers several encoders fed from the
  // same frames.
  for (const ProbedMovie& m : movies) arguments.insert(arguments.end(), {m.option, dir.file(m.file)});
  // Standard output alone: the logger announces "Logging to console disabled" on standard error
  // before the switch takes effect, so whether that line shows depends on its writer thread.
  const tro_test::ProgramRun run = laneMovie(arguments, false);
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(run.out, "lane-movie: 48 frames of 752x480 at 40 fps, 2 vehicles\n");
  for (const ProbedMovie& m : movies) {
    // The lookups use at(), which throws on a field ffprobe did not print, so a failed probe fails
    // the test instead of comparing empty text.
    const auto probed = probeStream(dir.file(m.file));
    EXPECT_EQ(probed.at("codec_name"), m.codec) << m.file;
    EXPECT_EQ(probed.at("width"), "752") << m.file;
    EXPECT_EQ(probed.at("height"), "480") << m.file;
    EXPECT_EQ(probed.at("pix_fmt"), m.pixelFormat) << m.file;
    EXPECT_EQ(probed.at("r_frame_rate"), "40/1") << m.file;
    EXPECT_EQ(probed.at("has_b_frames"), "0") << m.file;
    EXPECT_EQ(probed.at("nb_frames"), m.recordedFrames) << m.file;
    EXPECT_EQ(probed.at("nb_read_frames"), "48") << m.file;
    EXPECT_EQ(probeKeyFrames(dir.file(m.file)), every(m.keyStep, 48)) << m.file;
  }
}

// Without --gop the key frames come every 220 frames; 445 frames are just enough to see the group
// repeat twice, at 220 and 440. The second movie shows that the .m4v ending gives a bare stream,
// which has no container to record a count.
TEST(LaneMovie, RecorderGroupOfPicturesAndRawStream) {
  tro_test::TempDir dir;
  const tro_test::ProgramRun run = laneMovie({"--frames", "445", "--mpeg4", dir.file("long.avi")});
  ASSERT_EQ(run.exitStatus, 0) << run.out;
  EXPECT_EQ(probeKeyFrames(dir.file("long.avi")), (std::vector<int>{0, 220, 440}));
  ASSERT_EQ(laneMovie({"--frames", "30", "--gop", "10", "--mpeg4", dir.file("raw.m4v")}).exitStatus, 0);
  const auto probed = probeStream(dir.file("raw.m4v"));
  EXPECT_EQ(probed.at("codec_name"), "mpeg4");
  EXPECT_EQ(probed.at("nb_frames"), "N/A") << "a raw stream counts nothing";
  EXPECT_EQ(probed.at("nb_read_frames"), "30");
  EXPECT_EQ(probeKeyFrames(dir.file("raw.m4v")), (std::vector<int>{0, 10, 20}));
}

// The first five packets are dropped, so 30 frames leave 25 packets, and the key frame of frame 20
// is packet 15. Frame 0's key packet is gone and the file starts in the middle of a group, which
// is the case wanted here.
TEST(LaneMovie, FromPacketStartsInsideTheGroup) {
  tro_test::TempDir dir;
  ASSERT_EQ(laneMovie({"--frames", "30", "--gop", "20", "--from-packet", "5", "--mpeg4", dir.file("late.avi")}).exitStatus,
            0);
  int packets = 0;
  EXPECT_EQ(probeKeyFrames(dir.file("late.avi"), &packets), (std::vector<int>{15}));
  EXPECT_EQ(packets, 25);
  EXPECT_EQ(probeStream(dir.file("late.avi")).at("nb_read_frames"), "25") << "every packet still decodes";
}

// The temporary TempDir serves only for its read(); the path given is a full one from another
// directory.
std::string fileBytes(const std::string& path) { return tro_test::TempDir().read(path); }

// Two runs with seed 5 must agree byte for byte and one with seed 6 must not. The second half
// matters: without it, a program that ignored --seed would pass. Encoded movies are compared
// whole, so anything in a container that varied from run to run would show too.
TEST(LaneMovie, SameScenarioAndSeedSameBytes) {
  tro_test::TempDir dir;
  const std::string scenario = dir.write("lane.json", kScenario);
  const auto render = [&](const std::string& name, const std::string& seed) {
    const tro_test::ProgramRun run =
        laneMovie({"--scenario", scenario, "--frames", "12", "--traffic", "2", "--seed", seed, "--mpeg4",
                   dir.file(name + ".avi"), "--ffv1", dir.file(name + ".mkv"), "--tiff-dir", dir.file(name)});
    // An ASSERT inside the lambda leaves only the lambda, not the test; the comparisons below
    // still run after a failed render.
    ASSERT_EQ(run.exitStatus, 0) << run.out;
  };
  render("a", "5");
  render("b", "5");
  render("c", "6");
  // Numbering starts at 0, so frame-000011 is the last of the 12 pictures.
  for (const char* file : {".avi", ".mkv", "/frame-000011.tif"}) {
    EXPECT_EQ(fileBytes(dir.file(std::string("a") + file)), fileBytes(dir.file(std::string("b") + file))) << file;
    EXPECT_NE(fileBytes(dir.file(std::string("a") + file)), fileBytes(dir.file(std::string("c") + file))) << file;
  }
}

// --first-number changes the file names and not the scene: picture 1 holds world frame 0, hence
// the n - 1 below.
TEST(LaneMovie, PictureDirectories) {
  tro_test::TempDir dir;
  const std::string scenario = dir.write("lane.json", kScenario);
  ASSERT_EQ(laneMovie({"--scenario", scenario, "--frames", "5", "--first-number", "1", "--tiff-dir", dir.file("tif"),
                       "--jpeg-dir", dir.file("jpg")})
                .exitStatus,
            0);
  // The expected pictures are rendered in this process from the same scenario, so the scenario
  // given to the world must match the program's run in every respect, its length included.
  lane_scene::Scenario s = lane_scene::loadScenarioFile(scenario);
  s.frames = 5;  // the light ramps over the movie's length
  const lane_scene::LaneWorld world(s);
  lane_scene::Renderer renderer(world);
  Scoped_DizImg expected;
  ASSERT_EQ(NewDizImagePrototype(expected.get(), 752, 480, 3, TYP_UINT8), 0);
  for (int n = 1; n <= 5; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "frame-%06d", n);
    ASSERT_EQ(renderer.render(n - 1, expected.get()), 0);
    for (const std::string& path : {dir.file("tif/" + std::string(name) + ".tif"), dir.file("jpg/" + std::string(name) + ".jpg")}) {
      Scoped_DizImg loaded;
      // The order matters: the properties give the size and type, the allocation uses them, and
      // only then is there memory to load the pixels into.
      ASSERT_EQ(GetDizImageFileProps(loaded.get(), path.c_str(), 0), 0) << path;
      EXPECT_EQ(loaded.get()->width, 752);
      EXPECT_EQ(loaded.get()->height, 480);
      EXPECT_EQ(loaded.get()->channels, 3);
      ASSERT_EQ(AllocDizImage(loaded.get()), 0);
      ASSERT_EQ(LoadDizImage(loaded.get(), path.c_str(), 0), 0) << path;
      // TIFF keeps the pixels exactly; JPEG is lossy, so for it the size, the channels and a
      // successful load have to do.
      if (path.ends_with(".tif")) {
        EXPECT_EQ(CompareDizImages(loaded.get(), expected.get()), 0) << path;
      }
    }
  }
  // The numbers just outside 1 to 5 must not exist, which catches a start at 0 and one picture too
  // many.
  EXPECT_FALSE(std::filesystem::exists(dir.file("tif/frame-000000.tif")));
  EXPECT_FALSE(std::filesystem::exists(dir.file("tif/frame-000006.tif")));
}

// First compares the files with what the library makes of the same world, then checks a few fields
// against numbers worked out by hand, since the first comparison alone would not notice an error
// that the program and the library share.
TEST(LaneMovie, TruthFilesHoldTheWorld) {
  tro_test::TempDir dir;
  const std::string scenario = dir.write("lane.json", kScenario);
  ASSERT_EQ(laneMovie({"--scenario", scenario, "--frames", "60", "--truth", dir.file("truth.json"), "--frame-truth",
                       dir.file("frames.jsonl")})
                .exitStatus,
            0);
  lane_scene::Scenario s = lane_scene::loadScenarioFile(scenario);
  // Must equal the --frames value above, since the light's ramp and the visible frames depend on
  // the movie's length.
  s.frames = 60;
  const lane_scene::LaneWorld world(s);
  std::istringstream lines(dir.read("frames.jsonl"));
  std::string line;
  int k = 0;
  for (; std::getline(lines, line); ++k) EXPECT_EQ(line, lane_scene::compactJson(lane_scene::frameLine(world.frame(k)))) << k;
  EXPECT_EQ(k, 60);

  Json::Value doc;
  std::istringstream in(dir.read("truth.json"));
  ASSERT_TRUE(Json::parseFromStream(Json::CharReaderBuilder(), in, &doc, nullptr));
  // Compared as text: a parsed 3 is a signed number, the written seed an unsigned one.
  EXPECT_EQ(lane_scene::compactJson(doc), lane_scene::compactJson(lane_scene::truthDocument(world)));
  EXPECT_EQ(doc["frames"].asInt(), 60);
  EXPECT_EQ(doc["shield"]["cells"].size(), 32u);
  ASSERT_EQ(doc["vehicles"].size(), 2u);
  const Json::Value& car = doc["vehicles"][0];
  EXPECT_EQ(car["kind"].asString(), "car");
  EXPECT_EQ(car["direction"].asString(), "forward");
  // The car is 1.45 m high, so at 80 px/m its top lies 116 pixels above ground row 420, at row
  // 304; its wheels of 0.32 m radius come to 25.6 pixels.
  EXPECT_DOUBLE_EQ(car["top-row"].asDouble(), 420 - 1.45 * 80);
  EXPECT_EQ(car["axles"].size(), 2u);
  EXPECT_DOUBLE_EQ(car["axles"][0]["radius-px"].asDouble(), 0.32 * 80);
  EXPECT_EQ(car["visible-frames"][0].asInt(), 0);
  EXPECT_TRUE(car["loop-frames"].isArray());
}

// Covers the three ways to choose frames: a list, every Nth, and by default those with a vehicle
// in view. With 80 frames every:25 stops at 75, as 100 is past the end.
TEST(LaneMovie, SequenceFiles) {
  tro_test::TempDir dir;
  const std::string scenario = dir.write("lane.json", kScenario);
  const struct {
    const char* choice;
    std::string expected;
  } cases[] = {{"5,6,9", "5\n6\n9\n"}, {"every:25", "0\n25\n50\n75\n"}};
  // Both cases write to the same seq.txt, so the second passes only if the program replaces the
  // file instead of adding to it.
  for (const auto& c : cases) {
    ASSERT_EQ(laneMovie({"--frames", "80", "--sequence", dir.file("seq.txt"), "--sequence-frames", c.choice}).exitStatus, 0);
    EXPECT_EQ(dir.read("seq.txt"), c.expected) << c.choice;
  }
  ASSERT_EQ(laneMovie({"--scenario", scenario, "--frames", "200", "--sequence", dir.file("visible.txt")}).exitStatus, 0);
  lane_scene::Scenario s = lane_scene::loadScenarioFile(scenario);
  s.frames = 200;
  const lane_scene::LaneWorld world(s);
  std::string expected;
  for (int k = 0; k < 200; ++k)
    if (!world.frame(k).vehicles.empty()) expected += std::to_string(k) + "\n";
  EXPECT_EQ(dir.read("visible.txt"), expected);
  // Guards the comparison above: the list must have at least one frame and must leave some out, or
  // a program that wrote nothing or everything could match.
  EXPECT_NE(expected.find('\n'), std::string::npos);
  EXPECT_LT(std::count(expected.begin(), expected.end(), '\n'), 200) << "the road is empty at the end";
}

TEST(LaneMovie, Refusals) {
  tro_test::TempDir dir;
  const std::string bad = dir.write("bad.json", R"({"vehicles": [{"kind": "tank"}]})");
  // Options it does not understand: the usage and 2; anything else that fails: 1.
  const struct {
    std::vector<std::string> arguments;
    const char* message;
    int status;
  } cases[] = {
      {{"--colour", "red"}, "unknown option --colour", 2},
      {{"--frames"}, "--frames needs a value", 2},
      {{"--frames", "0"}, "--frames needs a whole number of at least 1", 2},
      {{"--mpeg4", dir.file("x.mp3")}, "must end in .avi, .mkv or .m4v", 1},
      {{"--ffv1", dir.file("x.m4v")}, "holds MPEG-4 only", 1},
      {{"--scenario", bad}, "unknown vehicle kind \"tank\"", 1},
      {{"--scenario", dir.file("none.json")}, "cannot open the scenario", 1},
      {{"--sequence", dir.file("s.txt"), "--sequence-frames", "5,x"}, "\"x\" is no frame", 1},
      {{"--sequence", dir.file("s.txt"), "--sequence-frames", "every:0"}, "every:N needs", 1},
      {{"--frames", "3", "--seconds", "1"}, "exclude each other", 2},
  };
  for (const auto& c : cases) {
    const tro_test::ProgramRun run = laneMovie(c.arguments);
    EXPECT_EQ(run.exitStatus, c.status) << c.message;
    // Standard error is collected too, so the message is searched for in the mixed text of both
    // streams rather than compared with the whole of it.
    EXPECT_NE(run.out.find(c.message), std::string::npos) << run.out;
    // The line that names the failure carries the program's name. A line of the logger, on the
    // other stream, may reach the pipe before or after it, and the logger ends its coloured lines
    // with a colour reset after the newline, so the name need not start the line.
    const size_t at = run.out.find(c.message);
    const size_t newline = at == std::string::npos ? std::string::npos : run.out.rfind('\n', at);
    const size_t lineStart = newline == std::string::npos ? 0 : newline + 1;
    // The text between the last newline before the message and the message itself. If the message
    // was not found this is empty, so the check below fails plainly instead of substr throwing on
    // a position past the end.
    const std::string lead = at == std::string::npos ? "" : run.out.substr(lineStart, at - lineStart);
    EXPECT_NE(lead.find("lane-movie: "), std::string::npos) << run.out;
    // The usage must appear exactly when the status is 2: a mistake in the options shows it, while
    // a bad file or value found later does not bury its message under it.
    EXPECT_EQ(run.out.find("usage: lane-movie") != std::string::npos, c.status == 2) << run.out;
  }
  // Asking for help is no mistake: the same usage text, but with status 0.
  const tro_test::ProgramRun help = laneMovie({"--help"});
  EXPECT_EQ(help.exitStatus, 0);
  EXPECT_NE(help.out.find("usage: lane-movie"), std::string::npos);
}

}  // namespace
