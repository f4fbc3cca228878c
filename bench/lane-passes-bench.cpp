// Generated lane passes end to end through the wheel stage, as statistics: the scenario list of
// the end-to-end check (every vehicle kind, twin rear tyres, a tandem and a tridem group, trailers
// and a caravan, a motorbike, a car backing out, tailgaters, stop-and-go; both directions, 5 to
// 90 km/h, light ramps and noise), one line per pass and the shares, and the frames per second.
// Run A opens and closes each pass at the truth's frames; run B at the frames the real pass
// detection step (background modeler, shield controller, pass detector assembly) answers.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bench-support.h"
#include "classification-test-support.h"
#include "classifier/vehicle-classifier.h"
#include "lane-scene/lane-world.h"
#include "test-support/lane-kit.h"
#include "test-support/lane-passes.h"

namespace {

using lane_scene::Direction;
using tro_test::LaneKit;

// Empty frames before the first vehicle: the pass detection step learns the background first.
constexpr int kLead = 100;

lane_scene::VehicleDescription Vehicle(const lane_scene::Scenario& scene, const std::string& kind, double kmh,
                                       Direction direction) {
  lane_scene::VehicleDescription v = LaneKit::vehicle(scene, kind, kLead, kmh, direction);
  v.textured = false;
  if (kind.rfind("truck", 0) == 0)
    for (std::size_t a = 1; a < v.shape.axles.size(); ++a) v.shape.axles[a].dual = true;
  return v;
}

lane_scene::Scenario Scene(std::uint64_t seed) {
  lane_scene::Scenario s = LaneKit::wheelScene(seed, kLead);
  s.fps = 40;
  s.noiseSigma = 2 + seed % 3;
  s.light.kind = lane_scene::LightLaw::Kind::Ramp;
  s.light.from = 0.85 + 0.05 * (seed % 3);
  s.light.to = 1.1 - 0.05 * (seed % 2);
  return s;
}

lane_scene::Scenario OneVehicle(std::uint64_t seed, const std::string& kind, Direction direction, const lane_scene::SpeedLaw& law,
                                int frames) {
  lane_scene::Scenario s = Scene(seed);
  lane_scene::VehicleDescription v = Vehicle(s, kind, law.speedMps * 3.6, direction);
  v.law = law;
  s.vehicles.push_back(v);
  s.frames = kLead + frames;
  return s;
}

// Movies of constant-speed vehicles one after another, and one movie for each vehicle whose
// law stops it, and for the tailgaters.
std::vector<lane_scene::Scenario> Movies() {
  std::vector<lane_scene::Scenario> movies;
  const std::vector<std::string> kinds = {"car",   "van",       "bus",         "truck-2", "truck",
                                          "truck-trailer", "car-trailer", "caravan", "motorbike"};
  for (std::uint64_t round = 0; round < 4; ++round) {
    lane_scene::Scenario s = Scene(100 + round);
    for (std::size_t i = 0; i < kinds.size(); ++i) {
      const int n = static_cast<int>(round * kinds.size() + i);
      const double kmh = 5 + (n * 37) % 86;
      const Direction direction = n % 2 == 0 ? Direction::Forward : Direction::Backward;
      const std::string& kind = kinds[i];
      lane_scene::VehicleDescription v =
          Vehicle(s, kind == "truck-2" ? "truck" : kind == "caravan" ? "car-trailer" : kind, kmh, direction);
      if (kind == "truck-2") v.shape.axles.pop_back();
      if (kind == "caravan") {
        lane_scene::AxleShape second = v.shape.axles.back();
        second.fromFrontM -= 0.9;
        v.shape.axles.insert(v.shape.axles.end() - 1, second);
      }
      tro_test::appendAfterLast(s, v, 30);
    }
    movies.push_back(s);
  }
  // A car that stops and backs out, a truck in stop-and-go.
  using Law = lane_scene::SpeedLaw;
  movies.push_back(OneVehicle(200, "car", Direction::Forward, {Law::Kind::Reversing, 15 / 3.6, 1.0, 3.0, 4.0, 1.0, 2.5, {}}, 400));
  movies.push_back(
      OneVehicle(201, "truck", Direction::Backward, {Law::Kind::StopAndGo, 20 / 3.6, 1.0, 2.0, 9.0, 1.5, 0.0, {}}, 500));
  {  // two cars tailgating at 36 km/h, 1.5 m apart
    lane_scene::Scenario s = Scene(202);
    lane_scene::VehicleDescription first = Vehicle(s, "car", 36, Direction::Forward);
    lane_scene::VehicleDescription second = first;
    second.enterS = first.enterS + (first.shape.lengthM + 1.5) / first.law.speedMps;
    s.vehicles = {first, second};
    s.frames = kLead + 200;
    movies.push_back(s);
  }
  return movies;
}

void RunMovies(benchmark::State& state, bool detected) {
  const std::vector<lane_scene::Scenario> movies = Movies();
  tro::VehicleClassifier table;
  if (table.loadFromXmlString(classification_test::kLaneTable) != 0) {
    state.SkipWithError("the class table did not load");
    return;
  }
  for (auto _ : state) {
    std::vector<tro_test::PassOutcome> all;
    std::map<std::pair<std::string, int>, std::vector<tro_test::PassOutcome>> byKind;
    int frames = 0;
    double seconds = 0;
    for (const lane_scene::Scenario& scene : movies) {
      tro_test::LanePassRun run(scene);
      if (run.init() != 0) {
        state.SkipWithError("the wheel stage did not initialise");
        return;
      }
      const std::vector<tro_test::TruthPass> passes = detected ? tro_test::detectedPasses(scene) : tro_test::truthPasses(run.world());
      const auto start = std::chrono::steady_clock::now();
      std::vector<tro_test::PassOutcome> outcomes = run.run(passes);
      seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      frames += run.framesRun();
      for (tro_test::PassOutcome& o : outcomes) tro_test::classify(table, scene, o);
      for (const tro_test::PassOutcome& o : outcomes) std::printf("%s: %s\n", detected ? "B" : "A", o.line(scene).c_str());
      for (const tro_test::PassOutcome& o : outcomes) byKind[{o.kinds(scene), o.truthAxles}].push_back(o);
      all.insert(all.end(), outcomes.begin(), outcomes.end());
    }
    // Per kind and axle count (a two-axle truck and a caravan share their kind's name).
    for (const auto& [kind, outcomes] : byKind)
      std::printf("run %s %s (%d axles): %s\n", detected ? "B" : "A", kind.first.c_str(), kind.second,
                  tro_test::sharesOf(outcomes).line().c_str());
    const tro_test::RunShares shares = tro_test::sharesOf(all);
    std::printf("run %s: %s; %.1f frames/s (drawing included)\n", detected ? "B" : "A", shares.line().c_str(),
                seconds > 0 ? frames / seconds : 0.0);
    state.counters["passes"] = shares.passes;
    state.counters["classes_right_pct"] = shares.passes ? 100.0 * shares.classesRight / shares.passes : 0;
    state.counters["axles_right_pct"] = shares.passes ? 100.0 * shares.axlesRight / shares.passes : 0;
    state.counters["speed_within_5_pct"] = shares.passes ? 100.0 * shares.speedsWithin5 / shares.passes : 0;
    state.counters["frames_per_s"] = seconds > 0 ? frames / seconds : 0;
  }
}

void BM_LanePassesRunA(benchmark::State& state) { RunMovies(state, false); }
void BM_LanePassesRunB(benchmark::State& state) { RunMovies(state, true); }
BENCHMARK(BM_LanePassesRunA)->Iterations(1)->Unit(benchmark::kSecond);
BENCHMARK(BM_LanePassesRunB)->Iterations(1)->Unit(benchmark::kSecond);

}  // namespace

TRO_BENCHMARK_MAIN()
