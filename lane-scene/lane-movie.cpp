// lane-movie: renders a lane scenario into movies, picture directories, ground truth and frame
// sequence files in one pass. See usage() for the options; exit status 0, or 1 with a message on
// standard error.
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "lane-scene/frame-files.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/truth-json.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace {

const char kUsage[] =
    "usage: lane-movie [options]\n"
    "  --scenario FILE        the scene and its vehicles (JSON); default: the default scene, no vehicles\n"
    "  --traffic N            adds N vehicles of seeded traffic\n"
    "  --seed S               seed of the scene (texture, noise) and of the traffic\n"
    "  --frames N | --seconds T   length of the movie\n"
    "  --mpeg4 PATH           MPEG-4 Part 2, yuv420p (.avi, .mkv, or .m4v for a raw stream)\n"
    "  --ffv1 PATH            FFV1, one grey channel (.avi, .mkv)\n"
    "  --mjpeg PATH           motion JPEG (.avi, .mkv)\n"
    "  --tiff-dir DIR         numbered TIFF pictures frame-NNNNNN.tif\n"
    "  --jpeg-dir DIR         numbered JPEG pictures frame-NNNNNN.jpg\n"
    "  --first-number N       number of the first picture file (default 0)\n"
    "  --gop N                frames from one key frame to the next (default 220)\n"
    "  --from-packet N        movies start at packet N (default 0)\n"
    "  --quality Q            quantiser of MPEG-4 and MJPEG, 1 .. 31 (default 3)\n"
    "  --truth FILE           the truth document (JSON)\n"
    "  --frame-truth FILE     the truth of every frame, one JSON line each\n"
    "  --sequence FILE        a frame-number sequence file of the frames chosen by\n"
    "  --sequence-frames C    visible (default), every:N, or a list like 5,6,9\n";

struct Options {
  std::string scenario, truth, frameTruth, sequence, sequenceFrames = "visible";
  std::map<std::string, std::string> outputs;  // option -> path
  int traffic = 0, frames = 0, firstNumber = 0;
  double seconds = 0;
  long long seed = -1;
  lane_scene::MovieOptions movie;
};

int wholeNumber(const std::string& option, const std::string& text, int lo) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception&) {
    used = 0;
  }
  if (used == 0 || used != text.size() || v < lo || v > (1L << 30))
    throw std::runtime_error(option + " needs a whole number of at least " + std::to_string(lo));
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  const std::map<std::string, std::function<void(const std::string&)>> takes = {
      {"--scenario", [&](const std::string& v) { o.scenario = v; }},
      {"--traffic", [&](const std::string& v) { o.traffic = wholeNumber("--traffic", v, 0); }},
      {"--seed", [&](const std::string& v) { o.seed = wholeNumber("--seed", v, 0); }},
      {"--frames", [&](const std::string& v) { o.frames = wholeNumber("--frames", v, 1); }},
      {"--seconds",
       [&](const std::string& v) {
         o.seconds = std::atof(v.c_str());
         if (!(o.seconds > 0)) throw std::runtime_error("--seconds needs a time above 0");
       }},
      {"--mpeg4", [&](const std::string& v) { o.outputs["--mpeg4"] = v; }},
      {"--ffv1", [&](const std::string& v) { o.outputs["--ffv1"] = v; }},
      {"--mjpeg", [&](const std::string& v) { o.outputs["--mjpeg"] = v; }},
      {"--tiff-dir", [&](const std::string& v) { o.outputs["--tiff-dir"] = v; }},
      {"--jpeg-dir", [&](const std::string& v) { o.outputs["--jpeg-dir"] = v; }},
      {"--first-number", [&](const std::string& v) { o.firstNumber = wholeNumber("--first-number", v, 0); }},
      {"--gop", [&](const std::string& v) { o.movie.gop = wholeNumber("--gop", v, 1); }},
      {"--from-packet", [&](const std::string& v) { o.movie.firstPacket = wholeNumber("--from-packet", v, 0); }},
      {"--quality", [&](const std::string& v) { o.movie.quality = wholeNumber("--quality", v, 1); }},
      {"--truth", [&](const std::string& v) { o.truth = v; }},
      {"--frame-truth", [&](const std::string& v) { o.frameTruth = v; }},
      {"--sequence", [&](const std::string& v) { o.sequence = v; }},
      {"--sequence-frames", [&](const std::string& v) { o.sequenceFrames = v; }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    if (option == "--help" || option == "-h") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    }
    const auto it = takes.find(option);
    if (it == takes.end()) throw std::runtime_error("unknown option " + option + "\n" + kUsage);
    if (i + 1 >= argc) throw std::runtime_error(option + " needs a value");
    it->second(argv[++i]);
  }
  if (o.frames > 0 && o.seconds > 0) throw std::runtime_error("--frames and --seconds exclude each other");
  return o;
}

int run(int argc, char** argv) {
  using namespace lane_scene;
  const Options o = parse(argc, argv);
  Scenario scenario = o.scenario.empty() ? Scenario{} : loadScenarioFile(o.scenario);
  if (o.seed >= 0) scenario.seed = static_cast<std::uint64_t>(o.seed);
  if (o.frames > 0) scenario.frames = o.frames;
  if (o.seconds > 0) scenario.frames = std::max(1, static_cast<int>(o.seconds * scenario.fps + 0.5));
  if (o.traffic > 0) {
    TrafficSpec traffic;
    traffic.count = o.traffic;
    traffic.seed = scenario.seed;
    addTraffic(scenario, traffic);
  }
  const LaneWorld world(scenario);
  Renderer renderer(world);
  if (renderer.status() != 0) throw std::runtime_error("cannot draw the scene: status " + std::to_string(renderer.status()));

  std::vector<std::unique_ptr<MovieWriter>> movies;
  std::vector<FrameDirectoryWriter> directories;
  for (const auto& [option, path] : o.outputs) {
    if (option == "--tiff-dir" || option == "--jpeg-dir") {
      directories.emplace_back(path, option == "--tiff-dir" ? FMT_TIFF : FMT_JPEG, o.firstNumber);
      continue;
    }
    MovieOptions movie = o.movie;
    movie.codec = option == "--mpeg4" ? MovieCodec::Mpeg4 : option == "--ffv1" ? MovieCodec::Ffv1Gray : MovieCodec::Mjpeg;
    movies.push_back(std::make_unique<MovieWriter>(path, scenario.width, scenario.height, scenario.fps, movie));
  }

  Scoped_DizImg frame;
  if (NewDizImagePrototype(frame.get(), scenario.width, scenario.height, 3, TYP_UINT8) != 0)
    throw std::runtime_error("out of memory");
  for (int k = 0; k < scenario.frames && !(movies.empty() && directories.empty()); ++k) {
    if (const int rc = renderer.render(k, frame.get())) throw std::runtime_error("cannot render frame " + std::to_string(k) + ": status " + std::to_string(rc));
    for (auto& m : movies) m->write(frame.get());
    for (auto& d : directories) d.write(frame.get());
  }
  for (auto& m : movies) m->finish();
  writeTruth(world, o.truth, o.frameTruth);
  if (!o.sequence.empty()) writeSequenceFile(o.sequence, sequenceFrames(world, o.sequenceFrames));
  std::printf("lane-movie: %d frames of %dx%d at %d fps, %zu vehicles\n", scenario.frames, scenario.width, scenario.height,
              scenario.fps, scenario.vehicles.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lane-movie: %s\n", e.what());
    return 1;
  }
}
