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

  // Each draw adds the step to the state and returns the state's finalised bits.
  static constexpr std::uint64_t kStep = 0x9E3779B97F4A7C15ull;
  static constexpr std::uint64_t kMix1 = 0xBF58476D1CE4E5B9ull;
  static constexpr std::uint64_t kMix2 = 0x94D049BB133111EBull;

  std::uint64_t next() noexcept { return finalise(state_ += kStep); }
  static constexpr std::uint64_t finalise(std::uint64_t z) noexcept {
    z = (z ^ (z >> 30)) * kMix1;
    z = (z ^ (z >> 27)) * kMix2;
    return z ^ (z >> 31);
  }
  // Draw n of the sequence is finalise(state() + n x kStep) (n = 1 next); skip(n) passes over n
  // draws, so that code drawing several at once leaves the generator where n next() calls would.
  std::uint64_t state() const noexcept { return state_; }
  void skip(std::uint64_t n) noexcept { state_ += n * kStep; }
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
