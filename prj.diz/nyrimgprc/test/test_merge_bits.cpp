// MergeImage on one-bit images: the bit rules of every code against a bit-by-bit reference at
// row lengths around the byte and the 32-byte step, partial last bytes that keep their spare
// bits, one-bit single pixels turning into copies, fills and inversions (also in place and over
// overlapping rows), and the statuses of the one-bit path.
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "nyrimgprc/merge.h"
#include "test-support/compare.h"
#include "test-support/element-types.h"
#include "test-support/image.h"
#include "test-support/values.h"
#include "test_merge_model.h"

namespace mergetest {
using namespace tro_test;
namespace {

// Compares MergeImage on TYP_UINT1 images with a truth table, BitRule, one bit at a time. The
// random tests fill whole bytes, keep a copy of the destination from before the call, and pass
// ExpectBits a lambda that works out the wanted bit from the sources. In-place runs overwrite a
// source, so their lambdas read the untouched original instead. The generators have fixed seeds,
// so a failure repeats. The last test covers refused calls, where the table cases must also leave
// the destination bytes as they were.
constexpr int kBitOps[] = {BIOP_MIN, BIOP_MAX, BIOP_ADD, BIOP_DIF, BIOP_ADF, BIOP_MUL, BIOP_AVG, BIOP_POW};

// The rules are the integer ones held to 0 .. 1. 1 + 1 saturates to 1, so BIOP_ADD is an or; 0 - 1
// saturates to 0; the average rounds up, (1 + 0 + 1) / 2 = 1, and is an or as well. For BIOP_POW,
// 0^0 is 1 and 0^1 is 0, which leaves a || !b.
bool BitRule(int op, bool a, bool b) {
  switch (op) {
    case BIOP_MIN:
    case BIOP_MUL: return a && b;
    case BIOP_MAX:
    case BIOP_ADD:
    case BIOP_AVG: return a || b;
    case BIOP_DIF: return a && !b;
    case BIOP_ADF: return a != b;
    case BIOP_POW: return a || !b;
    default: return false;
  }
}

// Fills up to the end of the last partial byte, so the spare bits are random too and a kernel that
// clears or overwrites them is noticed. 13 elements take (13 + 7) / 8 = 2 bytes, 3 bits of them
// spare.
void FillRandomBytes(TestImage& image, std::mt19937_64& random) {
  const int64_t row_bytes = (image.RowElements() + 7) / 8;
  for (int y = 0; y < image.height(); ++y) {
    for (int64_t k = 0; k < row_bytes; ++k) image.Row(y)[k] = static_cast<uint8_t>(random());
  }
}

// Every row bit of dst is expected(y, i); the spare bits of a partial last byte are those of
// `before`.
template <class Expected>
void ExpectBits(const TestImage& dst, const TestImage& before, Expected expected) {
  // An ASSERT leaves only the function it stands in, so after a mismatch here the calling test
  // continues with its next case.
  const int64_t n = dst.RowElements();
  for (int y = 0; y < dst.height(); ++y) {
    for (int64_t i = 0; i < n; ++i) {
      ASSERT_EQ(BitAt(dst, y, i), expected(y, i)) << "row " << y << " bit " << i;
    }
    // Runs from the end of the row to the next byte boundary: bits 13, 14 and 15 for a row of 13,
    // none for a row of 16.
    for (int64_t i = n; i % 8 != 0; ++i) ASSERT_EQ(BitAt(dst, y, i), BitAt(before, y, i)) << "spare bit " << i;
  }
}

TEST(MergeBits, RulesOfEveryCodeAtEveryLength) {
  std::mt19937_64 random(1);
  for (const int op : kBitOps) {
    for (const int width : {1, 7, 8, 9, 13, 16, 127, 128, 129, 255, 256, 300}) {
      for (const int channels : {1, 3}) {
        for (const int height : {1, 4}) {
          // Odd widths give the first source and the destination different gaps (3 and 2), so
          // their rows advance by different amounts; even widths have no gap.
          const int gap = width % 2 == 0 ? 0 : 3;
          // Widths 9, 129, 255 and 300 store the first source bottom-up while the other images
          // keep the default order, so a row has to be found from its own image's layout.
          const bool bottom_up = width % 3 == 0;
          TestImage a(width, height, channels, TYP_UINT1, gap, bottom_up), b(width, height, channels, TYP_UINT1);
          TestImage dst(width, height, channels, TYP_UINT1, gap == 0 ? 0 : 2);
          FillRandomBytes(a, random);
          FillRandomBytes(b, random);
          FillRandomBytes(dst, random);
          // Has to be a copy with its own pixels, taken after the fill and before the call.
          const TestImage before = dst;
          ASSERT_EQ(MergeImage(dst.get(), a.get(), b.get(), op), 0);
          ExpectBits(dst, before, [&](int y, int64_t i) { return BitRule(op, BitAt(a, y, i), BitAt(b, y, i)); });
          // In place on the first source.
          TestImage in_place = a;
          ASSERT_EQ(MergeImage(in_place.get(), in_place.get(), b.get(), op), 0);
          // a is both the operand to read and the earlier state of in_place, which began as its
          // copy.
          ExpectBits(in_place, a, [&](int y, int64_t i) { return BitRule(op, BitAt(a, y, i), BitAt(b, y, i)); });
        }
      }
    }
  }
}

TEST(MergeBits, PartialByteKeepsItsSpareBits) {
  TestImage a(13, 1, 1, TYP_UINT1), b(13, 1, 1, TYP_UINT1), dst(13, 1, 1, TYP_UINT1);
  a.Row(0)[0] = 0xF0;
  a.Row(0)[1] = 0xFF;
  b.Row(0)[0] = 0x3C;
  b.Row(0)[1] = 0x50;
  dst.Row(0)[1] = 0x05;  // spare bits 101
  ASSERT_EQ(MergeImage(dst.get(), a.get(), b.get(), BIOP_ADF), 0);
  EXPECT_EQ(dst.Row(0)[0], 0xCC);
  // The second bytes give 0xFF ^ 0x50 = 0xAF. Its top five bits belong to the row and make 0xA8;
  // the low three stay 101 from the destination, so the byte is 0xAD.
  EXPECT_EQ(dst.Row(0)[1], 0xA8 | 0x05);
}

// A one-bit 1 x 1 source s on either side of every code: the rule with s fixed, for every bit.
TEST(MergeBits, SingleBitSourceOnEitherSide) {
  std::mt19937_64 random(2);
  for (const int op : kBitOps) {
    for (const bool s : {false, true}) {
      // The side matters for the ordered codes. With s = 1, BIOP_DIF clears the row when s is
      // second (x and not 1) but inverts it when s is first (1 and not x).
      for (const bool value_second : {false, true}) {
        TestImage image(21, 3, 1, TYP_UINT1, 1), dst(21, 3, 1, TYP_UINT1);
        TestImage pixel(1, 1, 1, TYP_UINT1);
        // For s = 0 the seven unused bits are set, so code that tests the whole byte against zero
        // would take the pixel for a 1.
        pixel.Row(0)[0] = s ? 0x80 : 0x7F;  // only the top bit counts
        FillRandomBytes(image, random);
        FillRandomBytes(dst, random);
        const TestImage before = dst;
        const int status = value_second ? MergeImage(dst.get(), image.get(), pixel.get(), op)
                                        : MergeImage(dst.get(), pixel.get(), image.get(), op);
        ASSERT_EQ(status, 0) << "op " << op << " s " << s << " value second " << value_second;
        ExpectBits(dst, before, [&](int y, int64_t i) {
          const bool x = BitAt(image, y, i);
          return value_second ? BitRule(op, x, s) : BitRule(op, s, x);
        });
        // The same in place.
        TestImage in_place = image;
        ASSERT_EQ(value_second ? MergeImage(in_place.get(), in_place.get(), pixel.get(), op)
                               : MergeImage(in_place.get(), pixel.get(), in_place.get(), op),
                  0);
        ExpectBits(in_place, image, [&](int y, int64_t i) {
          const bool x = BitAt(image, y, i);
          return value_second ? BitRule(op, x, s) : BitRule(op, s, x);
        });
      }
    }
  }
}

// The inversion reads a copy when the destination's rows lie over rows the pass has yet to read.
TEST(MergeBits, InversionOverOverlappingRows) {
  std::mt19937_64 random(3);
  TestImage buffer(40, 5, 1, TYP_UINT1);
  FillRandomBytes(buffer, random);
  const TestImage original = buffer;
  // Both headers point into the same pixels: upper covers rows 0 .. 3 and lower rows 1 .. 4.
  // Writing lower row 0 destroys upper row 1 before it is read; without a copy, buffer row 2 would
  // become row 0 inverted twice.
  DizImg upper = *buffer.get(), lower = *buffer.get();
  upper.height = lower.height = 4;
  lower.data += lower.stride;
  TestImage pixel(1, 1, 1, TYP_UINT1);
  pixel.Row(0)[0] = 0x80;
  ASSERT_EQ(MergeImage(&lower, pixel.get(), &upper, BIOP_DIF), 0);  // 1 and not x
  // Starts at 1 because row 0 belongs to upper alone and is not written.
  for (int y = 1; y < 5; ++y) {
    for (int64_t i = 0; i < 40; ++i) ASSERT_EQ(BitAt(buffer, y, i), !BitAt(original, y - 1, i)) << y << " " << i;
  }
}

TEST(MergeBits, Statuses) {
  struct Case {
    const char* name;
    int expected;
    int op;
    int src2_width;
    int src2_channels;
    int memory_kind;
    // Gives the second source height 1 instead of 3; with src2_width 1 it is a single pixel.
    bool src2_pixel;
  };
  const Case cases[] = {
      {"EUC", BAD_ARGS, BIOP_EUC, 12, 2, 0, false},
      {"DIV", BAD_ARGS, BIOP_DIV, 12, 2, 0, false},
      {"SSQ", BAD_ARGS, BIOP_SSQ, 12, 2, 0, false},
      {"AND", NOT_IMPLEMENTED, BIOP_AND, 12, 2, 0, false},
      {"XOR", NOT_IMPLEMENTED, BIOP_XOR, 12, 2, 0, false},
      {"code 0", NOT_IMPLEMENTED, 0, 12, 2, 0, false},
      {"code 11", NOT_IMPLEMENTED, 11, 12, 2, 0, false},
      {"code 16", NOT_IMPLEMENTED, 16, 12, 2, 0, false},
      {"code -1", NOT_IMPLEMENTED, -1, 12, 2, 0, false},
      {"width differs", BAD_ARGS, BIOP_ADD, 11, 2, 0, false},
      {"size error before code", BAD_ARGS, BIOP_EUC, 11, 2, 0, false},
      {"memory kind", NOT_IMPLEMENTED, BIOP_ADD, 12, 2, 1, false},
      {"pixel with the destination's channels", NOT_IMPLEMENTED, BIOP_ADD, 1, 2, 0, true},
      {"pixel, EUC", BAD_ARGS, BIOP_EUC, 1, 1, 0, true},
      {"pixel, AND", NOT_IMPLEMENTED, BIOP_AND, 1, 1, 0, true},
      {"pixel, code 12", NOT_IMPLEMENTED, 12, 1, 1, 0, true},
      {"pixel, memory kind", NOT_IMPLEMENTED, BIOP_ADD, 1, 1, 1, true},
  };
  for (const Case& c : cases) {
    TestImage dst(12, 3, 2, TYP_UINT1), a(12, 3, 2, TYP_UINT1);
    TestImage b(c.src2_width, c.src2_pixel ? 1 : 3, c.src2_channels, TYP_UINT1);
    // Set on all three images alike, so the status comes from the kind itself and not from a
    // difference between them.
    dst.get()->memory_kind = a.get()->memory_kind = b.get()->memory_kind = c.memory_kind;
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(MergeImage(dst.get(), a.get(), b.get(), c.op), c.expected) << c.name;
    EXPECT_EQ(dst.bytes(), before) << c.name;
  }
  TestImage dst(12, 3, 1, TYP_UINT1), a(12, 3, 1, TYP_UINT1), pixel(1, 1, 1, TYP_UINT1);
  int marker = 0;
  a.get()->extra = &marker;
  EXPECT_EQ(MergeImage(dst.get(), a.get(), dst.get(), BIOP_ADD), BAD_ARGS) << "extra differs";
  EXPECT_EQ(MergeImage(dst.get(), a.get(), pixel.get(), BIOP_ADD), BAD_ARGS) << "extra differs, pixel";
  // The extra pointers agree again before data is cleared, which leaves the null data as the one
  // reason for the next refusal.
  a.get()->extra = nullptr;
  a.get()->data = nullptr;
  EXPECT_EQ(MergeImage(dst.get(), a.get(), dst.get(), BIOP_ADD), BAD_ARGS) << "invalid source";
  TestImage narrow(0, 3, 1, TYP_UINT1);
  EXPECT_EQ(MergeImage(narrow.get(), narrow.get(), narrow.get(), BIOP_ADD), BAD_ARGS) << "empty destination";
}

}  // namespace
}  // namespace mergetest
