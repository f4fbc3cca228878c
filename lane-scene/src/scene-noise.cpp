#include "lane-scene/scene-noise.h"

#include <cmath>
#include <cstddef>

#include <immintrin.h>

namespace lane_scene {

namespace {

std::int16_t sample(std::uint64_t bits, std::int64_t scale) {
  const std::int64_t sum = static_cast<std::int64_t>((bits & 0xff) + ((bits >> 8) & 0xff) + ((bits >> 16) & 0xff) +
                                                     ((bits >> 24) & 0xff)) - 510;
  return static_cast<std::int16_t>((sum * scale + (std::int64_t{1} << 31)) >> 32);
}

// The low 64 bits of each slot times the constant (split into its 32-bit halves): AVX2 has no
// 64-bit multiplication, so it is the low product plus the two cross products moved up.
__m256i multiplyLow64(__m256i a, __m256i low, __m256i high) {
  const __m256i cross = _mm256_add_epi64(_mm256_mul_epu32(_mm256_srli_epi64(a, 32), low), _mm256_mul_epu32(a, high));
  return _mm256_add_epi64(_mm256_mul_epu32(a, low), _mm256_slli_epi64(cross, 32));
}

struct VectorDraws {
  __m256i mix1Low = _mm256_set1_epi64x(static_cast<long long>(SeededRandom::kMix1 & 0xffffffffu));
  __m256i mix1High = _mm256_set1_epi64x(static_cast<long long>(SeededRandom::kMix1 >> 32));
  __m256i mix2Low = _mm256_set1_epi64x(static_cast<long long>(SeededRandom::kMix2 & 0xffffffffu));
  __m256i mix2High = _mm256_set1_epi64x(static_cast<long long>(SeededRandom::kMix2 >> 32));

  // SeededRandom::finalise of each slot.
  __m256i finalise(__m256i z) const {
    z = multiplyLow64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 30)), mix1Low, mix1High);
    z = multiplyLow64(_mm256_xor_si256(z, _mm256_srli_epi64(z, 27)), mix2Low, mix2High);
    return _mm256_xor_si256(z, _mm256_srli_epi64(z, 31));
  }
};

// The eight elements of four draws, as 32-bit integers in element order; the scale fits 32 bits.
__m256i samples(__m256i bits, __m256i scale) {
  // Bytes summed in pairs, then the pairs: each 32-bit half's four bytes.
  const __m256i pairs = _mm256_maddubs_epi16(bits, _mm256_set1_epi8(1));
  const __m256i sums = _mm256_sub_epi32(_mm256_madd_epi16(pairs, _mm256_set1_epi16(1)), _mm256_set1_epi32(510));
  const __m256i half = _mm256_set1_epi64x(std::int64_t{1} << 31);
  const __m256i low = _mm256_add_epi64(_mm256_mul_epi32(sums, scale), half);
  const __m256i high = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(sums, 32), scale), half);
  // An arithmetic shift by 32 is the upper 32-bit half of each product.
  return _mm256_blend_epi32(_mm256_srli_epi64(low, 32), high, 0xAA);
}

// The elements of the row's whole groups of 16 (eight draws); how many that is.
int vectorNoise(std::int16_t* row, int count, SeededRandom& r, std::int64_t scale) {
  const VectorDraws draws;
  const __m256i scaleVector = _mm256_set1_epi64x(scale);
  const std::uint64_t state = r.state(), step = SeededRandom::kStep;
  __m256i z0 = _mm256_set_epi64x(static_cast<long long>(state + 4 * step), static_cast<long long>(state + 3 * step),
                                 static_cast<long long>(state + 2 * step), static_cast<long long>(state + step));
  __m256i z1 = _mm256_add_epi64(z0, _mm256_set1_epi64x(static_cast<long long>(4 * step)));
  const __m256i eight = _mm256_set1_epi64x(static_cast<long long>(8 * step));
  int x = 0;
  for (; x + 16 <= count; x += 16) {
    const __m256i first = samples(draws.finalise(z0), scaleVector);
    const __m256i second = samples(draws.finalise(z1), scaleVector);
    // Every element lies within +-255, so the saturating pack keeps it; the pack works per
    // 128-bit half, the permutation puts the halves back in element order.
    const __m256i packed = _mm256_permute4x64_epi64(_mm256_packs_epi32(first, second), 0xD8);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(row + x), packed);
    z0 = _mm256_add_epi64(z0, eight);
    z1 = _mm256_add_epi64(z1, eight);
  }
  r.skip(static_cast<std::uint64_t>(x / 2));
  return x;
}

}  // namespace

std::int64_t noiseScale(double sigma) { return std::llround(sigma * std::sqrt(3.0) / 256.0 * 4294967296.0); }

template <bool kVector>
void noiseRow(std::int16_t* row, int count, SeededRandom& r, std::int64_t scale) {
  int x = 0;
  if constexpr (kVector)
    if (scale >= INT32_MIN && scale <= INT32_MAX) x = vectorNoise(row, count, r, scale);
  for (; x + 1 < count; x += 2) {
    const std::uint64_t bits = r.next();
    row[x] = sample(bits, scale);
    row[x + 1] = sample(bits >> 32, scale);
  }
  if (x < count) row[x] = sample(r.next(), scale);
}

template void noiseRow<false>(std::int16_t*, int, SeededRandom&, std::int64_t);
template void noiseRow<true>(std::int16_t*, int, SeededRandom&, std::int64_t);

void fillNoise(DizImg* noise, std::uint64_t seed, double sigma) {
  SeededRandom r(seed);
  const std::int64_t scale = noiseScale(sigma);
  const int elements = noise->width * noise->channels;
  for (int y = 0; y < noise->height; ++y)
    noiseRow<true>(reinterpret_cast<std::int16_t*>(noise->data + static_cast<std::ptrdiff_t>(y) * noise->stride), elements, r,
                   scale);
}

}  // namespace lane_scene
