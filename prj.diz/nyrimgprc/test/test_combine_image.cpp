// CombineImage: its checks in order with nothing written, the normalisation (unfolded channels,
// one-row views, the exchanges of a lone one-pixel source or key, including the NaN case that
// the source exchange decides), the dispatch, the absolute-order kernels at every block slot
// and tail, and the result against OpenCV's compare and masked copy.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <limits>
#include <random>
#include <string>
#include <vector>

#include "nyrimgprc/combine.h"
#include "test-support/image.h"
#include "test-support/opencv.h"
#include "test-support/page-faults.h"
#include "test_combine_model.h"

namespace combinetest {
namespace {

using tro_test::Layout;
using tro_test::TestImage;

TestImage Pixels(int width, int height, int bytes, const Layout& layout = {}) {
  return TestImage(width, height, bytes, TYP_UINT8, layout);
}

TestImage Filled(int width, int height, int channels, int type, uint8_t byte, const Layout& layout = {}) {
  Layout l = layout;
  l.fill = byte;
  return TestImage(width, height, channels, type, l);
}

// Keys of one value everywhere.
TestImage KeysOf(int width, int height, int channels, int type, double value, const Layout& layout = {}) {
  TestImage key(width, height, channels, type, layout);
  for (int y = 0; y < height; ++y)
    for (int i = 0; i < width * channels; ++i) PutKey(key.Row(y) + i * KeyBytes(type), type, Key(type, value));
  return key;
}

// ---- Checks, in their order, with nothing written ------------------------------------------

struct EntryCase {
  const char* name;
  int op;
  int expected;
  // Headers of 4 x 3 Uint8 images (keys Int16) changed for the case.
  void (*prepare)(DizImg*& d, DizImg*& s1, DizImg*& s2, DizImg*& k1, DizImg*& k2);
};

DizImg* Null() { return nullptr; }

const EntryCase kEntryCases[] = {
    {"null dst", 2, BAD_ARGS, [](DizImg*& d, DizImg*&, DizImg*&, DizImg*&, DizImg*&) { d = Null(); }},
    {"null src1", 2, BAD_ARGS, [](DizImg*&, DizImg*& s1, DizImg*&, DizImg*&, DizImg*&) { s1 = Null(); }},
    {"null src2", 2, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*& s2, DizImg*&, DizImg*&) { s2 = Null(); }},
    {"null key1", 2, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*&) { k1 = Null(); }},
    {"null key2", 0, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*& k2) { k2 = Null(); }},
    {"src1 of another type", 2, BAD_ARGS, [](DizImg*&, DizImg*& s1, DizImg*&, DizImg*&, DizImg*&) { s1->element_type = TYP_INT8; }},
    {"src2 of other channels", 2, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*& s2, DizImg*&, DizImg*&) { s2->channels = 2; }},
    {"key2 of another type", 0, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*& k2) { k2->element_type = TYP_UINT16; }},
    {"keys of 2 channels, dst of 1", 7, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*& k2) {
       k1->channels = k2->channels = 2;
     }},
    {"src1 narrower, not one pixel", 2, BAD_ARGS, [](DizImg*&, DizImg*& s1, DizImg*&, DizImg*&, DizImg*&) { s1->width = 3; }},
    {"key2 shorter, not one pixel", 0, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*& k2) { k2->height = 2; }},
    {"a bad image wins over op 8", 8, BAD_ARGS, [](DizImg*&, DizImg*& s1, DizImg*&, DizImg*&, DizImg*&) { s1->height = 1; }},
    {"op 8", 8, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*&) {}},
    {"op 15", 15, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*&) {}},
    {"op -1", -1, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*&) {}},
    {"op 16", 16, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*&) {}},
    {"op 8 after a key exchange", 8, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*&) {
       k1->width = k1->height = 1;
     }},
    {"half-precision keys", 2, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*& k2) {
       k1->element_type = k2->element_type = TYP_REAL16;
     }},
    {"one-bit keys", 5, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*& k2) {
       k1->element_type = k2->element_type = TYP_UINT1;
     }},
    {"key type 12", 1, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*& k2) {
       k1->element_type = k2->element_type = TYP_COUNT;
     }},
    {"negative key type", 1, BAD_ARGS, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*& k2) {
       k1->element_type = k2->element_type = -2;
     }},
    {"negative image type", 3, BAD_ARGS, [](DizImg*& d, DizImg*& s1, DizImg*& s2, DizImg*&, DizImg*&) {
       d->element_type = s1->element_type = s2->element_type = -2;
     }},
    {"one-bit dst of 4 channels", 4, NOT_IMPLEMENTED, [](DizImg*& d, DizImg*& s1, DizImg*& s2, DizImg*&, DizImg*&) {
       for (DizImg* i : {d, s1, s2}) {
         i->element_type = TYP_UINT1;
         i->channels = 4;
       }
     }},
    {"one-pixel key1 under op 1", 1, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*&) {
       k1->width = k1->height = 1;
     }},
    {"one-pixel key1 under op 2", 2, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*& k1, DizImg*&) {
       k1->width = k1->height = 1;
     }},
    {"one-pixel key2 under op 4", 4, NOT_IMPLEMENTED, [](DizImg*&, DizImg*&, DizImg*&, DizImg*&, DizImg*& k2) {
       k2->width = k2->height = 1;
     }},
    {"one-pixel src1 with full keys", 2, NOT_IMPLEMENTED, [](DizImg*&, DizImg*& s1, DizImg*&, DizImg*&, DizImg*&) {
       s1->width = s1->height = 1;
     }},
    {"both sources one pixel", 9, NOT_IMPLEMENTED, [](DizImg*&, DizImg*& s1, DizImg*& s2, DizImg*&, DizImg*&) {
       s1->width = s1->height = s2->width = s2->height = 1;
     }},
};

TEST(CombineImageChecks, StatusesInOrderWithNothingWritten) {
  for (const EntryCase& c : kEntryCases) {
    TestImage dst = Pixels(4, 3, 1), s1 = Pixels(4, 3, 1), s2 = Pixels(4, 3, 1);
    TestImage k1(4, 3, 1, TYP_INT16), k2(4, 3, 1, TYP_INT16);
    s1.canvas().FillRandom(1);
    s2.canvas().FillRandom(2);
    DizImg hd = *dst.get(), h1 = *s1.get(), h2 = *s2.get(), hk1 = *k1.get(), hk2 = *k2.get();
    DizImg *pd = &hd, *p1 = &h1, *p2 = &h2, *pk1 = &hk1, *pk2 = &hk2;
    c.prepare(pd, p1, p2, pk1, pk2);
    const std::vector<uint8_t> before = dst.bytes();
    EXPECT_EQ(CombineImage(pd, p1, p2, pk1, pk2, c.op), c.expected) << c.name;
    EXPECT_EQ(dst.bytes(), before) << c.name;
  }
}

// The -4 of an invalid image under unfolded (multi-channel) keys.
TEST(CombineImageChecks, UnfoldingRefusesAnInvalidImage) {
  TestImage dst = Pixels(4, 3, 2), s1 = Pixels(4, 3, 2), s2 = Pixels(4, 3, 2);
  TestImage k1(4, 3, 2, TYP_UINT8), k2(4, 3, 2, TYP_UINT8);
  DizImg bad = *s2.get();
  bad.data = nullptr;
  EXPECT_EQ(CombineImage(dst.get(), s1.get(), &bad, k1.get(), k2.get(), 2), -4);
  DizImg short_stride = *k2.get();
  short_stride.stride = 3;
  EXPECT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), &short_stride, 2), -4);
  // With one-channel keys nothing is unfolded: the kernel finds the missing pixels (-1).
  TestImage j1(4, 3, 1, TYP_UINT8), j2(4, 3, 1, TYP_UINT8);
  EXPECT_EQ(CombineImage(dst.get(), s1.get(), &bad, j1.get(), j2.get(), 2), BAD_ARGS);
}

// Multi-channel keys with a one-pixel operand and a larger dst: unfolding would make that operand
// a short row. Every kernel op answers -1 before any kernel reads it (the exact-size buffers let
// AddressSanitizer see a read past it); ops 0 and 7 copy as usual, and the copy refuses a
// one-pixel source itself.
TEST(CombineImageChecks, MultiChannelKeysWithAOnePixelOperand) {
  for (int op = 0; op <= 14; ++op) {
    if (op == 8) continue;
    for (int which = 0; which < 4; ++which) {
      TestImage dst = Pixels(5, 3, 3), full1 = Pixels(5, 3, 3), full2 = Pixels(5, 3, 3);
      TestImage kf1(5, 3, 3, TYP_UINT8), kf2(5, 3, 3, TYP_UINT8);
      TestImage pixel_src = Pixels(1, 1, 3), pixel_key(1, 1, 3, TYP_UINT8);
      full1.canvas().FillRandom(3);
      full2.canvas().FillRandom(4);
      const DizImg* ops[] = {full1.get(), full2.get(), kf1.get(), kf2.get()};
      ops[which] = which < 2 ? pixel_src.get() : pixel_key.get();
      const std::vector<uint8_t> before = dst.Snapshot();
      const int status = CombineImage(dst.get(), ops[0], ops[1], ops[2], ops[3], op);
      SCOPED_TRACE("op " + std::to_string(op) + " one-pixel operand " + std::to_string(which));
      if (op == 0 || op == 7) {
        const bool copies_pixel = (op == 0 && which == 1) || (op == 7 && which == 0);
        EXPECT_EQ(status, copies_pixel ? BAD_ARGS : NO_ERRORS);
        if (!copies_pixel) {
          EXPECT_EQ(dst.Snapshot(), (op == 0 ? full2 : full1).Snapshot());
        }
      } else {
        EXPECT_EQ(status, BAD_ARGS);
        EXPECT_EQ(dst.Snapshot(), before);
      }
    }
  }
  // A dst of one pixel makes every operand one pixel: a row of 3 elements for each, combined.
  TestImage dst = Pixels(1, 1, 3), a = Filled(1, 1, 3, TYP_UINT8, 1), b = Filled(1, 1, 3, TYP_UINT8, 2);
  TestImage k1(1, 1, 3, TYP_UINT8), k2(1, 1, 3, TYP_UINT8);
  const uint8_t key1[] = {1, 5, 3}, key2[] = {2, 4, 3};
  std::memcpy(k1.Row(0), key1, 3);
  std::memcpy(k2.Row(0), key2, 3);
  ASSERT_EQ(CombineImage(dst.get(), a.get(), b.get(), k1.get(), k2.get(), 2), NO_ERRORS);
  EXPECT_EQ(dst.Snapshot(), (std::vector<uint8_t>{1, 2, 2}));
}

// ---- Normalisation and dispatch ------------------------------------------------------------

// op 0 and 7 fill or copy without looking at the keys, whatever they are.
TEST(CombineImageDispatch, NeverAndAlwaysIgnoreTheKeys) {
  for (const int op : {0, 7}) {
    TestImage dst = Pixels(4, 3, 2), full = Pixels(4, 3, 2), pixel = Pixels(1, 1, 2);
    full.canvas().FillRandom(5);
    pixel.canvas().FillRandom(6);
    TestImage k1(1, 1, 1, TYP_REAL16), k2(4, 3, 1, TYP_REAL16);  // keys no kernel takes
    const DizImg* chosen_full = full.get();
    ASSERT_EQ(op == 0 ? CombineImage(dst.get(), pixel.get(), chosen_full, k1.get(), k2.get(), op)
                      : CombineImage(dst.get(), chosen_full, pixel.get(), k1.get(), k2.get(), op),
              NO_ERRORS);
    EXPECT_EQ(dst.Snapshot(), full.Snapshot());
    // Both sources one pixel: a fill with the chosen one.
    TestImage other = Pixels(1, 1, 2);
    ASSERT_EQ(op == 0 ? CombineImage(dst.get(), other.get(), pixel.get(), k1.get(), k2.get(), op)
                      : CombineImage(dst.get(), pixel.get(), other.get(), k1.get(), k2.get(), op),
              NO_ERRORS);
    for (int y = 0; y < 3; ++y)
      for (int x = 0; x < 4; ++x) ASSERT_EQ(0, std::memcmp(dst.Row(y) + 2 * x, pixel.Row(0), 2));
  }
  // Empty images: the copy's 0.
  TestImage e = Pixels(0, 0, 1), f = Pixels(0, 0, 1), g = Pixels(0, 0, 1), ka(0, 0, 1, TYP_UINT8), kb(0, 0, 1, TYP_UINT8);
  EXPECT_EQ(CombineImage(e.get(), f.get(), g.get(), ka.get(), kb.get(), 0), NO_ERRORS);
  EXPECT_EQ(CombineImage(e.get(), f.get(), g.get(), ka.get(), kb.get(), 7), NO_ERRORS);
}

// Two one-pixel keys decide once; a lone one-pixel src1 is exchanged into src2's slot with the
// complementary op, which on ordered values gives the same choice.
TEST(CombineImageDispatch, OnePixelKeysAndTheSourceExchange) {
  struct Case {
    double key1, key2;
    bool src1_one_pixel;
    bool expect_src1;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const Case cases[] = {
      {3, 5, false, true}, {5, 3, false, false}, {3, 5, true, true}, {5, 3, true, false},
      // NaN under op 2: the exchange makes it op 5 with the sources swapped, whose failed
      // relation picks the one-pixel src1.
      {nan, 5, true, true},
      {nan, 5, false, false},
  };
  for (const int type : {TYP_INT16, TYP_REAL32, TYP_REAL64}) {
    for (const Case& c : cases) {
      if (std::isnan(c.key1) && !IsRealType(type)) continue;
      TestImage k1 = KeysOf(1, 1, 1, type, c.key1), k2 = KeysOf(1, 1, 1, type, c.key2);
      TestImage dst = Pixels(6, 2, 3), s1 = c.src1_one_pixel ? Pixels(1, 1, 3) : Pixels(6, 2, 3), s2 = Pixels(6, 2, 3);
      s1.canvas().FillRandom(7);
      s2.canvas().FillRandom(8);
      ASSERT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 2), NO_ERRORS);
      for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 6; ++x) {
          const uint8_t* want = c.expect_src1 ? (c.src1_one_pixel ? s1.Row(0) : s1.Row(y) + 3 * x) : s2.Row(y) + 3 * x;
          ASSERT_EQ(0, std::memcmp(dst.Row(y) + 3 * x, want, 3))
              << "type " << type << " keys " << c.key1 << ", " << c.key2 << " pixel " << x << "," << y;
        }
    }
  }
  // With two full sources and full keys, a NaN under op 2 gives src2's pixels.
  TestImage k1 = KeysOf(6, 2, 1, TYP_REAL32, nan), k2 = KeysOf(6, 2, 1, TYP_REAL32, 5);
  TestImage dst = Pixels(6, 2, 3), s1 = Pixels(6, 2, 3), s2 = Pixels(6, 2, 3);
  s2.canvas().FillRandom(9);
  ASSERT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 2), NO_ERRORS);
  EXPECT_EQ(dst.Snapshot(), s2.Snapshot());
}

// A lone one-pixel key, in either slot and under every relation (mirrored or not by the key
// exchange), reaches a kernel as key2 and is refused with -3.
TEST(CombineImageDispatch, ALoneOnePixelKeyIsRefusedInEitherSlot) {
  for (const int op : {1, 2, 3, 4, 5, 6, 9, 10, 11, 12, 13, 14}) {
    TestImage dst = Pixels(4, 2, 1), s1 = Pixels(4, 2, 1), s2 = Pixels(4, 2, 1);
    TestImage one = KeysOf(1, 1, 1, TYP_INT32, 2), full = KeysOf(4, 2, 1, TYP_INT32, 3);
    const std::vector<uint8_t> before = dst.Snapshot();
    EXPECT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), one.get(), full.get(), op), NOT_IMPLEMENTED) << op;
    EXPECT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), full.get(), one.get(), op), NOT_IMPLEMENTED) << op;
    EXPECT_EQ(dst.Snapshot(), before);
  }
}

// 16-bit real sources are moved as 2-byte pixels; the keys decide.
TEST(CombineImageDispatch, HalfPrecisionSourcesAreTwoBytePixels) {
  TestImage dst(9, 2, 1, TYP_REAL16), s1(9, 2, 1, TYP_REAL16), s2(9, 2, 1, TYP_REAL16);
  TestImage k1(9, 2, 1, TYP_UINT8), k2(9, 2, 1, TYP_UINT8);
  s1.canvas().FillRandom(10);
  s2.canvas().FillRandom(11);
  k1.canvas().FillRandom(12);
  k2.canvas().FillRandom(13);
  ASSERT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 3), NO_ERRORS);
  EXPECT_EQ(dst.Snapshot(), ModelPixels(*s1.get(), *s2.get(), *k1.get(), *k2.get(), 3, TYP_UINT8, 9, 2, 2));
}

// A dst of zero height with keys of its own size: every operand is solid, so all become one
// row of width 0, which the kernel refuses.
TEST(CombineImageDispatch, ZeroHeightBecomesARowOfWidthZero) {
  TestImage dst = Pixels(5, 0, 1), s1 = Pixels(5, 0, 1), s2 = Pixels(5, 0, 1);
  TestImage k1(5, 0, 1, TYP_UINT8), k2(5, 0, 1, TYP_UINT8);
  EXPECT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 2), BAD_ARGS);
  EXPECT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 0), NO_ERRORS);
}

// One-channel keys choose whole 3- and 4-channel pixels; keys of the image's channel count
// choose single elements.
TEST(CombineImageDispatch, PixelKeysAndElementKeys) {
  std::mt19937_64 random(31);
  for (const int channels : {3, 4})
    for (const bool element_keys : {false, true})
      for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_INT64})
        for (const int op : {2, 5, 9, 13}) {
          const int width = 19, height = 3, kc = element_keys ? channels : 1;
          TestImage dst = Pixels(width, height, channels, {2, false, 0, 0}), s1 = Pixels(width, height, channels);
          TestImage s2 = Pixels(width, height, channels, {0, true, 0, 0});
          TestImage k1(width, height, kc, type), k2(width, height, kc, type, {1, false, 0, 0});
          s1.canvas().FillRandom(static_cast<uint32_t>(random()));
          s2.canvas().FillRandom(static_cast<uint32_t>(random()));
          // The model on the unfolded views: one key per element, or per whole pixel.
          DizImg v1 = *k1.get(), v2 = *k2.get(), u1 = *s1.get(), u2 = *s2.get();
          v1.width *= kc;
          v2.width *= kc;
          v1.channels = v2.channels = 1;
          FillKeys(k1, k2, type, RandomKeyPairs(type, static_cast<size_t>(width) * height * kc, random));
          if (element_keys) {
            u1.width *= channels;
            u2.width *= channels;
            u1.channels = u2.channels = 1;
          }
          const std::vector<uint8_t> expected = ModelPixels(u1, u2, v1, v2, op, type, element_keys ? width * channels : width,
                                                            height, element_keys ? 1 : channels);
          ASSERT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), op), NO_ERRORS);
          EXPECT_EQ(dst.Snapshot(), expected) << "channels " << channels << " key channels " << kc << " type " << type
                                              << " op " << op;
        }
}

// ---- Absolute-order kernels: the minimum at every slot of a block and in the tail ----------

// Rows around the block steps of 8-, 16- and 32-bit keys (32, 16 and 8 keys a step), pixels of
// 1 to 8 bytes and of 16, both layouts (one row, or rows with gaps), separate and in place, the
// most negative key (or -0, -inf and NaN for reals) at every position in turn.
TEST(CombineImageAbsolute, MinimumAtEverySlotAndInTheTail) {
  std::mt19937_64 random(41);
  for (const int type : {TYP_INT8, TYP_INT16, TYP_INT32, TYP_INT64, TYP_REAL32, TYP_REAL64}) {
    const int kb = KeyBytes(type);
    const uint64_t lowest = IsRealType(type) ? Key(type, -std::numeric_limits<double>::infinity())
                                             : uint64_t{1} << (8 * kb - 1);
    for (const int op : {9, 10, 11, 12, 13, 14})
      for (const int width : {7, 8, 9, 15, 16, 17, 31, 32, 33, 65})
        for (const int bytes : {1, 2, 4, 8, 16})
          for (const bool gaps : {false, true}) {
            const Layout layout{gaps ? 3 : 0, false, 0, 0};
            TestImage k1(width, 2, 1, type, layout), k2(width, 2, 1, type);
            TestImage s1 = Pixels(width, 2, bytes), s2 = Pixels(width, 2, bytes, layout);
            s1.canvas().FillRandom(static_cast<uint32_t>(random()));
            s2.canvas().FillRandom(static_cast<uint32_t>(random()));
            const int position = static_cast<int>(random() % static_cast<uint64_t>(width));
            KeyPairs pairs = RandomKeyPairs(type, static_cast<size_t>(width) * 2, random);
            pairs.first[static_cast<size_t>(position)] = lowest;
            pairs.second[static_cast<size_t>(width + (position + 1) % width)] = lowest;
            pairs.first[static_cast<size_t>(width + (position + 1) % width)] = lowest;
            FillKeys(k1, k2, type, pairs);
            const std::vector<uint8_t> expected =
                ModelPixels(*s1.get(), *s2.get(), *k1.get(), *k2.get(), op, type, width, 2, bytes);
            TestImage dst = Pixels(width, 2, bytes, layout);
            ASSERT_EQ(CombineImage(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), op), NO_ERRORS);
            ASSERT_EQ(dst.Snapshot(), expected) << "type " << type << " op " << op << " width " << width << " bytes "
                                                << bytes << " position " << position;
          }
    // In place: dst = src2 = key2, src1 = key1, pixels of the key's size.
    for (const int op : {10, 11, 12, 13})
      for (const int width : {7, 8, 9, 15, 16, 17, 31, 32, 33, 65})
        for (int position = 0; position < width; position += 3) {
          TestImage a(width, 1, 1, type), b(width, 1, 1, type);
          KeyPairs pairs = RandomKeyPairs(type, static_cast<size_t>(width), random);
          pairs.first[static_cast<size_t>(position)] = lowest;
          pairs.second[static_cast<size_t>(width - 1 - position)] = lowest;
          FillKeys(a, b, type, pairs);
          const std::vector<uint8_t> expected = ModelPixels(*a.get(), *b.get(), *a.get(), *b.get(), op, type, width, 1, kb);
          ASSERT_EQ(CombineImage(b.get(), a.get(), b.get(), a.get(), b.get(), op), NO_ERRORS);
          ASSERT_EQ(b.Snapshot(), expected) << "in place type " << type << " op " << op << " width " << width;
        }
  }
}

// ---- OpenCV --------------------------------------------------------------------------------

// cv::compare of the keys (of cv::abs of them for the absolute ops, on values without the
// minimum) gives the mask; src2.copyTo(dst) then src1.copyTo(dst, mask). Keys of one channel or
// of the sources' channel count; images whole or viewed with gaps.
TEST(CombineImageOpenCV, CompareAbsAndMaskedCopy) {
  const int cmp_of_relation[] = {0, cv::CMP_EQ, cv::CMP_LT, cv::CMP_LE, cv::CMP_GT, cv::CMP_GE, cv::CMP_NE};
  cv::RNG rng(9);
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
    for (const int channels : {1, 3, 4})
      for (const bool element_keys : {false, true})
        for (int op = 1; op <= 14; ++op) {
          if (op == 7 || op == 8) continue;
          const int rows = 7, cols = 45, gap = (op % 3 == 0) ? 2 : 0, kc = element_keys ? channels : 1;
          cv::Mat key1 = tro_test::Gapped(rows, cols, CV_MAKETYPE(depth, kc), gap),
                  key2 = tro_test::Gapped(rows, cols, CV_MAKETYPE(depth, kc), gap);
          rng.fill(key1, cv::RNG::UNIFORM, -6, 7);
          rng.fill(key2, cv::RNG::UNIFORM, -6, 7);
          const cv::Mat src1 = tro_test::RandomMat(rows, cols, CV_8UC(channels), rng, gap);
          const cv::Mat src2 = tro_test::RandomMat(rows, cols, CV_8UC(channels), rng, gap);
          const bool absolute = op > 8;
          cv::Mat a = key1, b = key2;
          if (absolute && depth != CV_8U && depth != CV_16U) {
            a = cv::abs(key1);
            b = cv::abs(key2);
          }
          cv::Mat mask, expected;
          cv::compare(a, b, mask, cmp_of_relation[absolute ? op - 8 : op]);
          if (!element_keys && channels > 1) {
            cv::Mat spread;
            cv::merge(std::vector<cv::Mat>(static_cast<size_t>(channels), mask), spread);
            mask = spread;
          }
          src2.copyTo(expected);
          src1.copyTo(expected, mask);
          cv::Mat ours = tro_test::Gapped(rows, cols, CV_8UC(channels), gap);
          DizImg d = tro_test::WrapMat(ours), s1 = tro_test::WrapMat(src1), s2 = tro_test::WrapMat(src2),
                 k1 = tro_test::WrapMat(key1), k2 = tro_test::WrapMat(key2);
          ASSERT_EQ(CombineImage(&d, &s1, &s2, &k1, &k2, op), NO_ERRORS);
          EXPECT_TRUE(tro_test::SameMat(ours, expected))
              << "depth " << depth << " channels " << channels << " key channels " << kc << " op " << op;
        }
}

// Everything is a view of the caller's pixels: repeated calls map no pages.
TEST(CombineImageMemory, RepeatedCallsAllocateNothing) {
  if (!tro_test::kFaultCountsMeaningful) GTEST_SKIP() << "fault counts are the sanitizer's";
  TestImage a(752, 480, 1, TYP_REAL32), b(752, 480, 1, TYP_REAL32);
  a.canvas().FillRandom(1);
  b.canvas().FillRandom(2);
  EXPECT_LT(tro_test::FaultsAfterWarmUp([&] { CombineImage(b.get(), a.get(), b.get(), a.get(), b.get(), 2); }),
            tro_test::kRepeatedCalls);
}

}  // namespace
}  // namespace combinetest
