/*
 * Runs two implementations of one image operation on the same random source and requires identical
 * results from both. ExpectSamePaths walks through line widths, channel counts and memory layouts,
 * fills a source for each combination, with FillByType when the caller gives no filler, and hands
 * it to both paths. The return codes are checked first, then the pixels, then the whole buffers.
 */
#include "test-support/parity.h"

#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/line-lengths.h"
#include "test-support/values.h"

namespace tro_test {

namespace {

void FillByType(TestImage& image, std::mt19937_64& random) {
  switch (image.get()->element_type) {
    case TYP_UINT8: return FillRandom<uint8_t>(image, random);
    case TYP_UINT16: return FillRandom<uint16_t>(image, random);
    case TYP_UINT32: return FillRandom<uint32_t>(image, random);
    case TYP_UINT64: return FillRandom<uint64_t>(image, random);
    case TYP_INT8: return FillRandom<int8_t>(image, random);
    case TYP_INT16: return FillRandom<int16_t>(image, random);
    case TYP_INT32: return FillRandom<int32_t>(image, random);
    case TYP_INT64: return FillRandom<int64_t>(image, random);
    case TYP_REAL32: return FillRandom<float>(image, random);
    case TYP_REAL64: return FillRandom<double>(image, random);
    default: {
      // The byte filler takes a 32-bit generator, so one is seeded from a single draw of the
      // caller's, which keeps the content dependent on the seed.
      std::mt19937 bytes(static_cast<uint32_t>(random()));
      return FillRandomBytes(image, bytes);
    }
  }
}

}  // namespace

void ExpectSamePaths(const ParityShape& shape, const ImageOperation& vector_path, const ImageOperation& scalar_path,
                     uint64_t seed, const ImageFiller& fill) {
  // Odd gaps, so that rows start at every alignment.
  const Layout layouts[] = {{}, {7}, {1, true}, {3, false, 2}};
  const bool whole_bytes = GetDizTypeBits(shape.src_type) % 8 == 0 && GetDizTypeBits(shape.dst_type) % 8 == 0;
  // One generator serves all combinations in turn, so an image's content depends on the fills
  // before it as well as on the seed.
  std::mt19937_64 random(seed);
  for (const int width : kLineLengths)
    for (const int channels : shape.channels)
      for (size_t k = 0; k < std::size(layouts); ++k) {
        const Layout& src_layout = layouts[k];
        // The destination takes the next layout, wrapping round: source 3 goes with destination 0.
        const Layout& dst_layout = layouts[(k + 1) % std::size(layouts)];
        if (!whole_bytes && (src_layout.margin != 0 || dst_layout.margin != 0)) continue;
        const int height = 9 + 3 * (width % 5);
        TestImage src(width, height, channels, shape.src_type, src_layout);
        if (fill) fill(src, random);
        else FillByType(src, random);
        TestImage vector_dst(width, height, channels, shape.dst_type, dst_layout);
        // Copied before either path runs, so both destinations start alike.
        TestImage scalar_dst = vector_dst;
        const std::string where = std::to_string(width) + "x" + std::to_string(height) + "x" +
                                  std::to_string(channels) + " " + TypeName(shape.src_type) + " to " +
                                  TypeName(shape.dst_type) + ", layouts " + std::to_string(k) + " and " +
                                  std::to_string((k + 1) % std::size(layouts));
        // A failed ASSERT returns from this function, so later combinations are not run.
        ASSERT_EQ(vector_path(vector_dst.get(), src.get()), NO_ERRORS) << "vector path, " << where;
        ASSERT_EQ(scalar_path(scalar_dst.get(), src.get()), NO_ERRORS) << "scalar path, " << where;
        ASSERT_TRUE(SameImages(*vector_dst.get(), *scalar_dst.get())) << where;
        ASSERT_TRUE(vector_dst.bytes() == scalar_dst.bytes()) << "bytes beside the pixels differ, " << where;
      }
}

}  // namespace tro_test
