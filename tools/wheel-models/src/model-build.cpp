/*
 * Builds the cascade, the network and the detector settings from training frames and writes them
 * as three files. Each step feeds the next: windows cut from the frames train the cascade, the
 * finished cascade picks the candidates the network learns from, and the network's scores on those
 * candidates set the confidence threshold. One pyramid is shared by these steps and rebuilt for
 * every frame.
 */
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <random>
#include <stdexcept>

#include "wheel-models/model-training.h"

namespace wheel_models {

namespace {

void writeFile(const std::filesystem::path& path, const std::string& bytes) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  file << bytes;
  // Closed before the test, so that an error while flushing the last bytes is noticed too.
  file.close();
  if (!file) throw std::runtime_error("cannot write " + path.string());
}

// The candidates of 99 % of the frames.
int budgetOf(std::vector<int> perFrame) {
  if (perFrame.empty()) return 16;
  std::sort(perFrame.begin(), perFrame.end());
  // 200 frames give index 198, the second highest count. The result stays within 16 .. 96, however
  // few or many candidates the frames have.
  return std::clamp(perFrame[std::min(perFrame.size() - 1, perFrame.size() * 99 / 100)], 16, 96);
}

}  // namespace

BuiltModels buildModels(const std::vector<TrainingFrame>& frames, const WheelGeometry& geometry,
                        const tbf::PSubsystemServices& core, const BuildOptions& options, std::ostream* log) {
  if (frames.empty()) throw std::runtime_error("no training frame shows a vehicle");
  BuiltModels built;
  DetectorSettings& settings = built.settings;
  LevelPyramid pyramid(settings.layout, geometry, core);

  std::mt19937_64 rng(options.seed);
  SampleSet positives(settings.layout.window), negatives(settings.layout.window);
  for (std::size_t f = 0; f < frames.size(); ++f) {
    const DizImg image = frames[f].image();
    if (pyramid.build(&image) != 0) throw std::runtime_error("a training frame has no pyramid");
    // Needs the pyramid of this very frame. One generator runs through all frames, so their order
    // affects which negatives are drawn.
    cutSamples(pyramid, frames[f].wheels, static_cast<int>(f), options.randomNegatives, rng, positives, negatives);
  }
  if (log) *log << "samples: " << positives.size() << " tyre windows, " << negatives.size() << " other windows\n";

  CascadeTrainingOptions cascadeOptions;
  cascadeOptions.seed = options.seed;
  cascadeOptions.threads = options.threads;
  cascadeOptions.maxStages = options.stages;
  cascadeOptions.features = options.features;
  const CascadeTrainer trainer(settings.layout, cascadeOptions, log);
  // Both sets are moved away here, which is why their sizes are logged before.
  built.cascade = trainer.train(std::move(positives), std::move(negatives), frames, pyramid);

  const NetworkSamples samples = networkSamples(built.cascade, frames, pyramid, settings.network, options.networkNegatives);
  // The budget covers the candidates of nearly every frame; beyond it the selector keeps the
  // candidates where most coincide, which is where the tyres are.
  settings.maxNnEvalsPerFrame = budgetOf(samples.candidatesPerFrame);
  long tyres = 0;
  // Labels are 1 or 0, so their sum is the number of tyres.
  for (const int l : samples.labels) tyres += l;
  if (log)
    *log << "network samples: " << tyres << " tyre candidates, " << samples.labels.size() - static_cast<std::size_t>(tyres)
         << " false (from " << samples.negativeDepth << " of " << built.cascade.stages.size()
         << " stages); network budget " << settings.maxNnEvalsPerFrame << " a frame\n";
  NetworkTrainingOptions networkOptions;
  networkOptions.seed = options.seed;
  built.network = trainNetwork(settings.network, samples.features, samples.labels, networkOptions, log);
  // The threshold keeps 98 % of the tyre candidates of the training frames: a tyre has several
  // candidates a frame and is lost only when all are.
  std::vector<double> tyreScores;
  // Row i of the features starts at i * inputs: with a 12 x 14 grid that is 168 values, so row 3
  // starts at 504.
  for (std::size_t i = 0; i < samples.labels.size(); ++i)
    if (samples.labels[i])
      tyreScores.push_back(built.network.tyreProbability(samples.features.data() + i * settings.network.inputs()));
  std::sort(tyreScores.begin(), tyreScores.end());
  // 500 tyre scores give index 10, leaving ten below the threshold; with fewer than 50 the lowest
  // score is taken.
  const double threshold = tyreScores.empty() ? 0.5 : tyreScores[tyreScores.size() / 50];
  // Rounded down to hundredths, 0.437 to 0.43, so rounding does not cost further tyres; only the
  // lower limit of 0.05 can raise the threshold.
  settings.confidenceFractionThreshold = std::clamp(std::floor(threshold * 100.0) / 100.0, 0.05, 0.95);
  if (log)
    *log << "cascade: " << built.cascade.stages.size() << " stages; network threshold "
         << settings.confidenceFractionThreshold << "\n";
  return built;
}

void writeModels(const BuiltModels& models, const std::string& directory) {
  const std::filesystem::path out(directory);
  std::filesystem::create_directories(out);
  writeFile(out / "wheel-cascade.json", models.cascade.json());
  writeFile(out / "wheel-network.pb", models.network.modelBytes());
  // The settings refer to the other two files by these names, so a renamed file has to be changed
  // here as well.
  writeFile(out / "wheel-models.xml", models.settings.xml("wheel-cascade.json", "wheel-network.pb"));
}

}  // namespace wheel_models
