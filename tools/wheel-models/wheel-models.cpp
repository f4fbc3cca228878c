// wheel-models: builds the cascade wheel detector's model and the wheel network from generated lane
// frames and their wheel truth, writes them with the settings that switch them on, and measures
// them on held-out scenes through the product's own wheel detectors. Same arguments, same bytes.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mxlog/mxlog.h"
#include "wheel-models/model-training.h"

namespace {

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
    "The shipped models: wheel-models --train demo:101-103:20 --train hard:101-103:20 \\\n"
    "  --validate demo:201-202:20 --validate hard:201-202:20 --out config/wheel-models\n";

// The network's negatives: at least this many of the cascade's nearest misses.
constexpr std::size_t kNetworkNegatives = 20000;

struct Options {
  std::vector<wheel_models::SceneSpec> train, validate;
  std::vector<std::string> axes = {"pre", "post"};
  std::string out;
  int frameStep = 4;
  std::uint64_t seed = 1;
  int threads = 4, stages = 12, features = 4000;
};

std::vector<std::string> split(const std::string& text) {
  std::vector<std::string> out;
  std::stringstream list(text);
  for (std::string item; std::getline(list, item, ',');) out.push_back(item);
  return out;
}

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
    if (i + 1 >= argc) throw std::runtime_error("missing value of " + a);
    const std::string v = argv[++i];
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
  if (o.train.empty() || o.out.empty()) throw std::runtime_error("--train and --out are required");
  for (const auto* list : {&o.train, &o.validate})
    for (const wheel_models::SceneSpec& s : *list)
      for (const std::uint64_t seed : s.seeds)
        if (seed >= 1 && seed <= 10) throw std::runtime_error("seeds 1-10 are kept for judging the lane");
  for (const std::string& axis : o.axes)
    if (axis != "pre" && axis != "post") throw std::runtime_error("unknown axis " + axis);
  return o;
}

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

int run(const Options& o) {
  using namespace wheel_models;
  const std::filesystem::path out(o.out);
  std::filesystem::create_directories(out);
  // The scenes' settings files go to a directory of this run, removed at the end.
  const std::filesystem::path work =
      std::filesystem::temp_directory_path() / ("wheel-models-" + std::to_string(static_cast<long>(getpid())));
  const BuildPaths paths{CONFIG_DIR, work.string()};
  std::ostream* log = &std::cerr;

  WheelGeometry geometry;
  const std::vector<TrainingFrame> frames = collectFrames(o.train, o.axes, o.frameStep, paths, &geometry, log);
  if (frames.empty()) throw std::runtime_error("no training frame shows a vehicle");
  *log << "wheel band: rows " << geometry.roiY << " .. " << geometry.roiY + geometry.roiHeight << ", least wheel bottom "
       << geometry.minWheelBottomY << ", scale " << geometry.frameScale << "\n";

  DetectorSettings settings;
  LaneFrames first(LaneFrames::namedScenario(o.train[0].scenario, o.train[0].seeds[0], o.train[0].vehicles, o.axes[0]),
                   o.axes[0], paths.configDir, (work / "geometry").string());
  LevelPyramid pyramid(settings.layout, geometry, first.core());

  std::mt19937_64 rng(o.seed);
  SampleSet positives(settings.layout.window), negatives(settings.layout.window);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const DizImg image = frames[f].image();
    if (pyramid.build(&image) != 0) throw std::runtime_error("a training frame has no pyramid");
    cutSamples(pyramid, frames[f].wheels, static_cast<int>(f), 60, rng, positives, negatives);
  }
  *log << "samples: " << positives.size() << " tyre windows, " << negatives.size() << " other windows\n";

  CascadeTrainingOptions cascadeOptions;
  cascadeOptions.seed = o.seed;
  cascadeOptions.threads = o.threads;
  cascadeOptions.maxStages = o.stages;
  cascadeOptions.features = o.features;
  const CascadeTrainer trainer(settings.layout, cascadeOptions, log);
  const HaarCascade cascade = trainer.train(std::move(positives), std::move(negatives), frames, pyramid);
  writeFile(out / "wheel-cascade.json", cascade.json());

  const NetworkSamples samples = networkSamples(cascade, frames, pyramid, settings.network, kNetworkNegatives);
  std::vector<int> perFrame = samples.candidatesPerFrame;
  std::sort(perFrame.begin(), perFrame.end());
  const int p99 = perFrame[std::min(perFrame.size() - 1, perFrame.size() * 99 / 100)];
  // The budget covers the candidates of nearly every frame; beyond it the selector keeps the
  // candidates where most coincide, which is where the tyres are.
  settings.maxNnEvalsPerFrame = std::clamp(p99, 16, 96);
  long tyres = 0;
  for (const int l : samples.labels) tyres += l;
  *log << "network samples: " << tyres << " tyre candidates, " << samples.labels.size() - static_cast<std::size_t>(tyres)
       << " false (from " << samples.negativeDepth << " of " << cascade.stages.size()
       << " stages); candidates a frame p99 " << p99 << "\n";
  NetworkTrainingOptions networkOptions;
  networkOptions.seed = o.seed;
  const WheelNetwork network = trainNetwork(settings.network, samples.features, samples.labels, networkOptions, log);
  // The threshold keeps 98 % of the tyre candidates of the training frames: a tyre has several
  // candidates a frame and is lost only when all are.
  std::vector<double> tyreScores;
  for (std::size_t i = 0; i < samples.labels.size(); ++i)
    if (samples.labels[i]) tyreScores.push_back(network.tyreProbability(samples.features.data() + i * settings.network.inputs()));
  std::sort(tyreScores.begin(), tyreScores.end());
  const double threshold = tyreScores.empty() ? 0.5 : tyreScores[tyreScores.size() / 50];
  settings.confidenceFractionThreshold = std::clamp(std::floor(threshold * 100.0) / 100.0, 0.05, 0.95);
  writeFile(out / "wheel-network.pb", network.modelBytes());
  writeFile(out / "wheel-models.xml", settings.xml("wheel-cascade.json", "wheel-network.pb"));
  *log << "cascade: " << cascade.stages.size() << " stages; network threshold " << settings.confidenceFractionThreshold
       << "; written to " << out.string() << "\n";

  if (!o.validate.empty()) {
    settings.cascadePath = std::filesystem::absolute(out / "wheel-cascade.json").string();
    settings.networkPath = std::filesystem::absolute(out / "wheel-network.pb").string();
    printEvaluation(evaluate(o.validate, o.axes, settings, paths, log), std::cout);
  }
  std::filesystem::remove_all(work);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  mxlog::setConsoleLogEnabled(false);
  if (argc == 2 && (std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h")) {
    std::cout << kUsage;
    return 0;
  }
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
