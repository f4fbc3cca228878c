// The steps of a wheel model build, one call each, as the wheel-models program runs them: scenes
// to frames, frames to samples, the cascade, the network's samples and network, the settings that
// switch both on, and the held-out evaluation through the product's own wheel detectors.
//
// - SceneSpec names a lane scene: a named scenario, its seeds and vehicle count, the axes filmed.
// - collectFrames takes every `frameStep`-th frame on which a vehicle is in view, corrected by the
//   program's normaliser, with its truth; every scene must give the same wheel geometry (one lane).
// - The evaluation runs the real wheel detectors assembly (edge family off) once with the cascade
//   alone and once with the network after it, on every frame of the held-out scenes that shows a
//   vehicle, and counts per scenario and light: whole truth tyres found by a candidate (centre
//   within a quarter radius, size within 15 %), false candidates (near no truth wheel, whole or
//   cut by the frame's edge), frames; and the processor time of the assembly's frames (all its
//   threads), i.e. one core's cost.
// - Errors throw std::runtime_error naming what failed.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <vector>

#include "wheel-models/cascade-scan.h"
#include "wheel-models/cascade-trainer.h"
#include "wheel-models/haar-cascade.h"
#include "wheel-models/lane-frames.h"
#include "wheel-models/network-trainer.h"
#include "wheel-models/wheel-samples.h"

namespace wheel_models {

struct SceneSpec {
  std::string scenario;
  std::vector<std::uint64_t> seeds;
  int vehicles = 20;
};

// "demo:101-103:20" or "hard:101,105:40"; std::runtime_error for anything else.
SceneSpec parseSceneSpec(const std::string& text);

struct BuildPaths {
  std::string configDir;  // the repository's config/
  std::string workDir;    // settings files of the scenes
};

std::vector<TrainingFrame> collectFrames(const std::vector<SceneSpec>& scenes, const std::vector<std::string>& axes,
                                         int frameStep, const BuildPaths& paths, WheelGeometry* geometry,
                                         std::ostream* log);
// The same for one lane of any scenario, appended to `frames`; the number taken.
std::size_t appendFrames(LaneFrames& lane, const std::string& scenario, std::uint64_t seed, int frameStep,
                         std::vector<TrainingFrame>& frames);

// The detector settings of a model set, keys below the configuration root, in the order written.
struct DetectorSettings {
  CascadeLayout layout;
  // The wheel integrator's weight of a cascade or network wheel in its x-t image (an edge wheel
  // weighs its score, about 35 to 85 on a tyre; the default 50 let the cascade's several
  // candidates a tyre outweigh the edge detector's few).
  double integratorWeight = 10.0;
  NetworkShape network;
  int maxNnEvalsPerFrame = 48;
  double confidenceFractionThreshold = 0.5;
  std::string cascadePath, networkPath;

  std::vector<std::pair<std::string, std::string>> keys(bool withNetwork) const;
  // A settings file of one properties block, the model files as paths against its own directory.
  std::string xml(const std::string& cascadeFile, const std::string& networkFile) const;
};

// The cascade's candidates on the frames with their labels and network features: the tyres it
// finds and its false candidates. A cascade that leaves fewer than `minNegatives` false candidates
// on the training frames gives the network too little to learn from; the false candidates of its
// first stages then stand in for them: the windows that pass the most stages of all but the last
// ones, down to the depth that yields `minNegatives` (the nearest misses of the whole cascade), of
// those that stop at that depth a seeded draw that makes up the number.
struct NetworkSamples {
  std::vector<float> features;
  std::vector<int> labels;
  std::vector<int> candidatesPerFrame;  // the whole cascade's
  int negativeDepth = 0;                // stages the negatives passed
};
NetworkSamples networkSamples(const HaarCascade& cascade, const std::vector<TrainingFrame>& frames,
                              LevelPyramid& pyramid, const NetworkShape& shape, std::size_t minNegatives);

struct EvaluationCounts {
  long frames = 0, tyres = 0, found = 0, falseCandidates = 0;
  double cpuSeconds = 0;
};
struct EvaluationRow {
  EvaluationCounts cascade, network;
};
// Keyed by "scenario, light" (light: dim below 0.95, bright above 1.05, else normal).
using Evaluation = std::map<std::string, EvaluationRow>;

Evaluation evaluate(const std::vector<SceneSpec>& scenes, const std::vector<std::string>& axes,
                    const DetectorSettings& settings, const BuildPaths& paths, std::ostream* log);
// The same for one lane of any scenario, counted into `evaluation` under `scenario`.
void evaluateLane(LaneFrames& lane, const std::string& scenario, const DetectorSettings& settings,
                  Evaluation& evaluation);

struct BuildOptions {
  std::uint64_t seed = 1;
  int threads = 4;
  int stages = 12;
  int features = 4000;
  int randomNegatives = 60;              // drawn negatives a frame
  std::size_t networkNegatives = 20000;  // the network's negatives, at least
};

// The cascade, the network and their detector settings (model paths left empty).
struct BuiltModels {
  HaarCascade cascade;
  WheelNetwork network;
  DetectorSettings settings;
};

// Samples, cascade, network samples and network, the network's budget a frame (the cascade's
// candidates of 99 % of the frames, 16 .. 96) and its threshold (the share that keeps 98 % of the
// tyre candidates of the training frames, 0.05 .. 0.95): `core` gives the wheel scaler's settings.
BuiltModels buildModels(const std::vector<TrainingFrame>& frames, const WheelGeometry& geometry,
                        const tbf::PSubsystemServices& core, const BuildOptions& options, std::ostream* log);
// wheel-cascade.json, wheel-network.pb and wheel-models.xml into `directory`.
void writeModels(const BuiltModels& models, const std::string& directory);
void printEvaluation(const Evaluation& evaluation, std::ostream& out);

}  // namespace wheel_models
