// TYP_REAL32 into TYP_UINT8 for every binary32 input: the vector steps (with their shortcut for
// slots that need no upper clamp) against the reference model, in lines of consecutive bit
// patterns, so that steps wholly in range, wholly NaN or huge, and mixed at the boundaries all occur.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "nyrimgprc/src/conversion/convert-kernels.h"
#include "test_convert_model.h"

namespace {

TEST(ConvertReal32IntoUint8, EveryInputMatchesTheModel) {
  const auto convert = [](const std::vector<uint32_t>& bits) {
    std::vector<uint8_t> out(bits.size());
    nyrimgprc::convert::ConvertLine<uint8_t, float, true>(out.data(), reinterpret_cast<const uint8_t*>(bits.data()),
                                                          static_cast<ptrdiff_t>(bits.size()));
    return out;
  };
  convert_test::ExpectEveryBinary32(4, convert, [](uint32_t bits, uint8_t got) {
    float x;
    std::memcpy(&x, &bits, sizeof x);
    return got == convert_test::ModelConvert<uint8_t, float>(x);
  });
}

}  // namespace
