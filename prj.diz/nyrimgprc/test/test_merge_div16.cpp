// The TYP_UINT16 division by one value multiplies by a reciprocal instead of dividing; the
// multiplier formula is exact only if it holds for every pair, so every dividend 0 .. 65535 is
// divided by every divisor 1 .. 65535 through MergeImage (vector steps) and through the
// scalar-only kernel, and held against a / v rounded half up, built incrementally. The
// sanitizer builds check every 61st divisor.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "nyrimgprc/merge.h"
#include "nyrimgprc/src/arithmetic/merge-internal.h"
#include "test_merge_support.h"

namespace mergetest {
namespace {

#if defined(__SANITIZE_ADDRESS__)
constexpr uint32_t kDivisorStep = 61;
#else
constexpr uint32_t kDivisorStep = 1;
#endif

// The first divisor (if any) in [first, 65535] stepping by `step` whose quotients are wrong.
uint32_t FirstWrongDivisor(uint32_t first, uint32_t step) {
  constexpr int kCount = 65536;
  std::vector<uint16_t> dividends(kCount);
  for (int a = 0; a < kCount; ++a) dividends[static_cast<size_t>(a)] = static_cast<uint16_t>(a);
  TestImage dividend_image = RowImage(dividends);
  TestImage quotients(kCount, 1, 1, TYP_UINT16);
  std::vector<uint16_t> scalar_quotients(kCount);
  const auto scalar_kernel = nyrimgprc::merge::MergeKernelsOf<uint16_t, false>().value_second[BIOP_DIV];
  for (uint32_t v = first; v <= 65535; v += step) {
    TestImage divisor = PixelImage<uint16_t>({static_cast<uint16_t>(v)});
    if (MergeImage(quotients.get(), dividend_image.get(), divisor.get(), BIOP_DIV) != 0) return v;
    scalar_kernel(scalar_quotients.data(), dividends.data(), static_cast<uint16_t>(v), kCount);
    // round(a / v) half up = floor((a + floor(v / 2)) / v): steps up by one whenever
    // a + floor(v / 2) reaches the next multiple of v.
    uint32_t expected = v / 2 / v, next_step = (expected + 1) * v - v / 2;
    const uint16_t* vector_row = reinterpret_cast<const uint16_t*>(quotients.Row(0));
    for (uint32_t a = 0; a < kCount; ++a) {
      if (a == next_step) {
        ++expected;
        next_step += v;
      }
      if (vector_row[a] != expected || scalar_quotients[a] != expected) return v;
    }
  }
  return 0;
}

TEST(MergeUint16Division, EveryDividendByEveryDivisorRoundsHalfUp) {
  const unsigned threads = 8;
  std::vector<std::thread> workers;
  std::vector<uint32_t> wrong(threads, 0);
  for (unsigned t = 0; t < threads; ++t) {
    workers.emplace_back(
        [&wrong, t, threads] { wrong[t] = FirstWrongDivisor(1 + t * kDivisorStep, threads * kDivisorStep); });
  }
  for (std::thread& worker : workers) worker.join();
  for (unsigned t = 0; t < threads; ++t) EXPECT_EQ(wrong[t], 0u) << "first wrong divisor in share " << t;
}

}  // namespace
}  // namespace mergetest
