// The byte threshold row behind the fixed and Otsu binarizations: its 32-byte vector steps give
// the bytes of the element rule at every level and every length around the step, and over a
// destination lying at or behind its source in the same buffer (as the in-place calls use it).
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

#include "nyrimgprc/src/binarization/binarize-internal.h"
#include "test-support/line-lengths.h"
#include "test-support/opencv.h"

namespace binarizetest {
using namespace tro_test;
namespace {

using nyrimgprc::binarize::MaskValuesOf;
using nyrimgprc::binarize::ThresholdByteRow;

TEST(BinarizeBytes, VectorRowSameAsElementRuleAtEveryLevel) {
  std::mt19937 rng(5);
  for (const int n : kLineLengths)
    for (int level = 0; level < 256; ++level)
      for (const bool inverse : {false, true}) {
        // One byte in front, so that the rows start off any alignment.
        std::vector<uint8_t> src(n + 1);
        for (uint8_t& v : src) v = static_cast<uint8_t>(rng());
        std::vector<uint8_t> vector_bytes(n + 1, 7), scalar_bytes(n + 1, 7);
        const auto values = MaskValuesOf(inverse);
        ThresholdByteRow<true>(vector_bytes.data() + 1, src.data() + 1, n, static_cast<uint8_t>(level), values);
        ThresholdByteRow<false>(scalar_bytes.data() + 1, src.data() + 1, n, static_cast<uint8_t>(level), values);
        ASSERT_EQ(vector_bytes, scalar_bytes) << "n " << n << " level " << level;
        ASSERT_EQ(vector_bytes[0], 7);
        for (int i = 1; i <= n; ++i)
          ASSERT_EQ(scalar_bytes[i], (src[i] >= level) != inverse ? 255 : 0) << "n " << n << " level " << level;
      }
}

// dst = src - shift in one buffer: every step reads its source bytes before it stores over them,
// so the vector row gives what the element-by-element pass gives.
TEST(BinarizeBytes, DestinationBehindItsSource) {
  std::mt19937 rng(9);
  for (const int n : {31, 32, 33, 64, 65, 100})
    for (const int shift : {0, 1, 5, 31, 32, 33, 40}) {
      std::vector<uint8_t> original(n + shift);
      for (uint8_t& v : original) v = static_cast<uint8_t>(rng());
      std::vector<uint8_t> by_vector = original, by_element = original;
      ThresholdByteRow<true>(by_vector.data(), by_vector.data() + shift, n, 128, MaskValuesOf(false));
      ThresholdByteRow<false>(by_element.data(), by_element.data() + shift, n, 128, MaskValuesOf(false));
      EXPECT_EQ(by_vector, by_element) << "n " << n << " shift " << shift;
      for (int i = 0; i < n; ++i) ASSERT_EQ(by_element[i], original[i + shift] >= 128 ? 255 : 0) << i;
    }
}

}  // namespace
}  // namespace binarizetest
