// WheelIndexesSelector: which of a frame's wheel candidates the network wheel detector may
// recognise when there are more of them than its per-frame budget.
//
// - Settings (own configuration): "method" ("histogram"; "random", "first_indexes", "uniform"),
//   "x-avg-wing" (4), "y-avg-wing" (4). Root keys, all required: "core.corrected-frame-width"
//   and "core.wheel-roi-y-bottom" (the count images' width and height), "core.wheel-roi-y-top".
// - init(ss, budget): INTERNAL_ERROR for a second init, an unknown method or a failed allocation; a
//   missing root key throws the property tree's error. A negative budget counts as 0 (WARNING).
// - select_indexes: the chosen indexes in the first row of the caller's TYP_INT32 index image,
//   which is grown (never shrunk) to the candidate count before it is written; the count in
//   `indexes_array_size` (min(candidates, budget)). With the budget at or above the count every
//   index in order. The histogram method prefers candidates near spots where many coincide;
//   a candidate centred outside the count image is counted at the nearest pixel, so every
//   candidate is counted and the threshold walk stays inside the histogram.
// - Logger "NNWheelIndexesSelector"; stopwatch "gsw_WheelIndexesSelector". One thread.
#pragma once

#include <cstdint>
#include <ctime>

#include <boost/random/mersenne_twister.hpp>
#include <boost/random/uniform_int_distribution.hpp>

#include "nyrimgapi/dizimg.h"
#include "rerazud-services/wheel-records.h"
#include "ruvoimgprc/scoped-dizimg.h"
#include "subsystem-framework/abstract-subsystem.h"

namespace tro {

class WheelIndexesSelector : public tbf::AbstractSubsystem {
 public:
  enum Method : std::int32_t { RANDOM = 0, HISTOGRAM = 1, FIRST_INDEXES = 2, UNIFORM = 3 };

  // Seeded with the current time in whole seconds.
  WheelIndexesSelector() : WheelIndexesSelector(static_cast<std::uint32_t>(std::time(nullptr))) {}
  // A fixed seed, for runs that must repeat.
  explicit WheelIndexesSelector(std::uint32_t seed);
  ~WheelIndexesSelector() override;

  // The selector needs its budget; the framework's one-argument form initialises it with none.
  int init(const tbf::PSubsystemServices& ss) override { return init(ss, 0); }
  int init(const tbf::PSubsystemServices& ss, int maxNnEvalsPerFrame);

  int select_indexes(DizImg* indexes_img, int& indexes_array_size, const WheelVector& src_wheels);
  int reset(int max_value, DizImg* indexes_img);

  int select_random_indexes(DizImg* indexes_img, const int& indexes_array_size, const int& indexes_array_max_value);
  int select_uniform_indexes(DizImg* indexes_img, const int& indexes_array_size, const int& indexes_array_max_value);
  int select_hist_indexes(DizImg* indexes_img, int& indexes_array_size, const WheelVector& src_wheels);

  std::int32_t getMethod() const { return method; }
  std::int32_t getMaxNnEvalsPerFrame() const { return maxNnEvalsPerFrame; }
  const DizImg* getHistogram() const { return histogram.get(); }

 private:
  int growHistogram(int max_value);

  std::int32_t method = RANDOM;
  boost::random::mt19937 engine;
  boost::random::uniform_int_distribution<std::int32_t> distribution{0, 2147483647};
  std::int32_t maxNnEvalsPerFrame = 0;
  Scoped_DizImg wheelXYImg;
  Scoped_DizImg smoothedWheelXYImg;
  Scoped_DizImg histogram;
  std::int32_t xSmoothWing = 4;
  std::int32_t ySmoothWing = 4;
};

}  // namespace tro
