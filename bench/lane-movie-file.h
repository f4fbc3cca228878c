// A generated lane movie kept in the benchmarks' data directory. It is rendered once and written
// under a partial name, renamed when complete, so an interrupted run never leaves a short movie
// that later runs would take for the whole one.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "lane-scene/lane-world.h"
#include "lane-scene/movie-writer.h"
#include "lane-scene/renderer.h"
#include "lane-scene/scenario.h"
#include "ruvoimgprc/scoped-dizimg.h"

namespace tro_bench {

// BENCH_DATA_DIR/NAME.avi, made from the scenario on first use.
inline std::string laneMovieFile(const std::string& name, const lane_scene::Scenario& scenario,
                                 const lane_scene::MovieOptions& options) {
  const std::string file = std::string(BENCH_DATA_DIR) + "/" + name + ".avi";
  if (std::filesystem::exists(file)) return file;
  std::filesystem::create_directories(BENCH_DATA_DIR);
  const lane_scene::LaneWorld world(scenario);
  lane_scene::Renderer renderer(world);
  const std::string partial = std::string(BENCH_DATA_DIR) + "/" + name + ".part.avi";
  lane_scene::MovieWriter writer(partial, scenario.width, scenario.height, scenario.fps, options);
  Scoped_DizImg frame;
  if (NewDizImagePrototype(frame.get(), scenario.width, scenario.height, 3, TYP_UINT8) != 0) std::abort();
  for (int k = 0; k < scenario.frames; ++k) {
    if (renderer.render(k, frame.get()) != 0) std::abort();
    writer.write(frame.get());
  }
  writer.finish();
  std::filesystem::rename(partial, file);
  return file;
}

}  // namespace tro_bench
