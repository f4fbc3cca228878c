// Exhaustive sweeps of Fixed16: the conversion from float over all 2^32 float patterns (one N)
// against a double reference, and the saturating sum over all 2^32 raw pairs against
// _mm256_adds_epi16. The references run eight or sixteen slots at a time and the domain is split
// over the machine's threads. Under the sanitizers a strided subset with every boundary
// neighbourhood stands in for the whole domain.
#include <gtest/gtest.h>
#include <immintrin.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <cstring>
#include <thread>
#include <vector>

#include "fixed16_ops.h"

namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kWholeDomain = false;
#else
constexpr bool kWholeDomain = true;
#endif

constexpr int kSweptN = 9;
constexpr uint32_t kChunk = 4096;

// Runs body(first, count) over [0, 2^32) in chunks, spread over the hardware threads.
template <class Body>
void OverTheDomain(Body body) {
  const unsigned threads = std::max(1u, std::thread::hardware_concurrency());
  std::atomic<uint64_t> next{0};
  std::vector<std::thread> workers;
  constexpr uint64_t kEnd = uint64_t{1} << 32, kSlice = uint64_t{1} << 24;
  for (unsigned t = 0; t < threads; ++t)
    workers.emplace_back([&] {
      for (uint64_t start = next.fetch_add(kSlice); start < kEnd; start = next.fetch_add(kSlice))
        for (uint64_t first = start; first < start + kSlice; first += kChunk) body(static_cast<uint32_t>(first));
    });
  for (std::thread& w : workers) w.join();
}

// The reference conversion of eight floats, in double: NaN 0, saturation, truncation.
__m128i ReferenceFromFloatEight(__m256 x, __m256d scale) {
  const __m256d bound_high = _mm256_set1_pd(32767.0), bound_low = _mm256_set1_pd(-32768.0);
  __m128i halves[2];
  for (int h = 0; h < 2; ++h) {
    const __m256d v = _mm256_mul_pd(_mm256_cvtps_pd(h == 0 ? _mm256_castps256_ps128(x) : _mm256_extractf128_ps(x, 1)),
                                    scale);
    const __m256d is_nan = _mm256_cmp_pd(v, v, _CMP_UNORD_Q);
    const __m256d clamped = _mm256_min_pd(_mm256_max_pd(v, bound_low), bound_high);
    const __m256d finite = _mm256_andnot_pd(is_nan, clamped);  // NaN slots become +0.0
    halves[h] = _mm256_cvttpd_epi32(finite);
  }
  return _mm_packs_epi32(halves[0], halves[1]);
}

// One chunk of float patterns: the type's conversion against the reference; the first pattern
// that differs, or none.
bool ConversionChunkMatches(uint32_t first, uint32_t count, uint32_t* differing) {
  alignas(32) std::array<int16_t, kChunk> got;
  alignas(32) std::array<int16_t, kChunk> expected;
  const auto to_raw = nn_test::Ops(kSweptN).from_float;
  for (uint32_t i = 0; i < count; ++i) got[i] = Fixed16<kSweptN>::FromFloat(std::bit_cast<float>(first + i)).raw;
  const __m256d scale = _mm256_set1_pd(double{1 << kSweptN});
  const __m256i step = _mm256_set1_epi32(8);
  __m256i bits = _mm256_add_epi32(_mm256_set1_epi32(static_cast<int>(first)), _mm256_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7));
  for (uint32_t i = 0; i < count; i += 8, bits = _mm256_add_epi32(bits, step))
    _mm_store_si128(reinterpret_cast<__m128i*>(&expected[i]), ReferenceFromFloatEight(_mm256_castsi256_ps(bits), scale));
  if (std::memcmp(got.data(), expected.data(), count * sizeof(int16_t)) == 0) return true;
  for (uint32_t i = 0; i < count; ++i)
    if (got[i] != expected[i] || to_raw(std::bit_cast<float>(first + i)) != expected[i]) {
      *differing = first + i;
      return false;
    }
  return false;
}

// Bit patterns around the places where the rule changes: signed zeros, the saturation bounds,
// the infinities and the NaN ranges, the largest finite values.
std::vector<uint32_t> BoundaryPatterns() {
  std::vector<uint32_t> centres;
  for (const float f : {0.0f, 32767.0f / (1 << kSweptN), 32768.0f / (1 << kSweptN), 32769.0f / (1 << kSweptN),
                        std::numeric_limits<float>::infinity(), std::numeric_limits<float>::max()})
    for (const float s : {f, -f}) centres.push_back(std::bit_cast<uint32_t>(s));
  return centres;
}

TEST(Fixed16Sweep, FromFloatOverEveryFloatPattern) {
  std::atomic<int64_t> failures{0};
  std::atomic<uint32_t> first_failure{0};
  const auto chunk = [&](uint32_t first) {
    uint32_t differing = 0;
    if (!ConversionChunkMatches(first, kChunk, &differing) && failures.fetch_add(1) == 0) first_failure = differing;
  };
  if constexpr (kWholeDomain) {
    OverTheDomain(chunk);
  } else {
    for (uint64_t first = 0; first < (uint64_t{1} << 32); first += uint64_t{kChunk} * 61) chunk(static_cast<uint32_t>(first));
    for (const uint32_t centre : BoundaryPatterns()) chunk(centre - kChunk / 2);
  }
  EXPECT_EQ(failures.load(), 0) << "first differing pattern 0x" << std::hex << first_failure.load();
}

// The type's sums of one left operand with every right operand against the instruction.
bool SumRowMatches(int16_t a, int16_t* differing) {
  alignas(32) static thread_local std::array<int16_t, 65536> right, got;
  for (int b = 0; b < 65536; ++b) right[static_cast<size_t>(b)] = static_cast<int16_t>(b - 32768);
  for (size_t b = 0; b < 65536; ++b) got[b] = (Fixed16<kSweptN>::FromRaw(a) + Fixed16<kSweptN>::FromRaw(right[b])).raw;
  const __m256i left = _mm256_set1_epi16(a);
  for (size_t b = 0; b < 65536; b += 16) {
    const __m256i expected =
        _mm256_adds_epi16(left, _mm256_load_si256(reinterpret_cast<const __m256i*>(&right[b])));
    const __m256i mine = _mm256_load_si256(reinterpret_cast<const __m256i*>(&got[b]));
    if (_mm256_movemask_epi8(_mm256_cmpeq_epi16(expected, mine)) != -1) {
      *differing = right[b];
      return false;
    }
  }
  return true;
}

TEST(Fixed16Sweep, SaturatingSumOverEveryRawPair) {
  std::vector<int> lefts;
  if constexpr (kWholeDomain) {
    for (int a = -32768; a <= 32767; ++a) lefts.push_back(a);
  } else {
    for (int a = -32768; a <= 32767; a += 31) lefts.push_back(a);
    for (const int centre : {-32768, -16384, -1, 0, 1, 16384, 32767})
      for (int d = -3; d <= 3; ++d) lefts.push_back(std::clamp(centre + d, -32768, 32767));
  }
  std::atomic<size_t> next{0};
  std::atomic<int64_t> failures{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t)
    workers.emplace_back([&] {
      for (size_t i = next.fetch_add(1); i < lefts.size(); i = next.fetch_add(1)) {
        int16_t differing = 0;
        if (!SumRowMatches(static_cast<int16_t>(lefts[i]), &differing)) failures.fetch_add(1);
      }
    });
  for (std::thread& w : workers) w.join();
  EXPECT_EQ(failures.load(), 0);
}

}  // namespace
