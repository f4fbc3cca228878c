/*
 * Turns element types and values into text and compares two images bit by bit. The image
 * comparison checks the shape first, then walks rows, pixels and channels and stops at the first
 * differing element. Only then are both values formatted, so equal images cost no text. Rows are
 * found through each image's own stride, so images with different gaps or row directions can still
 * be equal.
 */
#include "test-support/compare.h"

#include <cstdint>

#include "test-support/element-types.h"
#include "test-support/image.h"

namespace tro_test {

std::string TypeName(int type) {
  // The position in this list must equal the type code, and the list needs an entry for each code
  // below TYP_COUNT, or the lookup reads past its end. Codes outside the range give their number,
  // so -1 becomes "T-1".
  static const char* const kNames[] = {"U1", "U8", "U16", "U32", "U64", "I8", "I16", "I32", "I64", "F16", "F32", "F64"};
  return type >= 0 && type < TYP_COUNT ? kNames[type] : "T" + std::to_string(type);
}

namespace {

template <class T>
std::string ShowAt(const uint8_t* bytes) {
  T value;
  // Copied rather than read through a cast pointer, because a row may start at an address not
  // aligned for T.
  std::memcpy(&value, bytes, sizeof value);
  return Show(value);
}

// Element `i` of a row as text in the element's own type.
std::string ShowElement(int type, const uint8_t* row, int64_t i) {
  switch (type) {
    // The first element sits in the high bit: element 10 is in byte 1, shifted down by 7 - 2 = 5.
    case TYP_UINT1: return std::to_string((row[i / 8] >> (7 - i % 8)) & 1);
    case TYP_UINT8: return ShowAt<uint8_t>(row + i);
    case TYP_UINT16: return ShowAt<uint16_t>(row + 2 * i);
    case TYP_UINT32: return ShowAt<uint32_t>(row + 4 * i);
    case TYP_UINT64: return ShowAt<uint64_t>(row + 8 * i);
    case TYP_INT8: return ShowAt<int8_t>(row + i);
    case TYP_INT16: return ShowAt<int16_t>(row + 2 * i);
    case TYP_INT32: return ShowAt<int32_t>(row + 4 * i);
    case TYP_INT64: return ShowAt<int64_t>(row + 8 * i);
    case TYP_REAL32: return ShowAt<float>(row + 4 * i);
    case TYP_REAL64: return ShowAt<double>(row + 8 * i);
    default: {
      // Half precision (and anything else of 16 bits) as its bit pattern.
      uint16_t bits;
      std::memcpy(&bits, row + 2 * i, sizeof bits);
      char text[16];
      std::snprintf(text, sizeof text, "0x%04x", static_cast<unsigned>(bits));
      return text;
    }
  }
}

// `i` counts elements, not pixels. One-bit elements are compared alone, so neighbouring and
// padding bits do not matter. Wider ones compare whole bytes: element 3 at 16 bits covers bytes 6
// and 7.
bool SameBits(const uint8_t* a, const uint8_t* b, int64_t i, int bits) {
  if (bits == 1) return ((a[i / 8] ^ b[i / 8]) >> (7 - i % 8) & 1) == 0;
  return std::memcmp(a + i * bits / 8, b + i * bits / 8, static_cast<size_t>(bits / 8)) == 0;
}

}  // namespace

::testing::AssertionResult SameImages(const DizImg& got, const DizImg& expected) {
  // This must come first, since the loops below use the expected shape to index both images.
  if (got.width != expected.width || got.height != expected.height || got.channels != expected.channels ||
      got.element_type != expected.element_type)
    return ::testing::AssertionFailure() << "got " << got.width << "x" << got.height << "x" << got.channels << " "
                                         << TypeName(got.element_type) << ", expected " << expected.width << "x"
                                         << expected.height << "x" << expected.channels << " "
                                         << TypeName(expected.element_type);
  const int bits = GetDizTypeBits(expected.element_type);
  for (int y = 0; y < expected.height; ++y)
    for (int64_t x = 0; x < expected.width; ++x)
      for (int c = 0; c < expected.channels; ++c) {
        // Channels are interleaved: pixel 2, channel 1 of a three-channel image is element 2 * 3 +
        // 1 = 7.
        const int64_t i = x * expected.channels + c;
        if (!SameBits(RowOf(got, y), RowOf(expected, y), i, bits))
          return ::testing::AssertionFailure()
                 << "pixel (" << x << ", " << y << ") channel " << c << ": got "
                 << ShowElement(got.element_type, RowOf(got, y), i) << ", expected "
                 << ShowElement(expected.element_type, RowOf(expected, y), i);
      }
  return ::testing::AssertionSuccess();
}

}  // namespace tro_test
