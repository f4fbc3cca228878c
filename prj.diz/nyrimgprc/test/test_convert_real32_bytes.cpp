// TYP_REAL32 into TYP_UINT8 for every binary32 input: the vector steps (with their shortcut for
// lanes that need no upper clamp) against the reference model, in lines of consecutive bit
// patterns, so that steps wholly in range, wholly NaN or huge, and mixed at the boundaries all occur.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <thread>
#include <vector>

#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "test_convert_model.h"

namespace {

TEST(ConvertReal32IntoUint8, EveryInputMatchesTheModel) {
#if defined(__SANITIZE_ADDRESS__)
  constexpr uint64_t kStride = 31;
#else
  constexpr uint64_t kStride = 1;
#endif
  constexpr uint64_t kInputs = (uint64_t{1} << 32) / kStride;
  constexpr int kThreads = 4;
  constexpr uint64_t kChunk = 1 << 16;
  std::atomic<uint64_t> mismatches{0};
  std::atomic<uint64_t> first_mismatch{~uint64_t{0}};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::vector<uint32_t> bits(kChunk);
      std::vector<uint8_t> out(kChunk);
      for (uint64_t start = t * kChunk; start < kInputs; start += kThreads * kChunk) {
        const auto count = static_cast<ptrdiff_t>(std::min(kChunk, kInputs - start));
        for (ptrdiff_t i = 0; i < count; ++i) bits[static_cast<size_t>(i)] = static_cast<uint32_t>((start + i) * kStride);
        nyrimgprc::convert::ConvertLine<uint8_t, float, true>(out.data(), reinterpret_cast<const uint8_t*>(bits.data()),
                                                              count);
        for (ptrdiff_t i = 0; i < count; ++i) {
          float x;
          std::memcpy(&x, &bits[static_cast<size_t>(i)], sizeof x);
          if (out[static_cast<size_t>(i)] != convert_test::ModelConvert<uint8_t, float>(x)) {
            ++mismatches;
            uint64_t seen = first_mismatch.load();
            while (bits[static_cast<size_t>(i)] < seen &&
                   !first_mismatch.compare_exchange_weak(seen, bits[static_cast<size_t>(i)])) {
            }
          }
        }
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0u) << std::hex << "first at binary32 0x" << first_mismatch.load();
}

}  // namespace
