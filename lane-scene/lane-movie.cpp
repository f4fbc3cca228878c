// lane-movie: renders a lane scenario into movies, picture directories, ground truth and frame
// sequence files in one pass, or one scene for the pre and post cameras of a lane into a directory
// (scene.json, per axis the movie, its truth and the recognition program's settings). See kProgram
// for the options; exit status 0; 2 for options it does not understand (one line naming them); 1
// with a message on standard error for anything else that fails.
#include <sched.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <algorithm>
#include <atomic>
#include <exception>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "lane-scene/frame-files.h"
#include "lane-scene/lane-world.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "lane-scene/truth-json.h"
#include "lane-scene/two-axes.h"
#include "mxlog/mxlog.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "trostart/command-line.h"

#include <json/writer.h>

namespace {

// Turns a command line into a lane scene and writes what was asked of it. parse() fills an
// Options, and run() builds the Scenario from it and then takes one of two ways: writeAxes() makes
// a world and a movie for each camera, or one world is rendered once and every frame goes to all
// writers. Failures travel as exceptions to main(), which turns them into the exit status. This
// text does not drive the parsing, so an option added to the table in parse() must be described
// here too.
const tro::command_line::Program kProgram{
    "lane-movie",
    "usage: lane-movie [options]\n"
    "       lane-movie --help | -h | --version\n"
    "\n"
    "Renders a lane scenario into movies, numbered pictures, the truth document and per-frame truth\n"
    "in one pass, or with --axes and --out one scene for the lane's cameras. The same scenario and\n"
    "seed give the same bytes. Without options it renders nothing and writes nothing.\n"
    "\n"
    "Options:\n"
    "  --scenario NAME|FILE   a named scene (demo, hard, weather) or the scene, its vehicles,\n"
    "                         looks and weather (JSON, keys in lane-scene/scenario.h);\n"
    "                         default: the default scene, no vehicles\n"
    "  --vehicles N           the vehicles of a named scene (default demo 60, hard 40,\n"
    "                         weather 40)\n"
    "  --axes pre,post        one scene for the lane's cameras (pre, post or both) into --out\n"
    "  --out DIR              scene.json and per axis AXIS.avi (FFV1 grey), AXIS-truth.json and\n"
    "                         AXIS-settings.xml (rerazud's, from config/tro-run-demo.xml)\n"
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
    "  --sequence-frames C    visible (default), every:N, or a list like 5,6,9\n"
    "  -h, --help             this help\n"
    "  --version              the program's version\n"
    "\n"
    "Exit status:\n"
    "  0    everything asked for was written\n"
    "  1    anything else that fails (a scenario file that does not read, a movie name of the wrong\n"
    "       kind, a file that cannot be written), named on standard error\n"
    "  2    a bad command line (an unknown option or scenario name, a missing or malformed value,\n"
    "       options that exclude each other), named on standard error\n"
    "\n"
    "Files:\n"
    "  Writes only the paths its options name; --axes writes into --out DIR. The rerazud settings of\n"
    "  --axes come from the source tree's config/ (tro-run-demo.xml, its lenses and shields).\n"
    "  No log file.\n"};

// Options the program does not understand: one line naming them, exit status 2.
struct UsageError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Holds the command line as read. The value -1 marks --vehicles and --seed as not given, since 0
// is a valid seed, while 0 does the same for traffic, frames and seconds.
struct Options {
  std::string scenario, truth, frameTruth, sequence, sequenceFrames = "visible", out;
  std::vector<std::string> axes;
  int vehicles = -1;
  // Keyed by option, so a repeated option replaces its earlier path and each kind of output occurs
  // at most once.
  std::map<std::string, std::string> outputs;  // option -> path
  int traffic = 0, frames = 0, firstNumber = 0;
  double seconds = 0;
  long long seed = -1;
  lane_scene::MovieOptions movie;
};

// Accepts a text only when all of it is a number from lo to 2^30. "12x" is refused because just 2
// of its 3 characters are used.
int wholeNumber(const std::string& option, const std::string& text, int lo) {
  std::size_t used = 0;
  long v = 0;
  try {
    v = std::stol(text, &used);
  } catch (const std::exception&) {
    // Texts without digits and numbers too large for a long both end here, and a count of 0 makes
    // the test below refuse them.
    used = 0;
  }
  // The upper bound of 1073741824 makes the value fit a 32-bit int, so the cast below cannot
  // change it.
  if (used == 0 || used != text.size() || v < lo || v > (1L << 30))
    throw UsageError(option + " needs a whole number of at least " + std::to_string(lo));
  return static_cast<int>(v);
}

Options parse(int argc, char** argv) {
  Options o;
  // Every option in this table takes exactly one value. The handlers write into o by reference and
  // run as soon as their option is met, so a malformed value is reported before later options are
  // looked at.
  const std::map<std::string, std::function<void(const std::string&)>> takes = {
      {"--scenario", [&](const std::string& v) { o.scenario = v; }},
      {"--traffic", [&](const std::string& v) { o.traffic = wholeNumber("--traffic", v, 0); }},
      {"--seed", [&](const std::string& v) { o.seed = wholeNumber("--seed", v, 0); }},
      {"--frames", [&](const std::string& v) { o.frames = wholeNumber("--frames", v, 1); }},
      {"--seconds",
       [&](const std::string& v) {
         o.seconds = std::atof(v.c_str());
         // atof() gives 0 for a text that is no number, and the negated comparison also refuses
         // NaN.
         if (!(o.seconds > 0)) throw UsageError("--seconds needs a time above 0");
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
      {"--vehicles", [&](const std::string& v) { o.vehicles = wholeNumber("--vehicles", v, 1); }},
      {"--out", [&](const std::string& v) { o.out = v; }},
      {"--axes",
       [&](const std::string& v) {
         // A repeated --axes replaces the earlier list; without this, giving the same axis again
         // would count as a duplicate.
         o.axes.clear();
         // For "pre,post" the first round finds the comma at 3 and takes "pre", then the second
         // starts at 4, finds no comma and takes "post". A trailing comma leaves an empty last
         // name, which is refused.
         for (std::size_t from = 0;;) {
           const std::size_t comma = v.find(',', from);
           const std::string axis = v.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
           // Duplicates must be refused because the axis names the output files: two equal axes
           // would write the same movie from two threads.
           if ((axis != "pre" && axis != "post") || std::find(o.axes.begin(), o.axes.end(), axis) != o.axes.end())
             throw UsageError("--axes takes pre, post or pre,post");
           o.axes.push_back(axis);
           if (comma == std::string::npos) break;
           from = comma + 1;
         }
       }},
  };
  for (int i = 1; i < argc; ++i) {
    const std::string option = argv[i];
    // Questions such as --help take no value and are not in the table, so they are asked first. An
    // answered one ends the program here, before the options after it are read.
    if (const std::optional<int> status = tro::command_line::answerQuestion(kProgram, option)) std::exit(*status);
    const auto it = takes.find(option);
    if (it == takes.end()) throw UsageError("unknown option " + option);
    if (i + 1 >= argc) throw UsageError(option + " needs a value");
    // The next argument is consumed whatever it looks like, so "--truth --help" names a file
    // "--help" and asks no question.
    it->second(argv[++i]);
  }
  // The checks from here on compare options with each other, so they wait until all are read and
  // do not depend on their order.
  if (o.frames > 0 && o.seconds > 0) throw UsageError("--frames and --seconds exclude each other");
  // A name has neither a directory nor an extension; anything else is a file.
  const bool named = !o.scenario.empty() && o.scenario.find_first_of("./") == std::string::npos;
  // A scenario file called "scene" has to be given as "./scene", because the bare word is taken
  // for a name.
  if (named && !lane_scene::isScenarioName(o.scenario)) throw UsageError("unknown scenario \"" + o.scenario + "\"");
  if (o.vehicles > 0 && !named) throw UsageError("--vehicles needs a named scenario");
  // True when exactly one of the two was given.
  if (o.axes.empty() != o.out.empty()) throw UsageError("--axes and --out go together");
  if (!o.axes.empty() && !(o.outputs.empty() && o.truth.empty() && o.frameTruth.empty() && o.sequence.empty()))
    throw UsageError("--axes writes its own movies and truth: no --mpeg4, --ffv1, --mjpeg, --tiff-dir, --jpeg-dir, "
                     "--truth, --frame-truth or --sequence beside it");
  return o;
}

// Json::writeString() ends without a line break, so one is added to make the file end in a
// complete line.
std::string jsonText(const Json::Value& value) {
  Json::StreamWriterBuilder builder;
  builder["indentation"] = "  ";
  return Json::writeString(builder, value) + "\n";
}

// The cores this process may run on (its affinity, as taskset sets it).
int usableCores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  // When the affinity cannot be read the answer is 1, which makes writeAxes() work through the
  // axes one after the other.
  if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
  return CPU_COUNT(&set);
}

// One axis's movie, rendered and encoded on the calling thread; gives up between frames once
// `stop` is set.
void writeMovie(const lane_scene::LaneWorld& world, const std::string& axis, const std::string& path,
                const lane_scene::MovieOptions& movieOptions, const std::atomic<bool>& stop) {
  using namespace lane_scene;
  const Scenario& scenario = world.scenario();
  // The renderer, the writer and the frame belong to this call, so calls for different axes share
  // only the stop flag.
  Renderer renderer(world);
  if (renderer.status() != 0) throw std::runtime_error("cannot draw the scene: status " + std::to_string(renderer.status()));
  MovieOptions options = movieOptions;
  // Working on a copy fixes the codec for AXIS.avi, while the key frame distance, first packet and
  // quality from the command line still apply.
  options.codec = MovieCodec::Ffv1Gray;
  MovieWriter writer(path, scenario.width, scenario.height, scenario.fps, options);
  Scoped_DizImg frame;
  if (NewDizImagePrototype(frame.get(), scenario.width, scenario.height, 3, TYP_UINT8) != 0)
    throw std::runtime_error("out of memory");
  // Relaxed order is enough because the flag guards no data: the caller looks at the stored
  // failures only after joining the threads.
  for (int k = 0; k < scenario.frames && !stop.load(std::memory_order_relaxed); ++k) {
    if (const int rc = renderer.render(k, frame.get()))
      throw std::runtime_error("cannot render frame " + std::to_string(k) + " of " + axis + ": status " + std::to_string(rc));
    writer.write(frame.get());
  }
  // This is also reached when stop cut the loop short. The movie is then too short, but
  // writeAxes() rethrows the failure before it writes truth, settings or manifest.
  writer.finish();
}

// The scene for each axis into the directory: movie, truth and settings, then the manifest.
// Each axis has its own world, renderer and encoder and a frame depends only on the scene and
// its number, so the movies are made side by side, one thread an axis, with the bytes of one
// after the other.
void writeAxes(const Options& o, const lane_scene::Scenario& scenario) {
  using namespace lane_scene;
  namespace fs = std::filesystem;
  std::error_code error;
  // A directory that already exists is no error here, so a second run into the same place
  // overwrites the files of the first.
  fs::create_directories(o.out, error);
  if (error || !fs::is_directory(o.out)) throw std::runtime_error("cannot write the directory " + o.out + ": " + error.message());
  // The movie's path is handed to rerazudSettings(), and an absolute one names the same file
  // whatever the current directory is later.
  const fs::path dir = fs::absolute(o.out);
  Json::Value manifest;
  manifest["scenario"] = o.scenario.empty() ? "default" : o.scenario;
  manifest["seed"] = Json::UInt64(scenario.seed);
  manifest["vehicles"] = static_cast<int>(scenario.vehicles.size());
  manifest["width"] = scenario.width;
  manifest["height"] = scenario.height;
  manifest["fps"] = scenario.fps;
  manifest["frames"] = scenario.frames;
  manifest["post-distance-m"] = kPostDistanceM;
  manifest["axes"] = Json::Value(Json::arrayValue);

  std::vector<std::unique_ptr<const LaneWorld>> worlds;
  // All worlds are built before a thread starts and live until the function returns, since the
  // threads read them and the truth and settings are made from them afterwards.
  for (const std::string& axis : o.axes) worlds.push_back(std::make_unique<const LaneWorld>(axisScenario(scenario, axis)));
  // Each axis has its own slot and the vector is never resized, so the threads can store failures
  // without a lock.
  std::vector<std::exception_ptr> failures(o.axes.size());
  std::atomic<bool> stop{false};
  // Nothing may escape from this function: an exception leaving a std::thread ends the whole
  // process. It is stored for the caller instead, and stop tells the other axis to give up.
  const auto make = [&](std::size_t i) {
    try {
      writeMovie(*worlds[i], o.axes[i], (dir / (o.axes[i] + ".avi")).string(), o.movie, stop);
    } catch (...) {
      failures[i] = std::current_exception();
      stop = true;
    }
  };
  // Two encoders time-sliced on one core run slower than one after the other (each evicts the
  // other's tables from the cache), so the axes share the cores the process may use.
  std::vector<std::thread> others;
  // On a single core no thread is started, and the empty vector is what selects the one-by-one
  // loop below.
  if (usableCores() > 1)
    for (std::size_t i = 1; i < o.axes.size(); ++i) others.emplace_back(make, i);
  // The calling thread makes the first axis itself, so two axes need just one extra thread. As
  // make() throws nothing, the joins are reached; destroying a thread that is still joinable would
  // end the process.
  make(0);
  for (std::thread& t : others) t.join();
  // Runs only when no thread was started. After a failure of the first axis the remaining one is
  // not begun.
  for (std::size_t i = 1; i < o.axes.size() && others.empty() && !stop; ++i) make(i);
  // If both axes failed, the one named first in --axes is reported, whichever failed first in
  // time.
  for (const std::exception_ptr& failure : failures)
    if (failure) std::rethrow_exception(failure);

  for (std::size_t i = 0; i < o.axes.size(); ++i) {
    const std::string& axis = o.axes[i];
    const LaneWorld& world = *worlds[i];
    const std::string movie = axis + ".avi", truth = axis + "-truth.json", settings = axis + "-settings.xml";
    writeTruth(world, (dir / truth).string(), "");
    writeRerazudSettings(world, CONFIG_DIR, std::string(CONFIG_DIR) + "/tro-run-demo.xml",
                         rerazudSettings(world, axis, (dir / movie).string(), "demo-lane-shield", "demo-lane-classes"),
                         (dir / settings).string());
    Json::Value entry;
    // The manifest holds bare file names, relative to the directory of scene.json.
    entry["axis"] = axis;
    entry["movie"] = movie;
    entry["truth"] = truth;
    entry["settings"] = settings;
    manifest["axes"].append(entry);
  }
  // The manifest comes last, so a run that fails earlier leaves an existing scene.json as it was.
  const std::string path = (dir / "scene.json").string();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << jsonText(manifest);
  // Closing before the test flushes the buffer, so one check covers a failed open, a failed write
  // and a full disk.
  out.close();
  if (!out) throw std::runtime_error("cannot write " + path);
}

int run(int argc, char** argv) {
  using namespace lane_scene;
  // Parsing comes before anything is created, so a command line refused there leaves no files
  // behind.
  const Options o = parse(argc, argv);
  // The settings reader traces every file it loads; the program's own messages name what failed.
  mxlog::setConsoleLogEnabled(false);
  const bool named = isScenarioName(o.scenario);
  // The fallback of 1 serves named scenes only; the default scene and a scenario file keep their
  // own seed unless --seed is given.
  const std::uint64_t seed = o.seed >= 0 ? static_cast<std::uint64_t>(o.seed) : 1;
  Scenario scenario = named ? namedScenario(o.scenario, seed, o.vehicles, o.axes.empty() ? 0.0 : kPostDistanceM)
                      : o.scenario.empty() ? Scenario{}
                                           : loadScenarioFile(o.scenario);
  // The command line overrides what the scene brought along. This has to happen before the traffic
  // is added, because the traffic takes its seed from the scenario.
  if (o.seed >= 0) scenario.seed = static_cast<std::uint64_t>(o.seed);
  if (o.frames > 0) scenario.frames = o.frames;
  // Rounds to the nearest frame but never below one: at 25 fps, 2.5 s is 62.5 and gives 63 frames,
  // while 0.01 s would round to 0 and gives 1.
  if (o.seconds > 0) scenario.frames = std::max(1, static_cast<int>(o.seconds * scenario.fps + 0.5));
  if (o.traffic > 0) {
    TrafficSpec traffic;
    traffic.count = o.traffic;
    traffic.seed = scenario.seed;
    // The same distance goes to namedScenario() above, so named scenes and added traffic agree on
    // the road needed for the post camera.
    traffic.roadBeyondM = o.axes.empty() ? 0.0 : kPostDistanceM;
    addTraffic(scenario, traffic);
  }
  if (!o.axes.empty()) {
    writeAxes(o, scenario);
    // Two cases are enough, since parse() lets through only pre and post, each once. The joined
    // text is a temporary that lives until printf() returns.
    std::printf("lane-movie: %d frames of %dx%d at %d fps, %zu vehicles, axes %s in %s\n", scenario.frames, scenario.width,
                scenario.height, scenario.fps, scenario.vehicles.size(), o.axes.size() == 2 ? (o.axes[0] + "," + o.axes[1]).c_str() : o.axes[0].c_str(),
                o.out.c_str());
    return 0;
  }
  const LaneWorld world(scenario);
  Renderer renderer(world);
  if (renderer.status() != 0) throw std::runtime_error("cannot draw the scene: status " + std::to_string(renderer.status()));

  std::vector<std::unique_ptr<MovieWriter>> movies;
  std::vector<FrameDirectoryWriter> directories;
  // All writers are set up before the first frame is rendered, so a picture directory that cannot
  // be created fails before any drawing.
  for (const auto& [option, path] : o.outputs) {
    if (option == "--tiff-dir" || option == "--jpeg-dir") {
      directories.emplace_back(path, option == "--tiff-dir" ? FMT_TIFF : FMT_JPEG, o.firstNumber);
      continue;
    }
    MovieOptions movie = o.movie;
    // The two directory options were handled above, so of the five possible keys only --mjpeg is
    // left for the last case.
    movie.codec = option == "--mpeg4" ? MovieCodec::Mpeg4 : option == "--ffv1" ? MovieCodec::Ffv1Gray : MovieCodec::Mjpeg;
    movies.push_back(std::make_unique<MovieWriter>(path, scenario.width, scenario.height, scenario.fps, movie));
  }

  Scoped_DizImg frame;
  if (NewDizImagePrototype(frame.get(), scenario.width, scenario.height, 3, TYP_UINT8) != 0)
    throw std::runtime_error("out of memory");
  // With neither movies nor picture directories the loop is skipped, so asking for --truth alone
  // renders nothing. Otherwise each frame is drawn once into the same buffer and passed to every
  // writer before the next one overwrites it.
  for (int k = 0; k < scenario.frames && !(movies.empty() && directories.empty()); ++k) {
    if (const int rc = renderer.render(k, frame.get())) throw std::runtime_error("cannot render frame " + std::to_string(k) + ": status " + std::to_string(rc));
    for (auto& m : movies) m->write(frame.get());
    for (auto& d : directories) d.write(frame.get());
  }
  for (auto& m : movies) m->finish();
  // The truth is taken from the world and not from the pictures, so it can be written even when no
  // frame was rendered.
  writeTruth(world, o.truth, o.frameTruth);
  // The choice of frames is evaluated only here, so --sequence-frames has no effect without
  // --sequence.
  if (!o.sequence.empty()) writeSequenceFile(o.sequence, sequenceFrames(world, o.sequenceFrames));
  std::printf("lane-movie: %d frames of %dx%d at %d fps, %zu vehicles\n", scenario.frames, scenario.width, scenario.height,
              scenario.fps, scenario.vehicles.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return run(argc, argv);
  } catch (const UsageError& e) {
    // UsageError is itself a std::exception, so its handler must stand first; otherwise a bad
    // command line would end with status 1.
    return tro::command_line::refuse(kProgram, e.what());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "lane-movie: %s\n", e.what());
    return 1;
  }
}
