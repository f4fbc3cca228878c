// The conditional-combine kernels called directly: the shared contract step by step (statuses,
// what is written before a failure), every kernel of the table against the independent model
// and against its own scalar path at every block boundary, pixel size and layout, in place as
// the callers use them, and against OpenCV's compare and masked copy.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "nyrimgprc/src/combine/combine-kernels.h"
#include "test-support/image.h"
#include "test-support/opencv.h"
#include "test_combine_model.h"

namespace combinetest {
namespace {

using nyrimgprc::combine::CombineKernel;
using nyrimgprc::combine::CombineKernelName;
using nyrimgprc::combine::CombineKernels;
using tro_test::Layout;
using tro_test::TestImage;

CombineKernel KernelOf(int op, int type, bool vector = true) {
  return vector ? CombineKernels<true>()[op][type] : CombineKernels<false>()[op][type];
}

constexpr int kPixelSizes[] = {1, 2, 3, 4, 8, 16};
constexpr int kWidths[] = {1, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 32, 33, 65};

// KernelPixels of `bytes` bytes as Uint8 elements, one per byte.
TestImage KernelPixels(int width, int height, int bytes, const Layout& layout = {}) {
  return TestImage(width, height, bytes, TYP_UINT8, layout);
}

TEST(CombineKernelTable, NinetySixNamedKernelsWhereTheOpsAndKeyTypesMeet) {
  std::set<CombineKernel> distinct;
  std::set<std::string> names;
  for (int op = 0; op < nyrimgprc::combine::kOpCount; ++op)
    for (int type = 0; type < TYP_COUNT; ++type) {
      const bool expected = op != 0 && op != 7 && op != 8 && type != TYP_UINT1 && type != TYP_REAL16;
      EXPECT_EQ(KernelOf(op, type) != nullptr, expected) << op << " " << type;
      EXPECT_EQ(KernelOf(op, type, false) != nullptr, expected) << op << " " << type;
      if (!expected) continue;
      distinct.insert(KernelOf(op, type));
      names.insert(CombineKernelName(op, type));
    }
  EXPECT_EQ(distinct.size(), 96u);
  EXPECT_EQ(names.size(), 96u);
  EXPECT_EQ(CombineKernelName(2, TYP_REAL32), "CombineKernel_Lt_Real32");
  EXPECT_EQ(CombineKernelName(10, TYP_INT8), "CombineKernel_AbsLt_Int8");
  EXPECT_EQ(CombineKernelName(13, TYP_UINT16), "CombineKernel_Ge_Uint16");
  // An unsigned key is its own absolute value: the absolute ops run the plain kernels.
  EXPECT_EQ(KernelOf(9, TYP_UINT32), KernelOf(1, TYP_UINT32));
  EXPECT_NE(KernelOf(9, TYP_INT32), KernelOf(1, TYP_INT32));
}

// ---- The contract, for every kernel --------------------------------------------------------

// Five images of 4 x 3 pixels of 2 bytes with keys of the kernel's type; the equal keys of the
// row loop make every relation's answer known: ==, <=, >= take src1, the others src2.
struct Operands {
  explicit Operands(int key_type)
      : dst(KernelPixels(4, 3, 2)), src1(KernelPixels(4, 3, 2)), src2(KernelPixels(4, 3, 2)),
        key1(4, 3, 1, key_type), key2(4, 3, 1, key_type) {
    src1.canvas().FillRandom(1);
    src2.canvas().FillRandom(2);
    for (TestImage* key : {&key1, &key2})
      for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 4; ++x) PutKey(key->Row(y) + x * KeyBytes(key_type), key_type, 0);
  }
  TestImage dst, src1, src2, key1, key2;
};

bool EqualKeysTakeSrc1(int op) {
  const int relation = op > 8 ? op - 8 : op;
  return relation == 1 || relation == 3 || relation == 5;
}

struct StatusCase {
  const char* name;
  int expected;
  // Changes the operands (headers or pixels) and the pixel size.
  void (*prepare)(Operands& o, DizImg& dst, DizImg& src1, DizImg& src2, DizImg& key1, DizImg& key2, int& bytes);
  int rows_written;  // destination rows the kernel writes before its answer
};

DizImg OnePixel(const DizImg& image) { return tro_test::With(tro_test::With(image, &DizImg::width, 1), &DizImg::height, 1); }

const StatusCase kStatusCases[] = {
    {"lone one-pixel key2", NOT_IMPLEMENTED, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg& k2, int&) { k2 = OnePixel(k2); }, 0},
    {"lone one-pixel key2 beside an invalid key1", NOT_IMPLEMENTED,
     [](Operands&, DizImg&, DizImg&, DizImg&, DizImg& k1, DizImg& k2, int&) {
       k2 = OnePixel(k2);
       k1.data = nullptr;
     },
     0},
    {"lone one-pixel key1", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg& k1, DizImg&, int&) { k1 = OnePixel(k1); }, 0},
    {"lone one-pixel key1 beside an invalid key2", BAD_ARGS,
     [](Operands&, DizImg&, DizImg&, DizImg&, DizImg& k1, DizImg& k2, int&) {
       k1 = OnePixel(k1);
       k2.width = -2;
     },
     0},
    {"one-pixel src2", NOT_IMPLEMENTED, [](Operands&, DizImg&, DizImg&, DizImg& s2, DizImg&, DizImg&, int&) { s2 = OnePixel(s2); }, 0},
    {"both sources one pixel", NOT_IMPLEMENTED,
     [](Operands&, DizImg&, DizImg& s1, DizImg& s2, DizImg&, DizImg&, int&) {
       s1 = OnePixel(s1);
       s2 = OnePixel(s2);
     },
     0},
    {"one-pixel src1", BAD_ARGS, [](Operands&, DizImg&, DizImg& s1, DizImg&, DizImg&, DizImg&, int&) { s1 = OnePixel(s1); }, 0},
    {"negative dst width", BAD_ARGS, [](Operands&, DizImg& d, DizImg&, DizImg&, DizImg&, DizImg&, int&) { d.width = -1; }, 0},
    {"negative dst height", BAD_ARGS, [](Operands&, DizImg& d, DizImg&, DizImg&, DizImg&, DizImg&, int&) { d.height = -1; }, 0},
    {"dst height 0, pixel size 0", NO_ERRORS,
     [](Operands&, DizImg& d, DizImg&, DizImg&, DizImg&, DizImg&, int& bytes) {
       d.height = 0;
       d.width = 5;
       bytes = 0;
     },
     0},
    {"dst width 0", BAD_ARGS, [](Operands&, DizImg& d, DizImg& s1, DizImg& s2, DizImg& k1, DizImg& k2, int&) {
       for (DizImg* i : {&d, &s1, &s2, &k1, &k2}) i->width = 0;
     }, 0},
    {"pixel size 0", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg&, int& bytes) { bytes = 0; }, 0},
    {"pixel size -2", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg&, int& bytes) { bytes = -2; }, 0},
    {"src1 of 2 rows", BAD_ARGS, [](Operands&, DizImg&, DizImg& s1, DizImg&, DizImg&, DizImg&, int&) { s1.height = 2; }, 2},
    {"key2 of 1 row", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg& k2, int&) { k2.height = 1; }, 1},
    {"key1 without pixels", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg& k1, DizImg&, int&) { k1.data = nullptr; }, 0},
    {"empty src2", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg& s2, DizImg&, DizImg&, int&) { s2.channels = 0; }, 0},
    {"src2 stride shorter than its row", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg& s2, DizImg&, DizImg&, int&) { s2.stride = 7; }, 0},
    // Narrower operands than dst are refused before anything is read past their rows.
    {"src1 narrower than dst", BAD_ARGS, [](Operands&, DizImg&, DizImg& s1, DizImg&, DizImg&, DizImg&, int&) { s1.width = 3; }, 0},
    {"src2 narrower than dst", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg& s2, DizImg&, DizImg&, int&) { s2.width = 2; }, 0},
    {"key1 narrower than dst", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg& k1, DizImg&, int&) { k1.width = 3; }, 0},
    {"key2 narrower than dst", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg& k2, int&) { k2.width = 3; }, 0},
    {"sources of smaller pixels than the pixel size", BAD_ARGS,
     [](Operands&, DizImg&, DizImg& s1, DizImg&, DizImg&, DizImg&, int&) { s1.channels = 1; }, 0},
    {"pixel size beyond dst's pixels", BAD_ARGS, [](Operands&, DizImg&, DizImg&, DizImg&, DizImg&, DizImg&, int& bytes) { bytes = 3; }, 0},
};

TEST(CombineKernelContract, StatusesInTheirOrderForEveryKernel) {
  for (const StatusCase& c : kStatusCases) {
    for (const int op : kKernelOps)
      for (const int type : kKeyTypes)
        for (const bool vector : {true, false}) {
          Operands o(type);
          DizImg d = *o.dst.get(), s1 = *o.src1.get(), s2 = *o.src2.get(), k1 = *o.key1.get(), k2 = *o.key2.get();
          int bytes = 2;
          c.prepare(o, d, s1, s2, k1, k2, bytes);
          const TestImage before = o.dst;
          ASSERT_EQ(KernelOf(op, type, vector)(&d, &s1, &s2, &k1, &k2, bytes), c.expected)
              << c.name << " " << CombineKernelName(op, type);
          const TestImage& chosen = EqualKeysTakeSrc1(op) ? o.src1 : o.src2;
          for (int y = 0; y < 3; ++y) {
            const TestImage& expected_row = y < c.rows_written ? chosen : before;
            ASSERT_EQ(0, std::memcmp(o.dst.Row(y), expected_row.Row(y), 8))
                << c.name << " " << CombineKernelName(op, type) << " row " << y;
          }
        }
  }
}

// Two one-pixel keys decide once; the chosen source is copied, or filled from when it is one
// pixel; the other source, dst's height and the pixel size are left to the copy or fill.
TEST(CombineKernelContract, TwoOnePixelKeysCopyOrFillTheChosenSource) {
  for (const int type : kKeyTypes) {
    for (const bool equal : {true, false}) {
      for (const bool vector : {true, false}) {
        SCOPED_TRACE(CombineKernelName(1, type) + (equal ? " equal" : " unequal"));
        const CombineKernel eq = KernelOf(1, type, vector);
        TestImage k1(1, 1, 1, type), k2(1, 1, 1, type);
        PutKey(k1.Row(0), type, Key(type, 3));
        PutKey(k2.Row(0), type, Key(type, equal ? 3 : 5));
        TestImage dst = KernelPixels(5, 4, 3), full = KernelPixels(5, 4, 3), pixel = KernelPixels(1, 1, 3), odd = KernelPixels(4, 4, 3);
        full.canvas().FillRandom(3);
        pixel.canvas().FillRandom(4);
        // The chosen source in full: a copy; the other one may be anything, even missing pixels.
        DizImg broken = *odd.get();
        broken.data = nullptr;
        EXPECT_EQ(equal ? eq(dst.get(), full.get(), &broken, k1.get(), k2.get(), -5)
                        : eq(dst.get(), &broken, full.get(), k1.get(), k2.get(), -5),
                  NO_ERRORS);
        EXPECT_EQ(dst.Snapshot(), full.Snapshot());
        // The chosen source one pixel: a fill with it.
        EXPECT_EQ(equal ? eq(dst.get(), pixel.get(), full.get(), k1.get(), k2.get(), 3)
                        : eq(dst.get(), full.get(), pixel.get(), k1.get(), k2.get(), 3),
                  NO_ERRORS);
        for (int y = 0; y < 4; ++y)
          for (int x = 0; x < 5; ++x) ASSERT_EQ(0, std::memcmp(dst.Row(y) + 3 * x, pixel.Row(0), 3));
        // A chosen source of another size: the copy's -1, dst untouched.
        const std::vector<uint8_t> kept = dst.Snapshot();
        EXPECT_EQ(equal ? eq(dst.get(), odd.get(), full.get(), k1.get(), k2.get(), 3)
                        : eq(dst.get(), full.get(), odd.get(), k1.get(), k2.get(), 3),
                  BAD_ARGS);
        EXPECT_EQ(dst.Snapshot(), kept);
        // dst of height 0: the copy still runs and answers for it.
        TestImage flat = KernelPixels(5, 0, 3), flat_src = KernelPixels(5, 0, 3);
        EXPECT_EQ(equal ? eq(flat.get(), flat_src.get(), full.get(), k1.get(), k2.get(), 0)
                        : eq(flat.get(), full.get(), flat_src.get(), k1.get(), k2.get(), 0),
                  NO_ERRORS);
      }
    }
  }
}

// A kernel called directly with one-pixel key headers of a narrower type than its own would
// read past the element; it refuses them instead.
TEST(CombineKernelContract, OnePixelKeysNarrowerThanTheKernelsType) {
  TestImage dst = KernelPixels(3, 2, 1), s1 = KernelPixels(3, 2, 1), s2 = KernelPixels(3, 2, 1);
  TestImage k1(1, 1, 1, TYP_UINT8), k2(1, 1, 1, TYP_UINT8);
  const std::vector<uint8_t> before = dst.Snapshot();
  EXPECT_EQ(KernelOf(1, TYP_REAL64)(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 1), BAD_ARGS);
  EXPECT_EQ(dst.Snapshot(), before);
}

// ---- Relations: one table of worked cases per relation and key type -----------------------

struct RelationCase {
  int op;
  int type;
  uint64_t key1, key2;
  bool src1;
};

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

std::vector<RelationCase> RelationCases() {
  const auto k = [](int type, double v) { return Key(type, v); };
  const uint64_t p40 = uint64_t{1} << 40, p41 = uint64_t{1} << 41;
  const uint64_t i64min = uint64_t{1} << 63, i64max = i64min - 1;
  std::vector<RelationCase> cases = {
      // Equality and inequality are bit patterns for integers, whatever the signedness.
      {6, TYP_UINT8, 7, 8, true}, {6, TYP_UINT8, 7, 7, false}, {6, TYP_INT8, 0xFF, 0xFF, false},
      {1, TYP_INT8, 0xFF, 0xFF, true}, {1, TYP_UINT16, 256, 512, false}, {6, TYP_UINT16, 256, 512, true},
      {2, TYP_UINT16, 255, 256, true}, {6, TYP_UINT64, p40, p41, true}, {1, TYP_UINT64, p40, p41, false},
      {2, TYP_UINT64, 0, ~uint64_t{0}, true},
      // 127 against 128 and 2^31 - 1 against 2^31: unsigned and two's complement disagree.
      {2, TYP_UINT8, 127, 128, true}, {2, TYP_INT8, 127, 128, false}, {5, TYP_UINT8, 255, 0, true},
      {5, TYP_INT8, 0xFF, 0, false}, {2, TYP_UINT32, 0x7FFFFFFF, 0x80000000, true},
      {2, TYP_INT32, 0x7FFFFFFF, 0x80000000, false}, {2, TYP_INT64, i64min, i64max, true},
      {4, TYP_INT64, i64min, i64max, false}, {4, TYP_UINT8, 200, 100, true}, {4, TYP_INT8, 200, 100, false},
      // Greater or equal.
      {5, TYP_UINT8, 0, 255, false}, {5, TYP_UINT8, 128, 127, true}, {5, TYP_UINT8, 255, 255, true},
      {5, TYP_INT8, 127, 0x80, true}, {5, TYP_INT8, 0x80, 0x80, true},
      // Absolute equality and inequality: the most negative value matches only itself.
      {9, TYP_INT8, k(TYP_INT8, -5), 5, true}, {9, TYP_INT8, 0x80, 0x80, true}, {9, TYP_INT8, 0x80, 127, false},
      {9, TYP_INT8, 0x80, 0, false}, {9, TYP_INT16, 0x8000, 0x7FFF, false}, {9, TYP_INT16, 0x8000, 0x8000, true},
      {9, TYP_INT32, 0x80000000, 0x7FFFFFFF, false}, {9, TYP_INT32, 0x80000000, 0x80000000, true},
      {9, TYP_INT64, i64min, i64max, false}, {9, TYP_INT64, i64min, i64min, true},
      {9, TYP_INT64, k(TYP_INT64, -3), 3, true}, {14, TYP_INT8, 0x80, 127, true}, {14, TYP_INT8, 0x80, 0x80, false},
      {14, TYP_INT8, k(TYP_INT8, -5), 5, false}, {14, TYP_INT8, 3, k(TYP_INT8, -4), true},
      {14, TYP_INT32, 0x80000000, 0, true}, {14, TYP_INT64, i64min, 0, true},
      // Absolute less-than on 8 bits: abs(-128) is -128 and ranks lowest.
      {10, TYP_INT8, 0x80, 5, true}, {10, TYP_INT8, 5, 0x80, false}, {10, TYP_INT8, 0x80, 0x80, false},
      {10, TYP_INT8, 3, k(TYP_INT8, -4), true}, {10, TYP_INT8, 127, k(TYP_INT8, -127), false},
      {10, TYP_INT8, 0x80, 0, true}, {10, TYP_INT8, k(TYP_INT8, -5), 5, false},
      // Absolute order on 16, 32 and 64 bits.
      {10, TYP_INT16, k(TYP_INT16, -5), 3, false}, {11, TYP_INT16, k(TYP_INT16, -5), 3, false},
      {12, TYP_INT16, k(TYP_INT16, -5), 3, true}, {13, TYP_INT16, k(TYP_INT16, -5), 3, true},
      {10, TYP_INT16, 3, k(TYP_INT16, -5), true}, {12, TYP_INT16, 3, k(TYP_INT16, -5), false},
      {11, TYP_INT8, k(TYP_INT8, -7), 7, true}, {13, TYP_INT16, k(TYP_INT16, -7), 7, true},
      {12, TYP_INT8, k(TYP_INT8, -7), 7, false}, {10, TYP_INT16, k(TYP_INT16, -7), 7, false},
      {11, TYP_INT8, 0x80, 0, true}, {12, TYP_INT8, 0x80, 0, false}, {13, TYP_INT8, 0x80, 0, false},
      {12, TYP_INT8, 127, 0x80, true}, {13, TYP_INT8, 127, 0x80, true}, {11, TYP_INT8, 127, 0x80, false},
      {11, TYP_INT8, 0x80, 0x80, true}, {13, TYP_INT8, 0x80, 0x80, true}, {12, TYP_INT8, 0x80, 0x80, false},
      {10, TYP_INT16, 0x8000, 0, true}, {11, TYP_INT16, 0x8000, 0, true}, {12, TYP_INT16, 0x8000, 0, false},
      {13, TYP_INT16, 0x8000, 0, false}, {12, TYP_INT16, 0x7FFF, 0x8000, true}, {10, TYP_INT16, 0x7FFF, 0x8000, false},
      {10, TYP_INT32, 0x80000000, 0, true}, {11, TYP_INT32, 0x80000000, 0, true},
      {12, TYP_INT32, 0x80000000, 0, false}, {13, TYP_INT32, 0x80000000, 0, false},
      {12, TYP_INT32, 0x7FFFFFFF, 0x80000000, true}, {13, TYP_INT32, 0x7FFFFFFF, 0x80000000, true},
      {10, TYP_INT32, 0x7FFFFFFF, 0x80000000, false}, {11, TYP_INT32, 0x7FFFFFFF, 0x80000000, false},
      {11, TYP_INT32, 0x80000000, 0x80000000, true}, {13, TYP_INT32, 0x80000000, 0x80000000, true},
      {10, TYP_INT32, 0x80000000, 0x80000000, false}, {12, TYP_INT32, 0x80000000, 0x80000000, false},
      {11, TYP_INT32, k(TYP_INT32, -5), 5, true}, {10, TYP_INT32, k(TYP_INT32, -5), 5, false},
      {10, TYP_INT64, i64min, 0, true}, {13, TYP_INT64, i64min, 0, false}, {12, TYP_INT64, i64max, i64min, true},
      {10, TYP_INT64, i64max, i64min, false}, {11, TYP_INT64, i64min, i64min, true},
      {12, TYP_INT64, i64min, i64min, false}, {13, TYP_INT64, k(TYP_INT64, -5), 5, true},
      {12, TYP_INT64, k(TYP_INT64, -5), 5, false},
      {11, TYP_INT8, 0x80, 1, true}, {13, TYP_INT8, 0x80, 1, false},
  };
  // -3 against 3 under absolute equality and inequality, for every signed and real type.
  for (const int t : {TYP_INT8, TYP_INT16, TYP_INT32, TYP_INT64, TYP_REAL32, TYP_REAL64}) {
    cases.push_back({9, t, k(t, -3), k(t, 3), true});
    cases.push_back({14, t, k(t, -3), k(t, 3), false});
  }
  for (const int t : {TYP_REAL32, TYP_REAL64}) {
    const auto r = [&](double v) { return k(t, v); };
    const uint64_t sub = t == TYP_REAL32 ? F32(std::numeric_limits<float>::denorm_min())
                                          : F64(std::numeric_limits<double>::denorm_min());
    const uint64_t neg_sub = t == TYP_REAL32 ? F32(-std::numeric_limits<float>::denorm_min())
                                              : F64(-std::numeric_limits<double>::denorm_min());
    const uint64_t neg_nan = t == TYP_REAL32 ? F32(-std::numeric_limits<float>::quiet_NaN()) : F64(-kNaN);
    // NaN on either side or both: every ordered relation src2, != src1.
    for (const auto& [a, b] : {std::pair{r(kNaN), r(1.0)}, std::pair{r(1.0), r(kNaN)}, std::pair{r(kNaN), r(kNaN)},
                               std::pair{neg_nan, r(1.0)}}) {
      for (const int op : {1, 2, 3, 4, 5, 9, 10, 11, 12, 13}) cases.push_back({op, t, a, b, false});
      cases.push_back({6, t, a, b, true});
      cases.push_back({14, t, a, b, true});
    }
    // +0 and -0 are equal in either order.
    for (const auto& [a, b] : {std::pair{r(0.0), r(-0.0)}, std::pair{r(-0.0), r(0.0)}}) {
      for (const int op : {2, 4, 6, 10, 12, 14}) cases.push_back({op, t, a, b, false});
      for (const int op : {1, 3, 5, 9, 11, 13}) cases.push_back({op, t, a, b, true});
    }
    const std::vector<RelationCase> more = {
        {3, t, r(kInf), r(kInf), true},   {5, t, r(kInf), r(kInf), true},  {2, t, r(kInf), r(kInf), false},
        {4, t, r(kInf), r(kInf), false},  {6, t, r(kInf), r(kInf), false}, {1, t, r(kInf), r(kInf), true},
        {2, t, r(-kInf), r(kInf), true},  {5, t, r(kInf), r(-kInf), true}, {5, t, r(-kInf), r(kInf), false},
        {2, t, r(-1.5), r(-0.0), true},   {4, t, r(2.0), r(1.0), true},    {4, t, r(1.5), r(1.5), false},
        {2, t, neg_sub, r(0.0), true},    {2, t, r(0.0), sub, true},       {1, t, sub, r(0.0), false},
        {9, t, r(2.5), r(-2.5), true},    {9, t, r(-kInf), r(kInf), true}, {9, t, neg_sub, sub, true},
        {14, t, r(-2.5), r(2.5), false},  {14, t, r(-kInf), r(kInf), false},
        {10, t, r(-3.0), r(2.0), false},  {12, t, r(-3.0), r(2.0), true},  {11, t, r(-2.0), r(2.0), true},
        {13, t, r(-2.0), r(2.0), true},   {10, t, r(-2.0), r(2.0), false}, {12, t, r(-2.0), r(2.0), false},
        {12, t, r(-kInf), r(1.0e30), true}, {10, t, r(-kInf), r(1.0e30), false},
        {12, t, r(-5.0), r(4.0), true},   {13, t, r(1.0), neg_nan, false}, {10, t, neg_nan, neg_nan, false},
    };
    cases.insert(cases.end(), more.begin(), more.end());
  }
  cases.push_back({10, TYP_REAL64, F64(1.0), F64(-(1.0 + std::ldexp(1.0, -52))), true});
  cases.push_back({4, TYP_REAL64, F64(1.5), F64(1.5), false});
  return cases;
}

// Each case by the model, in the row loop (the pair at every pixel of a row long enough for
// blocks and a tail, both paths, with the mirror: the exchanged keys under the mirrored op) and
// in the shortcut of two one-pixel keys.
TEST(CombineKernelRelations, WorkedCasesOfEveryRelationAndKeyType) {
  const auto mirrored = [](int op) {
    const int low = op & 7;
    const int swapped = (low & 1) | ((low & 2) << 1) | ((low & 4) >> 1);
    return (op & 8) | swapped;
  };
  for (const RelationCase& c : RelationCases()) {
    const std::string name = CombineKernelName(c.op, c.type) + "(" + ShowKey(c.type, c.key1) + ", " +
                             ShowKey(c.type, c.key2) + ")";
    ASSERT_EQ(ModelHolds(c.op, c.type, c.key1, c.key2), c.src1) << "model: " << name;
    for (const bool mirror : {false, true}) {
      const int op = mirror ? mirrored(c.op) : c.op;
      const uint64_t a = mirror ? c.key2 : c.key1, b = mirror ? c.key1 : c.key2;
      for (const bool vector : {true, false}) {
        constexpr int kWidth = 37;
        TestImage k1(kWidth, 1, 1, c.type), k2(kWidth, 1, 1, c.type);
        for (int x = 0; x < kWidth; ++x) {
          PutKey(k1.Row(0) + x * KeyBytes(c.type), c.type, a);
          PutKey(k2.Row(0) + x * KeyBytes(c.type), c.type, b);
        }
        TestImage dst = KernelPixels(kWidth, 1, 1, {0, false, 0, 0, 0}), s1 = KernelPixels(kWidth, 1, 1, {0, false, 0, 0, 1}),
                  s2 = KernelPixels(kWidth, 1, 1, {0, false, 0, 0, 2});
        ASSERT_EQ(KernelOf(op, c.type, vector)(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), 1), NO_ERRORS);
        const uint8_t want = c.src1 ? 1 : 2;
        for (int x = 0; x < kWidth; ++x)
          ASSERT_EQ(dst.Row(0)[x], want) << name << (mirror ? " mirrored" : "") << (vector ? " vector" : " scalar")
                                         << " pixel " << x;
      }
      TestImage p1(1, 1, 1, c.type), p2(1, 1, 1, c.type);
      PutKey(p1.Row(0), c.type, a);
      PutKey(p2.Row(0), c.type, b);
      TestImage dst = KernelPixels(3, 2, 1, {0, false, 0, 0, 0}), s1 = KernelPixels(1, 1, 1, {0, false, 0, 0, 1}),
                s2 = KernelPixels(3, 2, 1, {0, false, 0, 0, 2});
      ASSERT_EQ(KernelOf(op, c.type)(dst.get(), s1.get(), s2.get(), p1.get(), p2.get(), 1), NO_ERRORS);
      EXPECT_EQ(dst.Snapshot(), std::vector<uint8_t>(6, c.src1 ? 1 : 2)) << name << " one-pixel keys";
    }
  }
}

// ---- Every kernel against the model and its scalar path ------------------------------------

// Random key pairs (edges, equal and opposite keys) at every row length around the blocks, for
// every pixel size, in three layouts: packed, gaps between rows, bottom-up (each operand in
// its own layout so that rows of different images never line up by accident).
TEST(CombineKernelModel, EveryKernelPixelSizeRowLengthAndLayout) {
  std::mt19937_64 random(20261213);
  const Layout layouts[] = {{}, {5, false, 0, 1}, {0, true, 0, 3}};
  for (const int type : kKeyTypes)
    for (const int op : kKernelOps) {
      if (op > 8 && !IsRealType(type) && !IsSignedType(type)) continue;  // the plain kernels again
      for (const int bytes : kPixelSizes)
        for (size_t w = 0; w < std::size(kWidths); ++w) {
          const int width = kWidths[w], height = 3;
          const Layout& a = layouts[w % 3];
          const Layout& b = layouts[(w + 1) % 3];
          TestImage s1 = KernelPixels(width, height, bytes, a), s2 = KernelPixels(width, height, bytes, b);
          TestImage k1(width, height, 1, type, b), k2(width, height, 1, type, a);
          s1.canvas().FillRandom(static_cast<uint32_t>(random()));
          s2.canvas().FillRandom(static_cast<uint32_t>(random()));
          FillKeys(k1, k2, type, RandomKeyPairs(type, static_cast<size_t>(width) * height, random));
          const std::vector<uint8_t> expected =
              ModelPixels(*s1.get(), *s2.get(), *k1.get(), *k2.get(), op, type, width, height, bytes);
          for (const bool vector : {true, false}) {
            TestImage dst = KernelPixels(width, height, bytes, layouts[(w + 2) % 3]);
            const std::vector<uint8_t> canvas_before = dst.bytes();
            ASSERT_EQ(KernelOf(op, type, vector)(dst.get(), s1.get(), s2.get(), k1.get(), k2.get(), bytes), NO_ERRORS);
            ASSERT_EQ(dst.Snapshot(), expected) << CombineKernelName(op, type) << (vector ? " vector" : " scalar")
                                                << " pixel size " << bytes << " width " << width;
            // Gaps between rows stay as they were.
            TestImage untouched = dst;
            for (int y = 0; y < height; ++y)
              std::memcpy(untouched.Row(y), canvas_before.data() + (dst.Row(y) - dst.canvas().data()),
                          static_cast<size_t>(width) * bytes);
            ASSERT_EQ(untouched.bytes(), canvas_before) << CombineKernelName(op, type) << " wrote outside its rows";
          }
        }
    }
}

// In place as the callers use it, dst = src2 = key2 and src1 = key1 (pixel size = key size), and
// with dst = src1: each pixel as the model gives it from the values before the call, on both
// paths, for rows shorter than, equal to and longer than one block.
TEST(CombineKernelModel, InPlaceEveryKernel) {
  std::mt19937_64 random(77);
  for (const int type : kKeyTypes)
    for (const int op : kKernelOps)
      for (const int width : {3, 4, 7, 8, 9, 16, 17, 33, 65})
        for (const bool vector : {true, false})
          for (const bool dst_is_src1 : {false, true}) {
            const int kb = KeyBytes(type);
            TestImage a(width, 2, 1, type, {3, false, 0, 0}), b(width, 2, 1, type, {0, true, 0, 0});
            FillKeys(a, b, type, RandomKeyPairs(type, static_cast<size_t>(width) * 2, random));
            const std::vector<uint8_t> expected =
                ModelPixels(*a.get(), *b.get(), *a.get(), *b.get(), op, type, width, 2, kb);
            TestImage& dst = dst_is_src1 ? a : b;
            ASSERT_EQ(KernelOf(op, type, vector)(dst.get(), a.get(), b.get(), a.get(), b.get(), kb), NO_ERRORS);
            ASSERT_EQ(dst.Snapshot(), expected) << CombineKernelName(op, type) << " width " << width
                                                << (vector ? " vector" : " scalar") << (dst_is_src1 ? " dst=src1" : "");
          }
}

// A dst that overlaps a source or key at another offset has no fixed result, but the block
// steps must not make one of their own: every path gives what the pixel-by-pixel order gives.
TEST(CombineKernelModel, ShiftedOverlapsGiveThePixelOrderOnBothPaths) {
  std::mt19937_64 random(99);
  for (const int bytes : kPixelSizes)
    for (const int type : {TYP_UINT8, TYP_INT16, TYP_REAL32, TYP_REAL64})
      for (const int width : {33, 65})
        for (const int shift : {-bytes - 1, -1, 1, bytes, 2 * bytes + 1, 40})
          for (const int victim : {0, 1, 2}) {  // src1, src2 or key2 shares dst's buffer
            const int op = 3;
            const int kb = KeyBytes(type);
            const int victim_bytes = victim == 2 ? kb : bytes;
            const int span = width * std::max(bytes, kb) + 96;
            tro_test::Canvas shared(static_cast<size_t>(2 * span), static_cast<uint32_t>(random()));
            TestImage s1 = KernelPixels(width, 1, bytes), s2 = KernelPixels(width, 1, bytes);
            TestImage k1(width, 1, 1, type), k2(width, 1, 1, type);
            s1.canvas().FillRandom(static_cast<uint32_t>(random()));
            s2.canvas().FillRandom(static_cast<uint32_t>(random()));
            FillKeys(k1, k2, type, RandomKeyPairs(type, static_cast<size_t>(width), random));
            std::vector<uint8_t> results[2];
            for (const bool vector : {true, false}) {
              tro_test::Canvas canvas = shared;
              DizImg in = victim == 2 ? *k2.get() : *(victim == 0 ? s1 : s2).get();
              const ptrdiff_t base = span / 2;
              in.data = canvas.data() + base;
              std::memcpy(in.data, (victim == 2 ? k2 : victim == 0 ? s1 : s2).Row(0),
                          static_cast<size_t>(width) * victim_bytes);
              DizImg dst = tro_test::Place(canvas, width, 1, bytes, TYP_UINT8, base + shift, width * bytes);
              const DizImg* a = victim == 0 ? &in : s1.get();
              const DizImg* b = victim == 1 ? &in : s2.get();
              const DizImg* kk2 = victim == 2 ? &in : k2.get();
              ASSERT_EQ(KernelOf(op, type, vector)(&dst, a, b, k1.get(), kk2, bytes), NO_ERRORS);
              results[vector ? 1 : 0] = canvas.bytes();
            }
            ASSERT_EQ(results[0], results[1]) << CombineKernelName(op, type) << " pixel size " << bytes << " width "
                                              << width << " shift " << shift << " victim " << victim;
          }
}

// The feature extractors' element-wise minimum: Lt on Real32 in place keeps the smaller key,
// B on a tie and wherever a NaN appears; Le takes A on a tie (-0 in A over +0 in B).
TEST(CombineKernelModel, RealMinimumInPlace) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<float> a = {1.0f, 5.0f, nan, 2.0f, -0.0f, -3.0f, 7.0f, nan, 0.5f};
  const std::vector<float> b = {2.0f, 4.0f, 1.0f, nan, 0.0f, -3.0f, -std::numeric_limits<float>::infinity(), nan, 0.25f};
  const std::vector<float> lt = {1.0f, 4.0f, 1.0f, nan, 0.0f, -3.0f, -std::numeric_limits<float>::infinity(), nan, 0.25f};
  for (const bool vector : {true, false})
    for (const int op : {2, 3}) {
      TestImage ia(9, 1, 1, TYP_REAL32), ib(9, 1, 1, TYP_REAL32);
      for (int x = 0; x < 9; ++x) {
        ia.Set<float>(0, x, a[static_cast<size_t>(x)]);
        ib.Set<float>(0, x, b[static_cast<size_t>(x)]);
      }
      const std::vector<uint8_t> b_before = ib.Snapshot();
      ASSERT_EQ(KernelOf(op, TYP_REAL32, vector)(ib.get(), ia.get(), ib.get(), ia.get(), ib.get(), 4), NO_ERRORS);
      for (int x = 0; x < 9; ++x) {
        const float want = op == 3 && x == 4 ? -0.0f : lt[static_cast<size_t>(x)];
        const float got = ib.At<float>(0, x);
        if (std::isnan(want)) {
          // NaN keeps B's own bits.
          EXPECT_EQ(0, std::memcmp(ib.Row(0) + 4 * x, b_before.data() + 4 * x, 4)) << x;
        } else {
          EXPECT_EQ(F32(got), F32(want)) << "op " << op << " pixel " << x;
        }
      }
    }
}

// Element-wise maximum with greater or equal on Uint8, in place.
TEST(CombineKernelModel, ByteMaximumInPlace) {
  for (const bool vector : {true, false}) {
    TestImage a(6, 1, 1, TYP_UINT8), b(6, 1, 1, TYP_UINT8);
    const uint8_t av[] = {1, 9, 3, 200, 5, 0}, bv[] = {1, 2, 7, 100, 6, 255}, want[] = {1, 9, 7, 200, 6, 255};
    std::memcpy(a.Row(0), av, 6);
    std::memcpy(b.Row(0), bv, 6);
    ASSERT_EQ(KernelOf(5, TYP_UINT8, vector)(b.get(), a.get(), b.get(), a.get(), b.get(), 1), NO_ERRORS);
    EXPECT_EQ(b.Snapshot(), std::vector<uint8_t>(want, want + 6));
  }
}

// ---- OpenCV: compare, then src2.copyTo(dst) and src1.copyTo(dst, mask) --------------------

TEST(CombineKernelOpenCV, CompareAndMaskedCopy) {
  const int cmp_of_op[] = {0, cv::CMP_EQ, cv::CMP_LT, cv::CMP_LE, cv::CMP_GT, cv::CMP_GE, cv::CMP_NE};
  cv::RNG rng(5);
  for (const int depth : {CV_8U, CV_8S, CV_16U, CV_16S, CV_32S, CV_32F, CV_64F})
    for (const int channels : {1, 3, 4})
      for (const int op : {1, 2, 3, 4, 5, 6}) {
        constexpr int kRows = 5, kCols = 41;
        // Keys drawn from a small range so that ties are frequent, viewed with gaps.
        cv::Mat key1 = tro_test::Gapped(kRows, kCols, CV_MAKETYPE(depth, 1), 3),
                key2 = tro_test::Gapped(kRows, kCols, CV_MAKETYPE(depth, 1), 1);
        rng.fill(key1, cv::RNG::UNIFORM, -4, 5);
        rng.fill(key2, cv::RNG::UNIFORM, -4, 5);
        const cv::Mat src1 = tro_test::RandomMat(kRows, kCols, CV_8UC(channels), rng, 2);
        const cv::Mat src2 = tro_test::RandomMat(kRows, kCols, CV_8UC(channels), rng);
        cv::Mat mask, expected;
        cv::compare(key1, key2, mask, cmp_of_op[op]);
        src2.copyTo(expected);
        src1.copyTo(expected, mask);
        cv::Mat ours = tro_test::Gapped(kRows, kCols, CV_8UC(channels), 4);
        DizImg d = tro_test::WrapMat(ours), s1 = tro_test::WrapMat(src1), s2 = tro_test::WrapMat(src2),
               k1 = tro_test::WrapMat(key1), k2 = tro_test::WrapMat(key2);
        ASSERT_EQ(KernelOf(op, k1.element_type)(&d, &s1, &s2, &k1, &k2, channels), NO_ERRORS);
        EXPECT_TRUE(tro_test::SameMat(ours, expected)) << CombineKernelName(op, k1.element_type) << " channels " << channels;
      }
}

}  // namespace
}  // namespace combinetest
