// MergeImage over image shapes: cyclic rows, single pixels on either side, views with gaps,
// bottom-up and misaligned rows, in place; and the statuses of bad input in their order, with
// the destination untouched after every failure. Images sit on exact-size buffers, so the
// sanitizer builds catch any read outside an operand.
#include <gtest/gtest.h>

#include <cctype>
#include <cstdlib>
#include <random>
#include <string>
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

bool IsScalarPixel(const TestImage& image) {
  return image.width() == 1 && image.height() == 1 && image.get()->channels == 1;
}

// The element of a source that meets element i of destination row y.
template <class T>
T SourceElement(const TestImage& source, int y, int64_t i) {
  if (source.width() == 1 && source.height() == 1) return source.At<T>(0, i % source.get()->channels);
  return source.At<T>(y % source.height(), i);
}

// Every element of dst against the rule; a lone one-channel 1 x 1 first source of a symmetric
// code meets the full image's element first.
template <class T>
void ExpectMerged(const TestImage& dst, const TestImage& a, const TestImage& b, int op) {
  const bool swap = IsScalarPixel(a) && !IsScalarPixel(b) && !IsOrdered(op);
  for (int y = 0; y < dst.height(); ++y) {
    for (int64_t i = 0; i < dst.RowElements(); ++i) {
      const T x = SourceElement<T>(a, y, i), z = SourceElement<T>(b, y, i);
      const T expected = swap ? Reference(op, z, x) : Reference(op, x, z);
      const T got = dst.At<T>(y, i);
      if (!SameElement(got, expected)) {
        ADD_FAILURE() << "op " << op << " row " << y << " element " << i << ": " << Show(got) << ", expected "
                      << Show(expected);
        return;
      }
    }
  }
}

struct Layout {
  int gap_bytes;
  bool bottom_up;
  int misalign;
};

template <class T>
TestImage RandomImage(int width, int height, int channels, Layout layout, std::mt19937_64& random) {
  TestImage image(width, height, channels, TypeCode<T>::kValue, layout.gap_bytes, layout.bottom_up, layout.misalign);
  FillRandom<T>(image, random);
  return image;
}

template <class T>
class MergeShapes : public ::testing::Test {};
TYPED_TEST_SUITE(MergeShapes, AllElementTypes);

// Solid images (one kernel call for the whole buffer), gaps between rows, bottom-up rows and
// rows off their element alignment, mixed among the three images, at widths around each
// vector step and with 1, 3 and 4 channels.
TYPED_TEST(MergeShapes, EveryGeometryFollowsTheRules) {
  using T = TypeParam;
  std::mt19937_64 random(5 + sizeof(T));
  const Layout layouts[] = {{0, false, 0}, {8, false, 0}, {0, true, 0}, {5, false, 1}, {16, true, 3}};
  for (const int op : kAllOps) {
    if (!HasKernel<T>(op)) continue;
    int turn = 0;
    for (const int width : {1, 3, 8, 9, 16, 17, 31, 33, 127}) {
      for (const int height : {1, 2, 5}) {
        for (const int channels : {1, 3, 4}) {
          ++turn;
          const Layout dst_layout = layouts[turn % 5], a_layout = layouts[(turn / 5) % 5];
          const Layout b_layout = turn % 3 == 0 ? dst_layout : layouts[(turn / 25) % 5];
          TestImage a = RandomImage<T>(width, height, channels, a_layout, random);
          TestImage b = RandomImage<T>(width, height, channels, b_layout, random);
          TestImage dst(width, height, channels, TypeCode<T>::kValue, dst_layout.gap_bytes, dst_layout.bottom_up,
                        dst_layout.misalign);
          ASSERT_EQ(MergeImage(dst.get(), a.get(), b.get(), op), 0);
          ExpectMerged<T>(dst, a, b, op);
          for (size_t k = 0; k < dst.bytes().size(); ++k) {
            // Gap bytes between rows keep their fill.
            const int64_t stride = std::abs(int64_t{dst.get()->stride});
            const int64_t row_bytes = dst.RowElements() * int64_t{sizeof(T)};
            const int64_t offset = static_cast<int64_t>(k) - dst_layout.misalign;
            if (offset < 0 || offset % stride >= row_bytes) {
              ASSERT_EQ(dst.bytes()[k], 0xA5) << "byte " << k;
            }
          }
        }
      }
    }
  }
}

TYPED_TEST(MergeShapes, ShorterSourcesRepeatTheirRows) {
  using T = TypeParam;
  std::mt19937_64 random(11);
  const Layout solid{0, false, 0}, gaps{8, false, 0};
  for (const int op : {BIOP_ADD, BIOP_DIF, BIOP_DIV, BIOP_MAX}) {
    TestImage dst(9, 10, 2, TypeCode<T>::kValue);
    TestImage tall = RandomImage<T>(9, 10, 2, solid, random);
    TestImage one_row = RandomImage<T>(9, 1, 2, solid, random);
    TestImage two_rows = RandomImage<T>(9, 2, 2, gaps, random);
    TestImage three_rows = RandomImage<T>(9, 3, 2, gaps, random);
    ASSERT_EQ(MergeImage(dst.get(), tall.get(), one_row.get(), op), 0);
    ExpectMerged<T>(dst, tall, one_row, op);
    ASSERT_EQ(MergeImage(dst.get(), tall.get(), two_rows.get(), op), 0);
    ExpectMerged<T>(dst, tall, two_rows, op);
    ASSERT_EQ(MergeImage(dst.get(), three_rows.get(), tall.get(), op), 0);
    ExpectMerged<T>(dst, three_rows, tall, op);
    // Both sources shorter than the destination, or the first taller: refused.
    const TestImage before = dst;
    EXPECT_EQ(MergeImage(dst.get(), three_rows.get(), one_row.get(), op), BAD_ARGS);
    TestImage taller = RandomImage<T>(9, 11, 2, solid, random);
    EXPECT_EQ(MergeImage(dst.get(), taller.get(), tall.get(), op), BAD_ARGS);
    EXPECT_EQ(dst.bytes(), before.bytes());
  }
}

TYPED_TEST(MergeShapes, SinglePixelsOnEitherSide) {
  using T = TypeParam;
  std::mt19937_64 random(13);
  const Layout gaps{8, true, 0};
  for (const int op : {BIOP_DIF, BIOP_POW, BIOP_SSQ, BIOP_MIN, BIOP_DIV}) {
    TestImage full = RandomImage<T>(17, 4, 3, gaps, random);
    TestImage dst(17, 4, 3, TypeCode<T>::kValue);
    // One channel: the value serves every element of every channel.
    TestImage value = PixelImage<T>({T(7)});
    ASSERT_EQ(MergeImage(dst.get(), full.get(), value.get(), op), 0);
    ExpectMerged<T>(dst, full, value, op);
    ASSERT_EQ(MergeImage(dst.get(), value.get(), full.get(), op), 0);
    ExpectMerged<T>(dst, value, full, op);
    // The destination's channel count: channel k meets channel k of the pixel.
    TestImage pixel = PixelImage<T>({T(3), T(1), T(2)});
    ASSERT_EQ(MergeImage(dst.get(), full.get(), pixel.get(), op), 0);
    ExpectMerged<T>(dst, full, pixel, op);
    ASSERT_EQ(MergeImage(dst.get(), pixel.get(), full.get(), op), 0);
    ExpectMerged<T>(dst, pixel, full, op);
    // Two channels against three: refused, the destination untouched.
    const TestImage before = dst;
    TestImage two = PixelImage<T>({T(3), T(1)});
    EXPECT_EQ(MergeImage(dst.get(), full.get(), two.get(), op), BAD_ARGS);
    EXPECT_EQ(MergeImage(dst.get(), two.get(), full.get(), op), BAD_ARGS);
    // Two multi-channel pixels for a larger destination: refused.
    EXPECT_EQ(MergeImage(dst.get(), pixel.get(), pixel.get(), op), BAD_ARGS);
    EXPECT_EQ(dst.bytes(), before.bytes());
    // Two pixels into a pixel: an ordinary one-element (or one-pixel) operation.
    TestImage one(1, 1, 1, TypeCode<T>::kValue), three(1, 1, 3, TypeCode<T>::kValue);
    TestImage other_value = PixelImage<T>({T(2)});
    ASSERT_EQ(MergeImage(one.get(), value.get(), other_value.get(), op), 0);
    ExpectMerged<T>(one, value, other_value, op);
    TestImage other_pixel = PixelImage<T>({T(5), T(-1), T(4)});
    ASSERT_EQ(MergeImage(three.get(), pixel.get(), other_pixel.get(), op), 0);
    ExpectMerged<T>(three, pixel, other_pixel, op);
  }
}

// The destination is one of the sources: the same result as a separate destination, on the
// whole-buffer path, the row path and the single-value path.
TYPED_TEST(MergeShapes, InPlaceEqualsSeparateDestination) {
  using T = TypeParam;
  std::mt19937_64 random(17);
  for (const int op : kAllOps) {
    if (!HasKernel<T>(op)) continue;
    for (const Layout layout : {Layout{0, false, 0}, Layout{12, true, 0}}) {
      const TestImage a = RandomImage<T>(37, 3, 3, layout, random), b = RandomImage<T>(37, 3, 3, layout, random);
      TestImage separate(37, 3, 3, TypeCode<T>::kValue, layout.gap_bytes, layout.bottom_up);
      TestImage in_place = a;
      ASSERT_EQ(MergeImage(separate.get(), a.get(), b.get(), op), 0);
      ASSERT_EQ(MergeImage(in_place.get(), in_place.get(), b.get(), op), 0);
      EXPECT_EQ(in_place.bytes(), separate.bytes()) << "dst = src1, op " << op;
      in_place = b;
      ASSERT_EQ(MergeImage(in_place.get(), a.get(), in_place.get(), op), 0);
      EXPECT_EQ(in_place.bytes(), separate.bytes()) << "dst = src2, op " << op;
      TestImage value = PixelImage<T>({T(3)});
      ASSERT_EQ(MergeImage(separate.get(), value.get(), b.get(), op), 0);
      in_place = b;
      ASSERT_EQ(MergeImage(in_place.get(), value.get(), in_place.get(), op), 0);
      EXPECT_EQ(in_place.bytes(), separate.bytes()) << "value first in place, op " << op;
    }
  }
}

// ---- Statuses ------------------------------------------------------------------------------

// A fresh set of images for one call: 8 x 3 with 2 channels unless a case changes them.
struct ShapeStatusCase {
  const char* name;
  int expected;
  void (*prepare)(DizImg& dst, DizImg& a, DizImg& b, int& op);
};

const ShapeStatusCase kShapeStatusCases[] = {
    {"dst type differs", BAD_ARGS, [](DizImg& d, DizImg&, DizImg&, int&) { d.element_type = TYP_INT8; }},
    {"src2 type differs", BAD_ARGS, [](DizImg&, DizImg&, DizImg& b, int&) { b.element_type = TYP_UINT16; }},
    {"negative type", BAD_ARGS,
     [](DizImg& d, DizImg& a, DizImg& b, int&) { d.element_type = a.element_type = b.element_type = -2; }},
    {"type 12", BAD_ARGS,
     [](DizImg& d, DizImg& a, DizImg& b, int&) { d.element_type = a.element_type = b.element_type = 12; }},
    {"type 13", NOT_IMPLEMENTED,
     [](DizImg& d, DizImg& a, DizImg& b, int&) { d.element_type = a.element_type = b.element_type = 13; }},
    {"TYP_REAL16", NOT_IMPLEMENTED,
     [](DizImg& d, DizImg& a, DizImg& b, int&) { d.element_type = a.element_type = b.element_type = TYP_REAL16; }},
    {"dst width 0", BAD_ARGS, [](DizImg& d, DizImg&, DizImg&, int&) { d.width = 0; }},
    {"dst height 0", BAD_ARGS, [](DizImg& d, DizImg&, DizImg&, int&) { d.height = 0; }},
    {"dst channels 0", BAD_ARGS, [](DizImg& d, DizImg&, DizImg&, int&) { d.channels = 0; }},
    {"src1 narrower", BAD_ARGS, [](DizImg&, DizImg& a, DizImg&, int&) { a.width = 7; }},
    {"src2 fewer channels", BAD_ARGS, [](DizImg&, DizImg&, DizImg& b, int&) { b.channels = 1; b.width = 16; }},
    {"size error before bad code", BAD_ARGS, [](DizImg&, DizImg& a, DizImg&, int& op) { a.width = 7; op = 11; }},
    {"code 0", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 0; }},
    {"code 11", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 11; }},
    {"code 14", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 14; }},
    {"code 16", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 16; }},
    {"code 17", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 17; }},
    {"code 21", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = 21; }},
    {"code -1", NOT_IMPLEMENTED, [](DizImg&, DizImg&, DizImg&, int& op) { op = -1; }},
    {"XOR on TYP_REAL32", BAD_ARGS,
     [](DizImg& d, DizImg& a, DizImg& b, int& op) {
       d.element_type = a.element_type = b.element_type = TYP_REAL32;
       d.width = a.width = b.width = 2;
       op = BIOP_XOR;
     }},
    {"AND on TYP_REAL64", BAD_ARGS,
     [](DizImg& d, DizImg& a, DizImg& b, int& op) {
       d.element_type = a.element_type = b.element_type = TYP_REAL64;
       d.width = a.width = b.width = 1;
       op = BIOP_AND;
     }},
    {"dst without pixels", INTERNAL_ERROR, [](DizImg& d, DizImg&, DizImg&, int&) { d.data = nullptr; }},
    {"src1 without pixels", INTERNAL_ERROR, [](DizImg&, DizImg& a, DizImg&, int&) { a.data = nullptr; }},
    {"src2 rows overlap", INTERNAL_ERROR, [](DizImg&, DizImg&, DizImg& b, int&) { b.stride = 3; }},
    {"src2 empty", INTERNAL_ERROR, [](DizImg&, DizImg&, DizImg& b, int&) { b.height = 0; }},
};

class MergeStatus : public ::testing::TestWithParam<ShapeStatusCase> {};

TEST_P(MergeStatus, RefusesBeforeWriting) {
  const ShapeStatusCase& c = GetParam();
  // 16 bytes a row whatever the element type that a case sets.
  TestImage dst(8, 3, 2, TYP_UINT8), a(8, 3, 2, TYP_UINT8), b(8, 3, 2, TYP_UINT8);
  std::mt19937_64 random(3);
  FillRandom<uint8_t>(a, random);
  FillRandom<uint8_t>(b, random);
  int op = BIOP_ADD;
  c.prepare(*dst.get(), *a.get(), *b.get(), op);
  const std::vector<uint8_t> before = dst.bytes();
  EXPECT_EQ(MergeImage(dst.get(), a.get(), b.get(), op), c.expected);
  EXPECT_EQ(dst.bytes(), before);
}

INSTANTIATE_TEST_SUITE_P(Cases, MergeStatus, ::testing::ValuesIn(kShapeStatusCases),
                         [](const ::testing::TestParamInfo<ShapeStatusCase>& param_info) {
                           std::string name = param_info.param.name;
                           for (char& ch : name) {
                             if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           }
                           return name;
                         });

TEST(MergeStatusMissing, NullImagesGiveBadArgs) {
  TestImage image(4, 4, 1, TYP_UINT8);
  EXPECT_EQ(MergeImage(nullptr, image.get(), image.get(), BIOP_ADD), BAD_ARGS);
  EXPECT_EQ(MergeImage(image.get(), nullptr, image.get(), BIOP_ADD), BAD_ARGS);
  EXPECT_EQ(MergeImage(image.get(), image.get(), nullptr, BIOP_ADD), BAD_ARGS);
}

// Codes without a kernel, for every type, on the line path and both single-value sides.
TEST(MergeStatusCodes, CodesWithoutKernelOnEveryPath) {
  for (const int type : {TYP_UINT8, TYP_UINT16, TYP_UINT32, TYP_UINT64, TYP_INT8, TYP_INT16, TYP_INT32, TYP_INT64,
                         TYP_REAL32, TYP_REAL64}) {
    const bool real = type == TYP_REAL32 || type == TYP_REAL64;
    for (const int op : {-5, 0, 11, 12, 13, 14, 16, 17, 18, 19, 20, 21, 100}) {
      const int expected = op >= BIOP_AND && op <= BIOP_XOR ? (real ? BAD_ARGS : NO_ERRORS) : NOT_IMPLEMENTED;
      TestImage dst(5, 2, 1, type), full(5, 2, 1, type), value(1, 1, 1, type);
      EXPECT_EQ(MergeImage(dst.get(), full.get(), full.get(), op), expected) << "type " << type << " op " << op;
      EXPECT_EQ(MergeImage(dst.get(), full.get(), value.get(), op), expected) << "type " << type << " op " << op;
      EXPECT_EQ(MergeImage(dst.get(), value.get(), full.get(), op), expected) << "type " << type << " op " << op;
    }
  }
}

// On the single-value path: a full image unlike the destination is refused (extra pointer and
// memory kind included, stride not); images without pixels are refused before any access.
TEST(MergeStatusSingleValue, FullImageMustMatchTheDestination) {
  TestImage dst(6, 2, 1, TYP_INT16), full(6, 2, 1, TYP_INT16, 4), value = PixelImage<int16_t>({5});
  EXPECT_EQ(MergeImage(dst.get(), full.get(), value.get(), BIOP_DIF), 0);
  int marker = 0;
  full.get()->extra = &marker;
  EXPECT_EQ(MergeImage(dst.get(), full.get(), value.get(), BIOP_DIF), BAD_ARGS);
  full.get()->extra = nullptr;
  full.get()->memory_kind = 1;
  EXPECT_EQ(MergeImage(dst.get(), value.get(), full.get(), BIOP_DIF), BAD_ARGS);
  full.get()->memory_kind = 0;
  full.get()->width = 5;
  EXPECT_EQ(MergeImage(dst.get(), full.get(), value.get(), BIOP_DIF), BAD_ARGS);
  full.get()->width = 6;
  full.get()->data = nullptr;
  EXPECT_EQ(MergeImage(dst.get(), full.get(), value.get(), BIOP_DIF), INTERNAL_ERROR);
  TestImage empty_dst(6, 2, 1, TYP_INT16);
  empty_dst.get()->data = nullptr;
  EXPECT_EQ(MergeImage(empty_dst.get(), dst.get(), value.get(), BIOP_DIF), INTERNAL_ERROR);
}

}  // namespace
}  // namespace mergetest
