// The scene's noise: approximately normal, of deviation sigma. Each element is the sum of four
// 8-bit uniforms (deviation 256 / sqrt(3)) of a SeededRandom draw, centred and scaled in 32.32
// fixed point, rounded half up; one draw serves two elements (its low half, then its high half),
// and an odd element at the end of a row takes a draw of its own.
//
// noiseRow<true> computes eight draws at a time with AVX2 (the draws of a splitmix64 sequence are
// independent of each other given the state) and gives exactly the elements of noiseRow<false>,
// one draw after another; scales beyond 32 bits (sigma above 70) take the scalar path.
#pragma once

#include <cstdint>

#include "lane-scene/seeded-random.h"
#include "nyrimgapi/dizimg.h"

namespace lane_scene {

// The 32.32 fixed-point factor from a centred sum of four bytes to noise of deviation sigma.
std::int64_t noiseScale(double sigma);

// `count` elements of noise from `r`, which is left after the draws they took.
template <bool kVector>
void noiseRow(std::int16_t* row, int count, SeededRandom& r, std::int64_t scale);
extern template void noiseRow<false>(std::int16_t*, int, SeededRandom&, std::int64_t);
extern template void noiseRow<true>(std::int16_t*, int, SeededRandom&, std::int64_t);

// Every row of a 16-bit signed image (all its channels) from one generator seeded with `seed`,
// the rows in order.
void fillNoise(DizImg* noise, std::uint64_t seed, double sigma);

}  // namespace lane_scene
