// wheel-models: builds the cascade wheel detector's model and the wheel network from generated lane
// frames and their wheel truth, writes them with the settings that switch them on, and measures
// them on held-out scenes through the product's own wheel detectors. Same arguments, same bytes.
#include <unistd.h>

#include <filesystem>
#include <iostream>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "wheel-models/model-training.h"

namespace {

// Parses the command line into an Options value, then carries it out in one pass: frames and wheel
// geometry are collected, the models are built from them and written, and the written files are
// measured if held-out scenes were named. Each step feeds the next, so their order is fixed.
// Progress and errors go to stderr, while the usage asked for and the measurements go to stdout.
// The exit status is 0 for success, 2 for a bad command line and 1 for a failure while working.
constexpr const char* kUsage =
    "usage: wheel-models --train NAME:SEEDS:VEHICLES [--train ...] --out DIR\n"
    "                    [--validate NAME:SEEDS:VEHICLES ...] [--axes pre,post] [--frame-step N]\n"
    "                    [--seed S] [--threads T] [--stages N] [--features N]\n"
    "  --train S       training scenes: a named lane scenario (demo, hard, ...), its seeds (101-103\n"
    "                  or 101,104) and vehicles; repeatable. Seeds 1-10 are the lane's own: refused\n"
    "  --validate S    held-out scenes, measured after training (recall of tyres, false candidates\n"
    "                  and cost per frame, per scenario and light, cascade alone and with the network)\n"
    "  --out DIR       wheel-cascade.json, wheel-network.pb and wheel-models.xml (the settings)\n"
    "  --axes A        the cameras filmed (default pre,post)\n"
    "  --frame-step N  every N-th frame with a vehicle in view is a training frame (default 4)\n"
    "  --seed S        the trainer's own draws (default 1)\n"
    "  --threads T     threads of the stump search (default 4; the result does not depend on it)\n"
    "  --stages N      most cascade stages (default 12); --features N: the Haar feature pool (4000)\n"
    "The models of config/wheel-models: wheel-models --train weather:101-104:20 --train hard:101-102:20 \\\n"
    "  --train demo:101-102:20 --frame-step 12 --out config/wheel-models\n";

// These defaults are repeated by hand in the usage text, so a change here needs the same change
// there.
struct Options {
  std::vector<wheel_models::SceneSpec> train, validate;
  std::vector<std::string> axes = {"pre", "post"};
  std::string out;
  int frameStep = 4;
  std::uint64_t seed = 1;
  int threads = 4, stages = 12, features = 4000;
};

// Empty items between commas are kept: "pre,,post" gives three items, and the axis check in parse
// then refuses the empty one.
std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) out.push_back(item);
  return out;
}

// Both bounds are allowed values. std::stoi stops at the first character that is not part of the
// number, so "12x" gives 12 with two characters used out of three and is refused by the length
// comparison. Text without a number, or a number too large for int, makes std::stoi itself throw,
// which main reports in the same way.
int intArgument(const std::string& text, int low, int high) {
  std::size_t used = 0;
  const int value = std::stoi(text, &used);
  if (used != text.size() || value < low || value > high) throw std::runtime_error("bad number \"" + text + "\"");
  return value;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    // Options come strictly in pairs, and this test precedes the name check, so an unknown word at
    // the very end is reported as missing its value.
    if (i + 1 >= argc) throw std::runtime_error("missing value of " + a);
    const std::string v = argv[++i];
    // Scene options add to their lists, whereas for the others the last one given wins.
    if (a == "--train") o.train.push_back(wheel_models::parseSceneSpec(v));
    else if (a == "--validate") o.validate.push_back(wheel_models::parseSceneSpec(v));
    else if (a == "--out") o.out = v;
    else if (a == "--axes") o.axes = split(v);
    else if (a == "--frame-step") o.frameStep = intArgument(v, 1, 1000);
    else if (a == "--seed") o.seed = static_cast<std::uint64_t>(intArgument(v, 0, 1 << 30));
    else if (a == "--threads") o.threads = intArgument(v, 1, 64);
    else if (a == "--stages") o.stages = intArgument(v, 1, 40);
    else if (a == "--features") o.features = intArgument(v, 10, 100000);
    else throw std::runtime_error("unknown option " + a);
  }
  // Checked after the loop so that options may come in any order; run relies on it when it reads
  // the first training scene.
  if (o.train.empty() || o.out.empty()) throw std::runtime_error("--train and --out are required");
  for (const auto* list : {&o.train, &o.validate})
    for (const wheel_models::SceneSpec& s : *list)
      for (const std::uint64_t seed : s.seeds)
        if (seed >= 1 && seed <= 10) throw std::runtime_error("seeds 1-10 are kept for judging the lane");
  for (const std::string& axis : o.axes)
    if (axis != "pre" && axis != "post") throw std::runtime_error("unknown axis " + axis);
  return o;
}

int run(const Options& o) {
  using namespace wheel_models;
  // The scenes' settings files go to a directory of this run, removed at the end, failed or not.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("wheel-models-" + std::to_string(static_cast<long>(getpid())));
  // Declared before the frames and scenes, so it is destroyed after them. The error_code overload
  // keeps a failed removal from throwing out of the destructor, which would end the program.
  struct RemovedAtEnd {
    std::filesystem::path path;
    ~RemovedAtEnd() {
      std::error_code ignored;
      std::filesystem::remove_all(path, ignored);
    }
  } removed{work};
  const BuildPaths paths{CONFIG_DIR, work.string()};
  std::ostream* log = &std::cerr;

  WheelGeometry geometry;
  // Fills in the geometry as well as the frames, so it must run before the geometry is logged or
  // passed on.
  const std::vector<TrainingFrame> frames = collectFrames(o.train, o.axes, o.frameStep, paths, &geometry, log);
  *log << "wheel band: rows " << geometry.roiY << " .. " << geometry.roiY + geometry.roiHeight << ", least wheel bottom "
       << geometry.minWheelBottomY << ", scale " << geometry.frameScale << "\n";
  // The wheel scaler's settings, as the first scene's program has them.
  const LaneFrames first(LaneFrames::namedScenario(o.train[0].scenario, o.train[0].seeds[0], o.train[0].vehicles, o.axes[0]),
                         o.axes[0], paths.configDir, (work / "geometry").string());
  BuildOptions options;
  options.seed = o.seed;
  options.threads = o.threads;
  options.stages = o.stages;
  options.features = o.features;
  BuiltModels models = buildModels(frames, geometry, first.core(), options, log);
  writeModels(models, o.out);
  *log << "written to " << o.out << "\n";

  if (!o.validate.empty()) {
    // Set only after writeModels has run, so these absolute paths serve the evaluation and do not
    // reach the written settings.
    models.settings.cascadePath = std::filesystem::absolute(std::filesystem::path(o.out) / "wheel-cascade.json").string();
    models.settings.networkPath = std::filesystem::absolute(std::filesystem::path(o.out) / "wheel-network.pb").string();
    printEvaluation(evaluate(o.validate, o.axes, models.settings, paths, log), std::cout);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mxlog::setConsoleLogEnabled(false);
  // Help is recognised only as the sole argument; elsewhere the word goes through parse like any
  // other.
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
  // Declared outside the two try blocks, which are separate so that only a command line error
  // prints the usage.
  Options options;
  try {
    options = parse(argc, argv);
  } catch (const std::exception& e) {
    std::cerr << "wheel-models: " << e.what() << "\n" << kUsage;
    return 2;
  }
  try {
    return run(options);
  } catch (const std::exception& e) {
    std::cerr << "wheel-models: " << e.what() << "\n";
    return 1;
  }
}
