/*
 * Parses scene descriptions, copies corrected lane frames for training, cuts network samples from
 * them and measures the detectors on held-out scenes. One LaneFrames is made per seed and axis;
 * its frames are scanned as a level pyramid, and the cascade's verdict on each window, together
 * with the window's label, decides what becomes a sample. For the evaluation, DetectorSettings are
 * written into the lane's own configuration and two detector sets run on the same images, one with
 * the network. The counts gather per scenario and light until they are printed. Failed frames and
 * refused settings end the run with an exception.
 */
#include "wheel-models/model-training.h"

#include <cmath>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <ostream>
#include <random>
#include <sstream>
#include <stdexcept>

#include "wheel-detectors/assembly/wheel-detectors.h"

namespace wheel_models {

namespace {

// stoull stops at the first character that is no digit, so the count of used characters must equal
// the length: "12x" reads as 12 with 2 of 3 used and is refused. Empty text and overflow throw
// from stoull itself.
std::uint64_t parseSeed(const std::string& text) {
  std::size_t used = 0;
  const unsigned long long value = std::stoull(text, &used);
  if (used != text.size()) throw std::runtime_error("bad seed \"" + text + "\"");
  return value;
}

// The axis is not part of the name, so all axes of one scenario and seed share a directory.
// Evaluation adds a suffix to the scenario to stay apart from the training runs.
std::string sceneWorkDir(const BuildPaths& paths, const std::string& scenario, std::uint64_t seed) {
  return (std::filesystem::path(paths.workDir) / (scenario + "-" + std::to_string(seed))).string();
}

// Both limits are exclusive: 0.95 and 1.05 themselves are normal. The name becomes part of the
// evaluation's row key, so changing it regroups the results.
std::string lightName(double light) {
  if (light < 0.95) return "dim";
  if (light > 1.05) return "bright";
  return "normal";
}

// This is CPU time of the whole process, not wall time: waiting costs nothing, but work on any
// other thread counts too.
double processSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

FrameWheel frameWheelOf(const tro::Wheel& w) { return {w.x, w.y, w.size}; }

// Counts one frame's candidates against its truth.
void count(const tro::WheelVector& candidates, const std::vector<lane_scene::WheelTruth>& wheels, EvaluationCounts& c) {
  ++c.frames;
  for (const lane_scene::WheelTruth& t : wheels) {
    // A cut wheel is not a tyre that has to be found, yet the loop below still looks at it, so a
    // candidate on it is not counted as false.
    if (!t.whole) continue;
    ++c.tyres;
    for (const tro::Wheel& w : candidates)
      if (isTrueCandidate(frameWheelOf(w), t)) {
        // Each tyre is found at most once, however many candidates sit on it, which keeps found at
        // or below tyres.
        ++c.found;
        break;
      }
  }
  for (const tro::Wheel& w : candidates) {
    bool near = false;
    // The near test is wider than the true one. A candidate that is near but not true is therefore
    // neither a find nor a false candidate.
    for (const lane_scene::WheelTruth& t : wheels) near = near || isNearTyre(frameWheelOf(w), t);
    if (!near) ++c.falseCandidates;
  }
}

}  // namespace

// "yard:1-3,8:12" gives scenario yard, seeds 1, 2, 3 and 8, and 12 vehicles. Commas separate
// seeds, and a dash inside an item makes an inclusive range.
SceneSpec parseSceneSpec(const std::string& text) {
  SceneSpec spec;
  const std::size_t a = text.find(':');
  const std::size_t b = a == std::string::npos ? a : text.find(':', a + 1);
  if (a == std::string::npos || b == std::string::npos) throw std::runtime_error("a scene is NAME:SEEDS:VEHICLES, not \"" + text + "\"");
  spec.scenario = text.substr(0, a);
  const std::string seeds = text.substr(a + 1, b - a - 1);
  std::stringstream list(seeds);
  for (std::string item; std::getline(list, item, ',');) {
    const std::size_t dash = item.find('-');
    if (dash == std::string::npos) {
      spec.seeds.push_back(parseSeed(item));
      continue;
    }
    const std::uint64_t from = parseSeed(item.substr(0, dash)), to = parseSeed(item.substr(dash + 1));
    // The order of the tests matters: the seeds are unsigned, so to - from would wrap if to were
    // smaller. Because both ends count, a difference of 1000 still allows 1001 seeds.
    if (to < from || to - from > 1000) throw std::runtime_error("bad seed range \"" + item + "\"");
    for (std::uint64_t s = from; s <= to; ++s) spec.seeds.push_back(s);
  }
  std::size_t used = 0;
  spec.vehicles = std::stoi(text.substr(b + 1), &used);
  // The whole rest after the second colon must be the number, so "a:1:2:3" fails: stoi uses 1 of 3
  // characters. An empty seed list gives no items above and is caught here.
  if (used != text.size() - b - 1 || spec.vehicles < 1 || spec.seeds.empty())
    throw std::runtime_error("bad scene \"" + text + "\"");
  return spec;
}

// The first lane's geometry goes to the caller, and with no scene to run, geometry stays
// untouched. The frames hold copies of the pixels, so they outlive the lane they came from, which
// lasts for one pass of the loop.
std::vector<TrainingFrame> collectFrames(const std::vector<SceneSpec>& scenes, const std::vector<std::string>& axes,
                                         int frameStep, const BuildPaths& paths, WheelGeometry* geometry,
                                         std::ostream* log) {
  std::vector<TrainingFrame> frames;
  bool first = true;
  for (const SceneSpec& scene : scenes)
    for (const std::uint64_t seed : scene.seeds)
      for (const std::string& axis : axes) {
        LaneFrames lane(LaneFrames::namedScenario(scene.scenario, seed, scene.vehicles, axis), axis, paths.configDir,
                        sceneWorkDir(paths, scene.scenario, seed));
        const WheelGeometry& g = lane.geometry();
        // All frames are later scanned with a single pyramid, so every lane must share the region,
        // the lowest wheel line and the scale of the first. A lane that differs stops the
        // collection instead of mixing sizes.
        if (first) {
          *geometry = g;
          first = false;
        } else if (g.roiY != geometry->roiY || g.roiHeight != geometry->roiHeight || g.roiWidth != geometry->roiWidth ||
                   g.minWheelBottomY != geometry->minWheelBottomY || g.frameScale != geometry->frameScale) {
          throw std::runtime_error("scene " + scene.scenario + " " + std::to_string(seed) + " has another wheel geometry");
        }
        const std::size_t taken = appendFrames(lane, scene.scenario, seed, frameStep, frames);
        if (log)
          *log << "scene " << scene.scenario << " seed " << seed << " " << axis << ": " << taken << " frames\n"
               << std::flush;
      }
  return frames;
}

// frameStep must be positive, or the loop would not advance. It counts all frames of the lane, not
// just those with vehicles: with step 5, frames 0, 5 and 10 are tried, and an empty frame 5 is not
// replaced by 6. The result is the number added by this call, not the size of frames.
std::size_t appendFrames(LaneFrames& lane, const std::string& scenario, std::uint64_t seed, int frameStep,
                         std::vector<TrainingFrame>& frames) {
  std::size_t taken = 0;
  for (int k = 0; k < lane.frameCount(); k += frameStep) {
    if (!lane.anyVehicle(k)) continue;
    const DizImg* image = nullptr;
    if (lane.corrected(k, &image) != 0) throw std::runtime_error("frame " + std::to_string(k) + " not corrected");
    TrainingFrame f;
    f.scenario = scenario;
    f.seed = seed;
    f.frameNo = k;
    f.light = lane.light(k);
    f.width = image->width;
    f.height = image->height;
    // Rows are packed without the source's stride: row r starts at r * width.
    // TrainingFrame::image() relies on this when it wraps the buffer as a solid image.
    f.pixels.resize(static_cast<std::size_t>(f.width) * static_cast<std::size_t>(f.height));
    for (int r = 0; r < f.height; ++r)
      std::copy(image->data + static_cast<std::ptrdiff_t>(r) * image->stride,
                image->data + static_cast<std::ptrdiff_t>(r) * image->stride + f.width,
                f.pixels.begin() + static_cast<std::ptrdiff_t>(r) * f.width);
    f.wheels = lane.wheels(k);
    frames.push_back(std::move(f));
    ++taken;
  }
  return taken;
}

// withNetwork changes one value only, the switch of the network detector. Its other keys are set
// either way, so evaluateLane can turn the network on later with a single key.
std::vector<std::pair<std::string, std::string>> DetectorSettings::keys(bool withNetwork) const {
  // Six significant digits without trailing zeros: 1.1 becomes "1.1", where std::to_string would
  // give "1.100000".
  auto real = [](double v) {
    char text[32];
    std::snprintf(text, sizeof text, "%.6g", v);
    return std::string(text);
  };
  std::vector<std::pair<std::string, std::string>> out = {
      {"core.vj-wheels-enabled", "true"},
      {"core.vesko-wheels-enabled", "true"},
      {"core.nn-wheels-enabled", withNetwork ? "true" : "false"},
      {"core.vesko-wheel-detector.min-scale", real(layout.minScale)},
      {"core.vesko-wheel-detector.max-scale", real(layout.maxScale)},
      {"core.vesko-wheel-detector.scale-step", real(layout.scaleStep)},
      {"core.vesko-wheel-detector.x-step", std::to_string(layout.xStep)},
      {"core.vesko-wheel-detector.y-step", std::to_string(layout.yStep)},
      {"core.vesko-wheel-detector.classifiers.wheel.path", cascadePath},
      {"core.nn-wheel-detector.nn-path", networkPath},
      {"core.nn-wheel-detector.max-nn-evals-per-frame", std::to_string(maxNnEvalsPerFrame)},
      {"core.nn-wheel-detector.x-padding", real(network.xPadding)},
      {"core.nn-wheel-detector.y-padding", real(network.yPadding)},
      {"core.nn-wheel-detector.confidence-fraction-threshold", real(confidenceFractionThreshold)},
      {"core.nn-wheel-detector.indexes-selector-method.method", "histogram"},
      {"core.wheel-integrator.image.new_vj_wheels_score", real(integratorWeight)},
  };
  return out;
}

// The settings are the same as in keys(true), except that the two model paths give way to the file
// names passed in, as the models lie beside the written file. Those two are also written as path
// elements instead of plain ones.
std::string DetectorSettings::xml(const std::string& cascadeFile, const std::string& networkFile) const {
  std::ostringstream out;
  out << "<?xml version=\"1.0\"?>\n<!-- The cascade wheel detector and the network wheel detector after it, on the\n"
         "     models beside this file (tools/wheel-models builds them). -->\n<settings>\n  <properties>\n";
  for (const auto& [key, value] : keys(true)) {
    if (key == "core.vesko-wheel-detector.classifiers.wheel.path")
      out << "    <path n=\"" << key << "\" v=\"" << cascadeFile << "\"/>\n";
    else if (key == "core.nn-wheel-detector.nn-path")
      out << "    <path n=\"" << key << "\" v=\"" << networkFile << "\"/>\n";
    else
      out << "    <p n=\"" << key << "\" v=\"" << value << "\"/>\n";
  }
  out << "  </properties>\n</settings>\n";
  return out.str();
}

// Two passes over the frames: the first counts false windows by the number of stages they pass,
// the second extracts features once the depth is known. Both need the same cascade and pyramid, or
// the counts would not fit the windows drawn later.
NetworkSamples networkSamples(const HaarCascade& cascade, const std::vector<TrainingFrame>& frames,
                              LevelPyramid& pyramid, const NetworkShape& shape, std::size_t minNegatives) {
  NetworkSamples out;
  const int stages = static_cast<int>(cascade.stages.size());
  // First the false windows by the stages they pass, for the depth of the negatives.
  std::vector<std::size_t> falseByDepth(static_cast<std::size_t>(stages) + 1, 0);
  for (const TrainingFrame& f : frames) {
    const DizImg image = f.image();
    if (pyramid.build(&image) != 0) throw std::runtime_error("a training frame failed");
    int candidates = 0;
    for (const LevelImage& level : pyramid.levels())
      pyramid.forEachWindow(level.k, [&](int x, int y) {
        const int passed = cascade.stagesPassed(level.integral.data(), level.width + 1, x, y);
        // Counts windows that pass the whole cascade whatever their label, tyres included.
        candidates += passed == stages;
        // Windows that fail the first stage are not labelled, which saves work on them and leaves
        // bin 0 empty.
        if (passed > 0 && labelOf(pyramid.wheelOf(level.k, x, y), f.wheels) == WindowLabel::kOther)
          ++falseByDepth[static_cast<std::size_t>(passed)];
      });
    out.candidatesPerFrame.push_back(candidates);
  }
  std::size_t deeper = 0;  // false windows that pass more stages than the depth
  out.negativeDepth = stages;
  // Goes from the full cascade towards shallower depths until enough false windows are reached.
  // With 10 stages, 300 false windows passing all 10, 500 stopping after 9, 4000 after 8 and
  // minNegatives 2000, the sums are 300, 800 and 4800, so the depth is 8 and deeper stays 800.
  for (int d = stages; d >= 1; --d) {
    out.negativeDepth = d;
    if (deeper + falseByDepth[static_cast<std::size_t>(d)] >= minNegatives) break;
    deeper += falseByDepth[static_cast<std::size_t>(d)];
  }
  // All that pass deeper, and a seeded draw of those that stop at the depth, up to minNegatives.
  const std::size_t atDepth = falseByDepth[static_cast<std::size_t>(out.negativeDepth)];
  // In the example above 1200 of the 4000 windows at the depth are wanted. Each is kept when its
  // draw below 4000 is under 1200, so the number kept varies around the aim rather than hitting it
  // exactly.
  const std::size_t wanted = minNegatives > deeper ? minNegatives - deeper : 0;
  // The seed depends only on the count at the depth, so the same frames and cascade give the same
  // draw.
  std::mt19937_64 rng(static_cast<std::uint64_t>(atDepth) * 7919u + 17u);
  NetworkFeatures features(shape);
  for (const TrainingFrame& f : frames) {
    const DizImg image = f.image();
    if (pyramid.build(&image) != 0 || features.bind(&image) != 0) throw std::runtime_error("a training frame failed");
    for (const LevelImage& level : pyramid.levels())
      pyramid.forEachWindow(level.k, [&](int x, int y) {
        const int passed = cascade.stagesPassed(level.integral.data(), level.width + 1, x, y);
        if (passed < out.negativeDepth) return;
        const FrameWheel w = pyramid.wheelOf(level.k, x, y);
        const WindowLabel label = labelOf(w, f.wheels);
        // A tyre window that the cascade rejects is no positive: the network works on what the
        // cascade lets through. Windows near a tyre that do not match it well enough are left out
        // of both classes.
        if (label == WindowLabel::kLeftOut || (label == WindowLabel::kTyre && passed < stages)) return;
        // The draw applies only at the chosen depth. If that is the full cascade, passed < stages
        // fails and all its false windows stay, even when they exceed minNegatives.
        if (label == WindowLabel::kOther && passed == out.negativeDepth && passed < stages &&
            drawBelow(rng, atDepth) >= wanted)
          return;
        // extract appends its values only on success, so the label is pushed only then. This keeps
        // one label per row of features, which trainNetwork checks.
        if (features.extract(w, out.features)) out.labels.push_back(label == WindowLabel::kTyre ? 1 : 0);
      });
  }
  return out;
}

Evaluation evaluate(const std::vector<SceneSpec>& scenes, const std::vector<std::string>& axes,
                    const DetectorSettings& settings, const BuildPaths& paths, std::ostream* log) {
  Evaluation result;
  for (const SceneSpec& scene : scenes)
    for (const std::uint64_t seed : scene.seeds)
      for (const std::string& axis : axes) {
        LaneFrames lane(LaneFrames::namedScenario(scene.scenario, seed, scene.vehicles, axis), axis, paths.configDir,
                        sceneWorkDir(paths, scene.scenario + "-held-out", seed));
        evaluateLane(lane, scene.scenario, settings, result);
        if (log) *log << "held out " << scene.scenario << " seed " << seed << " " << axis << " done\n" << std::flush;
      }
  return result;
}

// Adds to evaluation instead of resetting it, so several lanes can share a row. The order of the
// set-up matters: both detector sets are initialised from the same lane settings, so cascadeOnly
// must be ready before the network is switched on for the other.
void evaluateLane(LaneFrames& lane, const std::string& scenario, const DetectorSettings& settings,
                  Evaluation& evaluation) {
  lane.set("core.edge-wheels-enabled", "false");
  for (const auto& [key, value] : settings.keys(false)) lane.set(key, value);
  tro::WheelDetectors cascadeOnly;
  if (cascadeOnly.init(lane.core()->getForSubId("wheel-detectors", "")) != 0)
    throw std::runtime_error("the wheel detectors refuse the cascade's settings");
  lane.set("core.nn-wheels-enabled", "true");
  tro::WheelDetectors withNetwork;
  if (withNetwork.init(lane.core()->getForSubId("wheel-detectors", "")) != 0)
    throw std::runtime_error("the wheel detectors refuse the network's settings");
  // Takes each frame with a vehicle, without the step used for training. Skipped frames are not
  // pushed, but k keeps its value, so the detectors see gaps in the numbers.
  for (int k = 0; k < lane.frameCount(); ++k) {
    if (!lane.anyVehicle(k)) continue;
    const DizImg* image = nullptr;
    if (lane.corrected(k, &image) != 0) throw std::runtime_error("frame " + std::to_string(k) + " not corrected");
    // The light is read per frame, so one lane may feed several rows, and all seeds and axes of a
    // scenario meet in the same one.
    EvaluationRow& row = evaluation[scenario + ", " + lightName(lane.light(k))];
    const std::vector<lane_scene::WheelTruth> wheels = lane.wheels(k);
    // Only pushFrame is timed. The correction of the image, the truth and the counting stay
    // outside, so both times cover the detectors alone.
    double t0 = processSeconds();
    if (cascadeOnly.pushFrame(image, k) != 0) throw std::runtime_error("the cascade failed a frame");
    row.cascade.cpuSeconds += processSeconds() - t0;
    count(cascadeOnly.getWheelPack()->wheels, wheels, row.cascade);
    t0 = processSeconds();
    if (withNetwork.pushFrame(image, k) != 0) throw std::runtime_error("the network failed a frame");
    row.network.cpuSeconds += processSeconds() - t0;
    count(withNetwork.getWheelPack()->wheels, wheels, row.network);
  }
}

// Found over tyres gives the recall, and the rest is per frame: 45 of 50 tyres print as 90.0%, and
// 0.12 s over 400 frames as 300 us. Frames and tyres come from the cascade's counts, as both sides
// count the same frames and truth.
void printEvaluation(const Evaluation& evaluation, std::ostream& out) {
  char line[256];
  std::snprintf(line, sizeof line, "%-22s %7s %7s | %9s %8s %8s | %9s %8s %8s\n", "scenario, light", "frames", "tyres",
                "recall", "false/fr", "us/frame", "recall", "false/fr", "us/frame");
  out << "                                        cascade alone                 | cascade and network\n" << line;
  for (const auto& [key, row] : evaluation) {
    // A row without tyres prints 0.0% instead of dividing by zero, so read the recall together
    // with the tyres column.
    auto pct = [](long a, long b) { return b ? 100.0 * static_cast<double>(a) / static_cast<double>(b) : 0.0; };
    auto per = [](double a, long b) { return b ? a / static_cast<double>(b) : 0.0; };
    std::snprintf(line, sizeof line, "%-22s %7ld %7ld | %8.1f%% %8.2f %8.0f | %8.1f%% %8.2f %8.0f\n", key.c_str(),
                  row.cascade.frames, row.cascade.tyres, pct(row.cascade.found, row.cascade.tyres),
                  per(static_cast<double>(row.cascade.falseCandidates), row.cascade.frames),
                  1e6 * per(row.cascade.cpuSeconds, row.cascade.frames), pct(row.network.found, row.network.tyres),
                  per(static_cast<double>(row.network.falseCandidates), row.network.frames),
                  1e6 * per(row.network.cpuSeconds, row.network.frames));
    out << line;
  }
}

}  // namespace wheel_models
