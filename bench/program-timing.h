// What the benchmarks that measure beside one of FFmpeg's programs share: the calling thread's
// user time, and the user time a program reports with "-benchmark".
#pragma once

#include <sys/resource.h>

#include <regex>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "test-support/run-program.h"

namespace tro_bench {

inline double ThreadUserSeconds() {
  rusage usage{};
  getrusage(RUSAGE_THREAD, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec) + static_cast<double>(usage.ru_utime.tv_usec) * 1e-6;
}

// The user seconds of an FFmpeg program run with "-benchmark" in its arguments; 0 when it reports none.
inline double ProgramUserSeconds(const std::vector<std::string>& argv) {
  const tro_test::ProgramRun run = tro_test::runProgram(argv, true);
  std::smatch m;
  if (!std::regex_search(run.out, m, std::regex("bench: utime=([0-9.]+)s"))) return 0.0;
  return std::stod(m[1]);
}

// The program's time as a benchmark of its own: `perFrame` its user seconds per frame (0: none
// reported), over `frames` frames.
inline void ReportProgram(benchmark::State& state, double perFrame, int frames) {
  for (auto _ : state) {
    if (perFrame <= 0) {
      state.SkipWithError("ffmpeg gave no user time");
      return;
    }
    state.SetIterationTime(perFrame * frames);
    state.counters["ms_per_frame"] = perFrame * 1e3;
  }
}

}  // namespace tro_bench
