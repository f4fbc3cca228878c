// SeededRandom: the lane scene's one source of chance (traffic, textures, colours, noise).
//
// splitmix64 over a 64-bit state: integer arithmetic only, so a seed gives the same sequence on
// every machine and compiler; reals take the top 53 bits. Streams that must not depend on the
// order in which others are drawn (the noise of frame k, the colour of vehicle i) start from
// `mix(seed, k)` instead of sharing one generator.
#pragma once

#include <cstdint>

namespace lane_scene {

class SeededRandom {
 public:
  explicit SeededRandom(std::uint64_t seed) noexcept : state_(seed) {}

  std::uint64_t next() noexcept {
    std::uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
  }
  // [0, 1)
  double uniform() noexcept { return static_cast<double>(next() >> 11) * 0x1.0p-53; }
  // [lo, hi)
  double uniform(double lo, double hi) noexcept { return lo + (hi - lo) * uniform(); }
  // lo .. hi, both included (hi >= lo); the modulo bias is below 2^-32 for the small ranges used.
  int uniformInt(int lo, int hi) noexcept {
    const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(hi) - lo) + 1;
    return static_cast<int>(lo + static_cast<std::int64_t>(next() % span));
  }

  // The seed of an independent stream numbered `index` below `seed`.
  static std::uint64_t mix(std::uint64_t seed, std::uint64_t index) noexcept {
    SeededRandom r(seed ^ (index * 0xD1B54A32D192ED03ull));
    return r.next();
  }

 private:
  std::uint64_t state_;
};

}  // namespace lane_scene
